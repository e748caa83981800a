// The data core of the calibration dialog: the planar target model, the
// calibration object with one view per image of the 20 pairs, the raw and
// work pair stores, per-pair corner detection, the scaling of found corners
// for the thumbnails and for the solver, and the pinhole camera model of the
// reprojection overlays. No FLTK, no engine, no solver.
#pragma once
#include <cstdint>
#include <vector>

constexpr int kCalibPairs = 20;
constexpr int kCalibViews = 2 * kCalibPairs;
constexpr int kPairImageBytes = 3932160;      // largest pair image, bytes
constexpr int kWorkClearBytes = 1329216;      // what clearing a work image zeroes
constexpr int kThumbRowPoints = 400;          // entries of one thumbnail row
constexpr int kThumbWidth = 160, kThumbHeight = 120;

struct CalibPoint { float x, y; };

// A 0-based array of row pointers, each row its own block of floats (the
// calibration's own; the detector's FloatArray is converted at the finder).
struct PointArray {
    int rows = 0, cols = 0;
    float** row = nullptr;
};
PointArray* newPointArray(int rows, int cols);
void freePointArray(PointArray* a);

// An 8-bit grey image the calibration owns.
struct CalibViewImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

struct CameraModel {
    double pixelPitchY = 1, pixelPitchX = 1;
    double Cx = 0, Cy = 0, sx = 1, focal = 0;
    double kappa1 = 0, kappa2 = 0;
    float rotation[4][4] = {};      // 1-based 3 x 3
    float translation[4] = {};      // 1-based 3-vector
};

struct CalibView {
    CalibViewImage* image = nullptr;
    PointArray* points = nullptr;   // count x 2, view pixels, detector order
    int count = 0;
    CameraModel* camera1 = nullptr;
    CameraModel* camera2 = nullptr;
    // The pair size AddImage stored the view from (0: not through AddImage).
    int pairWidth = 0, pairHeight = 0;
};

struct CalibObject {
    PointArray* modelPoints = nullptr;  // modelCount x 3
    int modelCount = 0;
    CalibView** views = nullptr;
    int viewCount = 0;
};


// Pair stores: fixed buffers for the whole run.
struct CalibImage {
    uint8_t pixels[kPairImageBytes];
    int32_t width;
    int32_t height;
};
struct CalibPair {
    CalibImage left, right;
};
extern CalibPair rawPairs[kCalibPairs];
extern CalibPair workPairs[kCalibPairs];
// A pair image of this size fits a pair buffer (and so does its enlarged view).
bool pairSizeFits(int width, int height);
void clearWorkPair(int pair);
void clearRawPair(int pair);

// The corner finder the views run: up to capacity corners (x, y) of the
// checkerboard in a w x h grey image, in the finder's order; the count.
typedef int (*CalibCornerFinder)(const uint8_t* pixels, int width, int height, int patches,
                                 float* xy, int capacity);

// The module's state, declared once: resetCalibObjectState() releases the
// calibration and assigns a fresh record, so a field added here is reset
// with the others.
struct CalibObjectState {
    // Target settings (the dialog writes them).
    int calSquaresX = 9, calSquaresY = 7, calSquareSize = 27;
    int modelCornersX = 8, modelCornersY = 6;
    int modelImagerWidth = 1280, modelImagerHeight = 960;
    float modelPixelDx = 0.0075f, modelPixelDy = 0.0075f;
    int pairWidth = 0, pairHeight = 0;
    int calibFixedAspect = 0, calibKappa2Fixed = 0;
    // The calibration and its point tables (InitCalibration to
    // FreeCalibration).
    CalibObject* calibObject = nullptr;
    CalibPoint (*thumbPoints)[kThumbRowPoints] = nullptr;
    CalibPoint (*reprojPoints1)[kThumbRowPoints] = nullptr;
    CalibPoint (*reprojPoints2)[kThumbRowPoints] = nullptr;
    CalibCornerFinder calibCornerFinder = nullptr;
};
extern CalibObjectState calibObjectState;
// Releases the calibration, empties both pair stores and restores the
// settings (tests).
void resetCalibObjectState();

// The names the dialog, its commands and the tests use: the record's fields.
extern int &calSquaresX, &calSquaresY, &calSquareSize;
extern int &modelCornersX, &modelCornersY;
extern int &modelImagerWidth, &modelImagerHeight;
extern float &modelPixelDx, &modelPixelDy;
extern int &pairWidth, &pairHeight;
extern int &calibFixedAspect, &calibKappa2Fixed;
extern CalibObject*& calibObject;
extern CalibPoint (*&thumbPoints)[kThumbRowPoints];
extern CalibPoint (*&reprojPoints1)[kThumbRowPoints];
extern CalibPoint (*&reprojPoints2)[kThumbRowPoints];
extern CalibCornerFinder& calibCornerFinder;
// The checkerboard detector as a finder (detector_finder.cpp).
CalibCornerFinder checkerboardCornerFinder();

PointArray* MakeTargetGrid(int* nOut, int nx, int ny, const float origin[2], float spacing);
PointArray* MakeTarget(int* nOut, int nx, int ny);
void SetTargetSquares(int squaresX, int squaresY);
void SetImager(int width, int height, float pixelDx, float pixelDy);
void SetFixedAspect(int fixed);
void SetKappa2Fixed(int fixed);
int InitCalibration(int pairs);
int AddImage(uint8_t* left, uint8_t* right, int width, int height, int pair, int* outWidth,
             int* outHeight);
void RemoveImage(int pair);
int DetectFeatures(int pair);
int FreeCalibration();
// Corners found in the view of pair and side, and corners of the target
// model; 0 when there is no calibration object.
int viewCornerCount(int pair, int side);
int targetCornerCount();
CalibPoint* GetThumbPoints(int pair, int side, int* count);
PointArray* GetImagePoints(int pair, int side, int* count);
CalibPoint* GetReprojPoints1(int pair, int side, int* count);
CalibPoint* GetReprojPoints2(int pair, int side, int* count);

CalibObject* newCalibObject(const PointArray* model, int n, int views);
void freeCalibObject(CalibObject* object);
void freeCalibView(CalibView* view);
void setViewImage(CalibView* view, const CalibViewImage* image);
// Size a view gets for a pair image of w x h (enlarged below 320 x 240).
void viewImageSize(int w, int h, int* outW, int* outH);
void resampleImage(CalibViewImage* dst, const CalibViewImage* src);
int detectViewFeatures(CalibView* view, int patches, int outWidth, int outHeight);
void freeCamera(CameraModel* camera);
// False, with u and v untouched, for a point that has no pixel: on or behind
// the camera's plane, or beyond the lens model (no finite position).
bool projectPoint(float* u, float* v, float X, float Y, float Z, const CameraModel* camera);
