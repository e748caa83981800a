// Point mapping from an unrectified image into its rectified image.
#include <cmath>

#include "rect/rect_geometry.h"
#include "zel.h"

zelWarpProcess::zelWarpProcess() = default;
zelWarpProcess::~zelWarpProcess() = default;

bool zelWarpProcess::rectAddr(float* ox, float* oy, float x, float y, const zelSP* sp,
                              int camera) {
    if (!ox || !oy || !sp || (camera != 100 && camera != 101)) return false;
    zelrect::CameraModel m;
    if (!zelrect::CameraFromSP(*sp, camera - 100, 0, 0, &m)) return false;
    double u, v;
    // A point far outside the image may map beyond a float's range.
    if (!zelrect::RawToRect(m, x, y, &u, &v) || !zelrect::FitsFloat(u) || !zelrect::FitsFloat(v))
        return false;
    *ox = float(u);
    *oy = float(v);
    return true;
}

bool zelStereoRectify(zelSP* sp) { return sp && zelrect::ComputeRectTerms(sp); }
