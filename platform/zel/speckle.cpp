// The speckle filter the grabber runs on on-device disparities.
#include <algorithm>
#include <cstdint>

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
    // Labelled by runs where the runs fit the work areas (work1: the runs
    // and the rows' counts; work2: the link masks; work3: the regions),
    // else pixel by pixel in work1 and work3.
    const int rows = (count + width - 1) / width;
    const int words = zelspeckle::LinkWords(width);
    const size_t linkBytes = size_t(rows) * words * 8;
    const int capacity = std::min(count - (rows + 1), count / 2);
    if (width <= 65535 && linkBytes <= size_t(count) && capacity > 0 &&
        reinterpret_cast<uintptr_t>(work2) % alignof(uint64_t) == 0) {
        uint32_t* span = static_cast<uint32_t*>(work1);
        int32_t* rowStart = static_cast<int32_t*>(work1) + capacity;
        uint64_t* link = static_cast<uint64_t*>(work2);
        int32_t* root = static_cast<int32_t*>(work3);
        const int runs = zelspeckle::FindRuns(disp, width, count, 0, rows, diff, span, capacity,
                                              rowStart + 1, link);
        if (runs >= 0) {
            rowStart[0] = 0;
            zelspeckle::JoinRuns(span, rowStart, 0, rows, width, link, root, root + capacity);
            zelspeckle::ClearSmallRuns(disp, width, span, rowStart, 0, rows, size, root, root + capacity);
            return;
        }
    }
    zelspeckle::FilterSpeckles(disp, width, count, diff, size, static_cast<int32_t*>(work3),
                               static_cast<int32_t*>(work1));
}
