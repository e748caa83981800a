// Rectification side of the source base: switches, parameter block, the
// per-frame rectification and the point maps.
#include <cmath>
#include <cstring>
#include <new>

#include "rect/rect_state.h"
#include "zel.h"
#include "zel_internal.h"

// Turns a frame's raw planes into rectified ones, using remap tables built lazily from sp and kept
// in Impl until the size or the camera model changes. SetRect decides whether RectifyFrame may
// run, and SetRectParams only invalidates the tables. The size of the last rectified frame is
// remembered so that UnrectImagePoint can map points back at the same scale. Camera selectors 100
// and 101 become indexes 0 and 1.
void zelAcquireImplFree(zelAcquireImages::Impl* impl) { delete impl; }

namespace {

bool ModelsUsable(const zelSP& sp) {
    zelrect::CameraModel m;
    return sp.haveRect > 0 && zelrect::CameraFromSP(sp, 0, 0, 0, &m) &&
           zelrect::CameraFromSP(sp, 1, 0, 0, &m);
}

template <typename T>
bool Fit(std::vector<T>& v, size_t n) {
    // Equal-sized frames reuse the storage; a failed allocation becomes a false return instead of
    // an exception.
    try {
        if (v.size() != n) v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool zelAcquireImages::HaveRect() { return ModelsUsable(sp); }

bool zelAcquireImages::SetRect(bool on) {
    // The result is the state reached, not success: asking for true yields false when either
    // camera has no usable model.
    rectOn = on && HaveRect();
    ip.rectified = rectOn;
    return rectOn;
}

bool zelAcquireImages::GetRect() { return rectOn; }

bool zelAcquireImages::SetRectForeign(zelRectForeignFn fn, void* data) {
    rectForeign = fn;
    rectForeignData = data;
    return true;
}

void zelAcquireImages::SetRectParams(const zelSP* p) {
    if (!p) return;
    sp = *p;
    // New cameras: the tables are rebuilt at the next frame, and a block
    // that no longer rectifies switches rectification off.
    if (impl) impl->built = false;
    if (rectOn && !HaveRect()) rectOn = false;
}

bool zelAcquireImages::Rectify() { return RectifyFrame(frame); }

// The block now applies to images of the frame's size, and the frame
// carries it for its 3D points (also when it was rectified elsewhere).
static void CarryBlock(zelSP& sp, zelStereoImage* f, int W, int H) {
    if (!(sp.left.intrinsics[3] > 0)) return;
    sp.leftImageWidth = sp.rightImageWidth = W;
    sp.leftImageHeight = sp.rightImageHeight = H;
    // The frame's own dispOffset must survive the copy of the whole block.
    const int offset = f->sp.dispOffset;
    f->sp = sp;
    f->sp.dispOffset = offset;
}

bool zelAcquireImages::RectifyFrame(zelStereoImage* f) {
    if (!f || !f->haveImages) return false;
    const int W = f->ip.width, H = f->ip.height;
    if (W < 2 || H < 2 || W > ZEL_MAX_WIDTH || H > ZEL_MAX_HEIGHT) return false;
    // Comes before the rectOn test, so a frame gets the block even when rectification is off.
    CarryBlock(sp, f, W, H);
    if (!rectOn) return false;
    // Remapping planes that are already rectified would warp them twice.
    if (f->ip.rectified) return true;
    if (!impl) {
        impl = new (std::nothrow) Impl;
        if (!impl) return false;
    }
    Impl& s = *impl;
    if (!s.built || s.builtW != W || s.builtH != H || !zelrect::SameModel(s.builtFor, sp)) {
        // Cleared first, so a failure at the second camera can't leave a mixed pair of tables
        // marked as valid.
        s.built = false;
        for (int c = 0; c < 2; ++c) {
            if (!zelrect::CameraFromSP(sp, c, W, H, &s.camera[c]) ||
                !zelrect::BuildRemapTable(s.camera[c], &s.table[c])) {
                zelDebugf("[Rectify] no usable camera model for %dx%d images", W, H);
                return false;
            }
        }
        s.builtFor = sp;
        s.builtW = W;
        s.builtH = H;
        s.built = true;
    }
    // The planes of the previous frame stay untouched until the frame after.
    s.toggle ^= 1;
    // With toggle going 0, 1, 0, the planes handed out from set 1 survive while set 0 is filled.
    Impl::OutputSet& out = s.sets[s.toggle];
    const size_t n = size_t(W) * H;
    uchar* grey[2] = {f->left, f->right};
    uchar* colour[2] = {f->haveColor ? f->color : nullptr,
                        f->haveColorRight ? f->colorRight : nullptr};
    // All planes are sized before any frame pointer changes, so on failure the frame still points
    // at its raw images.
    for (int c = 0; c < 2; ++c) {
        if (grey[c] && !Fit(out.grey[c], n)) return false;
        if (colour[c] && !Fit(out.colour[c], n * 4)) return false;
    }
    for (int c = 0; c < 2; ++c) {
        // When grey merely repeats the green channel, no grey source is passed and the grey output
        // comes from the colour remap.
        const bool green = grey[c] && colour[c] && zelrect::GreyIsGreen(grey[c], colour[c], n);
        zelrect::RemapRows(s.table[c], green ? nullptr : grey[c], grey[c] ? out.grey[c].data() : nullptr,
                           colour[c], colour[c] ? out.colour[c].data() : nullptr, 0, H);
    }
    // From here the frame points into Impl's storage, which this object owns; absent planes stay
    // null.
    if (grey[0]) f->left = out.grey[0].data();
    if (grey[1]) f->right = out.grey[1].data();
    if (colour[0]) f->color = out.colour[0].data();
    if (colour[1]) f->colorRight = out.colour[1].data();
    f->ip.rectified = true;
    s.lastW = W;
    s.lastH = H;
    return true;
}

bool zelAcquireImages::UnrectImagePoint(float* ux, float* uy, float x, float y, int camera) {
    if (!ux || !uy || (camera != 100 && camera != 101) || !rectOn) return false;
    // Before any frame has been rectified there is no last size, so the size in ip is used.
    int W = impl && impl->lastW ? impl->lastW : ip.width;
    int H = impl && impl->lastH ? impl->lastH : ip.height;
    zelrect::CameraModel m;
    if (!zelrect::CameraFromSP(sp, camera - 100, W, H, &m)) return false;
    double rx, ry;
    // Both coordinates are checked as doubles before either output is written.
    if (!zelrect::RectToRaw(m, x, y, &rx, &ry) || !zelrect::FitsFloat(rx) || !zelrect::FitsFloat(ry))
        return false;
    *ux = float(rx);
    *uy = float(ry);
    return true;
}

int zelAcquireImages::GenIncWarpTable(uchar* buffer, int which) {
    if (!buffer || (which != 100 && which != 101) || !HaveRect()) return -1;
    zelrect::CameraModel m;
    if (!zelrect::CameraFromSP(sp, which - 100, 0, 0, &m)) return -1;
    // The packed table must fit the processor's warp region: 63 blocks.
    constexpr int kWarpRegion = 63 * 4096;
    // The limit passed is 258048, whatever the caller's real buffer size, so the buffer must have
    // room for that. A result of zero or less is logged and returned unchanged.
    const int n = zelrect::WriteWarpTable(m, which - 100, buffer, kWarpRegion);
    if (n <= 0) zelDebugf("[GenIncWarpTable] no table for %dx%d images", m.width, m.height);
    return n;
}
