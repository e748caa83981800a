// Multi-scale matching. A half-resolution pass (half the disparities, half
// the window, the same thresholds) sees twice the context per window and is
// rarely fooled by fine repetitive texture. Its result is trusted where it
// is locally consistent (at least three of its four neighbours within one
// coarse pixel), and then guides the full-resolution result:
//   - a full-resolution match more than two pixels away from it is dropped;
//   - a full-resolution pixel without a match (too little texture at the
//     small window, or not unique) takes the coarse disparity, doubled.
// The speckle filter runs on the merged plane.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "process_impl.h"
#include "zel_frames.h"

namespace {

void HalfSize(const uint8_t* src, int W, int W2, int H2, uint8_t* dst) {
    for (int y = 0; y < H2; ++y) {
        const uint8_t* a = src + size_t(2 * y) * W;
        const uint8_t* b = a + W;
        uint8_t* o = dst + size_t(y) * W2;
        for (int x = 0; x < W2; ++x) o[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

// The coarse disparity at (cx, cy) when its neighbourhood agrees; -1 else.
int ConsistentCoarse(const int16_t* d, int W2, int H2, int cx, int cy, int tol) {
    const int v = d[size_t(cy) * W2 + cx];
    if (v < 0) return -1;
    int agree = 0;
    const int nx[4] = {cx - 1, cx + 1, cx, cx};
    const int ny[4] = {cy, cy, cy - 1, cy + 1};
    for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W2 || ny[k] >= H2) continue;
        const int n = d[size_t(ny[k]) * W2 + nx[k]];
        if (n >= 0 && std::abs(n - v) <= tol) ++agree;
    }
    return agree >= 3 ? v : -1;
}

}  // namespace

zelMultiProcess::zelMultiProcess() = default;
zelMultiProcess::~zelMultiProcess() = default;

bool zelMultiProcess::CalcStereo(zelStereoImage* f, bool) {
    if (!f) return false;
    if (f->haveDisparity) return true;
    if (!zelsolve::FrameMatchable(f)) return false;
    short* out = zelFrameDisparity(f);
    if (!out) return false;
    const int W = f->ip.width, H = f->ip.height, W2 = W / 2, H2 = H / 2;
    const zelmatch::Settings s = zelmatch::SettingsFrom(f->dp);
    zelmatch::ThreadPool* pool = impl->Pool();
    const bool simd = zelHasMMX != 0;
    zelmatch::Window w;
    if (!impl->full.Match(f->left, f->right, W, H, s, out, pool, simd, &w)) return false;

    zelmatch::Settings c = s;
    c.numDisp = std::max(16, (s.numDisp / 2 + 15) / 16 * 16);
    c.minDisp = s.minDisp >= 0 ? s.minDisp / 2 : -((-s.minDisp + 1) / 2);
    c.radius = std::max(2, s.radius / 2);
    c.offsetY = s.offsetY / 2;
    c.borderX = s.borderX / 2;
    c.borderY = s.borderY / 2;
    const size_t n2 = size_t(W2) * H2;
    try {
        impl->halfLeft.resize(n2);
        impl->halfRight.resize(n2);
        impl->halfDisp.resize(n2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    HalfSize(f->left, W, W2, H2, impl->halfLeft.data());
    HalfSize(f->right, W, W2, H2, impl->halfRight.data());
    zelmatch::Window cw;
    // A frame too small for the coarse level goes without its guidance; one
    // whose coarse level ran out of memory fails like the full level.
    const bool useCoarse = W2 >= 16 && H2 >= 16;
    if (useCoarse && !impl->coarse.Match(impl->halfLeft.data(), impl->halfRight.data(), W2, H2, c,
                                      impl->halfDisp.data(), pool, simd, &cw))
        return false;
    if (useCoarse && !cw.Empty() && !w.Empty()) {
        const int sub = s.subpixel, maxOut = s.numDisp * sub - 1;
        const int16_t* cd = impl->halfDisp.data();
        for (int y = w.yMin; y <= w.yMax; ++y) {
            const int cy = std::min(y / 2, H2 - 1);
            short* o = out + size_t(y) * W;
            for (int x = w.xMin; x <= w.xMax; ++x) {
                const int v = ConsistentCoarse(cd, W2, H2, std::min(x / 2, W2 - 1), cy, sub);
                if (v < 0) continue;
                // Coarse units -> full-resolution units relative to the horopter.
                const int full = 2 * (v + c.minDisp * sub) - s.minDisp * sub;
                if (o[x] < 0) {
                    if (full >= 0 && full <= maxOut) o[x] = short(full);
                } else if (std::abs(o[x] - full) > 2 * sub) {
                    o[x] = -1;
                }
            }
        }
    }
    if (s.speckleSize > 0 && !impl->full.RemoveSpeckles(out, W, H, s.speckleDiff, s.speckleSize, pool))
        return false;
    zelsolve::FinishFrame(f, s, w);
    return true;
}
