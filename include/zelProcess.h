// Stereo processing: correlation matching, 3D reconstruction and point
// rectification.
#pragma once
#include "zelTypes.h"

// Area-correlation stereo on a rectified frame.
class ZEL_API zelStereoProcess {
public:
    zelStereoProcess();
    virtual ~zelStereoProcess();
    // Matches the frame's left and right grey planes into its disparity plane
    // (owned by the frame). Does nothing when haveDisparity is already set.
    virtual bool CalcStereo(zelStereoImage* image, bool reserved = false);
    // Fills pts3D (width x height records) for the region x, y, w, h of the
    // frame (w = h = 0: whole frame); does nothing when have3D is set. minZ
    // and maxZ, when given, receive the depth range of the valid points.
    bool Calc3D(zelStereoImage* image, int x, int y, int w, int h,
                zel3Dpoint* out = nullptr, double* transform = nullptr, int flags = 0,
                float* minZ = nullptr, float* maxZ = nullptr);
    // Worker threads for matching (1 = single-threaded, 0 = all cores).
    void SetThreads(int n);

    struct Impl;
    Impl* impl = nullptr;
};

// Multi-scale matching: a coarse pass guides the full-resolution pass.
class ZEL_API zelMultiProcess : public zelStereoProcess {
public:
    zelMultiProcess();
    ~zelMultiProcess() override;
    bool CalcStereo(zelStereoImage* image, bool reserved = false) override;
};

// Point mapping between unrectified and rectified images.
class ZEL_API zelWarpProcess {
public:
    zelWarpProcess();
    ~zelWarpProcess();
    // Replaces (x, y), a point of camera's (100 left, 101 right) unrectified
    // image, by its position in the rectified image under sp.
    bool rectAddr(float* ox, float* oy, float x, float y, const zelSP* sp, int camera);
};

// Metres of the point at (x, y) of the left rectified image with raw
// disparity dv (1/subpixel px, > 0), through transform when given.
ZEL_API bool zelReconstruct3D(float* X, float* Y, float* Z, float x, float y, int dv,
                              const zelSP* sp, const double* transform, int subpixel = 16);

// Fills the rectification terms of both cameras (rectTerms) from their
// intrinsics and the pose Tx..Rz: a common rotation whose x axis runs along
// the baseline, one focal length and principal point for both cameras (zero
// disparity at infinity), and the right projection's fourth term -f * baseline.
// Sets haveRect to 1. False (block unchanged) without a usable camera model.
ZEL_API bool zelStereoRectify(zelSP* sp);
