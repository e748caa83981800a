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
    // Both images are prefiltered (clipped x-derivative); each left pixel is
    // compared with the right pixels x - horopter - k, k = 0 .. numDisp-1, by
    // the sum of absolute differences over a corrSize window. A pixel keeps
    // its best k when the window's mean |derivative| reaches confThresh and
    // no candidate but the best and its neighbours comes within uniqueThresh
    // percent of the best cost; k is refined to 1/subpixel px. Stored values
    // are k * subpixel (0 .. numDisp*subpixel-1, -1: none), so a pixel shift
    // is value / subpixel + horopter. Regions under speckleSize pixels with
    // steps over speckleDiff are removed; validLeft .. validHeight receive
    // the window where every candidate lay inside both images (borderX/Y and
    // offsetY, the right image's row offset, narrow it).
    virtual bool CalcStereo(zelStereoImage* image, bool reserved = false);
    // Fills pts3D (width x height records) for the region x, y, w, h of the
    // frame (w = h = 0: whole frame, the region is clamped to the image);
    // does nothing when have3D is set. minZ and maxZ, when given, receive the
    // depth range of the valid points. Points are in metres through transform
    // (the frame's own when NULL); out and flags are not used.
    bool Calc3D(zelStereoImage* image, int x, int y, int w, int h,
                zel3Dpoint* out = nullptr, double* transform = nullptr, int flags = 0,
                float* minZ = nullptr, float* maxZ = nullptr);
    // Worker threads for matching (1 = single-threaded, 0 = all cores).
    void SetThreads(int n);

    struct Impl;
    Impl* impl = nullptr;
};

// Multi-scale matching: a half-resolution pass (half the disparities and
// window) guides the full-resolution pass. Where the coarse result is locally
// consistent, full-resolution matches more than 2 px away from it are dropped
// and pixels without a match take the doubled coarse disparity; then the
// speckle filter runs.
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
// disparity dv (1/subpixel px, > 0, relative to sp->dispOffset), through
// transform when given. False, outputs untouched, without a usable camera
// model and baseline in sp or for a point at or beyond infinity.
ZEL_API bool zelReconstruct3D(float* X, float* Y, float* Z, float x, float y, int dv,
                              const zelSP* sp, const double* transform, int subpixel = 16);

// Fills the rectification terms of both cameras (rectTerms) from their
// intrinsics and the pose Tx..Rz: a common rotation whose x axis runs along
// the baseline, one focal length and principal point for both cameras (zero
// disparity at infinity), and the right projection's fourth term -f * baseline.
// Sets haveRect to 1. False (block unchanged) without a usable camera model.
ZEL_API bool zelStereoRectify(zelSP* sp);
