// The calibration object: target grid, view sizes, thumbnail and solver
// scaling, pair refusal, detection results and the projection.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib_object.h"

namespace {

// A finder that reports a fixed corner list, in the view's pixels.
std::vector<float> finderCorners;
int finderCalls = 0;
int FixedFinder(const uint8_t*, int, int, int, float* xy, int capacity) {
    ++finderCalls;
    const int n = std::min<int>(capacity, int(finderCorners.size() / 2));
    for (int i = 0; i < 2 * n; ++i) xy[i] = finderCorners[i];
    return n;
}

class CalibObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        calSquareSize = 27;
        SetTargetSquares(9, 7);
        InitCalibration(kCalibPairs);
        calibCornerFinder = FixedFinder;
        finderCalls = 0;
        finderCorners.clear();
    }
    void TearDown() override {
        FreeCalibration();
        calibCornerFinder = nullptr;
    }
    // Stores a w x h pair (ramp) in pair p through the work buffers.
    int Store(int p, int w, int h, int* w2 = nullptr, int* h2 = nullptr) {
        CalibPair& work = workPairs[p];
        for (int i = 0; i < w * h && i < kPairImageBytes; ++i)
            work.left.pixels[i] = uint8_t(i), work.right.pixels[i] = uint8_t(i * 3);
        int a = 0, b = 0;
        const int r = AddImage(work.left.pixels, work.right.pixels, w, h, p, &a, &b);
        if (w2) *w2 = a;
        if (h2) *h2 = b;
        return r;
    }
    void SetCorners(int n, float x0 = 10, float y0 = 20) {
        finderCorners.clear();
        for (int i = 0; i < n; ++i) finderCorners.push_back(x0 + i), finderCorners.push_back(y0 + 2 * i);
    }
};

}  // namespace

TEST_F(CalibObjectTest, TargetGridOrderAndSquareRange) {
    int n = 0;
    PointArray* t = MakeTarget(&n, 8, 6);
    ASSERT_EQ(n, 48);
    EXPECT_FLOAT_EQ(t->row[0][0], 27);
    EXPECT_FLOAT_EQ(t->row[0][1], -27);
    EXPECT_FLOAT_EQ(t->row[1][1], -54);
    EXPECT_FLOAT_EQ(t->row[6][0], 54);
    EXPECT_FLOAT_EQ(t->row[6][1], -27);
    freePointArray(t);

    for (auto bad : {std::pair<int, int>{3, 7}, {9, 31}}) {
        SetTargetSquares(bad.first, bad.second);
        EXPECT_EQ(calibObject->modelCount, 48);
    }
    SetTargetSquares(4, 4);
    EXPECT_EQ(calibObject->modelCount, 9);
}

TEST_F(CalibObjectTest, ViewSizesFollowTheEnlargingRule) {
    const struct { int w, h, ew, eh; } cases[] = {
        {1280, 960, 1280, 960}, {640, 480, 640, 480}, {160, 120, 320, 240},
        {200, 150, 320, 240},   {320, 200, 384, 240}, {300, 400, 320, 424}};
    for (const auto& c : cases) {
        int w2 = 0, h2 = 0;
        ASSERT_EQ(Store(0, c.w, c.h, &w2, &h2), 1);
        EXPECT_EQ(w2, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h2, c.eh) << c.w << "x" << c.h;
    }
    // An unchanged size is a plain copy back into the caller's buffer.
    Store(1, 640, 480);
    EXPECT_EQ(workPairs[1].left.pixels[1000], uint8_t(1000));
}

TEST_F(CalibObjectTest, AddImageRefusesWhatCannotBeStored) {
    uint8_t a[4], b[4];
    EXPECT_EQ(AddImage(nullptr, b, 640, 480, 0, nullptr, nullptr), -1);
    pairWidth = 0;
    EXPECT_EQ(AddImage(a, b, 640, 480, -1, nullptr, nullptr), 1);
    EXPECT_EQ(pairWidth, 640);
    // Larger than a pair buffer, or a sliver whose enlarged view would be.
    EXPECT_EQ(Store(0, 4096, 2048), -1);
    EXPECT_EQ(Store(0, 2, 4000), -1);
    EXPECT_EQ(AddImage(workPairs[0].left.pixels, workPairs[0].right.pixels, 640, 480, 25, nullptr, nullptr), -1);
    EXPECT_EQ(calibObject->views[0]->image, nullptr);
}

TEST_F(CalibObjectTest, DetectionNeedsTheModelCountOnBothSides) {
    EXPECT_EQ(DetectFeatures(3), -1);  // no image
    Store(3, 640, 480);
    SetCorners(47);
    EXPECT_EQ(DetectFeatures(3), 0);
    EXPECT_EQ(finderCalls, 1);           // the right view is not searched
    EXPECT_EQ(calibObject->views[6]->count, 47);   // the left keeps its points
    SetCorners(48);
    EXPECT_EQ(DetectFeatures(3), 1);
    int n = 0;
    GetThumbPoints(3, 1, &n);
    EXPECT_EQ(n, 48);
    // A new image drops the points.
    Store(3, 640, 480);
    GetThumbPoints(3, 0, &n);
    EXPECT_EQ(n, 0);
}

TEST_F(CalibObjectTest, ThumbnailAndSolverScaling) {
    const struct { int w, h; float factor; } cases[] = {
        {1280, 960, 0.125f}, {640, 480, 0.25f}, {320, 240, 0.5f}, {320, 200, 0.25f}};
    SetCorners(48, 100, 80);
    for (const auto& c : cases) {
        Store(0, c.w, c.h);
        ASSERT_EQ(DetectFeatures(0), 1);
        int n = 0;
        CalibPoint* row = GetThumbPoints(0, 0, &n);
        ASSERT_EQ(n, 48);
        EXPECT_FLOAT_EQ(row[1].x, 101 * c.factor) << c.w;
        EXPECT_FLOAT_EQ(row[1].y, 82 * c.factor) << c.w;
    }
    // Solver points are in the pair's pixels: a 200 x 150 pair seen at 320 x 240.
    Store(0, 200, 150);
    ASSERT_EQ(DetectFeatures(0), 1);
    int n = 0;
    PointArray* p = GetImagePoints(0, 0, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->row[0][0], 100 * 0.625f);
    EXPECT_FLOAT_EQ(p->row[0][1], 80 * 0.625f);
    freePointArray(p);
    RemoveImage(0);
    EXPECT_EQ(GetImagePoints(0, 0, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(CalibObjectTest, ThumbRowsStayWithinTheirTable) {
    SetTargetSquares(30, 30);   // 29 x 29 = 841 corners, more than a row holds
    Store(0, 640, 480);
    SetCorners(841);
    ASSERT_EQ(DetectFeatures(0), 1);
    int n = 0;
    GetThumbPoints(0, 1, &n);
    EXPECT_EQ(n, kThumbRowPoints);
}

TEST_F(CalibObjectTest, FreeAndInitGiveAFreshObject) {
    Store(0, 640, 480);
    FreeCalibration();
    EXPECT_EQ(calibObject, nullptr);
    EXPECT_EQ(thumbPoints, nullptr);
    InitCalibration(20);
    ASSERT_EQ(calibObject->viewCount, 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(calibObject->views[i]->image, nullptr);
    int n = 1;
    GetReprojPoints1(0, 0, &n);
    EXPECT_EQ(n, 0);   // no camera models
}

TEST(Projection, PinholeWithoutDistortionAndWithIt) {
    CameraModel c;
    c.focal = 8, c.pixelPitchX = c.pixelPitchY = 0.01, c.sx = 1, c.Cx = 320, c.Cy = 240;
    for (int i = 1; i <= 3; ++i) c.rotation[i][i] = 1;
    c.translation[3] = 1000;
    float u, v;
    projectPoint(&u, &v, 100, -50, 0, &c);
    EXPECT_NEAR(u, 320 + 8 * 0.1 / 0.01, 1e-3);
    EXPECT_NEAR(v, 240 - 8 * 0.05 / 0.01, 1e-3);
    // Barrel distortion pulls the point towards the centre.
    c.kappa1 = 0.01;
    projectPoint(&u, &v, 100, -50, 0, &c);
    EXPECT_LT(u, 400);
    EXPECT_GT(u, 320);
}

// The reset brings every field of the module back, not only a listed few.
TEST_F(CalibObjectTest, ResetRestoresTheWholeState) {
    Store(0, 640, 480);
    rawPairs[0].left.width = 640;
    SetTargetSquares(5, 5);
    SetImager(640, 480, 0.006f, 0.006f);
    SetFixedAspect(1);
    calSquareSize = 54;
    resetCalibObjectState();
    EXPECT_EQ(calibObject, nullptr);
    EXPECT_EQ(thumbPoints, nullptr);
    EXPECT_EQ(calibCornerFinder, nullptr);
    EXPECT_EQ(rawPairs[0].left.width, 0);
    EXPECT_EQ(workPairs[0].left.width, 0);
    EXPECT_EQ(modelImagerWidth, 1280);
    EXPECT_FLOAT_EQ(modelPixelDx, 0.0075f);
    EXPECT_EQ(calibFixedAspect, 0);
    EXPECT_EQ(modelCornersX, 8);
    EXPECT_EQ(calSquareSize, 27);
    InitCalibration(kCalibPairs);
    EXPECT_EQ(calibObject->modelCount, 48);
}

// Model points on or behind the camera's plane have no pixel: the pinhole
// division would mirror them onto the image (or divide by 0), so the
// reprojection leaves them out instead of drawing them as if seen.
TEST_F(CalibObjectTest, ReprojectionLeavesOutPointsBehindTheCamera) {
    CameraModel* c = new CameraModel;
    c->focal = 8, c->pixelPitchX = c->pixelPitchY = 0.01, c->Cx = 320, c->Cy = 240;
    c->rotation[1][1] = c->rotation[2][2] = 1;
    // Depth grows with the model's x: the columns at x 27 and 54 lie behind,
    // the one at x 81 on the camera's plane.
    c->rotation[3][1] = 1;
    c->translation[3] = -81;
    calibObject->views[0]->camera1 = c;
    int n = 0;
    const CalibPoint* row = GetReprojPoints1(0, 0, &n);
    EXPECT_EQ(n, 48 - 3 * 6);
    const float scale = 160.f / modelImagerWidth;
    for (int i = 0; i < n; ++i) {
        // Row i is the model's point 18 + i, the first seen.
        const float* X = calibObject->modelPoints->row[18 + i];
        const double z = X[0] - 81;
        EXPECT_NEAR(row[i].x, (320 + 8 * X[0] / z / 0.01) * scale, 1e-2) << i;
        EXPECT_NEAR(row[i].y, (240 + 8 * X[1] / z / 0.01) * scale, 1e-2) << i;
    }
    float u = -1, v = -1;
    EXPECT_FALSE(projectPoint(&u, &v, 27, -27, 0, c));
    EXPECT_FALSE(projectPoint(&u, &v, 81, -27, 0, c));
    EXPECT_EQ(u, -1);
    EXPECT_EQ(v, -1);
}
