// Calibration of cameras from views of a planar target: homographies, a
// closed-form start, and Levenberg-Marquardt refinement of one camera and of
// a camera pair. Pure functions over plain records; no I/O, no globals.
//
// Camera model (the stereo parameter block's): a target point X goes to the
// camera frame as P = R X + t, x = P1 / P3, y = P2 / P3, then the radial-
// tangential distortion on (x, y) with k1, k2, k3, t1, t2, then
// u = fx xd + cx, v = fy yd + cy.
#pragma once
#include <vector>

namespace tessel {

struct Point2 { double x = 0, y = 0; };
struct Point3 { double x = 0, y = 0, z = 0; };

// Intrinsics in the order of the refinement: fx, fy, cx, cy, then the
// distortion terms in the order of the distortion mask: k1, k2, t1, t2, k3.
struct Intrinsics {
    double fx = 0, fy = 0, cx = 0, cy = 0;
    double dist[5] = {0, 0, 0, 0, 0};
};

struct Pose {
    double r[3] = {0, 0, 0};   // rotation vector (Rodrigues)
    double t[3] = {0, 0, 0};
};

struct CalibOptions {
    bool estimateAspect = true;          // false: fy = fx
    bool estimateDist[5] = {true, false, false, false, false};
    int maxIterations = 60;
};

// Why a calibration of well-formed views was refused.
enum class Refusal {
    None,
    TooFewPoses,    // the views show fewer distinct board poses than the model needs
    RankDeficient,  // the normal equations are singular at the solution
    Uncertain,      // a camera-matrix term is uncertain beyond use
    ErrorSpread,    // one view's error lies far above the median view's
    NoBaseline,     // a camera pair whose views show no baseline
};

struct CameraResult {
    bool ok = false;
    Refusal refusal = Refusal::None;
    int distinctPoses = 0, posesNeeded = 0;
    // Uncertain: the worst term and its standard deviation relative to its
    // scale (focal length, or image size for the principal point).
    const char* uncertainTerm = "";
    double relativeSpread = 0;
    // ErrorSpread: the 0-based view, its RMS error and the median view RMS.
    int worstView = -1;
    double worstViewRms = 0, medianViewRms = 0;
    Intrinsics K;
    std::vector<Pose> poses;             // one per view
    double errStd[2] = {0, 0};           // reprojection error spread, x and y (px)
    double rms = 0;
};

struct StereoResult {
    bool ok = false;
    // RankDeficient or NoBaseline, with the baseline (the relative pose's
    // translation) and its standard deviation.
    Refusal refusal = Refusal::None;
    double baseline = 0, baselineSpread = 0;
    Intrinsics left, right;
    Pose relative;                       // right camera frame from left: p_r = R p_l + t
    std::vector<Pose> poses;             // left camera's view poses
    double rms = 0;
};

void RotationFromVector(const double r[3], double R[9]);
void VectorFromRotation(const double R[9], double r[3]);

Point2 Project(const Intrinsics& K, const Pose& pose, const Point3& X);

// Homography (row-major 3 x 3) mapping target (X, Y) to image (u, v); false
// for fewer than 4 points or a degenerate set.
bool FitHomography(const std::vector<Point3>& model, const std::vector<Point2>& image,
                   double H[9]);

// Board poses among the views: views whose corners lie within tolerance
// pixels of each other's (median over the corners) count as one pose.
int DistinctPoses(const std::vector<std::vector<Point2>>& views, double tolerance);

// Calibrates one camera from its views (image points in model order). The
// start puts the principal point at the image centre. The result is refused
// (ok false, refusal set) when the views cannot determine the model.
CameraResult CalibrateCamera(const std::vector<Point3>& model,
                             const std::vector<std::vector<Point2>>& views, int width,
                             int height, const CalibOptions& options);

// Refines both cameras and their relative pose from views seen by both.
// The result is refused when the views do not determine the baseline: the
// rectification takes its direction from it.
StereoResult CalibrateStereo(const std::vector<Point3>& model,
                             const std::vector<std::vector<Point2>>& left,
                             const std::vector<std::vector<Point2>>& right,
                             const CameraResult& leftStart, const CameraResult& rightStart,
                             const CalibOptions& options);

}  // namespace tessel
