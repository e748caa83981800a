// Camera geometry of the stereo parameter block: the scaled camera model of
// one camera, lens distortion both ways, the rectified-to-raw point maps and
// the metric reconstruction of a rectified disparity. Pure functions.
#pragma once
#include <cmath>
#include <limits>

#include "zelTypes.h"

namespace zelrect {

// A value a float coordinate can hold: finite and within a float's range
// (a point mapped far beyond the image, or through a scale of NaN, is none).
inline bool FitsFloat(double v) { return std::fabs(v) <= double(std::numeric_limits<float>::max()); }

// One camera of a block, scaled to the size of the images it is applied to.
struct CameraModel {
    int width = 0, height = 0;             // applied image size
    double fx = 0, fy = 0, cx = 0, cy = 0;  // raw camera, pixels
    double k1 = 0, k2 = 0, k3 = 0, t1 = 0, t2 = 0;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // raw camera frame -> rectified frame
    double P[12] = {0};                    // rectified projection (scaled)
    double Kinv[9] = {0};                  // inverse of the left 3 x 3 of P
};

// Camera 0 (left) or 1 (right) of sp at width x height (0: the block's own
// applied size, and failing that the calibrated size). Without rectification
// terms in the block the terms are derived from the pose. False when the
// block has no usable model for that camera.
bool CameraFromSP(const zelSP& sp, int camera, int width, int height, CameraModel* out);

// The applied size of camera 0 / 1 of the block (0 x 0 when unknown).
void AppliedSize(const zelSP& sp, int camera, int* width, int* height);

// Normalised undistorted -> normalised distorted coordinates.
void Distort(const CameraModel& m, double x, double y, double* xd, double* yd);
// The inverse, by Newton iteration; false when it does not converge.
bool Undistort(const CameraModel& m, double xd, double yd, double* x, double* y);

// Rectified pixel -> raw (distorted) pixel. False for a ray behind the camera.
bool RectToRaw(const CameraModel& m, double u, double v, double* x, double* y);
// Raw (distorted) pixel -> rectified pixel.
bool RawToRect(const CameraModel& m, double x, double y, double* u, double* v);

// Metric geometry of a rectified pair: Z = f B / (d - offset).
struct StereoGeometry {
    double f = 0, fy = 0, cx = 0, cy = 0;  // left rectified camera (pixels)
    double baseline = 0;                    // mm
    double offset = 0;                      // disparity at infinity (pixels)
};
// From a block at its applied size; false without focal length or baseline.
bool GeometryFromSP(const zelSP& sp, StereoGeometry* g);
// Metres of pixel (x, y) with disparity d pixels; false for d <= offset.
bool Reconstruct(const StereoGeometry& g, double x, double y, double d, double* X, double* Y,
                 double* Z);

// Rectification terms from intrinsics and pose (see zelStereoRectify).
bool ComputeRectTerms(zelSP* sp);

// Rodrigues rotation vector -> row-major 3 x 3 matrix.
void RotationFromVector(double rx, double ry, double rz, double R[9]);
bool Invert3(const double A[9], double Ainv[9]);

}  // namespace zelrect
