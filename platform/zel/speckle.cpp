// The speckle filter the grabber runs on on-device disparities.
#include "rect/speckle_kernel.h"
#include "zel.h"
#include "zel_internal.h"

namespace {
// The grabber's work areas hold a 640 x 480 plane (the second one a byte a
// pixel); a larger count would run past them.
constexpr int kMaxSpeckleCount = 640 * 480;
}  // namespace

void do_speckle_filter(short* disp, void* work1, void* work2, void* work3, int width, int count,
                       int diff, int size) {
    if (size <= 0) return;
    if (!disp || !work1 || !work2 || !work3 || width <= 0 || count <= 0) return;
    if (count > kMaxSpeckleCount) {
        zelDebugf("[do_speckle_filter] %d pixels exceed the work areas (%d), not filtered", count,
                  kMaxSpeckleCount);
        return;
    }
    // work2 (a byte a pixel in the grabber) is not needed by this labelling.
    (void)work2;
    zelspeckle::FilterSpeckles(disp, width, count, diff, size, static_cast<int32_t*>(work3),
                               static_cast<int32_t*>(work1));
}
