// The views' corner finder over the checkerboard detector: the detector
// gets its own copy of the view image and hands back an ordered grid.
#include <algorithm>
#include <cstring>

#include "calib_object.h"
#include "detector.h"

namespace {

int CheckerboardFinder(const uint8_t* pixels, int width, int height, int patches, float* xy,
                       int capacity) {
    if (!pixels || !xy || capacity <= 0) return 0;
    Image* image = newImage8(width, height);
    if (!image) return 0;
    std::memcpy(pixels8(image), pixels, size_t(width) * height);
    int count = 0;
    FloatArray points = detectCheckerboard(&count, image, patches);
    freeImage(image);
    if (!points) return 0;
    const int n = std::min(count, capacity);
    for (int i = 0; i < n; ++i) {
        xy[2 * i] = points[i][0];
        xy[2 * i + 1] = points[i][1];
    }
    freeFloatArray(points, count);
    return n;
}

}  // namespace

CalibCornerFinder checkerboardCornerFinder() { return CheckerboardFinder; }
