// Calibration object, views, target model, pair stores and camera model.
#include "calib_object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// Holds the calibration object, a target model with two views per pair, and takes each pair from
// image to corners to drawable points. InitCalibration builds the object and the three thumbnail
// point tables and has to come before AddImage can store a pair. AddImage puts scaled copies of
// the images into the views, DetectFeatures finds their corners, and the Get functions convert
// corners or projected model points to thumbnail or pair pixels. Settings and owning pointers
// share one state record, reached through the references below. After FreeCalibration the view
// lookup yields null, which the functions that use it must expect.
CalibObjectState calibObjectState;

int& calSquaresX = calibObjectState.calSquaresX;
int& calSquaresY = calibObjectState.calSquaresY;
int& calSquareSize = calibObjectState.calSquareSize;
int& modelCornersX = calibObjectState.modelCornersX;
int& modelCornersY = calibObjectState.modelCornersY;
int& modelImagerWidth = calibObjectState.modelImagerWidth;
int& modelImagerHeight = calibObjectState.modelImagerHeight;
float& modelPixelDx = calibObjectState.modelPixelDx;
float& modelPixelDy = calibObjectState.modelPixelDy;
int& pairWidth = calibObjectState.pairWidth;
int& pairHeight = calibObjectState.pairHeight;
int& calibFixedAspect = calibObjectState.calibFixedAspect;
int& calibKappa2Fixed = calibObjectState.calibKappa2Fixed;
CalibObject*& calibObject = calibObjectState.calibObject;
CalibPoint (*&thumbPoints)[kThumbRowPoints] = calibObjectState.thumbPoints;
CalibPoint (*&reprojPoints1)[kThumbRowPoints] = calibObjectState.reprojPoints1;
CalibPoint (*&reprojPoints2)[kThumbRowPoints] = calibObjectState.reprojPoints2;
CalibCornerFinder& calibCornerFinder = calibObjectState.calibCornerFinder;

// Fixed buffers for the whole run, outside the state record (assigning them
// would copy hundreds of megabytes); a reset empties them.
CalibPair rawPairs[kCalibPairs];
CalibPair workPairs[kCalibPairs];

void resetCalibObjectState() {
    // Has to run before the record is assigned below: that overwrites the pointers to the object
    // and the tables, and their memory would be lost.
    FreeCalibration();
    for (int p = 0; p < kCalibPairs; ++p) {
        clearRawPair(p);
        clearWorkPair(p);
    }
    calibObjectState = CalibObjectState();
}

namespace {

// Corners a view can hold: the largest target the dialog accepts (29 x 29).
constexpr int kMaxCorners = 29 * 29;

bool ValidPair(int pair) { return pair >= 0 && pair < kCalibPairs; }

// The left view of a pair has the even index and the right view the odd one, so pair 3 right is
// view 7. The result is null without an object, for a pair or side out of range, and for an index
// beyond the views this object was made with.
CalibView* View(int pair, int side) {
    if (!calibObject || !ValidPair(pair) || side < 0 || side > 1) return nullptr;
    const int i = 2 * pair + side;
    return i < calibObject->viewCount ? calibObject->views[i] : nullptr;
}

void ReleasePoints(CalibView* v) {
    freePointArray(v->points);
    v->points = nullptr;
    v->count = 0;
}

void ReleaseCameras(CalibView* v) {
    freeCamera(v->camera1);
    freeCamera(v->camera2);
    v->camera1 = v->camera2 = nullptr;
}

void MakeTables(int rows) {
    // The three tables are made and freed together, so testing one stands for all. Existing tables
    // keep the row count they were made with.
    if (thumbPoints) return;
    thumbPoints = new CalibPoint[rows][kThumbRowPoints]();
    reprojPoints1 = new CalibPoint[rows][kThumbRowPoints]();
    reprojPoints2 = new CalibPoint[rows][kThumbRowPoints]();
}

// Halves an image by 2 x 2 averages.
CalibViewImage* Reduce(const CalibViewImage& s) {
    CalibViewImage* d = new CalibViewImage;
    d->width = std::max(1, s.width / 2);
    d->height = std::max(1, s.height / 2);
    d->pixels.assign(size_t(d->width) * d->height, 0);
    for (int y = 0; y < d->height; ++y)
        for (int x = 0; x < d->width; ++x) {
            // The clamps let an image one pixel wide or high use its only column or row twice. For
            // an odd width such as 5 the result is 2 wide and the last column is not read.
            const int x0 = std::min(2 * x, s.width - 1), x1 = std::min(2 * x + 1, s.width - 1);
            const int y0 = std::min(2 * y, s.height - 1), y1 = std::min(2 * y + 1, s.height - 1);
            const int sum = s.pixels[y0 * s.width + x0] + s.pixels[y0 * s.width + x1] +
                            s.pixels[y1 * s.width + x0] + s.pixels[y1 * s.width + x1];
            // Adding 2 before the division rounds to the nearest value: a sum of 10 gives 3, a sum
            // of 9 gives 2.
            d->pixels[y * d->width + x] = uint8_t((sum + 2) / 4);
        }
    return d;
}

}  // namespace

// Each row is a separate zeroed allocation, and the row table has at least one entry even for an
// empty array. The caller owns the result and releases it with freePointArray, which relies on
// rows being unchanged.
PointArray* newPointArray(int rows, int cols) {
    PointArray* a = new PointArray;
    a->rows = rows;
    a->cols = cols;
    a->row = new float*[rows > 0 ? rows : 1];
    for (int i = 0; i < rows; ++i) a->row[i] = new float[cols]();
    return a;
}

void freePointArray(PointArray* a) {
    if (!a) return;
    for (int i = 0; i < a->rows; ++i) delete[] a->row[i];
    delete[] a->row;
    delete a;
}

bool pairSizeFits(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    if (int64_t(width) * height > kPairImageBytes) return false;
    int w2, h2;
    // Small pairs grow when stored, so the view size has to fit as well: 160 x 120 becomes 320 x
    // 240, four times the bytes. Rounding can also bring a side to zero, as for 1 x 200, whose
    // view width comes out as 0, and such a pair is refused.
    viewImageSize(width, height, &w2, &h2);
    return w2 > 0 && h2 > 0 && int64_t(w2) * h2 <= kPairImageBytes;
}

void clearWorkPair(int pair) {
    if (!ValidPair(pair)) return;
    CalibPair& p = workPairs[pair];
    p.left.width = p.left.height = p.right.width = p.right.height = 0;
    // Clears just the first kWorkClearBytes of each image; clearRawPair leaves the pixels alone
    // and resets the sizes only.
    std::memset(p.left.pixels, 0, kWorkClearBytes);
    std::memset(p.right.pixels, 0, kWorkClearBytes);
}

void clearRawPair(int pair) {
    if (!ValidPair(pair)) return;
    CalibPair& p = rawPairs[pair];
    p.left.width = p.left.height = p.right.width = p.right.height = 0;
}

// Points run along y first, so corner (j, k) is row (j - 1) * ny + k - 1. With ny 3, spacing 30
// and origin 0, the corner j = 2, k = 1 is row 3 at (60, -30, 0). A negative nx or ny gives an
// empty array, and the caller frees the result.
PointArray* MakeTargetGrid(int* nOut, int nx, int ny, const float origin[2], float spacing) {
    const int n = std::max(0, nx) * std::max(0, ny);
    PointArray* a = newPointArray(n, 3);
    int r = 0;
    for (int j = 1; j <= nx; ++j)
        for (int k = 1; k <= ny; ++k, ++r) {
            a->row[r][0] = spacing * j + origin[0];
            a->row[r][1] = -(spacing * k + origin[1]);
            a->row[r][2] = 0;
        }
    if (nOut) *nOut = n;
    return a;
}

PointArray* MakeTarget(int* nOut, int nx, int ny) {
    const float origin[2] = {0, 0};
    return MakeTargetGrid(nOut, nx, ny, origin, float(calSquareSize));
}

void SetTargetSquares(int sx, int sy) {
    // The upper limit matches kMaxCorners: 30 squares have 29 inner corners a side. A size out of
    // range changes nothing.
    if (sx < 4 || sx > 30 || sy < 4 || sy > 30) return;
    modelCornersX = sx - 1;
    modelCornersY = sy - 1;
    if (!calibObject) return;
    int n = 0;
    // The model is rebuilt at once because DetectFeatures compares corner counts with modelCount:
    // 8 x 6 squares make 7 x 5 = 35 corners.
    PointArray* m = MakeTarget(&n, modelCornersX, modelCornersY);
    freePointArray(calibObject->modelPoints);
    calibObject->modelPoints = m;
    calibObject->modelCount = n;
    MakeTables(calibObject->viewCount);
}

void SetImager(int width, int height, float pixelDx, float pixelDy) {
    modelImagerWidth = width;
    modelImagerHeight = height;
    modelPixelDx = pixelDx;
    modelPixelDy = pixelDy;
}

void SetFixedAspect(int fixed) { calibFixedAspect = fixed; }
void SetKappa2Fixed(int fixed) { calibKappa2Fixed = fixed; }

int InitCalibration(int pairs) {
    // A repeated call keeps the existing object with its views and images, whatever number of
    // pairs it asks for.
    if (!calibObject) {
        int n = 0;
        PointArray* m = MakeTarget(&n, modelCornersX, modelCornersY);
        calibObject = newCalibObject(m, n, 2 * pairs);
        // newCalibObject copied the points into its own array, so this one is still owned here.
        freePointArray(m);
    }
    MakeTables(2 * pairs);
    return 1;
}

CalibObject* newCalibObject(const PointArray* model, int n, int views) {
    CalibObject* o = new CalibObject;
    o->modelPoints = newPointArray(n, 3);
    // Rows the model doesn't supply, or all of them when it is null, stay zero.
    for (int i = 0; i < n && model && i < model->rows; ++i)
        for (int c = 0; c < 3; ++c) o->modelPoints->row[i][c] = model->row[i][c];
    o->modelCount = n;
    o->viewCount = views;
    o->views = new CalibView*[views > 0 ? views : 1];
    for (int i = 0; i < views; ++i) o->views[i] = new CalibView;
    return o;
}

void freeCalibView(CalibView* v) {
    if (!v) return;
    delete v->image;
    ReleasePoints(v);
    ReleaseCameras(v);
    delete v;
}

void freeCalibObject(CalibObject* o) {
    if (!o) return;
    freePointArray(o->modelPoints);
    for (int i = 0; i < o->viewCount; ++i) freeCalibView(o->views[i]);
    delete[] o->views;
    delete o;
}

int FreeCalibration() {
    freeCalibObject(calibObject);
    calibObject = nullptr;
    delete[] thumbPoints;
    delete[] reprojPoints1;
    delete[] reprojPoints2;
    // Null pointers make a second call do nothing and let InitCalibration build the object and
    // tables afresh.
    thumbPoints = reprojPoints1 = reprojPoints2 = nullptr;
    return 1;
}

// Enlarges a picture narrower than 320 or lower than 240, keeping its proportions except that the
// computed side is rounded down to a multiple of 4. Both tests look at the incoming size, so when
// both apply the height rule replaces the first result: 200 x 100 gives 320 x 160 and then 480 x
// 240. Sizes of zero or less pass through unchanged.
void viewImageSize(int w, int h, int* outW, int* outH) {
    int W = w, H = h;
    if (w > 0 && h > 0) {
        if (w < 320) {
            H = int((int64_t(h) * 320 / w) & ~int64_t(3));
            W = 320;
        }
        if (h < 240) {
            W = int((int64_t(w) * 240 / h) & ~int64_t(3));
            H = 240;
        }
    }
    *outW = W;
    *outH = H;
}

void resampleImage(CalibViewImage* dst, const CalibViewImage* src) {
    if (!dst || !src || dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0) return;
    const CalibViewImage* cur = src;
    // Halving first keeps the interpolation below from skipping source pixels across the width.
    // From 1280 to 320 it runs twice, through 640, and then the sizes can be copied directly.
    while (cur->width / dst->width >= 2) {
        CalibViewImage* next = Reduce(*cur);
        // Frees intermediate images only; src belongs to the caller.
        if (cur != src) delete cur;
        cur = next;
    }
    if (cur->width == dst->width && cur->height == dst->height) {
        dst->pixels = cur->pixels;
    } else {
        const float ax = float(cur->width) / dst->width, ay = float(cur->height) / dst->height;
        for (int y = 0; y < dst->height; ++y)
            for (int x = 0; x < dst->width; ++x) {
                // The clamps keep both neighbours inside the image. From 160 to 320 wide, x = 319
                // maps to 159.5, is held at 159, and takes column 159 for both x0 and x1.
                const float fx = std::min(x * ax, float(cur->width - 1));
                const float fy = std::min(y * ay, float(cur->height - 1));
                const int x0 = int(fx), y0 = int(fy);
                const int x1 = std::min(x0 + 1, cur->width - 1), y1 = std::min(y0 + 1, cur->height - 1);
                const float wx = fx - x0, wy = fy - y0;
                const uint8_t* p = cur->pixels.data();
                const float top = p[y0 * cur->width + x0] * (1 - wx) + p[y0 * cur->width + x1] * wx;
                const float bot = p[y1 * cur->width + x0] * (1 - wx) + p[y1 * cur->width + x1] * wx;
                dst->pixels[size_t(y) * dst->width + x] = uint8_t(top * (1 - wy) + bot * wy + 0.5f);
            }
    }
    if (cur != src) delete cur;
}

void setViewImage(CalibView* view, const CalibViewImage* img) {
    if (!view) return;
    delete view->image;
    view->image = nullptr;
    // GetImagePoints reads zero here as "no size of its own" and falls back to the size last given
    // to AddImage.
    view->pairWidth = view->pairHeight = 0;
    if (!img) return;
    CalibViewImage* d = new CalibViewImage;
    viewImageSize(img->width, img->height, &d->width, &d->height);
    d->pixels.assign(size_t(d->width) * d->height, 0);
    resampleImage(d, img);
    view->image = d;
    // The corners and cameras belong to the picture just replaced and would not match the new one.
    ReleasePoints(view);
    ReleaseCameras(view);
}

int AddImage(uint8_t* left, uint8_t* right, int width, int height, int pair, int* outWidth,
             int* outHeight) {
    if (!left || !right) {
        printf("Null pointer in cal-dialog: AddImage(..)\n");
        return -1;
    }
    // The stored view is copied back into the caller's pair buffer, so a pair
    // whose view would not fit is refused before anything changes.
    if (!pairSizeFits(width, height)) return -1;
    pairWidth = width;
    pairHeight = height;
    // Pair -1 records the size for later use and stores no image; the buffers must still be
    // non-null and the size must fit.
    if (pair == -1) return 1;
    if (!ValidPair(pair) || !calibObject) return -1;
    int w2 = width, h2 = height;
    for (int side = 0; side < 2; ++side) {
        uint8_t* buf = side ? right : left;
        CalibViewImage wrap;
        wrap.width = width;
        wrap.height = height;
        // A copy is needed because buf is both the source and, further down, the destination.
        wrap.pixels.assign(buf, buf + size_t(width) * height);
        CalibView* v = View(pair, side);
        setViewImage(v, &wrap);
        // Must follow setViewImage, which sets these two to zero.
        v->pairWidth = width;
        v->pairHeight = height;
        // The view can be larger than the picture passed in, so each buffer needs room for the
        // size viewImageSize gives, not just width * height.
        std::memcpy(buf, v->image->pixels.data(), v->image->pixels.size());
        w2 = v->image->width;
        h2 = v->image->height;
    }
    if (outWidth) *outWidth = w2;
    if (outHeight) *outHeight = h2;
    return 1;
}

// The view itself stays in its slot, so the indices of the other pairs don't shift.
void RemoveImage(int pair) {
    for (int side = 0; side < 2; ++side) {
        CalibView* v = View(pair, side);
        if (!v) continue;
        delete v->image;
        v->image = nullptr;
        ReleasePoints(v);
    }
}

int detectViewFeatures(CalibView* view, int patches, int W, int H) {
    if (!view || !view->image) return 0;
    // Old results go before the search, so a failed one leaves the view without corners instead of
    // with outdated ones.
    ReleasePoints(view);
    ReleaseCameras(view);
    if (!calibCornerFinder) return 0;
    std::vector<float> xy(2 * kMaxCorners);
    int n = calibCornerFinder(view->image->pixels.data(), view->image->width, view->image->height,
                              patches, xy.data(), kMaxCorners);
    // Bounds the finder's answer to what xy can hold, since the loop below reads two floats for
    // each corner.
    n = std::max(0, std::min(n, kMaxCorners));
    if (n == 0) return 0;
    view->points = newPointArray(n, 2);
    for (int i = 0; i < n; ++i) {
        // Rescales from image pixels to a W x H frame: in an image 640 wide with W = 320, x = 100
        // becomes 50. DetectFeatures passes the image's own size, so its corners stay as found.
        view->points->row[i][0] = xy[2 * i] * (float(W) / view->image->width);
        view->points->row[i][1] = xy[2 * i + 1] * (float(H) / view->image->height);
    }
    view->count = n;
    return n;
}

// Returns 1 when both sides show exactly as many corners as the model has, 0 when a count differs,
// and -1 when the left image is missing. Pair -1 succeeds without doing anything.
int DetectFeatures(int pair) {
    printf("Detecting features in pair %d\n", pair);
    if (pair == -1) return 1;
    CalibView* l = View(pair, 0);
    if (!l || !l->image) {
        printf("image %d is null\n", pair + 1);
        return -1;
    }
    for (int side = 0; side < 2; ++side) {
        CalibView* v = View(pair, side);
        printf("Detecting features in %s image... please wait...\n", side ? "right" : "left");
        const int n = v->image ? detectViewFeatures(v, 1, v->image->width, v->image->height) : 0;
        // A wrong count on the left ends the run before the right image is searched. A missing
        // right image counts as zero corners.
        if (n != calibObject->modelCount) return 0;
    }
    printf("Detected features in image pair %d\n", pair + 1);
    return 1;
}

int viewCornerCount(int pair, int side) {
    const CalibView* v = View(pair, side);
    return v && v->points ? v->count : 0;
}

int targetCornerCount() { return calibObject ? calibObject->modelCount : 0; }

// The returned row belongs to the shared table: the caller must not free it, the next call for the
// same view writes over it, and it ends with FreeCalibration. A view without corners gives its row
// with a count of 0; null means there is no such view or no tables.
CalibPoint* GetThumbPoints(int pair, int side, int* count) {
    *count = 0;
    CalibView* v = View(pair, side);
    if (!v || !thumbPoints) return nullptr;
    CalibPoint* row = thumbPoints[2 * pair + side];
    if (!v->points || v->count == 0 || !v->image) return row;
    // The factor follows the repeated halving of the view down to thumbnail size. After two
    // halvings it is 0.25, so a corner at x = 400 is drawn at 100.
    float factor = 1;
    int w = v->image->width, h = v->image->height;
    while (w > kThumbWidth) w /= 2, h /= 2, factor *= 0.5f;
    while (h > kThumbHeight) h /= 2, factor *= 0.5f;
    const int n = std::min(v->count, kThumbRowPoints);
    for (int i = 0; i < n; ++i) row[i] = {factor * v->points->row[i][0], factor * v->points->row[i][1]};
    *count = n;
    return row;
}

PointArray* GetImagePoints(int pair, int side, int* count) {
    CalibView* v = View(pair, side);
    *count = v && v->points ? v->count : 0;
    if (*count == 0 || !v->image) return nullptr;
    // Unlike the thumbnail rows, this is a new array that the caller must free.
    PointArray* a = newPointArray(*count, 2);
    // In the pixels of the view's own pair: the size last given to AddImage
    // is another pair's once pairs of two sizes were stored (a small one
    // captured or loaded last, even when deleted again).
    const bool own = v->pairWidth > 0 && v->pairHeight > 0;
    // Undoes the enlargement of small pairs: one 160 wide is stored 320 wide, so sx is 0.5 and a
    // corner at x = 200 goes back to 100.
    const float sx = float(own ? v->pairWidth : pairWidth) / v->image->width;
    const float sy = float(own ? v->pairHeight : pairHeight) / v->image->height;
    for (int i = 0; i < *count; ++i) {
        a->row[i][0] = v->points->row[i][0] * sx;
        a->row[i][1] = v->points->row[i][1] * sy;
    }
    return a;
}

static CalibPoint* Reproject(int pair, int side, int* count, bool second) {
    *count = 0;
    CalibView* v = View(pair, side);
    CalibPoint (*table)[kThumbRowPoints] = second ? reprojPoints2 : reprojPoints1;
    if (!v || !table) return nullptr;
    CalibPoint* row = table[2 * pair + side];
    const CameraModel* cam = second ? v->camera2 : v->camera1;
    if (!calibObject->modelPoints || !cam) return row;
    // One factor serves both axes, which keeps the proportions. With an imager width of 1280 it is
    // 0.125, so u = 640 lands at 80.
    const float scale = 160 / float(modelImagerWidth);
    const int n = std::min(calibObject->modelCount, kThumbRowPoints);
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        const float* X = calibObject->modelPoints->row[i];
        float u, w;
        // Points that can't be projected are left out and later ones close the gap, so an index in
        // the row need not be the model's index.
        if (projectPoint(&u, &w, X[0], X[1], X[2], cam)) row[shown++] = {u * scale, w * scale};
    }
    *count = shown;
    return row;
}

CalibPoint* GetReprojPoints1(int pair, int side, int* count) { return Reproject(pair, side, count, false); }
CalibPoint* GetReprojPoints2(int pair, int side, int* count) { return Reproject(pair, side, count, true); }

void freeCamera(CameraModel* c) { delete c; }

bool projectPoint(float* u, float* v, float X, float Y, float Z, const CameraModel* c) {
    // Rotation, translation and P are used from index 1, and P[0] is never set or read.
    float P[4];
    for (int i = 1; i <= 3; ++i)
        P[i] = c->rotation[i][1] * X + c->rotation[i][2] * Y + c->rotation[i][3] * Z + c->translation[i];
    // Behind the camera the pinhole division mirrors the point onto the
    // image, where it would be drawn as if seen.
    if (!(P[3] > 0)) return false;
    const double xu = c->focal * P[1] / P[3], yu = c->focal * P[2] / P[3];
    const double ru = std::sqrt(xu * xu + yu * yu);
    // Newton's method finds the distorted radius rd for which rd + kappa1 * rd^3 + kappa2 * rd^5
    // equals ru, starting from ru itself. With ru = 2, kappa1 = 0.01 and kappa2 = 0, the first
    // step is 0.08 / 1.12, which takes rd to about 1.929. It ends at a step of 1e-7 or less, or
    // after 100 rounds.
    double rd = ru;
    for (int i = 0; i < 100; ++i) {
        const double F = rd + c->kappa1 * rd * rd * rd + c->kappa2 * std::pow(rd, 5) - ru;
        const double step = F / (1 + 3 * c->kappa1 * rd * rd + 5 * c->kappa2 * std::pow(rd, 4));
        rd -= step;
        if (std::fabs(step) <= 1e-7) break;
    }
    // A point on the optical axis has ru = 0; the scale of 1 avoids 0 / 0 and puts it at Cx, Cy.
    const double s = ru > 0 ? rd / ru : 1.0;
    const double pu = xu * s / c->pixelPitchX * c->sx + c->Cx;
    const double pv = yu * s / c->pixelPitchY + c->Cy;
    constexpr double kMax = std::numeric_limits<float>::max();
    // Written as a negated test so that NaN fails too, as after an iteration that diverged. Values
    // beyond float range must not reach the casts below, and on false u and v stay untouched.
    if (!(std::fabs(pu) <= kMax && std::fabs(pv) <= kMax)) return false;
    *u = float(pu);
    *v = float(pv);
    return true;
}
