// Rendered checkerboard views with exactly known inner corners: a planar
// board seen through a pinhole camera (any tilt), drawn with 4 x 4
// supersampling so every edge is anti-aliased and the truth is the exact
// projection, then Gaussian blur and Gaussian noise; also a cluttered scene
// without a board. Only the benchmark uses it.
#ifndef BENCH_DETECTOR_BOARD_SCENE_H
#define BENCH_DETECTOR_BOARD_SCENE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "board_render.h"

namespace scene {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::pair<double, double>> corners;  // true inner corners, row by row
};

struct BoardPose {
    int width = 640, height = 480;
    int squaresX = 9, squaresY = 7;
    double squarePx = 40;  // side of a square in pixels when seen frontally
    double tiltDeg = 0;    // rotation of the board about its vertical axis
    double rollDeg = 4;    // in-plane rotation
    double shiftX = 0.37, shiftY = -0.21;  // sub-pixel offset of the board centre
    double blurSigma = 0;
    double noiseSigma = 0;
    unsigned seed = 1;
};

// Board plane (u, v) in square units, centred on the board -> image pixels.
struct Projection {
    double H[9];
    void map(double u, double v, double* x, double* y) const {
        const double d = H[6] * u + H[7] * v + H[8];
        *x = (H[0] * u + H[1] * v + H[2]) / d;
        *y = (H[3] * u + H[4] * v + H[5]) / d;
    }
    Projection inverse() const {
        const double* h = H;
        Projection r;
        r.H[0] = h[4] * h[8] - h[5] * h[7];
        r.H[1] = h[2] * h[7] - h[1] * h[8];
        r.H[2] = h[1] * h[5] - h[2] * h[4];
        r.H[3] = h[5] * h[6] - h[3] * h[8];
        r.H[4] = h[0] * h[8] - h[2] * h[6];
        r.H[5] = h[2] * h[3] - h[0] * h[5];
        r.H[6] = h[3] * h[7] - h[4] * h[6];
        r.H[7] = h[1] * h[6] - h[0] * h[7];
        r.H[8] = h[0] * h[4] - h[1] * h[3];
        return r;
    }
};

// A camera of focal length f (pixels) at distance Z from the board centre;
// the board is rolled in its plane, then tilted about its vertical axis.
inline Projection poseProjection(const BoardPose& p) {
    const double f = 1.2 * p.width;
    const double Z = f / p.squarePx;  // one square unit spans squarePx at the centre
    const double t = p.tiltDeg * M_PI / 180, r = p.rollDeg * M_PI / 180;
    const double ct = std::cos(t), st = std::sin(t), cr = std::cos(r), sr = std::sin(r);
    // Columns of R for the board's u and v axes: R = Ry(tilt) * Rz(roll).
    const double r1[3] = {ct * cr, sr, -st * cr};
    const double r2[3] = {-ct * sr, cr, st * sr};
    const double cx = (p.width - 1) / 2.0 + p.shiftX, cy = (p.height - 1) / 2.0 + p.shiftY;
    Projection P;
    // K [r1 r2 T] with T = (0, 0, Z).
    P.H[0] = f * r1[0] + cx * r1[2];
    P.H[1] = f * r2[0] + cx * r2[2];
    P.H[2] = cx * Z;
    P.H[3] = f * r1[1] + cy * r1[2];
    P.H[4] = f * r2[1] + cy * r2[2];
    P.H[5] = cy * Z;
    P.H[6] = r1[2];
    P.H[7] = r2[2];
    P.H[8] = Z;
    return P;
}

inline void gaussianBlur(std::vector<float>& img, int w, int h, double sigma) {
    if (sigma <= 0) return;
    const int r = int(std::ceil(3 * sigma));
    std::vector<float> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (auto& v : k) v = float(v / sum);
    std::vector<float> tmp(img.size());
    auto clampi = [](int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * img[size_t(y) * w + clampi(x + i, w)];
            tmp[size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * tmp[size_t(clampi(y + i, h)) * w + x];
            img[size_t(y) * w + x] = s;
        }
}

inline std::vector<uint8_t> quantise(const std::vector<float>& img, double noiseSigma, unsigned seed) {
    std::vector<uint8_t> out(img.size());
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, noiseSigma > 0 ? noiseSigma : 1);
    for (size_t i = 0; i < img.size(); ++i) {
        double v = img[i];
        if (noiseSigma > 0) v += n(rng);
        out[i] = uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
    }
    return out;
}

inline Picture renderBoard(const BoardPose& p) {
    const Projection P = poseProjection(p), Inv = P.inverse();
    const double hw = p.squaresX / 2.0, hh = p.squaresY / 2.0, margin = 0.7;
    const double dark = 35, light = 215, background = 110;
    std::vector<float> img(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // A gentle gradient behind the board, the white border, the squares.
            const double behind = background + 20.0 * x / p.width;
            img[size_t(y) * p.width + x] = float(supersampledMean(x, y, [&](double px, double py) {
                double u, v;
                Inv.map(px, py, &u, &v);
                u += hw;
                v += hh;
                double val = behind;
                if (u >= -margin && v >= -margin && u < p.squaresX + margin && v < p.squaresY + margin) {
                    val = light;
                    if (u >= 0 && v >= 0 && u < p.squaresX && v < p.squaresY)
                        val = ((int(u) + int(v)) % 2 == 0) ? dark : light;
                }
                return val;
            }));
        }
    gaussianBlur(img, p.width, p.height, p.blurSigma);
    Picture out;
    out.width = p.width;
    out.height = p.height;
    out.pixels = quantise(img, p.noiseSigma, p.seed);
    for (int j = 1; j < p.squaresY; ++j)
        for (int i = 1; i < p.squaresX; ++i) {
            double x, y;
            P.map(i - hw, j - hh, &x, &y);
            out.corners.emplace_back(x, y);
        }
    return out;
}

// The same view turned a quarter clockwise: (x, y) -> (H - 1 - y, x).
inline Picture toPortrait(const Picture& in) {
    Picture out;
    out.width = in.height;
    out.height = in.width;
    out.pixels.resize(in.pixels.size());
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            out.pixels[size_t(x) * out.width + (in.height - 1 - y)] = in.pixels[size_t(y) * in.width + x];
    for (const auto& c : in.corners) out.corners.emplace_back(in.height - 1 - c.second, c.first);
    return out;
}

// Rectangles, discs and bars of many greys and sizes, edges anti-aliased:
// plenty of contrast and corners, no checkerboard.
inline Picture renderClutter(int width, int height, unsigned seed) {
    struct Shape {
        int kind;
        double cx, cy, a, b, angle, grey;
    };
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(0, 1);
    std::vector<Shape> shapes;
    for (int i = 0; i < 260; ++i) {
        const double size = 8 + 90 * U(rng) * U(rng) * width / 640.0;
        shapes.push_back({int(U(rng) * 3), U(rng) * width, U(rng) * height, size, size * (0.2 + U(rng)),
                          U(rng) * M_PI, 20 + 215 * U(rng)});
    }
    std::vector<float> img(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img[size_t(y) * width + x] = float(90 + 60.0 * y / height);
    // Painted in order, each over its own bounding box, with the covered
    // fraction of 4 x 4 samples per pixel.
    for (const Shape& s : shapes) {
        const double c = std::cos(s.angle), sn = std::sin(s.angle), reach = s.a + s.b + 3;
        const int x0 = std::max(0, int(s.cx - reach)), x1 = std::min(width - 1, int(s.cx + reach));
        const int y0 = std::max(0, int(s.cy - reach)), y1 = std::min(height - 1, int(s.cy + reach));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double f = supersampledMean(x, y, [&](double px, double py) {
                    const double dx = px - s.cx, dy = py - s.cy;
                    const double u = c * dx + sn * dy, v = -sn * dx + c * dy;
                    bool in = false;
                    if (s.kind == 0) in = std::fabs(u) < s.a && std::fabs(v) < s.b;
                    else if (s.kind == 1) in = (u * u) / (s.a * s.a) + (v * v) / (s.b * s.b) < 1;
                    else in = std::fabs(u) < s.a && std::fabs(v) < 2.5;
                    return in ? 1.0 : 0.0;
                });
                float& p = img[size_t(y) * width + x];
                p = float(p * (1 - f) + s.grey * f);
            }
    }
    gaussianBlur(img, width, height, 0.8);
    Picture out;
    out.width = width;
    out.height = height;
    out.pixels = quantise(img, 3, seed);
    return out;
}

}  // namespace scene

#endif
