// Rectification state of a source: the remap tables of the current camera
// models and the two output sets the rectified planes alternate between.
#pragma once
#include <cstdint>
#include <vector>

#include "rect/rect_map.h"
#include "zel.h"

namespace zelrect {

// True when a and b describe the same cameras (the fields rectification reads).
bool SameModel(const zelSP& a, const zelSP& b);

// Writes the incremental warp table of camera m into buffer (at most
// capacity bytes); returns its length, < 0 when it does not fit.
int WriteWarpTable(const CameraModel& m, int camera, uint8_t* buffer, int capacity);

}  // namespace zelrect

struct zelAcquireImages::Impl {
    bool built = false;
    zelSP builtFor;
    int builtW = 0, builtH = 0;
    zelrect::CameraModel camera[2];
    zelrect::RemapTable table[2];
    struct OutputSet {
        std::vector<uint8_t> grey[2];
        std::vector<uint8_t> colour[2];
    } sets[2];
    int toggle = 0;
    int lastW = 0, lastH = 0;  // size of the last rectified frame
};
