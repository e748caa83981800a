// Synthetic stereo pairs with known disparity for the matcher's tests and
// benchmarks: a smooth random texture sampled at sub-pixel positions, so a
// shifted view is a true resampling and not a copy of whole pixels.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "zel.h"

namespace zeltest {

class Texture {
public:
    explicit Texture(uint32_t seed, int size = 2048, double cell = 1.6) : n_(size), cell_(cell) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> v(20, 235);
        grid_.resize(size_t(n_) * n_);
        for (auto& g : grid_) g = float(v(rng));
    }
    // Bilinear value at continuous position (x, y) in pixels.
    double At(double x, double y) const {
        const double gx = x / cell_ + 8, gy = y / cell_ + 8;
        const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
        const double fx = gx - ix, fy = gy - iy;
        auto g = [&](int a, int b) { return grid_[size_t(((b % n_) + n_) % n_) * n_ + ((a % n_) + n_) % n_]; };
        return (g(ix, iy) * (1 - fx) + g(ix + 1, iy) * fx) * (1 - fy) +
               (g(ix, iy + 1) * (1 - fx) + g(ix + 1, iy + 1) * fx) * fy;
    }

private:
    int n_;
    double cell_;
    std::vector<float> grid_;
};

struct Pair {
    int width = 0, height = 0;
    std::vector<uint8_t> left, right;
    std::vector<float> truth;       // disparity of each left pixel (pixels), < 0 unknown
    std::vector<uint8_t> textured;  // 1 where the left pixel has texture
};

inline uint8_t Clip(double v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

// disparity(x, y) gives the disparity of left pixel (x, y); flat(x, y) marks
// untextured surface (grey 128 plus noise). The right image samples the
// surface seen at x + d by solving xl - d(xl) = xr per row (front-most wins).
inline Pair MakePair(int W, int H, const std::function<double(double, double)>& disparity,
                     const std::function<bool(double, double)>& flat = nullptr,
                     double noise = 1.0, uint32_t seed = 7) {
    Pair p;
    p.width = W;
    p.height = H;
    p.left.resize(size_t(W) * H);
    p.right.resize(size_t(W) * H);
    p.truth.assign(size_t(W) * H, -1.0f);
    p.textured.assign(size_t(W) * H, 1);
    Texture tex(seed);
    std::mt19937 rng(seed + 1);
    std::normal_distribution<double> nd(0.0, noise);
    auto surface = [&](double xl, double y) {
        if (flat && flat(xl, y)) return 128.0;
        return tex.At(xl, y);
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            p.left[size_t(y) * W + x] = Clip(surface(x, y) + nd(rng));
            p.truth[size_t(y) * W + x] = float(disparity(x, y));
            if (flat && flat(x, y)) p.textured[size_t(y) * W + x] = 0;
        }
        // Right pixel xr sees the left-image position xl with xl - d(xl) = xr:
        // scan xl finely and keep the nearest (largest d) hit.
        std::vector<double> best(W, -1e9), src(W, -1);
        const double step = 0.125;
        for (double xl = -8; xl < W + 300; xl += step) {
            const double d = disparity(xl, y);
            const double xr = xl - d;
            const int ir = int(std::lround(xr));
            if (ir < 0 || ir >= W) continue;
            // Refine xl for the exact pixel centre with one secant step.
            const double xl2 = xl + (ir - xr);
            if (d > best[ir]) best[ir] = d, src[ir] = xl2;
        }
        for (int x = 0; x < W; ++x)
            p.right[size_t(y) * W + x] =
                Clip((src[x] > -1e8 ? surface(src[x], y) : tex.At(x + 5000, y)) + nd(rng));
    }
    return p;
}

// Share of matched pixels off by more than 1 px, share of textured pixels
// matched, and mean absolute error of the matched ones, over the valid window.
struct Score {
    double bad = 0, density = 0, meanError = 0;
    int matched = 0, counted = 0;
};

inline Score Evaluate(const Pair& p, const int16_t* disp, int subpixel, int horopter, int x0,
                      int y0, int x1, int y1, int margin = 0) {
    Score s;
    int bad = 0;
    double err = 0;
    for (int y = y0 + margin; y <= y1 - margin; ++y)
        for (int x = x0 + margin; x <= x1 - margin; ++x) {
            const size_t i = size_t(y) * p.width + x;
            if (!p.textured[i] || p.truth[i] < 0) continue;
            ++s.counted;
            if (disp[i] < 0) continue;
            ++s.matched;
            const double e = std::fabs(double(disp[i]) / subpixel + horopter - p.truth[i]);
            err += e;
            if (e > 1.0) ++bad;
        }
    s.bad = s.matched ? double(bad) / s.matched : 1.0;
    s.density = s.counted ? double(s.matched) / s.counted : 0.0;
    s.meanError = s.matched ? err / s.matched : 0.0;
    return s;
}

// Points frame at the pair's planes with the matching settings the tests and
// the benchmark share: window 11, texture and uniqueness 10, speckle filter on.
inline void LoadPair(zelStereoImage* f, Pair& p, int numDisp) {
    f->ip.width = p.width;
    f->ip.height = p.height;
    f->SetImages(p.left.data(), p.right.data(), nullptr, nullptr, nullptr, nullptr, true, false);
    f->haveImages = true;
    f->dp.corrSize = 11;
    f->dp.numDisp = numDisp;
    f->dp.subpixel = 16;
    f->dp.confThresh = 10;
    f->dp.uniqueThresh = 10;
    f->dp.speckleSize = 100;
    f->dp.speckleDiff = 16;
    f->dp.horopter = 0;
}

}  // namespace zeltest
