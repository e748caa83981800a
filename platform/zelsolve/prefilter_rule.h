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

}  // namespace zelmatch
