// The calibration dialog end to end inside a started viewer: checkerboard
// pairs rendered from a known camera pair are loaded, their corners found,
// calibrated, printed, sent to the sources, saved and loaded again, and
// checked against the epipolar lines.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "calib_dialog.h"
#include "later_dialogs.h"
#include "photo_effects.h"
#include "replace_file.h"
#include "viewer_ui.h"
#include "tessel.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "zel.h"

namespace {

// ---- a known rig and its rendered target views ----

struct Cam { double fx, fy, cx, cy, k1, k2; };
const Cam kLeft{812, 806, 331, 236, -0.21, 0.12};
const Cam kRight{798, 795, 318, 247, -0.18, 0.08};
const double kBaseline = 90;   // mm, right camera at +x, axes parallel

void Rot(double a, double b, double c, double R[9]) {
    // R = Rz(c) Ry(b) Rx(a)
    const double ca = cos(a), sa = sin(a), cb = cos(b), sb = sin(b), cc = cos(c), sc = sin(c);
    const double M[9] = {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                         sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                         -sb,     cb * sa,                cb * ca};
    for (int i = 0; i < 9; ++i) R[i] = M[i];
}

struct BoardPose { double R[9], t[3]; };

// Turns of the board in its plane, in quarters, by view (none when empty).
std::vector<int> boardTurns;
// Applied to every rendered view when set: what a camera adds.
const photo::Effects* viewEffects = nullptr;

BoardPose Pose(int v) {
    BoardPose p;
    // Board facing the cameras (its y axis points down the image), tilted.
    const double turn = v < int(boardTurns.size()) ? boardTurns[size_t(v)] * M_PI / 2 : 0;
    Rot(M_PI + 0.3 * sin(1.3 * v + 0.4), 0.3 * cos(0.9 * v), 0.08 * sin(v) + turn, p.R);
    const double mid[3] = {135, -108, 0};
    for (int i = 0; i < 3; ++i) p.t[i] = -(p.R[i * 3] * mid[0] + p.R[i * 3 + 1] * mid[1]);
    p.t[0] += 45 + 10 * sin(2.1 * v);
    p.t[1] += 10 * cos(1.7 * v);
    p.t[2] += 560 + 25 * (v % 5);
    return p;
}

// Camera-frame point of board point (X, Y) for a camera at +x offset.
void ToCamera(const BoardPose& p, double X, double Y, double offset, double P[3]) {
    for (int i = 0; i < 3; ++i) P[i] = p.R[i * 3] * X + p.R[i * 3 + 1] * Y + p.t[i];
    P[0] -= offset;
}

void Project(const Cam& c, const double P[3], double* u, double* v) {
    const double x = P[0] / P[2], y = P[1] / P[2], r2 = x * x + y * y;
    const double k = 1 + c.k1 * r2 + c.k2 * r2 * r2;
    *u = c.fx * x * k + c.cx;
    *v = c.fy * y * k + c.cy;
}

uint64_t Hash(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Corners of every rendered image, by the image's hash: the stand-in for
// the checkerboard detector in these tests.
std::map<uint64_t, std::vector<float>> renderedCorners;
// Hashes of the rendered images in render order: view v's left image is
// entry 2v, its right image 2v + 1.
std::vector<uint64_t> renderedOrder;

int RenderedFinder(const uint8_t* pixels, int w, int h, int, float* xy, int capacity) {
    auto it = renderedCorners.find(Hash(pixels, size_t(w) * h));
    if (it == renderedCorners.end()) return 0;
    const int n = std::min<int>(capacity, int(it->second.size() / 2));
    for (int i = 0; i < 2 * n; ++i) xy[i] = it->second[i];
    return n;
}

// Renders view v of one camera: 9 x 7 squares of 27 mm, drawn through the
// undistorted projection; the corners are reported with the lens distortion.
void RenderView(int v, bool right, std::vector<uint8_t>* img) {
    const Cam& c = right ? kRight : kLeft;
    const double off = right ? kBaseline : 0;
    const BoardPose p = Pose(v);
    const int W = 640, H = 480;
    img->assign(W * H, 128);
    // Each pixel is the mean of 2 x 2 rays: through the lens model back to
    // the undistorted ray, then onto the board plane.
    const double n[3] = {p.R[2], p.R[5], p.R[8]};   // board normal
    const double t[3] = {p.t[0] - off, p.t[1], p.t[2]};
    const double nt = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int sum = 0;
            for (int sub = 0; sub < 4; ++sub) {
                const double xd = (x - 0.25 + 0.5 * (sub & 1) - c.cx) / c.fx;
                const double yd = (y - 0.25 + 0.5 * (sub >> 1) - c.cy) / c.fy;
                double xu = xd, yu = yd;
                for (int it = 0; it < 20; ++it) {
                    const double r2 = xu * xu + yu * yu, k = 1 + c.k1 * r2 + c.k2 * r2 * r2;
                    xu = xd / k, yu = yd / k;
                }
                const double d[3] = {xu, yu, 1};
                const double s = nt / (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
                const double P[3] = {s * d[0] - t[0], s * d[1] - t[1], s * d[2] - t[2]};
                const double X = p.R[0] * P[0] + p.R[3] * P[1] + p.R[6] * P[2];
                const double Y = p.R[1] * P[0] + p.R[4] * P[1] + p.R[7] * P[2];
                int g = 128;
                if (X >= -13.5 && X < 256.5 && Y <= 13.5 && Y > -202.5) g = 235;   // white margin
                if (X >= 0 && X < 243 && Y <= 0 && Y > -189)
                    g = (int(X / 27) + int(-Y / 27)) % 2 ? 20 : 235;
                sum += g;
            }
            (*img)[y * W + x] = uint8_t(sum / 4);
        }
    std::vector<float> corners;
    for (int j = 1; j <= 8; ++j)
        for (int k = 1; k <= 6; ++k) {
            double P[3], u, w;
            ToCamera(p, 27.0 * j, -27.0 * k, off, P);
            Project(c, P, &u, &w);
            corners.push_back(float(u));
            corners.push_back(float(w));
        }
    if (viewEffects) {
        photo::Effects e = *viewEffects;
        e.seed = unsigned(2 * v + right + 1);
        *img = photo::apply(*img, W, H, e);
    }
    (*img)[v] ^= right ? 1 : 2;   // no two views alike
    renderedOrder.push_back(Hash(img->data(), img->size()));
    renderedCorners[renderedOrder.back()] = corners;
}

void WritePairs(const TempDir& tmp, int count) {
    renderedOrder.clear();
    for (int v = 0; v < count; ++v) {
        char base[64];
        snprintf(base, sizeof base, "cal%02d", v + 1);
        std::vector<uint8_t> l, r;
        RenderView(v, false, &l);
        RenderView(v, true, &r);
        ASSERT_GE(zelWriteImageBMP(tmp.Path(std::string(base) + "-L.bmp").c_str(), l.data(), 640, 480), 0);
        ASSERT_GE(zelWriteImageBMP(tmp.Path(std::string(base) + "-R.bmp").c_str(), r.data(), 640, 480), 0);
    }
}

std::string CalibStatus() { return calibDialog ? calibDialog->statusOutput->value() : ""; }

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string s; std::getline(in, s);) out.push_back(s);
    return out;
}

class CalibDialogTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        installCalibHost();
        calibCornerFinder = RenderedFinder;
        char buf[1024];
        oldDir = getcwd(buf, sizeof buf) ? buf : ".";
    }
    void TearDown() override {
        if (chdir(oldDir.c_str()) != 0) ADD_FAILURE() << "chdir back";
        // Every flow starts from a fresh dialog and calibration.
        resetCalibration();
        ViewerTest::TearDown();
    }
    // Opens the dialog on a fresh calibration (views outlive a re-opening)
    // and loads count rendered pairs with Load All.
    void LoadRendered(const TempDir& tmp, int count) {
        WritePairs(tmp, count);
        ASSERT_EQ(chdir(tmp.dir().c_str()), 0);
        FreeCalibration();
        openCalibDialog();
        scriptedDialogs().files.push_back(tmp.Path("cal01-L.bmp"));
        cb_LoadAll(nullptr, calibDialog);
    }
    std::string oldDir;
};

}  // namespace

TEST_F(CalibDialogTest, RenderedPairsCalibrateSendSaveAndCheck) {
    TempDir tmp;
    Start();
    UseVideo();
    LoadRendered(tmp, 8);
    EXPECT_EQ(CalibStatus(), "Loaded 8 image pairs from files");
    cb_Features(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Found features in 8 image pairs");
    EXPECT_TRUE(leftThumbs[7]->found);
    EXPECT_EQ(leftThumbs[7]->pointCount, 48);

    cb_Calibrate(nullptr, calibDialog);
    const std::string debug = DebugText();
    EXPECT_NE(debug.find("Number of images: 8"), std::string::npos);
    EXPECT_NE(debug.find("Left image pixel errors: 0.0"), std::string::npos);
    EXPECT_NE(debug.find("Done calibrating images"), std::string::npos);
    EXPECT_NE(debug.find("Left Intrinsics:"), std::string::npos);
    EXPECT_NE(debug.find("Externals:"), std::string::npos);
    EXPECT_NE(debug.find("images should be un-rectified"), std::string::npos);

    const zelSP& sp = solverParams;
    EXPECT_EQ(sp.haveRect, 1);
    EXPECT_EQ(sp.left.width, 640);
    EXPECT_NEAR(sp.left.intrinsics[3], kLeft.fx, 1.0);
    EXPECT_NEAR(sp.left.intrinsics[4], kLeft.fy, 1.0);
    EXPECT_NEAR(sp.left.intrinsics[1], kLeft.cx, 1.0);
    EXPECT_NEAR(sp.left.intrinsics[2], kLeft.cy, 1.0);
    EXPECT_NEAR(sp.left.intrinsics[6], kLeft.k1, 0.01);
    EXPECT_NEAR(sp.right.intrinsics[3], kRight.fx, 1.0);
    EXPECT_NEAR(sp.right.intrinsics[6], kRight.k1, 0.01);
    EXPECT_NEAR(sp.Tx, kBaseline, 0.3);
    EXPECT_NEAR(sp.Ty, 0, 0.3);
    // Pixel size: PLT-MHLM2 imager 1280 wide, 640-pixel images: twice 0.0052.
    EXPECT_NEAR(sp.left.pixelWidth, 0.0104, 1e-6);

    // Corners of the rectified pairs lie on one row.
    EXPECT_EQ(lastEpipolarCheck.points, 8 * 48);
    EXPECT_LT(lastEpipolarCheck.rms, 0.05);
    EXPECT_LT(std::fabs(lastEpipolarCheck.bias), 0.05);

    // Point files: one line a pair, 48 corners of two numbers each.
    const auto left = Lines(tmp.Path("ptsleft.txt"));
    ASSERT_EQ(left.size(), 8u);
    std::istringstream first(left[0]);
    int numbers = 0;
    for (double x; first >> x;) ++numbers;
    EXPECT_EQ(numbers, 96);
    EXPECT_EQ(Lines(tmp.Path("ptsright.txt")).size(), 8u);

    cb_Send(nullptr, calibDialog);
    for (zelAcquireImages* s : {static_cast<zelAcquireImages*>(videoObject), static_cast<zelAcquireImages*>(fileSource)}) {
        EXPECT_EQ(s->GetSP()->haveRect, 1);
        EXPECT_NEAR(s->GetSP()->Tx, sp.Tx, 1e-9);
        EXPECT_FLOAT_EQ(s->GetSP()->right.rectTerms[12], sp.right.rectTerms[12]);
    }

    // Save as "cal" writes cal.ini; loading it gives the epipolar check the same block.
    scriptedDialogs().files.push_back(tmp.Path("cal"));
    cb_SaveParams(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Parameters saved to file.");
    ASSERT_TRUE(FileExists(tmp.Path("cal.ini")));
    // Nothing written is never "saved": a missing folder, a file in its place.
    { std::ofstream(tmp.Path("plain")) << "x"; }
    for (const char* where : {"missing/cal", "plain/cal"}) {
        scriptedDialogs().files.push_back(tmp.Path(where));
        cb_SaveParams(nullptr, calibDialog);
        EXPECT_EQ(CalibStatus(), "Parameters could not be saved to file.") << where;
    }
    workParams = zelSP();
    scriptedDialogs().files.push_back(tmp.Path("cal.ini"));
    cb_LoadParams(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Parameters read from file.");
    EXPECT_NEAR(workParams.Tx, sp.Tx, 1e-3);
    EXPECT_NEAR(workParams.left.intrinsics[3], sp.left.intrinsics[3], 1e-3);
    cb_EpiCheck(nullptr, nullptr);
    EXPECT_LT(lastEpipolarCheck.rms, 0.05);

    cb_Done(nullptr, calibDialog);
    EXPECT_EQ(calibObject, nullptr);
    EXPECT_FALSE(calibDialog->window->shown());
}

TEST_F(CalibDialogTest, FourPairsAreNotEnoughAndTheFilesAreEmptied) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 4);
    cb_Features(nullptr, calibDialog);
    cb_Calibrate(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Not enough images with features: need 5, have 4.");
    ASSERT_TRUE(FileExists(tmp.Path("ptsleft.txt")));
    EXPECT_TRUE(Lines(tmp.Path("ptsleft.txt")).empty());
    EXPECT_TRUE(Lines(tmp.Path("ptsright.txt")).empty());
}

TEST_F(CalibDialogTest, FreshDialogComparesCornersAsFound) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 2);
    cb_EpiCheck(nullptr, nullptr);
    EXPECT_EQ(CalibStatus(), "No images, please input rectified images");
    cb_Features(nullptr, calibDialog);
    cb_EpiCheck(nullptr, nullptr);
    EXPECT_NE(DebugText().find("images should be rectified"), std::string::npos);
    EXPECT_EQ(lastEpipolarCheck.points, 96);
    EXPECT_GT(lastEpipolarCheck.rms, 1.0);   // raw corners of a real rig differ in row
}

namespace {
int reopenCalls = 0;
int ReopeningHandler(const char* text) {
    // The solver reports the start of the left camera's calibration.
    if (strstr(text, "left camera") && reopenCalls++ == 0) openCalibDialog();
    solverPrintHandler(text);
    return 0;
}
}  // namespace

TEST_F(CalibDialogTest, ReopeningDuringTheLeftCalibrationHaltsTheRun) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 6);
    cb_Features(nullptr, calibDialog);
    reopenCalls = 0;
    mlfSetPrintHandler(ReopeningHandler);
    cb_Calibrate(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Calibration halted");
    // The opening emptied the pairs; the views it keeps are no pairs found.
    mlfSetPrintHandler(solverPrintHandler);
    cb_Features(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Found features in 0 image pairs");
}

TEST_F(CalibDialogTest, PresetsAndSettingFields) {
    Start();
    openCalibDialog();
    CalibrationUI* ui = calibDialog;
    presetImagerHLMGKOBU();
    EXPECT_EQ(ui->imagerWidthInput->value(), 640);
    EXPECT_EQ(ui->imagerHeightInput->value(), 480);
    EXPECT_NEAR(ui->pixelDxInput->value(), 0.006, 1e-7);
    EXPECT_FALSE(ui->imagerWidthInput->active());
    EXPECT_FALSE(ui->fixedAspectButton->active());
    EXPECT_EQ(ui->kappa2Button->value(), 1);
    EXPECT_EQ(ui->kappa3Button->value(), 0);
    EXPECT_EQ(CalibStatus(), "HLMG/KOBU Imager Type");
    presetImagerCustom();
    EXPECT_TRUE(ui->imagerWidthInput->active());
    ui->imagerWidthInput->value(1280.9);
    cb_ImagerWidth(ui->imagerWidthInput, nullptr);
    EXPECT_EQ(calImagerWidth, 1280);
    EXPECT_EQ(ui->imagerWidthInput->value(), 1280);
    ui->kappa2Button->value(0);
    cb_Kappa2(ui->kappa2Button, nullptr);
    EXPECT_EQ(CalibStatus(), "kappa2 is fixed");
    // A refused square count still reaches the solver's arguments.
    ui->sqXInput->value(3);
    cb_SqX(ui->sqXInput, nullptr);
    EXPECT_EQ(calSquaresX, 3);
    EXPECT_EQ(modelCornersX, 8);
    ui->sqXInput->value(9);
    cb_SqX(ui->sqXInput, nullptr);
    EXPECT_STREQ(ui->pairTabs[12]->label(), "13");
}

TEST_F(CalibDialogTest, SaveAllNamesAndSaveOfAnEmptyPair) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 3);
    calibDialog->tabs->value(calibDialog->pairTabs[1]);
    cb_PairDelete(nullptr, calibDialog);
    cb_PairSave(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Cannot save image pair; a pair has not been loaded or captured yet.");
    scriptedDialogs().files.push_back(tmp.Path("out05-R.bmp"));
    cb_SaveAll(nullptr, calibDialog);
    EXPECT_TRUE(FileExists(tmp.Path("out01-L.bmp")));
    EXPECT_TRUE(FileExists(tmp.Path("out01-R.bmp")));
    EXPECT_FALSE(FileExists(tmp.Path("out02-L.bmp")));
    EXPECT_TRUE(FileExists(tmp.Path("out03-R.bmp")));
    // Load of a name with an upper-case suffix does nothing.
    scriptedDialogs().files.push_back(tmp.Path("cal03-L.BMP"));
    cb_PairLoad(nullptr, calibDialog);
    EXPECT_EQ(rawPairs[1].left.width, 0);
    scriptedDialogs().files.push_back(tmp.Path("cal-L.bmp"));
    cb_LoadAll(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Selected image is not part of a sequence");
    // Save All with every pair empty writes nothing and says so.
    for (int p = 0; p < 3; ++p) {
        calibDialog->tabs->value(calibDialog->pairTabs[p]);
        cb_PairDelete(nullptr, calibDialog);
    }
    scriptedDialogs().files.push_back(tmp.Path("none"));
    cb_SaveAll(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Cannot save image pair; a pair has not been loaded or captured yet.");
    EXPECT_FALSE(FileExists(tmp.Path("none01-L.bmp")));
}

TEST_F(CalibDialogTest, OverlayDrawsFoundCornersGreenAndOthersRed) {
    Start();
    openCalibDialog();
    calibDialog->tabs->value(calibDialog->pairTabs[0]);
    for (int i = 0; i < 10; ++i) Fl::wait(0.01);
    PointOverlayWindow* w = leftThumbs[0];
    ASSERT_TRUE(w->shown());
    std::vector<uint8_t> black(160 * 120, 0);
    w->DisplayImage(black.data(), 160, 120, 160, ZEL_DISPLAY_GREY, 0, 1, 1.0, 0, 0);
    static CalibPoint pts[1] = {{40.9f, 30.7f}};
    w->SetPoints(pts, 1);
    auto pixelAt = [&](int x, int y) {
        for (int i = 0; i < 10; ++i) Fl::wait(0.01);
        Fl::flush();
        XSync(fl_display, False);
        uint8_t p[3];
        w->make_current();
        fl_read_image(p, x, y, 1, 1, 0);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    auto red = pixelAt(40, 32);   // on the vertical stroke of the cross at (40, 30)
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 50);
    w->found = true;
    w->redraw();
    auto green = pixelAt(42, 30);
    EXPECT_LT(green[0], 50);
    EXPECT_GT(green[1], 200);
    auto off = pixelAt(50, 50);
    EXPECT_LT(off[1], 50);
}

TEST_F(CalibDialogTest, CaptureTakesTheFrameOnScreen) {
    Start();
    openCalibDialog();
    currentImage = nullptr;
    cb_PairCapture(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "There is no image available, please start Video input.");
    video->SetFrameSize(640, 480);
    video->frame.sp.imageGamma = 1.0;
    currentImage = &video->frame;
    calibDialog->tabs->value(calibDialog->pairTabs[2]);
    cb_PairCapture(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Image pair captured from framegrabber.");
    EXPECT_EQ(rawPairs[2].left.width, 640);
    EXPECT_EQ(rawPairs[2].right.height, 480);
    EXPECT_EQ(rawPairs[2].right.pixels[100], video->frame.right[100]);
    EXPECT_EQ(workPairs[2].left.width, 640);
    EXPECT_NE(calibObject->views[4]->image, nullptr);
    // A small frame is stored enlarged for the views.
    video->SetFrameSize(200, 150);
    currentImage = &video->frame;
    cb_PairCapture(nullptr, calibDialog);
    EXPECT_EQ(rawPairs[2].left.width, 200);
    EXPECT_EQ(workPairs[2].left.width, 320);
    EXPECT_EQ(workPairs[2].left.height, 240);
    // Not the dialog as user data: nothing happens.
    rawPairs[2].left.width = 7;
    cb_PairCapture(nullptr, nullptr);
    EXPECT_EQ(rawPairs[2].left.width, 7);
    currentImage = nullptr;
}

// Bad arguments give no corners: never a negative count, nor a copy from a
// null image.
TEST(CheckerboardFinder, BadArgumentsGiveNoCorners) {
    const CalibCornerFinder find = checkerboardCornerFinder();
    std::vector<uint8_t> pixels(64 * 64, 128);
    float xy[2];
    EXPECT_EQ(find(pixels.data(), 64, 64, 1, xy, -1), 0);
    EXPECT_EQ(find(nullptr, 64, 64, 1, xy, 1), 0);
}

// The same flow with the checkerboard detector finding the corners.
TEST_F(CalibDialogTest, DetectorFindsTheCornersTheCalibrationNeeds) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 8);
    calibCornerFinder = checkerboardCornerFinder();
    cb_Features(nullptr, calibDialog);
    cb_Calibrate(nullptr, calibDialog);
    ASSERT_EQ(solverParams.haveRect, 1) << CalibStatus();
    EXPECT_NEAR(solverParams.left.intrinsics[3], kLeft.fx, 0.01 * kLeft.fx);
    EXPECT_NEAR(solverParams.right.intrinsics[3], kRight.fx, 0.01 * kRight.fx);
    EXPECT_NEAR(solverParams.Tx, kBaseline, 1.0);
    EXPECT_LT(lastEpipolarCheck.rms, 0.3);
}

// The same with views like photographs: uneven light, vignetting, gamma,
// noise, motion blur and block quantisation, boards turned a quarter and a
// half. The detector still finds the boards and the calibration the rig.
TEST_F(CalibDialogTest, DetectorCalibratesFromViewsLikePhotographs) {
    TempDir tmp;
    Start();
    photo::Effects effects;
    effects.leftGain = 0.45;
    effects.vignette = 0.35;
    effects.gamma = 2.2;
    effects.noise = 2;
    effects.motion = 3;
    effects.jpegQuality = 75;
    viewEffects = &effects;
    boardTurns = {0, 1, 2, 0, -1, 0, 1, 2, 0, 1};
    LoadRendered(tmp, 10);
    viewEffects = nullptr;
    boardTurns.clear();
    calibCornerFinder = checkerboardCornerFinder();
    cb_Features(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Found features in 10 image pairs");
    cb_Calibrate(nullptr, calibDialog);
    ASSERT_EQ(solverParams.haveRect, 1) << CalibStatus() << DebugText();
    const double* l = solverParams.left.intrinsics;
    const double* r = solverParams.right.intrinsics;
    EXPECT_NEAR(l[3], kLeft.fx, 0.01 * kLeft.fx);
    EXPECT_NEAR(l[4], kLeft.fy, 0.01 * kLeft.fy);
    EXPECT_NEAR(l[1], kLeft.cx, 3);
    EXPECT_NEAR(l[2], kLeft.cy, 3);
    EXPECT_NEAR(l[6], kLeft.k1, 0.03);
    EXPECT_NEAR(r[3], kRight.fx, 0.01 * kRight.fx);
    EXPECT_NEAR(r[1], kRight.cx, 3);
    EXPECT_NEAR(r[2], kRight.cy, 3);
    EXPECT_NEAR(r[6], kRight.k1, 0.03);
    EXPECT_NEAR(solverParams.Tx, kBaseline, 1.0);
    EXPECT_NEAR(solverParams.Ty, 0, 1.0);
    EXPECT_LT(lastEpipolarCheck.rms, 0.3);
    std::printf("left fx %.2f fy %.2f cx %.2f cy %.2f k1 %.4f; right fx %.2f cx %.2f cy %.2f k1 %.4f; "
                "Tx %.3f Ty %.3f; epipolar rms %.3f\n",
                l[3], l[4], l[1], l[2], l[6], r[3], r[1], r[2], r[6], solverParams.Tx, solverParams.Ty,
                lastEpipolarCheck.rms);
}

// A failed detection keeps its partial corners; the good pairs around it
// still calibrate, even when the partial one is the last.
TEST_F(CalibDialogTest, PartialDetectionInTheLastSlotKeepsTheGoodPairs) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 8);
    renderedCorners[renderedOrder[2 * 7]].resize(2 * 42);   // pair 8, left view
    cb_Features(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Found features in 7 image pairs");
    const std::string features = DebugText();
    const size_t error = features.find("!!! Error detecting features in image pair 8");
    ASSERT_NE(error, std::string::npos);
    EXPECT_NE(features.find("Left view of image pair 8: 42 corners found, the target has 48", error),
              std::string::npos)
        << features.substr(error);
    EXPECT_EQ(leftThumbs[7]->pointCount, 42);
    // Pressed again, the all-pairs Features does not count the partial pair
    // as found because its left view holds points.
    cb_Features(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Found features in 7 image pairs");

    solverParams = zelSP();
    cb_Calibrate(nullptr, calibDialog);
    const std::string debug = DebugText();
    EXPECT_NE(debug.find("Image pair 8 left out"), std::string::npos);
    EXPECT_NE(debug.find("Number of images: 7"), std::string::npos);
    EXPECT_EQ(solverParams.haveRect, 1) << CalibStatus();
    EXPECT_NEAR(solverParams.Tx, kBaseline, 0.3);
    EXPECT_EQ(Lines(tmp.Path("ptsleft.txt")).size(), 7u);
    EXPECT_EQ(Lines(tmp.Path("ptsright.txt")).size(), 7u);
}

TEST_F(CalibDialogTest, WritesIntoAMissingFolderReportFailure) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 2);
    calibDialog->tabs->value(calibDialog->pairTabs[0]);
    const std::string missing = tmp.Path("missing/out");
    scriptedDialogs().files.push_back(missing + "01-L.bmp");
    cb_PairSave(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Image pair could not be saved to file.");
    scriptedDialogs().files.push_back(missing);
    cb_SaveAll(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "2 of 2 image pairs could not be saved to files");
    EXPECT_FALSE(FileExists(missing + "01-L.bmp"));
    // Into a folder that exists both succeed.
    scriptedDialogs().files.push_back(tmp.Path("ok"));
    cb_SaveAll(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Image pairs saved to files");
    EXPECT_TRUE(FileExists(tmp.Path("ok02-R.bmp")));

    // A message ending in a line break: the status lines show it without
    // the break (one-line outputs would draw it as "^J"), the debug window
    // gets the text as it is.
    scriptedDialogs().files.push_back(tmp.Path("none03-L.bmp"));
    cb_PairLoad(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Could not load (left) image from file");
    EXPECT_STREQ(mainUI->statusOutput->value(), "Could not load (left) image from file");
    EXPECT_NE(DebugText().find("Could not load (left) image from file"), std::string::npos);
    // A name too short to hold "-L.bmp" empties the pair as any failed load
    // does, and says so.
    calibDialog->tabs->value(calibDialog->pairTabs[1]);
    scriptedDialogs().files.push_back("a.bmp");
    cb_PairLoad(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Could not load (left) image from file");

    // One that starts with a line break is shown without it too.
    calibMessage("\n[EpiCheck] Running epipolar check");
    EXPECT_EQ(CalibStatus(), "[EpiCheck] Running epipolar check");
    EXPECT_STREQ(mainUI->statusOutput->value(), "[EpiCheck] Running epipolar check");
    EXPECT_NE(DebugText().find("\n[EpiCheck] Running epipolar check"), std::string::npos);
}

namespace {

// What a press of Done and Delete inside a running command met.
struct InsidePresses {
    int presses = 0;
    bool doneActive = true, deleteActive = true;
    std::string refusal;
};
InsidePresses inside;

void PressDoneAndDelete() {
    ++inside.presses;
    inside.doneActive = calibDialog->doneButton->active();
    inside.deleteActive = calibDialog->pairDeleteButton->active();
    calibDialog->tabs->value(calibDialog->pairTabs[0]);
    calibDialog->doneButton->do_callback();
    calibDialog->pairDeleteButton->do_callback();
    inside.refusal = CalibStatus();
}

int PressingHandler(const char* text) {
    if (strstr(text, "left camera") && inside.presses == 0) PressDoneAndDelete();
    return solverPrintHandler(text);
}

void PressFromThePump(void*) { PressDoneAndDelete(); }

}  // namespace

TEST_F(CalibDialogTest, DoneAndDeleteInsideCalibrateAreRefused) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 6);
    cb_Features(nullptr, calibDialog);
    inside = InsidePresses();
    mlfSetPrintHandler(PressingHandler);
    solverParams = zelSP();
    cb_Calibrate(nullptr, calibDialog);
    mlfSetPrintHandler(solverPrintHandler);
    ASSERT_EQ(inside.presses, 1);
    EXPECT_FALSE(inside.doneActive);
    EXPECT_FALSE(inside.deleteActive);
    EXPECT_EQ(inside.refusal, "Please wait until Calibrate has finished.");
    ASSERT_NE(calibObject, nullptr);
    EXPECT_TRUE(calibDialog->window->shown());
    EXPECT_EQ(rawPairs[0].left.width, 640);
    EXPECT_EQ(solverParams.haveRect, 1);
    EXPECT_EQ(lastEpipolarCheck.points, 6 * 48);
    EXPECT_TRUE(calibDialog->doneButton->active());
    EXPECT_TRUE(calibDialog->pairDeleteButton->active());
}

TEST_F(CalibDialogTest, DoneAndDeleteInsideFeaturesAreRefused) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 3);
    inside = InsidePresses();
    Fl::add_timeout(0.0, PressFromThePump);
    cb_Features(nullptr, calibDialog);
    Fl::remove_timeout(PressFromThePump);
    ASSERT_EQ(inside.presses, 1);
    EXPECT_FALSE(inside.doneActive);
    EXPECT_EQ(inside.refusal, "Please wait until Features has finished.");
    EXPECT_EQ(CalibStatus(), "Found features in 3 image pairs");
    EXPECT_EQ(rawPairs[0].left.width, 640);
    EXPECT_EQ(leftThumbs[0]->pointCount, 48);

    // After Done every command finds the calibration closed and does nothing.
    cb_Done(nullptr, calibDialog);
    ASSERT_EQ(calibObject, nullptr);
    cb_Features(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "The calibration is closed; open it again with Calibrate...");
    cb_PairDelete(nullptr, calibDialog);
    cb_Calibrate(nullptr, calibDialog);
    cb_EpiCheck(nullptr, nullptr);
    EXPECT_EQ(CalibStatus(), "The calibration is closed; open it again with Calibrate...");
    EXPECT_EQ(rawPairs[0].left.width, 640);
    openCalibDialog();
    EXPECT_NE(calibObject, nullptr);
}

namespace {

// Gives the view of pair and side the corners (x, y) in its image pixels.
void SetCorners(int pair, int side, const std::vector<CalibPoint>& pts) {
    CalibView* v = calibObject->views[2 * pair + side];
    freePointArray(v->points);
    v->points = newPointArray(int(pts.size()), 2);
    for (size_t k = 0; k < pts.size(); ++k) v->points->row[k][0] = pts[k].x, v->points->row[k][1] = pts[k].y;
    v->count = int(pts.size());
}

// Left corners along a diagonal and right corners offset by d in y.
void SetPair(int pair, const std::vector<float>& d, bool reverseLeft) {
    std::vector<CalibPoint> l, r;
    for (size_t k = 0; k < d.size(); ++k) {
        l.push_back({100.f + 20 * k, 100.f + 10 * k});
        r.push_back({80.f + 20 * k, 100.f + 10 * k + d[k]});
    }
    if (reverseLeft) std::reverse(l.begin(), l.end());
    SetCorners(pair, 0, l);
    SetCorners(pair, 1, r);
}

}  // namespace

// The check's figures are population values of yR - yL over all compared
// corners; a left list running from the bottom right is turned round first.
TEST_F(CalibDialogTest, EpipolarFiguresOfKnownOffsets) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 2);
    const struct {
        const char* name;
        std::vector<float> pair1, pair2;   // offsets; pair2 empty: no corners
        bool reverse2;
        double rms, bias, stdDev;
    } cases[] = {
        {"two pairs, one list reversed", {1, 1}, {2, 4}, true, std::sqrt(5.5), 2.0, std::sqrt(1.5)},
        // From here on the second pair is gone.
        {"all offsets 1", {1, 1, 1, 1}, {}, false, 1.0, 1.0, 0.0},
        {"alternating +1 and -1", {1, -1, 1, -1}, {}, false, 1.0, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SetPair(0, c.pair1, false);
        if (c.pair2.empty())
            RemoveImage(1), clearRawPair(1);
        else
            SetPair(1, c.pair2, c.reverse2);
        cb_EpiCheck(nullptr, nullptr);
        EXPECT_EQ(lastEpipolarCheck.points, int(c.pair1.size() + c.pair2.size())) << c.name;
        EXPECT_NEAR(lastEpipolarCheck.rms, c.rms, 1e-6) << c.name;
        EXPECT_NEAR(lastEpipolarCheck.bias, c.bias, 1e-6) << c.name;
        EXPECT_NEAR(lastEpipolarCheck.stdDev, c.stdDev, 1e-6) << c.name;
    }
    const std::string debug = DebugText();
    EXPECT_NE(debug.find("*** RMS Error from epipolar line is 2.35 pixels"), std::string::npos);
    EXPECT_NE(debug.find("*** STD of epipolar error is 1.22 pixels"), std::string::npos);
}

// A board turned a quarter is listed from its upper right or its lower left
// end, which the turning round leaves alone, and the detector may start from
// the one in the left view and from the other in the right view: the
// corners still pair with their own.
TEST_F(CalibDialogTest, EpipolarCheckPairsTheCornersOfAQuarterTurnedBoard) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 1);
    std::vector<CalibPoint> l, r;
    for (int k = 0; k < 4; ++k) {
        l.push_back({300.f - 10 * k, 100.f + 20 * k});
        r.push_back({280.f - 10 * k, 101.f + 20 * k});
    }
    std::reverse(r.begin(), r.end());
    SetCorners(0, 0, l);
    SetCorners(0, 1, r);
    cb_EpiCheck(nullptr, nullptr);
    EXPECT_EQ(lastEpipolarCheck.points, 4);
    EXPECT_NEAR(lastEpipolarCheck.rms, 1.0, 1e-6);
    EXPECT_NEAR(lastEpipolarCheck.stdDev, 0.0, 1e-6);
}

// Corners pair by index only where both views found the same grid: a pair
// with a partial view takes no part.
TEST_F(CalibDialogTest, EpipolarCheckLeavesOutPairsOfUnequalLists) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 2);
    SetPair(0, {1, 1, 1, 1}, false);
    SetPair(1, {5, 5, 5, 5}, false);
    SetCorners(1, 0, {{100.f, 100.f}, {120.f, 110.f}});
    cb_EpiCheck(nullptr, nullptr);
    EXPECT_EQ(lastEpipolarCheck.points, 4);
    EXPECT_NEAR(lastEpipolarCheck.rms, 1.0, 1e-6);
    EXPECT_NE(DebugText().find("[EpiCheck] Image 2 left out: its views found different numbers of corners"),
              std::string::npos);
}

// Five pairs showing one board pose: the solver refuses, the dialog says so
// and stores nothing.
TEST_F(CalibDialogTest, OnePoseInEveryPairIsRefused) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 5);
    cb_Features(nullptr, calibDialog);
    for (int side = 0; side < 2; ++side) {
        const CalibView* first = calibObject->views[side];
        std::vector<CalibPoint> pts;
        for (int k = 0; k < first->count; ++k) pts.push_back({first->points->row[k][0], first->points->row[k][1]});
        for (int p = 1; p < 5; ++p) SetCorners(p, side, pts);
    }
    solverParams = zelSP();
    cb_Calibrate(nullptr, calibDialog);
    const std::string debug = DebugText();
    EXPECT_NE(debug.find("left calibration refused: the views show 1 distinct board pose(s)"), std::string::npos);
    EXPECT_NE(debug.find("No pixel errors available!"), std::string::npos);
    EXPECT_NE(debug.find("No calibration parameters available!"), std::string::npos);
    EXPECT_EQ(debug.find("Left Intrinsics:"), std::string::npos);
    EXPECT_EQ(solverParams.haveRect, 0);
    EXPECT_EQ(lastEpipolarCheck.points, 0);
    // The dialog's own status line does not end on "Done calibrating images".
    EXPECT_EQ(CalibStatus(), "No calibration parameters available!");
}

// A pair of another size stored after the good ones, kept or deleted again,
// must not cost the good pairs their calibration: not by setting the size
// the pairs are selected by, nor by the scale their corners are given in.
TEST_F(CalibDialogTest, APairOfAnotherSizeStoredLastLeavesTheGoodPairs) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 6);
    cb_Features(nullptr, calibDialog);
    const std::vector<uint8_t> grey(320 * 240, 128);
    for (const char* name : {"small-L.bmp", "small-R.bmp"})
        ASSERT_GE(zelWriteImageBMP(tmp.Path(name).c_str(), grey.data(), 320, 240), 0);
    calibDialog->tabs->value(calibDialog->pairTabs[6]);
    scriptedDialogs().files.push_back(tmp.Path("small-L.bmp"));
    cb_PairLoad(nullptr, calibDialog);
    ASSERT_EQ(rawPairs[6].left.width, 320);
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "small pair deleted again" : "small pair kept");
        if (deleted) cb_PairDelete(nullptr, calibDialog);
        const size_t from = DebugText().size();
        solverParams = zelSP();
        cb_Calibrate(nullptr, calibDialog);
        EXPECT_NE(DebugText().find("Number of images: 6", from), std::string::npos) << CalibStatus();
        ASSERT_EQ(solverParams.haveRect, 1) << CalibStatus();
        EXPECT_EQ(solverParams.left.width, 640);
        EXPECT_NEAR(solverParams.left.intrinsics[3], kLeft.fx, 1.0);
        EXPECT_NEAR(solverParams.Tx, kBaseline, 0.3);
        EXPECT_EQ(lastEpipolarCheck.points, 6 * 48);
        EXPECT_LT(lastEpipolarCheck.rms, 0.05);
        const auto left = Lines(tmp.Path("ptsleft.txt"));
        ASSERT_EQ(left.size(), 6u);
        float x = 0;
        std::istringstream(left[0]) >> x;
        EXPECT_NEAR(x, renderedCorners[renderedOrder[0]][0], 0.01);
    }
}

// A disk that fills up between the two files of a pair must not leave a
// saved pair half replaced: its left file new, its right file still the
// old one, which would load as a pair of two different captures.
TEST_F(CalibDialogTest, SaveThatFailsOnTheRightFileKeepsTheOldPair) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 2);
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string oldLeft = bytes(tmp.Path("cal02-L.bmp")), oldRight = bytes(tmp.Path("cal02-R.bmp"));
    ASSERT_FALSE(oldLeft.empty());
    calibDialog->tabs->value(calibDialog->pairTabs[0]);
    // Room for one file of the pair, not for the second.
    zos::FailReplaceWritesAfter(long(oldLeft.size()) + 100);
    scriptedDialogs().files.push_back(tmp.Path("cal02"));
    cb_PairSave(nullptr, calibDialog);
    zos::FailReplaceWritesAfter(-1);
    EXPECT_EQ(CalibStatus(), "Image pair could not be saved to file.");
    EXPECT_TRUE(bytes(tmp.Path("cal02-L.bmp")) == oldLeft);
    EXPECT_TRUE(bytes(tmp.Path("cal02-R.bmp")) == oldRight);
    // Nothing of the attempt is left beside them.
    std::vector<std::string> names;
    if (DIR* d = opendir(tmp.dir().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"cal01-L.bmp", "cal01-R.bmp", "cal02-L.bmp", "cal02-R.bmp"};
    EXPECT_EQ(names, expected);
    // The files written first stay within what a name may hold: a name
    // close to the limit still saves.
    const std::string longBase(245, 'n');   // in the current folder, tmp
    scriptedDialogs().files.push_back(longBase);
    cb_PairSave(nullptr, calibDialog);
    EXPECT_EQ(CalibStatus(), "Image pair saved to file.");
    EXPECT_TRUE(FileExists(longBase + "-L.bmp"));
    EXPECT_TRUE(FileExists(longBase + "-R.bmp"));
}

// A corner the block cannot map into the rectified image (here beyond the
// reach of a strong barrel lens) is no corner of the check: compared as
// found, its raw y would be set against a rectified one.
TEST_F(CalibDialogTest, EpipolarCheckLeavesOutCornersTheBlockCannotRectify) {
    TempDir tmp;
    Start();
    LoadRendered(tmp, 1);
    zelSP sp;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->width = 640, c->height = 480;
        c->intrinsics[1] = 320, c->intrinsics[2] = 240, c->intrinsics[3] = c->intrinsics[4] = 800;
        c->intrinsics[6] = -0.5;
    }
    sp.Tx = 90;
    ASSERT_TRUE(zelStereoRectify(&sp));
    sp.haveRect = 1;
    workParams = sp;
    SetPair(0, {1, 1, 1, 1}, false);
    std::vector<CalibPoint> left = {{100, 100}, {120, 110}, {140, 120}, {1e4f, 1e4f}};
    const std::vector<CalibPoint> right = {{80, 101}, {100, 111}, {120, 121}, {140, 131}};
    SetCorners(0, 0, left);
    SetCorners(0, 1, right);
    std::vector<double> d;
    for (size_t k = 0; k < 3; ++k) {
        float xl, yl, xr, yr;
        ASSERT_TRUE(warpProcess->rectAddr(&xl, &yl, left[k].x, left[k].y, &sp, 100));
        ASSERT_TRUE(warpProcess->rectAddr(&xr, &yr, right[k].x, right[k].y, &sp, 101));
        d.push_back(double(yr) - yl);
    }
    float x, y;
    ASSERT_FALSE(warpProcess->rectAddr(&x, &y, left[3].x, left[3].y, &sp, 100));
    cb_EpiCheck(nullptr, nullptr);
    const double mean = (d[0] + d[1] + d[2]) / 3;
    double sq = 0, dev = 0;
    for (double e : d) sq += e * e, dev += (e - mean) * (e - mean);
    EXPECT_EQ(lastEpipolarCheck.points, 3);
    EXPECT_NEAR(lastEpipolarCheck.bias, mean, 1e-6);
    EXPECT_NEAR(lastEpipolarCheck.rms, std::sqrt(sq / 3), 1e-6);
    EXPECT_NEAR(lastEpipolarCheck.stdDev, std::sqrt(dev / 3), 1e-6);
}

// A value the solver's vector holds that no block can take (not finite, a
// rectification term beyond a float, a size that is no image size) makes
// no block: nothing of it is stored, and what the block held stays.
TEST(SolverVector, ValuesNoBlockCanTakeAreRefused) {
    std::vector<double> good(75, 0.0);
    good[6] = 640, good[7] = 480, good[14] = 800, good[60] = 0.5;
    zelSP sp;
    ASSERT_TRUE(mapSolverVector(good.data(), good.size(), &sp));
    EXPECT_EQ(sp.left.width, 640);
    EXPECT_EQ(sp.right.height, 480);
    EXPECT_EQ(sp.left.intrinsics[3], 800);
    EXPECT_FLOAT_EQ(sp.right.rectTerms[6], 0.5f);
    EXPECT_EQ(sp.haveRect, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const struct { int at; double value; } cases[] = {
        {0, NAN},          // Tx
        {5, inf},          // Rz
        {10, -inf},        // auxValue
        {14, NAN},         // left fx
        {30, 1e39},        // a left rectification term beyond a float
        {74, -1e39},       // the last right one
        {6, 1e300},        // widths beyond an int
        {6, -640},
        {7, 0},
        {7, NAN},
    };
    for (const auto& c : cases) {
        std::vector<double> v = good;
        v[c.at] = c.value;
        zelSP kept;
        kept.Tx = 42, kept.left.width = 320;
        EXPECT_FALSE(mapSolverVector(v.data(), v.size(), &kept)) << c.at << " " << c.value;
        EXPECT_EQ(kept.Tx, 42) << c.at;
        EXPECT_EQ(kept.left.width, 320) << c.at;
        EXPECT_EQ(kept.haveRect, 0) << c.at;
    }
    zelSP none;
    EXPECT_FALSE(mapSolverVector(good.data(), 74, &none));
    // The two unused elements carry nothing into the block.
    good[8] = good[9] = NAN;
    EXPECT_TRUE(mapSolverVector(good.data(), good.size(), &sp));
}

// A typed value is not held to the field's range; one beyond an int must
// not come out as its opposite (a huge square size as a negative one).
TEST_F(CalibDialogTest, TypedSizesBeyondAnIntAreClamped) {
    Start();
    openCalibDialog();
    const struct { double typed; int size; } cases[] = {
        {27.9, 27}, {1e30, INT_MAX}, {-1e30, INT_MIN}, {NAN, 0},
    };
    for (const auto& c : cases) {
        calibDialog->sqSizeInput->value(c.typed);
        cb_SqSize(calibDialog->sqSizeInput, nullptr);
        EXPECT_EQ(calSquareSize, c.size) << c.typed;
    }
    calibDialog->sqXInput->value(1e30);
    cb_SqX(calibDialog->sqXInput, nullptr);
    EXPECT_EQ(calSquaresX, INT_MAX);
    EXPECT_EQ(calibObject->modelCount, 48);   // the model keeps its size
}
