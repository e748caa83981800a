// Area-correlation stereo on the frame's rectified grey pair.
#include <new>

#include "process_impl.h"
#include "zel_frames.h"

zelmatch::ThreadPool* zelStereoProcess::Impl::Pool() {
    const int want = threads <= 0 ? zelmatch::DefaultWorkers() : (threads > 16 ? 16 : threads);
    if (want <= 1) {
        pool.reset();
        return nullptr;
    }
    // A pool that got fewer threads than asked for is kept as it is.
    if (!pool || poolWant != want) {
        pool.reset(new (std::nothrow) zelmatch::ThreadPool(want));
        poolWant = want;
    }
    return pool.get();
}

namespace zelsolve {

bool FrameMatchable(const zelStereoImage* f) {
    return f->haveImages && f->left && f->right && f->ip.width >= 16 && f->ip.height >= 16 &&
           f->ip.width <= ZEL_MAX_WIDTH && f->ip.height <= ZEL_MAX_HEIGHT;
}

void FinishFrame(zelStereoImage* f, const zelmatch::Settings& s, const zelmatch::Window& w) {
    if (w.Empty()) {
        f->dp.validLeft = f->dp.validTop = f->dp.validWidth = f->dp.validHeight = 0;
    } else {
        f->dp.validLeft = w.xMin;
        f->dp.validTop = w.yMin;
        f->dp.validWidth = w.xMax - w.xMin + 1;
        f->dp.validHeight = w.yMax - w.yMin + 1;
    }
    // The plane's values are in these units and this range, whatever the
    // settings asked for.
    f->dp.numDisp = s.numDisp;
    f->dp.subpixel = s.subpixel;
    f->sp.dispOffset = s.minDisp;
    f->haveDisparity = true;
    f->have3D = false;
}

}  // namespace zelsolve

zelStereoProcess::zelStereoProcess() : impl(new Impl) {}
zelStereoProcess::~zelStereoProcess() { delete impl; }

void zelStereoProcess::SetThreads(int n) { impl->threads = n < 0 ? 0 : n; }

bool zelStereoProcess::CalcStereo(zelStereoImage* f, bool) {
    if (!f) return false;
    // Device disparity and a result already computed stay; clearing the
    // flag asks for a new match.
    if (f->haveDisparity) return true;
    if (!zelsolve::FrameMatchable(f)) return false;
    short* out = zelFrameDisparity(f);
    if (!out) return false;
    const int W = f->ip.width, H = f->ip.height;
    const zelmatch::Settings s = zelmatch::SettingsFrom(f->dp);
    zelmatch::Window w;
    zelmatch::ThreadPool* pool = impl->Pool();
    if (!impl->full.Match(f->left, f->right, W, H, s, out, pool, zelHasMMX != 0, &w, true)) {
        zelDebugf("[CalcStereo] out of memory for %dx%d, %d disparities", W, H, s.numDisp);
        return false;
    }
    zelsolve::FinishFrame(f, s, w);
    return true;
}
