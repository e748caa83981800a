// The prefilter's rule at one pixel, for the edge columns of every build.
#pragma once
#include <cstdint>

#include "match_kernel.h"

namespace zelmatch {

// The Sobel x-derivative at x, clipped and offset; edge pixels repeat.
// Static: each instruction-set build keeps its own copy, so the linker
// cannot hand a vector build's copy to the baseline.
static inline uint8_t SobelAt(const uint8_t* a, const uint8_t* b, const uint8_t* c, int W, int x) {
    const int xl = x > 0 ? x - 1 : 0, xr = x < W - 1 ? x + 1 : W - 1;
    int s = (a[xr] - a[xl]) + 2 * (b[xr] - b[xl]) + (c[xr] - c[xl]);
    s = s < -kCap ? -kCap : (s > kCap ? kCap : s);
    return uint8_t(s + kCap);
}

// Rows [y0, y1) of a height-row image into dst, row y0 first, mirrored when
// rev: the vector step step(a, b, c, o, x) writes output columns x ..
// x + N - 1 of the row whose neighbours are a, b, c (reading columns x - 1
// .. x + N) into row o, the edge columns follow the rule. Static for the
// same reason as SobelAt.
template <int N, typename Step>
static inline void PrefilterRows(const uint8_t* src, int W, int H, uint8_t* dst, bool rev, int y0, int y1,
                                 Step step) {
    y0 = y0 < 0 ? 0 : y0;
    y1 = y1 > H ? H : y1;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* a = src + size_t(y > 0 ? y - 1 : 0) * W;
        const uint8_t* b = src + size_t(y) * W;
        const uint8_t* c = src + size_t(y < H - 1 ? y + 1 : H - 1) * W;
        uint8_t* o = dst + size_t(y - y0) * W;
        // Output column x of the row; mirrored rows hold it at W - 1 - x.
        auto put = [&](int x, uint8_t v) { o[rev ? W - 1 - x : x] = v; };
        put(0, SobelAt(a, b, c, W, 0));
        int x = 1;
        for (; x + N + 1 <= W; x += N) step(a, b, c, o, x);
        for (; x < W; ++x) put(x, SobelAt(a, b, c, W, x));
    }
}

}  // namespace zelmatch
