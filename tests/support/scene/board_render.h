// Synthetic checkerboard images for the detector's tests: a board of
// squaresX x squaresY squares seen through a homography, supersampled, with
// optional radial distortion, blur and noise; the true inner corners too.
#ifndef ZELTEST_SCENE_BOARD_RENDER_H
#define ZELTEST_SCENE_BOARD_RENDER_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct BoardView {
    int width = 640, height = 480;
    int squaresX = 9, squaresY = 7;
    float square = 40;                  // board units per square
    double H[9] = {1, 0, 140, 0, 1, 100, 0, 0, 1};  // board -> image
    double k1 = 0;                      // radial distortion about the image centre
    double noise = 0;                   // Gaussian sigma in grey levels
    int blurPasses = 0;                 // 3x3 box passes
    uint8_t dark = 30, light = 220;
    double margin = 0.6;                // white paper beyond the squares, in squares
    uint8_t background = 128;           // beyond the paper
};

inline void mapBoard(const BoardView& v, double bx, double by, double* x, double* y) {
    const double* H = v.H;
    const double d = H[6] * bx + H[7] * by + H[8];
    double u = (H[0] * bx + H[1] * by + H[2]) / d, w = (H[3] * bx + H[4] * by + H[5]) / d;
    if (v.k1 != 0) {
        const double cx = v.width / 2.0, cy = v.height / 2.0, s = 1.0 / v.width;
        const double dx = (u - cx) * s, dy = (w - cy) * s, f = 1 + v.k1 * (dx * dx + dy * dy);
        u = cx + (u - cx) * f;
        w = cy + (w - cy) * f;
    }
    *x = u;
    *y = w;
}

// Inverse of the (distorted) board map, by Newton from the undistorted guess.
inline bool imageToBoard(const BoardView& v, double x, double y, double* bx, double* by) {
    double u = x, w = y;
    if (v.k1 != 0) {
        const double cx = v.width / 2.0, cy = v.height / 2.0, s = 1.0 / v.width;
        double ru = (x - cx), rw = (y - cy);
        for (int i = 0; i < 8; ++i) {
            const double f = 1 + v.k1 * ((ru * s) * (ru * s) + (rw * s) * (rw * s));
            ru = (x - cx) / f;
            rw = (y - cy) / f;
        }
        u = cx + ru;
        w = cy + rw;
    }
    const double* h = v.H;
    // Inverse of the 3x3 matrix by cofactors.
    const double a = h[4] * h[8] - h[5] * h[7], b = h[2] * h[7] - h[1] * h[8], c = h[1] * h[5] - h[2] * h[4];
    const double d = h[5] * h[6] - h[3] * h[8], e = h[0] * h[8] - h[2] * h[6], f = h[2] * h[3] - h[0] * h[5];
    const double g = h[3] * h[7] - h[4] * h[6], k = h[1] * h[6] - h[0] * h[7], l = h[0] * h[4] - h[1] * h[3];
    const double z = g * u + k * w + l;
    if (z == 0) return false;
    *bx = (a * u + b * w + c) / z;
    *by = (d * u + e * w + f) / z;
    return true;
}

// The mean of value(px, py) over 4 x 4 samples spread evenly across the
// pixel centred on (x, y), so edges come out anti-aliased.
template <typename F>
inline double supersampledMean(int x, int y, F value) {
    const int ss = 4;
    double acc = 0;
    for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) acc += value(x - 0.5 + (sx + 0.5) / ss, y - 0.5 + (sy + 0.5) / ss);
    return acc / (ss * ss);
}

inline std::vector<uint8_t> renderBoard(const BoardView& v, unsigned seed = 1) {
    std::vector<uint8_t> img(size_t(v.width) * v.height);
    const double bw = v.squaresX * v.square, bh = v.squaresY * v.square;
    auto valueAt = [&](double px, double py) {
        double bx, by;
        double val = v.background;
        if (imageToBoard(v, px, py, &bx, &by)) {
            const double margin = v.square * v.margin;
            if (bx >= -margin && by >= -margin && bx < bw + margin && by < bh + margin) {
                val = v.light;
                if (bx >= 0 && by >= 0 && bx < bw && by < bh) {
                    const int i = int(std::floor(bx / v.square)), j = int(std::floor(by / v.square));
                    val = ((i + j) % 2 == 0) ? v.dark : v.light;
                }
            }
        }
        return val;
    };
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) img[size_t(y) * v.width + x] = uint8_t(supersampledMean(x, y, valueAt) + 0.5);
    for (int p = 0; p < v.blurPasses; ++p) {
        std::vector<uint8_t> src = img;
        for (int y = 1; y < v.height - 1; ++y)
            for (int x = 1; x < v.width - 1; ++x) {
                int s = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) s += src[size_t(y + dy) * v.width + x + dx];
                img[size_t(y) * v.width + x] = uint8_t((s + 4) / 9);
            }
    }
    if (v.noise > 0) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0, v.noise);
        for (auto& p : img) p = uint8_t(std::max(0.0, std::min(255.0, p + n(rng))));
    }
    return img;
}

inline std::vector<std::pair<double, double>> boardCorners(const BoardView& v) {
    std::vector<std::pair<double, double>> out;
    for (int j = 1; j < v.squaresY; ++j)
        for (int i = 1; i < v.squaresX; ++i) {
            double x, y;
            mapBoard(v, i * v.square, j * v.square, &x, &y);
            out.emplace_back(x, y);
        }
    return out;
}

#endif
