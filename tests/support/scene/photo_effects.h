// What a camera does to a rendered view that an ideal rendering lacks:
// uneven lighting and vignetting, a hard shadow, a saturated highlight,
// gamma, motion blur, noise and 8 x 8 block quantisation as in JPEG; and
// things beside the board (text-like strokes, rectangles, a second board).
// They work on grey images of width x height bytes, row after row.
#ifndef ZELTEST_SCENE_PHOTO_EFFECTS_H
#define ZELTEST_SCENE_PHOTO_EFFECTS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "board_render.h"

namespace photo {

struct Effects {
    double leftGain = 1, rightGain = 1;  // illumination at the left and right edges, linear between
    double vignette = 0;                 // illumination falls by this fraction at the image corners
    // A hard shadow over the half-plane a*x + b*y > c, the light kept there.
    double shadowA = 0, shadowB = 0, shadowC = 0, shadowKeep = 1;
    // A highlight: a Gaussian spot of the given peak, added before the clip.
    double spotX = 0, spotY = 0, spotSigma = 0, spotPeak = 0;
    int motion = 0;        // horizontal motion blur over this many pixels
    double noise = 0;      // Gaussian sigma in grey levels, before the gamma
    double gamma = 1;      // out = 255 (in / 255)^(1 / gamma)
    int jpegQuality = 0;   // 1..100: 8 x 8 DCT blocks quantised with the usual luminance table
    unsigned seed = 1;
};

// Forward 8 x 8 DCT, quantisation, inverse: the loss of a baseline JPEG.
inline void blockQuantise(std::vector<double>& img, int w, int h, int quality) {
    static const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int q = std::max(1, std::min(100, quality));
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    double table[64];
    for (int i = 0; i < 64; ++i) table[i] = std::max(1, std::min(255, (base[i] * scale + 50) / 100));
    double c[8][8];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            c[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
    for (int by = 0; by + 8 <= h; by += 8)
        for (int bx = 0; bx + 8 <= w; bx += 8) {
            double b[8][8], t[8][8], f[8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) b[y][x] = img[size_t(by + y) * w + bx + x] - 128;
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int y = 0; y < 8; ++y) s += c[v][y] * b[y][x];
                    t[v][x] = s;
                }
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double s = 0;
                    for (int x = 0; x < 8; ++x) s += c[u][x] * t[v][x];
                    const double qs = table[v * 8 + u];
                    f[v][u] = std::round(s / qs) * qs;
                }
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int u = 0; u < 8; ++u) s += c[u][x] * f[v][u];
                    t[v][x] = s;
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int v = 0; v < 8; ++v) s += c[v][y] * t[v][x];
                    img[size_t(by + y) * w + bx + x] = std::min(255.0, std::max(0.0, std::round(s + 128)));
                }
        }
}

// The rendered reflectance (a board, clutter) under the effects.
inline std::vector<uint8_t> apply(const std::vector<uint8_t>& in, int w, int h, const Effects& e) {
    std::vector<double> img(in.size());
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, rmax2 = cx * cx + cy * cy;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double g = e.leftGain + (e.rightGain - e.leftGain) * x / double(w - 1);
            g *= 1 - e.vignette * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / rmax2;
            if (e.shadowKeep != 1 && e.shadowA * x + e.shadowB * y > e.shadowC) g *= e.shadowKeep;
            double v = in[size_t(y) * w + x] * g;
            if (e.spotPeak > 0) {
                const double d2 = (x - e.spotX) * (x - e.spotX) + (y - e.spotY) * (y - e.spotY);
                v += e.spotPeak * std::exp(-0.5 * d2 / (e.spotSigma * e.spotSigma));
            }
            img[size_t(y) * w + x] = v;
        }
    if (e.motion > 1) {
        std::vector<double> src = img;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int k = 0; k < e.motion; ++k) s += src[size_t(y) * w + std::min(w - 1, std::max(0, x + k - e.motion / 2))];
                img[size_t(y) * w + x] = s / e.motion;
            }
    }
    std::mt19937 rng(e.seed);
    std::normal_distribution<double> n(0, e.noise > 0 ? e.noise : 1);
    for (double& v : img) {
        if (e.noise > 0) v += n(rng);
        v = std::min(255.0, std::max(0.0, v));  // the sensor saturates
        if (e.gamma != 1) v = 255 * std::pow(v / 255, 1 / e.gamma);
        v = std::round(v);
    }
    if (e.jpegQuality > 0) blockQuantise(img, w, h, e.jpegQuality);
    std::vector<uint8_t> out(img.size());
    for (size_t i = 0; i < img.size(); ++i) out[i] = uint8_t(img[i]);
    return out;
}

// Board b drawn over the image where its paper lies (squares and margin).
inline void drawBoardOver(std::vector<uint8_t>& img, const BoardView& b) {
    const std::vector<uint8_t> other = renderBoard(b);
    const double bw = b.squaresX * b.square, bh = b.squaresY * b.square, m = b.square * b.margin + 1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            double bx, by;
            if (imageToBoard(b, x, y, &bx, &by) && bx >= -m && by >= -m && bx < bw + m && by < bh + m)
                img[size_t(y) * b.width + x] = other[size_t(y) * b.width + x];
        }
}

// Text-like strokes (rows of short dark bars and hooks) and filled
// rectangles inside the box x0..x1, y0..y1.
inline void drawClutter(std::vector<uint8_t>& img, int w, int x0, int y0, int x1, int y1, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grey(10, 90), len(4, 12), gap(2, 5);
    auto box = [&](int ax, int ay, int bx, int by, uint8_t g) {
        for (int y = std::max(ay, y0); y <= std::min(by, y1); ++y)
            for (int x = std::max(ax, x0); x <= std::min(bx, x1); ++x) img[size_t(y) * w + x] = g;
    };
    // Lines of "letters": vertical and horizontal bars 2 px wide.
    for (int line = y0 + 4; line + 14 < y1 - (y1 - y0) / 3; line += 18)
        for (int x = x0 + 3; x + 10 < x1;) {
            const int l = len(rng);
            const uint8_t g = uint8_t(grey(rng));
            box(x, line, x + 1, line + 12, g);
            if (rng() % 2) box(x, line + (rng() % 2 ? 0 : 11), x + l / 2 + 2, line + (rng() % 2 ? 1 : 12), g);
            if (rng() % 3 == 0) box(x + l / 2 + 2, line + 4, x + l / 2 + 3, line + 12, g);
            x += l / 2 + 4 + gap(rng);
        }
    // Rectangles in the lower third: frames and filled blocks.
    const int top = y1 - (y1 - y0) / 3 + 4;
    for (int x = x0 + 4; x + 20 < x1; x += 30) {
        const int rw = 12 + int(rng() % 14), rh = 10 + int(rng() % 16);
        const uint8_t g = uint8_t(grey(rng));
        if (rng() % 2) {
            box(x, top, x + rw, top + rh, g);
        } else {
            box(x, top, x + rw, top + 2, g), box(x, top + rh - 2, x + rw, top + rh, g);
            box(x, top, x + 2, top + rh, g), box(x + rw - 2, top, x + rw, top + rh, g);
        }
    }
}

}  // namespace photo

#endif
