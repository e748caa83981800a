#include <algorithm>
#include <cstdlib>

#include "cpu_features.h"
#include "match_kernel.h"

namespace zelmatch {

size_t ScratchBytes(int width, int numDisp) {
    // Column sums (u16, width x numDisp), one row of window sums with a
    // spare vector either side, texture column sums (i32), a row of best
    // candidates (i32) and a row of 8-byte fit records, each rounded to 64
    // bytes.
    auto round64 = [](size_t n) { return (n + 63) & ~size_t(63); };
    return round64(size_t(width) * numDisp * 2) + round64(size_t(numDisp) * 2 + 64) +
           4 * round64(size_t(width) * 4);
}

MatchBandFn SelectMatchBand(bool simd) {
    if (simd && zos::IsaRuns(zos::Isa::AVX2)) return MatchBandAVX2;
    return MatchBandSSE2;
}

const char* MatchBandName(MatchBandFn fn) {
    return fn == MatchBandAVX2 ? "AVX2" : fn == MatchBandSSE2 ? "SSE2" : "scalar";
}

void Prefilter(const uint8_t* src, int W, int H, uint8_t* dst, bool rev, int y0, int y1) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, H);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* a = src + size_t(y > 0 ? y - 1 : 0) * W;
        const uint8_t* b = src + size_t(y) * W;
        const uint8_t* c = src + size_t(y < H - 1 ? y + 1 : H - 1) * W;
        uint8_t* o = dst + size_t(y) * W;
        auto at = [&](int x) {
            const int xl = x > 0 ? x - 1 : 0, xr = x < W - 1 ? x + 1 : W - 1;
            int s = (a[xr] - a[xl]) + 2 * (b[xr] - b[xl]) + (c[xr] - c[xl]);
            s = s < -kCap ? -kCap : (s > kCap ? kCap : s);
            return uint8_t(s + kCap);
        };
        o[0] = at(0);
        for (int x = 1; x < W - 1; ++x) {
            int s = (a[x + 1] - a[x - 1]) + 2 * (b[x + 1] - b[x - 1]) + (c[x + 1] - c[x - 1]);
            s = s < -kCap ? -kCap : (s > kCap ? kCap : s);
            o[x] = uint8_t(s + kCap);
        }
        if (W > 1) o[W - 1] = at(W - 1);
        if (rev) std::reverse(o, o + W);
    }
}

bool ValidWindow(int W, int H, int D, int dmin, int r, int bx, int by, int oy, int* xMin,
                 int* xMax, int* yMin, int* yMax) {
    bx = std::max(bx, 0);
    by = std::max(by, 0);
    // Every candidate window of the right image lies inside the image.
    *xMin = std::max(r + bx, r + dmin + D - 1);
    *xMax = std::min(W - 1 - r - bx, W - 1 - r + dmin);
    *yMin = std::max(r + by, r - oy);
    *yMax = std::min(H - 1 - r - by, H - 1 - r - oy);
    return *xMin <= *xMax && *yMin <= *yMax;
}

}  // namespace zelmatch
