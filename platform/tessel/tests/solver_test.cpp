// The calibrator on corner sets rendered from a known camera pair: it must
// give back focal lengths, principal points, distortion and the baseline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "planar_calib.h"
#include "tessel.h"
#include "zelTypes.h"

using namespace tessel;

namespace {

struct Rig {
    Intrinsics left, right;
    Pose relative;   // p_r = R p_l + t
};

Rig TestRig() {
    Rig r;
    r.left.fx = 812, r.left.fy = 806, r.left.cx = 331, r.left.cy = 236;
    r.left.dist[0] = -0.21, r.left.dist[1] = 0.12;
    r.right.fx = 798, r.right.fy = 795, r.right.cx = 318, r.right.cy = 247;
    r.right.dist[0] = -0.18, r.right.dist[1] = 0.08;
    // Right camera 90 mm to the right, turned slightly: p_r = R p_l + t.
    r.relative.r[0] = 0.004, r.relative.r[1] = -0.012, r.relative.r[2] = 0.003;
    double R[9];
    RotationFromVector(r.relative.r, R);
    const double C[3] = {90, 1.5, -0.8};   // right origin in the left frame
    for (int i = 0; i < 3; ++i) r.relative.t[i] = -(R[i * 3] * C[0] + R[i * 3 + 1] * C[1] + R[i * 3 + 2] * C[2]);
    return r;
}

std::vector<Point3> Grid(int nx, int ny, double s) {
    std::vector<Point3> m;
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) m.push_back({s * i, -s * j, 0});
    return m;
}

// Board poses in the left camera: tilted in turn, 500..700 mm away.
std::vector<Pose> BoardPoses(int n) {
    std::vector<Pose> p(n);
    for (int v = 0; v < n; ++v) {
        const double a = 0.35 * std::sin(1.3 * v + 0.4), b = 0.35 * std::cos(0.9 * v), c = 0.1 * std::sin(v);
        p[v].r[0] = 3.14159 + a;  // board faces the camera (y down in the image)
        p[v].r[1] = b;
        p[v].r[2] = c;
        double R[9];
        RotationFromVector(p[v].r, R);
        // Centre the board (its middle is about (108, -81, 0)) ahead of the camera.
        const double mid[3] = {108, -81, 0};
        const double Z = 520 + 30 * (v % 6);
        for (int i = 0; i < 3; ++i)
            p[v].t[i] = -(R[i * 3] * mid[0] + R[i * 3 + 1] * mid[1] + R[i * 3 + 2] * mid[2]);
        p[v].t[0] += 10 * std::sin(2.1 * v) - 20;
        p[v].t[1] += 15 * std::cos(1.7 * v);
        p[v].t[2] += Z;
    }
    return p;
}

void Render(const Rig& rig, const std::vector<Point3>& model, int views, double noise,
            std::vector<std::vector<Point2>>* L, std::vector<std::vector<Point2>>* R) {
    std::mt19937 gen(7);
    std::normal_distribution<double> n(0, noise > 0 ? noise : 1);
    for (const Pose& p : BoardPoses(views)) {
        Pose pr;
        double Rr[9], Rp[9], M[9];
        RotationFromVector(rig.relative.r, Rr);
        RotationFromVector(p.r, Rp);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                M[i * 3 + j] = 0;
                for (int k = 0; k < 3; ++k) M[i * 3 + j] += Rr[i * 3 + k] * Rp[k * 3 + j];
            }
        VectorFromRotation(M, pr.r);
        for (int i = 0; i < 3; ++i)
            pr.t[i] = Rr[i * 3] * p.t[0] + Rr[i * 3 + 1] * p.t[1] + Rr[i * 3 + 2] * p.t[2] + rig.relative.t[i];
        std::vector<Point2> l, r;
        for (const Point3& X : model) {
            Point2 a = Project(rig.left, p, X), b = Project(rig.right, pr, X);
            if (noise > 0) a.x += n(gen), a.y += n(gen), b.x += n(gen), b.y += n(gen);
            l.push_back(a);
            r.push_back(b);
        }
        L->push_back(l);
        R->push_back(r);
    }
}

mxArray* Scalar(double v) { return mxCreateDoubleScalar(v); }

}  // namespace

TEST(Rotation, VectorRoundTripIncludingHalfTurn) {
    const double cases[][3] = {{0, 0, 0}, {0.1, -0.2, 0.3}, {3.1, 0.05, -0.02}, {0, 0, 3.14159}, {1e-8, 0, 0}};
    for (const auto& c : cases) {
        double R[9], r[3], R2[9];
        RotationFromVector(c, R);
        VectorFromRotation(R, r);
        RotationFromVector(r, R2);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], R2[i], 1e-6) << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(PlanarCalib, RecoversOneCameraFromExactCorners) {
    const Rig rig = TestRig();
    const auto model = Grid(8, 6, 27);
    std::vector<std::vector<Point2>> L, R;
    Render(rig, model, 12, 0, &L, &R);
    CalibOptions o;
    o.estimateDist[1] = true;
    const CameraResult c = CalibrateCamera(model, L, 640, 480, o);
    ASSERT_TRUE(c.ok);
    EXPECT_NEAR(c.K.fx, 812, 0.05);
    EXPECT_NEAR(c.K.fy, 806, 0.05);
    EXPECT_NEAR(c.K.cx, 331, 0.05);
    EXPECT_NEAR(c.K.cy, 236, 0.05);
    EXPECT_NEAR(c.K.dist[0], -0.21, 1e-3);
    EXPECT_NEAR(c.K.dist[1], 0.12, 5e-3);
    EXPECT_LT(c.rms, 1e-3);
}

TEST(PlanarCalib, FixedAspectAndMaskedTermsStayPut) {
    Rig rig = TestRig();
    rig.left.fy = rig.left.fx;
    rig.left.dist[1] = 0;
    const auto model = Grid(8, 6, 27);
    std::vector<std::vector<Point2>> L, R;
    Render(rig, model, 8, 0, &L, &R);
    CalibOptions o;
    o.estimateAspect = false;
    const CameraResult c = CalibrateCamera(model, L, 640, 480, o);
    ASSERT_TRUE(c.ok);
    EXPECT_DOUBLE_EQ(c.K.fx, c.K.fy);
    EXPECT_NEAR(c.K.fx, 812, 0.05);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(c.K.dist[i], 0.0);
}

// The whole session through the runtime-style interface, with corner noise.
TEST(Solver, StereoSessionGivesBackThePairAndTheBaseline) {
    const Rig rig = TestRig();
    const auto model = Grid(8, 6, 27);
    std::vector<std::vector<Point2>> L, R;
    const int views = 14;
    Render(rig, model, views, 0.1, &L, &R);

    std::vector<const char*> printed;
    mlfSetPrintHandler([](const char*) { return 0; });
    ASSERT_TRUE(tesselInitialize());
    mxArray* mask = mclCreateDoubleMatrix(5, 1, 0);
    mclGetPr(mask)[0] = 1, mclGetPr(mask)[1] = 1;
    mxArray* args[] = {Scalar(views), Scalar(640), Scalar(480), Scalar(7), Scalar(5),
                       Scalar(27),    Scalar(27),  mask,        Scalar(1), Scalar(1)};
    mxArray* st = mlfZel_setup(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                               args[8], args[9]);
    EXPECT_EQ(mclGetPr(st)[0], 1.0);
    mxDestroyArray(st);
    for (mxArray* a : args) mxDestroyArray(a);

    mxArray* image = mclCreateDoubleMatrix(480, 640, 0);
    mxArray* pts = mclCreateDoubleMatrix(2, 48, 0);
    for (int pass = 0; pass < 2; ++pass)
        for (int v = 0; v < views; ++v) {
            const auto& set = pass ? R[v] : L[v];
            for (int k = 0; k < 48; ++k) mclGetPr(pts)[2 * k] = set[k].x, mclGetPr(pts)[2 * k + 1] = set[k].y;
            mxArray* s = pass ? mlfZel_add_right(image, pts) : mlfZel_add_left(image, pts);
            EXPECT_EQ(mclGetPr(s)[0], 1.0);
            mxDestroyArray(s);
        }
    mxDestroyArray(image);
    mxDestroyArray(pts);

    mxDestroyArray(mlfZel_calib_left());
    mxArray* e = mlfZel_get_pixel_errors();
    ASSERT_EQ(mxGetM(e), 2u);
    EXPECT_NEAR(mclGetPr(e)[0], 0.1, 0.03);
    mxDestroyArray(e);
    mxDestroyArray(mlfZel_calib_right());
    mxDestroyArray(mlfZel_calib_stereo());
    mxArray* v = mlfZel_set_params();
    ASSERT_EQ(mxGetN(v), 75u);
    const double* d = mclGetPr(v);
    EXPECT_NEAR(d[0], 90, 0.5);     // Tx, mm
    EXPECT_NEAR(d[1], 1.5, 0.5);
    EXPECT_NEAR(d[2], -0.8, 1.5);
    EXPECT_NEAR(d[3], -0.004, 3e-3);  // the right camera's axes in the left frame
    EXPECT_NEAR(d[4], 0.012, 3e-3);
    EXPECT_NEAR(d[5], -0.003, 3e-3);
    EXPECT_EQ(d[6], 640);
    EXPECT_EQ(d[7], 480);
    EXPECT_NEAR(d[11 + 3], 812, 1.5);
    EXPECT_NEAR(d[11 + 4], 806, 1.5);
    EXPECT_NEAR(d[11 + 1], 331, 1.5);
    EXPECT_NEAR(d[11 + 2], 236, 1.5);
    EXPECT_NEAR(d[11 + 6], -0.21, 0.01);
    EXPECT_NEAR(d[43 + 3], 798, 1.5);
    EXPECT_NEAR(d[43 + 1], 318, 1.5);
    EXPECT_NEAR(d[43 + 6], -0.18, 0.01);
    // Rectification terms are present: the projections carry a focal length
    // and the right one the baseline term -f B.
    EXPECT_GT(d[22 + 9], 700);
    EXPECT_NEAR(d[54 + 12] / d[54 + 9], -90.0, 1.0);
    mxDestroyArray(v);
}

TEST(Solver, RefusesViewsThatDoNotFitTheTarget) {
    mxArray* mask = mclCreateDoubleMatrix(5, 1, 0);
    mxArray* a[] = {Scalar(5), Scalar(640), Scalar(480), Scalar(7), Scalar(5), Scalar(27), Scalar(27),
                    mask,      Scalar(1),   Scalar(1)};
    mxDestroyArray(mlfZel_setup(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
    for (mxArray* x : a) mxDestroyArray(x);
    mxArray* pts = mclCreateDoubleMatrix(2, 47, 0);
    mxArray* s = mlfZel_add_left(nullptr, pts);
    EXPECT_EQ(mclGetPr(s)[0], 0.0);
    mxDestroyArray(s);
    mxDestroyArray(pts);
    mxDestroyArray(mlfZel_calib_left());
    mxArray* e = mlfZel_get_pixel_errors();
    EXPECT_LT(mxGetM(e), 2u);
    mxDestroyArray(e);
    mxDestroyArray(mlfZel_calib_stereo());
    mxArray* v = mlfZel_set_params();
    EXPECT_LE(mxGetN(v), 1u);
    mxDestroyArray(v);
    EXPECT_EQ(mclCreateDoubleMatrix(size_t(1) << 20, size_t(1) << 20, 0), nullptr);
}

namespace {

std::vector<std::vector<Point2>> Copies(const std::vector<Point2>& view, int n) {
    return std::vector<std::vector<Point2>>(n, view);
}

// Boards parallel to the image plane, shifted and at several distances:
// the focal length trades against the distance, nothing pins it.
std::vector<std::vector<Point2>> FrontoParallel(const Rig& rig, const std::vector<Point3>& model) {
    std::vector<std::vector<Point2>> views;
    for (int v = 0; v < 6; ++v) {
        Pose p;
        p.r[0] = 3.14159265358979;
        p.t[0] = -108 + 15 * v, p.t[1] = -81 + 10 * (v % 3), p.t[2] = 560 + 20 * v;
        std::vector<Point2> pts;
        for (const Point3& X : model) pts.push_back(Project(rig.left, p, X));
        views.push_back(pts);
    }
    return views;
}

// One fronto-parallel board turned about the optical axis only: the views
// differ, yet all planes are parallel and leave the focal length free.
std::vector<std::vector<Point2>> TurnedAboutTheAxis(const Rig& rig, const std::vector<Point3>& model) {
    std::vector<std::vector<Point2>> views;
    for (int v = 0; v < 6; ++v) {
        Pose p;
        double R[9], Rz[9], Rx[9];
        const double a = 0.5 * v, flip[3] = {3.14159265358979, 0, 0}, spin[3] = {0, 0, a};
        RotationFromVector(flip, Rx);
        RotationFromVector(spin, Rz);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                R[i * 3 + j] = 0;
                for (int k = 0; k < 3; ++k) R[i * 3 + j] += Rz[i * 3 + k] * Rx[k * 3 + j];
            }
        VectorFromRotation(R, p.r);
        for (int i = 0; i < 3; ++i) p.t[i] = -(R[i * 3] * 108 + R[i * 3 + 1] * -81);
        p.t[2] += 600;
        std::vector<Point2> pts;
        for (const Point3& X : model) pts.push_back(Project(rig.left, p, X));
        views.push_back(pts);
    }
    return views;
}

std::vector<std::vector<Point2>> WithNoise(std::vector<std::vector<Point2>> views, double sigma) {
    std::mt19937 gen(1);
    std::normal_distribution<double> n(0, sigma);
    for (auto& v : views)
        for (Point2& p : v) p.x += n(gen), p.y += n(gen);
    return views;
}

}  // namespace

// View sets that cannot determine the camera are refused, not returned
// as a result built from the start guess.
TEST(PlanarCalib, RefusesViewSetsThatCannotDetermineTheCamera) {
    const Rig rig = TestRig();
    const auto model = Grid(8, 6, 27);
    std::vector<std::vector<Point2>> L, R;
    Render(rig, model, 12, 0.05, &L, &R);

    std::vector<std::vector<Point2>> oneCornerMoved = Copies(L[3], 5);
    for (size_t v = 1; v < oneCornerMoved.size(); ++v) oneCornerMoved[v][17].x += 25.0 * v;
    std::vector<std::vector<Point2>> oneBadView = L;
    oneBadView[5][20].x += 60, oneBadView[5][21].y -= 45;

    const struct {
        const char* name;
        std::vector<std::vector<Point2>> views;
        Refusal refusal;
    } cases[] = {
        {"five copies of one view", Copies(L[3], 5), Refusal::TooFewPoses},
        {"copies with one corner moved", oneCornerMoved, Refusal::TooFewPoses},
        {"fronto-parallel boards", FrontoParallel(rig, model), Refusal::Uncertain},
        {"one board turned about the optical axis", TurnedAboutTheAxis(rig, model), Refusal::Uncertain},
        // Noise of 1 px makes copies of one view count as three poses.
        {"copies of one view with noise", WithNoise(Copies(L[3], 6), 1.0), Refusal::Uncertain},
        {"one view with misplaced corners", oneBadView, Refusal::ErrorSpread},
    };
    CalibOptions o;
    o.estimateDist[1] = true;
    for (const auto& c : cases) {
        const CameraResult r = CalibrateCamera(model, c.views, 640, 480, o);
        EXPECT_FALSE(r.ok) << c.name << ": fx " << r.K.fx << " cy " << r.K.cy;
        if (c.refusal == Refusal::Uncertain)   // singular or merely ill-conditioned
            EXPECT_TRUE(r.refusal == Refusal::Uncertain || r.refusal == Refusal::RankDeficient) << c.name;
        else
            EXPECT_EQ(int(r.refusal), int(c.refusal)) << c.name;
    }
    const CameraResult bad = CalibrateCamera(model, oneBadView, 640, 480, o);
    EXPECT_EQ(bad.worstView, 5);
    EXPECT_EQ(CalibrateCamera(model, Copies(L[3], 5), 640, 480, o).distinctPoses, 1);
    // The good set itself passes, and so does the least it needs: two poses.
    EXPECT_TRUE(CalibrateCamera(model, L, 640, 480, o).ok);
    EXPECT_EQ(DistinctPoses({L[0], L[1], L[0], L[1]}, 1.0), 2);
}

namespace {
std::string solverText;
int CollectText(const char* text) {
    solverText += text;
    return 0;
}
}  // namespace

// The refusal reaches the caller as printed text, a failure status and no
// parameter vector.
TEST(Solver, RefusalIsPrintedAndLeavesNoParameters) {
    const Rig rig = TestRig();
    const auto model = Grid(8, 6, 27);
    std::vector<std::vector<Point2>> L, R;
    Render(rig, model, 1, 0, &L, &R);
    solverText.clear();
    mlfSetPrintHandler(CollectText);
    mxArray* mask = mclCreateDoubleMatrix(5, 1, 0);
    mclGetPr(mask)[0] = 1;
    mxArray* a[] = {Scalar(5), Scalar(640), Scalar(480), Scalar(7), Scalar(5), Scalar(27), Scalar(27),
                    mask,      Scalar(1),   Scalar(1)};
    mxDestroyArray(mlfZel_setup(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
    for (mxArray* x : a) mxDestroyArray(x);
    mxArray* pts = mclCreateDoubleMatrix(2, 48, 0);
    for (int pass = 0; pass < 2; ++pass)
        for (int v = 0; v < 5; ++v) {
            const auto& set = pass ? R[0] : L[0];
            for (int k = 0; k < 48; ++k) mclGetPr(pts)[2 * k] = set[k].x, mclGetPr(pts)[2 * k + 1] = set[k].y;
            mxDestroyArray(pass ? mlfZel_add_right(nullptr, pts) : mlfZel_add_left(nullptr, pts));
        }
    mxDestroyArray(pts);
    mxArray* s = mlfZel_calib_left();
    EXPECT_EQ(mclGetPr(s)[0], 0.0);
    mxDestroyArray(s);
    EXPECT_NE(solverText.find("left calibration refused: the views show 1 distinct board pose(s), 2 needed"),
              std::string::npos)
        << solverText;
    mxArray* e = mlfZel_get_pixel_errors();
    EXPECT_LT(mxGetM(e), 2u);
    mxDestroyArray(e);
    mxDestroyArray(mlfZel_calib_right());
    mxDestroyArray(mlfZel_calib_stereo());
    mxArray* v = mlfZel_set_params();
    EXPECT_LT(mxGetN(v), 2u);
    mxDestroyArray(v);
    mlfSetPrintHandler(nullptr);
}

// A view one side refuses (here a right view holding a NaN) must not shift
// the pairing of the views after it: the k-th left and the k-th right view
// added are one pair, whichever of them was accepted.
TEST(Solver, ARefusedViewLeavesThePairingOfTheOthers) {
    const Rig rig = TestRig();
    const auto model = Grid(8, 6, 27);
    std::vector<std::vector<Point2>> L, R;
    const int views = 8;
    Render(rig, model, views, 0.1, &L, &R);
    solverText.clear();
    mlfSetPrintHandler(CollectText);
    mxArray* mask = mclCreateDoubleMatrix(5, 1, 0);
    mclGetPr(mask)[0] = 1, mclGetPr(mask)[1] = 1;
    mxArray* a[] = {Scalar(views), Scalar(640), Scalar(480), Scalar(7), Scalar(5),
                    Scalar(27),    Scalar(27),  mask,        Scalar(1), Scalar(1)};
    mxDestroyArray(mlfZel_setup(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
    for (mxArray* x : a) mxDestroyArray(x);
    const struct {
        int side, view;
    } refusedViews[] = {{1, 2}, {0, 5}};   // right of pair 3, left of pair 6
    mxArray* pts = mclCreateDoubleMatrix(2, 48, 0);
    for (int side = 0; side < 2; ++side)
        for (int v = 0; v < views; ++v) {
            const auto& set = side ? R[v] : L[v];
            for (int k = 0; k < 48; ++k) mclGetPr(pts)[2 * k] = set[k].x, mclGetPr(pts)[2 * k + 1] = set[k].y;
            for (const auto& r : refusedViews)
                if (r.side == side && r.view == v) mclGetPr(pts)[5] = NAN;
            mxArray* s = side ? mlfZel_add_right(nullptr, pts) : mlfZel_add_left(nullptr, pts);
            mxDestroyArray(s);
        }
    mxDestroyArray(pts);
    for (mxArray* (*step)() : {mlfZel_calib_left, mlfZel_calib_right, mlfZel_calib_stereo}) {
        mxArray* s = step();
        EXPECT_EQ(mclGetPr(s)[0], 1.0) << solverText;
        mxDestroyArray(s);
    }
    EXPECT_NE(solverText.find("right view refused: corner 2 is not a number"), std::string::npos) << solverText;
    EXPECT_NE(solverText.find("pairing the 6 pairs whose views both were accepted"), std::string::npos)
        << solverText;
    mxArray* v = mlfZel_set_params();
    ASSERT_EQ(mxGetN(v), 75u);
    EXPECT_NEAR(mclGetPr(v)[0], 90, 0.5);    // Tx, mm
    EXPECT_NEAR(mclGetPr(v)[1], 1.5, 0.5);
    EXPECT_NEAR(mclGetPr(v)[2], -0.8, 1.5);
    mxDestroyArray(v);
    mlfSetPrintHandler(nullptr);
}

namespace {

struct SessionOutcome {
    double stereoStatus = -1;
    size_t columns = 0;
    double Tx = 0;
};

// One whole session through the runtime-style interface on the views given.
SessionOutcome RunSession(const std::vector<std::vector<Point2>>& L,
                          const std::vector<std::vector<Point2>>& R) {
    SessionOutcome out;
    solverText.clear();
    mlfSetPrintHandler(CollectText);
    mxArray* mask = mclCreateDoubleMatrix(5, 1, 0);
    mclGetPr(mask)[0] = 1, mclGetPr(mask)[1] = 1;
    mxArray* a[] = {Scalar(double(L.size())), Scalar(640), Scalar(480), Scalar(7), Scalar(5),
                    Scalar(27), Scalar(27), mask, Scalar(1), Scalar(1)};
    mxDestroyArray(mlfZel_setup(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
    for (mxArray* x : a) mxDestroyArray(x);
    mxArray* pts = mclCreateDoubleMatrix(2, 48, 0);
    for (int side = 0; side < 2; ++side)
        for (const auto& set : side ? R : L) {
            for (int k = 0; k < 48; ++k) mclGetPr(pts)[2 * k] = set[k].x, mclGetPr(pts)[2 * k + 1] = set[k].y;
            mxDestroyArray(side ? mlfZel_add_right(nullptr, pts) : mlfZel_add_left(nullptr, pts));
        }
    mxDestroyArray(pts);
    mxDestroyArray(mlfZel_calib_left());
    mxDestroyArray(mlfZel_calib_right());
    mxArray* s = mlfZel_calib_stereo();
    out.stereoStatus = mclGetPr(s)[0];
    mxDestroyArray(s);
    mxArray* v = mlfZel_set_params();
    out.columns = mxGetN(v);
    if (out.columns > 1) out.Tx = mclGetPr(v)[0];
    mxDestroyArray(v);
    mlfSetPrintHandler(nullptr);
    return out;
}

}  // namespace

// Left and right views that show no baseline (one camera's views on both
// sides, or two cameras at one place) leave the rectification's direction
// to the corner noise: refused. A short real baseline still calibrates.
TEST(Solver, PairWithoutABaselineIsRefused) {
    const auto model = Grid(8, 6, 27);
    const Rig rig = TestRig();
    Rig onePlace = rig, shortBase = rig;
    for (int i = 0; i < 3; ++i) onePlace.relative.r[i] = onePlace.relative.t[i] = 0;
    shortBase.relative.t[0] = -10, shortBase.relative.t[1] = shortBase.relative.t[2] = 0;
    std::vector<std::vector<Point2>> L, R, L1, R1, L2, R2;
    Render(rig, model, 8, 0.1, &L, &R);
    Render(onePlace, model, 8, 0.1, &L1, &R1);
    Render(shortBase, model, 8, 0.1, &L2, &R2);
    const struct {
        const char* name;
        const std::vector<std::vector<Point2>>&left, &right;
        bool refused;
        double Tx;
    } cases[] = {
        {"the left views on both sides", L, L, true, 0},
        {"two cameras at one place", L1, R1, true, 0},
        {"a 10 mm baseline", L2, R2, false, 10},
    };
    for (const auto& c : cases) {
        const SessionOutcome o = RunSession(c.left, c.right);
        if (c.refused) {
            EXPECT_EQ(o.stereoStatus, 0.0) << c.name << ": Tx " << o.Tx;
            EXPECT_LT(o.columns, 2u) << c.name;
            EXPECT_NE(solverText.find("stereo calibration refused: the views show no baseline"),
                      std::string::npos)
                << c.name << "\n" << solverText;
        } else {
            EXPECT_EQ(o.stereoStatus, 1.0) << c.name << "\n" << solverText;
            ASSERT_EQ(o.columns, 75u) << c.name;
            EXPECT_NEAR(o.Tx, c.Tx, 0.5) << c.name;
        }
    }
}

// A board turned a quarter in its plane is listed from its upper right or
// its lower left corner, and the detector may start from the one in a left
// view and from the other in its right view (their boards lie a disparity
// apart): the pairs must still give the baseline.
TEST(Solver, QuarterTurnedBoardsListedFromOppositeEndsKeepTheBaseline) {
    const Rig rig = TestRig();
    const auto model = Grid(8, 6, 27);
    // The same board turned 90 degrees about its middle: point k of the model
    // is still corner k of the board, seen in another pose.
    std::vector<Point3> turned;
    for (const Point3& X : model) turned.push_back({108 - (X.y + 81), -81 + (X.x - 108), 0});
    std::vector<std::vector<Point2>> L, R;
    Render(rig, turned, 8, 0.1, &L, &R);
    for (size_t v = 1; v < R.size(); v += 2) std::reverse(R[v].begin(), R[v].end());
    const SessionOutcome o = RunSession(L, R);
    EXPECT_EQ(o.stereoStatus, 1.0) << solverText;
    ASSERT_EQ(o.columns, 75u) << solverText;
    EXPECT_NEAR(o.Tx, 90, 0.5) << solverText;
}
