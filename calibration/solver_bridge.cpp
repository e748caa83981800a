// Opening the dialog, Calibrate through the solver's arrays, the mapping of
// the solver's parameter vector into the stereo parameter block, and the
// commands that hand the block on (Send, Done, Save, Load params).
#include <cstdio>
#include <cstring>
#include <vector>

#include <FL/Fl.H>

#include "calib_dialog.h"
#include "dialogs.h"
#include "file_names.h"
#include "main_loop.h"
#include "messages.h"
#include "panels.h"
#include "tessel.h"
#include "viewer_state.h"
#include "zel.h"
#include "zelDebugWin.h"

zelSP solverParams;
zelSP workParams;
zelWarpProcess* warpProcess = nullptr;

namespace {

bool firstOpen = true;
constexpr int kParamCount = 75;

// The solver's vector layout.
enum {
    kPoseAt = 0, kWidthAt = 6, kHeightAt = 7, kAuxAt = 10,
    kLeftIntrinsicsAt = 11, kLeftTermsAt = 22, kRightIntrinsicsAt = 43, kRightTermsAt = 54
};

struct PointFile {
    FILE* f = nullptr;
    explicit PointFile(const char* name) : f(fopen(name, "wt")) {}
    ~PointFile() { Close(); }
    void Close() {
        FILE* open = f;
        f = nullptr;
        if (open) fclose(open);
    }
    void Line(const PointArray* pts, int n) {
        if (!f) return;
        for (int k = 0; k < n; ++k) fprintf(f, "%f %f ", pts->row[k][0], pts->row[k][1]);
        fprintf(f, "\n");
    }
};

void Destroy(mxArray* a) {
    if (a) mxDestroyArray(a);
}

void FillImage(mxArray* m, const CalibImage& img, int W, int H) {
    double* d = mclGetPr(m);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) d[size_t(x) * H + y] = img.pixels[size_t(y) * W + x];
}

void FillPoints(mxArray* m, const PointArray* pts, int n) {
    double* d = mclGetPr(m);
    for (int k = 0; k < n; ++k) d[2 * k] = pts->row[k][0], d[2 * k + 1] = pts->row[k][1];
}

void ShowPixelErrors(const char* side) {
    mxArray* e = mlfZel_get_pixel_errors();
    if (e && mxGetM(e) >= 2)
        statusMessage("%s image pixel errors: %3.2f %3.2f", side, mclGetPr(e)[0], mclGetPr(e)[1]);
    else
        statusMessage("No pixel errors available!");
    Destroy(e);
}

// Does pair p take part in a calibration of W x H pictures with N corners a
// view? Pairs of another size or corner count would not fit the arrays the
// solver is handed; their views are left out of both passes, so the left
// and right views the solver gets stay paired.
bool CalibrationPair(int p, int W, int H, int N) {
    const CalibPair& raw = rawPairs[p];
    if (raw.left.width == 0) return false;
    int nl = 0, nr = 0;
    PointArray* l = GetImagePoints(p, 0, &nl);
    PointArray* r = GetImagePoints(p, 1, &nr);
    freePointArray(l);
    freePointArray(r);
    return l && r && nl == N && nr == N && raw.left.width == W && raw.left.height == H &&
           raw.right.width == W && raw.right.height == H;
}

void ChooseParamFile(char* out) {
    out[0] = 0;
    const char* name =
        viewerDialogs().fileChooser("Camera parameter files", "{*.ini}", fileChooserDir(), 0);
    if (!name) return;
    fileNameHook(name);
    parameterFileName(name, out, kNameLength);
}

}  // namespace

int solverPrintHandler(const char* text) {
    statusMessage("%s", text ? text : "");
    checkWindowsClosed();
    return 0;
}

void openCalibDialog() {
    workParams.left.width = workParams.right.width = 640;
    workParams.left.height = workParams.right.height = 480;
    workParams.haveRect = 0;
    if (debugWindow) debugWindow->show();
    calibRunning = false;
    if (!calibDialog) calibDialog = new CalibrationUI;
    calibDialog->window->show();
    for (int p = 0; p < kCalibPairs; ++p) {
        leftThumbs[p] = calibDialog->leftWindows[p];
        rightThumbs[p] = calibDialog->rightWindows[p];
    }
    InitCalibration(kCalibPairs);
    if (!calibCornerFinder) calibCornerFinder = checkerboardCornerFinder();
    for (int p = 0; p < kCalibPairs; ++p) {
        rawPairs[p].left.width = rawPairs[p].left.height = 0;
        rawPairs[p].right.width = rawPairs[p].right.height = 0;
        workPairs[p].left.width = workPairs[p].left.height = 0;
        workPairs[p].right.width = workPairs[p].right.height = 0;
        for (PointOverlayWindow* w : {leftThumbs[p], rightThumbs[p]}) {
            w->ClearImage();
            w->ClearPoints();
        }
    }
    if (firstOpen) {
        presetImagerPLTMHLM2();
        calKappa2Fixed = 0, calKappa3Fixed = 1, calTauFixed = 1;
        firstOpen = false;
        calibDialog->kappa2Button->value(1);
        calibDialog->kappa3Button->value(0);
        calibDialog->tauButton->value(0);
        calibDialog->sqSizeInput->deactivate();
        calibDialog->sqXInput->deactivate();
        calibDialog->sqYInput->deactivate();
        warpProcess = new zelWarpProcess;
    }
    calibMessage("To begin internal calibration, please capture or load the calibration images...");
    tesselInitialize();
    mlfSetPrintHandler(solverPrintHandler);
}

zelSP* getSolverParams() {
    mxArray* v = mlfZel_set_params();
    if (!v || mxGetN(v) <= 1 || mxGetM(v) * mxGetN(v) < size_t(kParamCount)) {
        // A short vector cannot be mapped; it counts as no result.
        statusMessage("No calibration parameters available!");
        Destroy(v);
        return nullptr;
    }
    const double* d = mclGetPr(v);
    zelSP& sp = solverParams;
    sp.Tx = d[kPoseAt], sp.Ty = d[kPoseAt + 1], sp.Tz = d[kPoseAt + 2];
    sp.Rx = d[kPoseAt + 3], sp.Ry = d[kPoseAt + 4], sp.Rz = d[kPoseAt + 5];
    sp.left.width = sp.right.width = int(d[kWidthAt]);
    sp.left.height = sp.right.height = int(d[kHeightAt]);
    sp.auxValue = d[kAuxAt];
    for (int i = 0; i < 11; ++i) {
        sp.left.intrinsics[i] = d[kLeftIntrinsicsAt + i];
        sp.right.intrinsics[i] = d[kRightIntrinsicsAt + i];
    }
    for (int i = 0; i < 21; ++i) {
        sp.left.rectTerms[i] = float(d[kLeftTermsAt + i]);
        sp.right.rectTerms[i] = float(d[kRightTermsAt + i]);
    }
    Destroy(v);
    sp.haveRect = 1;
    // A calibrated size of 0 has no imager ratio; the pixel size is then the
    // imager's own.
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        const int rw = c->width > 0 ? calImagerWidth / c->width : 1;
        const int rh = c->height > 0 ? calImagerHeight / c->height : 1;
        c->pixelWidth = rw * double(calPixelDx);
        c->pixelHeight = rh * double(calPixelDy);
    }
    statusMessage("Calibration parameters set");
    return &sp;
}

static void PrintIntrinsics(const char* title, const zelCamParams& c) {
    const double* in = c.intrinsics;
    debugMessage("%s", "");
    debugMessage("%s", title);
    const int rw = c.width > 0 ? calImagerWidth / c.width : 1;
    const int rh = c.height > 0 ? calImagerHeight / c.height : 1;
    debugMessage("fx: %4.6f", rw * in[3] * calPixelDx);
    debugMessage("fy: %4.6f", rh * in[4] * calPixelDy);
    debugMessage("cx: %4.6f", in[1]);
    debugMessage("cy: %4.6f", in[2]);
    debugMessage("k1: %4.6f", in[6]);
    debugMessage("k2: %4.6f", in[7]);
    debugMessage("k3: %4.6f", in[8]);
    debugMessage("t1: %4.6f", in[9]);
    debugMessage("t2: %4.6f", in[10]);
}

void printLeftIntrinsics(zelSP* sp) { PrintIntrinsics("Left Intrinsics:", sp->left); }
void printRightIntrinsics(zelSP* sp) { PrintIntrinsics("Right Intrinsics:", sp->right); }

void printExternals(zelSP* sp) {
    debugMessage("%s", "");
    debugMessage("Externals:");
    debugMessage("Tx: %4.6f", sp->Tx);
    debugMessage("Ty: %4.6f", sp->Ty);
    debugMessage("Tz: %4.6f", sp->Tz);
    debugMessage("Rx: %4.6f", sp->Rx);
    debugMessage("Ry: %4.6f", sp->Ry);
    debugMessage("Rz: %4.6f", sp->Rz);
}

void cb_Calibrate(Fl_Widget*, void*) {
    PointFile leftFile("ptsleft.txt"), rightFile("ptsright.txt");
    calibMessage("Calibrating based on detected features; please wait...");
    int W = 0, H = 0, N = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (rawPairs[p].left.width == 0) continue;
        W = rawPairs[p].left.width;
        H = rawPairs[p].left.height;
        int n = 0;
        PointArray* l = GetImagePoints(p, 0, &n);
        if (l) N = n;
        freePointArray(l);
    }
    int count = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (CalibrationPair(p, W, H, N))
            ++count;
        else if (rawPairs[p].left.width != 0) {
            int n = 0;
            PointArray* l = GetImagePoints(p, 0, &n);
            if (l) statusMessage("Image pair %d left out: its size or corners differ", p + 1);
            freePointArray(l);
        }
    }
    if (count < 5) {
        calibMessage("Not enough images with features: need 5, have %d.", count);
        return;
    }
    mxArray* mask = mclCreateDoubleMatrix(5, 1, 0);
    double* m = mclGetPr(mask);
    m[0] = 1;
    m[1] = calKappa2Fixed ? 0 : 1;
    m[2] = m[3] = calTauFixed ? 0 : 1;
    m[4] = calKappa3Fixed ? 0 : 1;
    mxArray* args[10] = {mxCreateDoubleScalar(count),           mxCreateDoubleScalar(W),
                         mxCreateDoubleScalar(H),               mxCreateDoubleScalar(calSquaresX - 2),
                         mxCreateDoubleScalar(calSquaresY - 2), mxCreateDoubleScalar(calSquareSize),
                         mxCreateDoubleScalar(calSquareSize),   mask,
                         mxCreateDoubleScalar(calFixedAspect ? 0.0 : 1.0),
                         mxCreateDoubleScalar(calZeroDisparity)};
    statusMessage("Number of images: %d", count);
    statusMessage("Panel square size: %d", calSquareSize);
    statusMessage("Image size: %d %d", W, H);
    statusMessage("Number of squares: %dx%d", calSquaresX, calSquaresY);
    statusMessage("Number of radial distortion parameters: %d",
                  1 + (calKappa2Fixed ? 0 : 1) + (calKappa3Fixed ? 0 : 1));
    statusMessage("Number of tangential distortion parameters: %d", calTauFixed ? 0 : 2);
    statusMessage(calFixedAspect ? "Fixed aspect ratio" : "Variable aspect ratio");
    statusMessage(calZeroDisparity ? "Zero disparity at infinity" : "Variable disparity at infinity");
    Destroy(mlfZel_setup(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                         args[8], args[9]));
    for (mxArray* a : args) Destroy(a);

    mxArray* image = mclCreateDoubleMatrix(H, W, 0);
    mxArray* points = mclCreateDoubleMatrix(2, N, 0);
    if (!image || !points) {
        Destroy(image);
        Destroy(points);
        calibMessage("Calibration halted");
        return;
    }
    for (int side = 0; side < 2; ++side) {
        for (int p = 0; p < kCalibPairs; ++p) {
            if (!CalibrationPair(p, W, H, N)) continue;
            int n = 0;
            PointArray* pts = GetImagePoints(p, side, &n);
            FillImage(image, side ? rawPairs[p].right : rawPairs[p].left, W, H);
            FillPoints(points, pts, n);
            (side ? rightFile : leftFile).Line(pts, n);
            Destroy(side ? mlfZel_add_right(image, points) : mlfZel_add_left(image, points));
            statusMessage("Found %d points for image %d", n, p + 1);
            freePointArray(pts);
        }
        if (side == 0) {
            calibRunning = true;
            calibMessage("Calibrating %d left images, please wait...", count);
            Destroy(mlfZel_calib_left());
            ShowPixelErrors("Left");
        } else {
            calibMessage("Calibrating %d right images, please wait...", count);
            Destroy(mlfZel_calib_right());
            ShowPixelErrors("Right");
        }
        if (!calibRunning) {
            Destroy(image);
            Destroy(points);
            calibMessage("Calibration halted");
            return;
        }
    }
    Destroy(image);
    Destroy(points);
    leftFile.Close();
    rightFile.Close();
    calibMessage("Calibrating %d image pairs, please wait...", count);
    Destroy(mlfZel_calib_stereo());
    Destroy(mlfZel_set_params());
    calibMessage("Done calibrating images");
    calibRunning = false;
    zelSP* sp = getSolverParams();
    if (sp) {
        printLeftIntrinsics(sp);
        printRightIntrinsics(sp);
        printExternals(sp);
    }
    for (int p = 0; p < kCalibPairs; ++p)
        for (int side = 0; side < 2; ++side) {
            PointOverlayWindow* w = side ? rightThumbs[p] : leftThumbs[p];
            int n1 = 0, n2 = 0;
            CalibPoint* r1 = GetReprojPoints1(p, side, &n1);
            CalibPoint* r2 = GetReprojPoints2(p, side, &n2);
            if (w) w->SetReproj1(r1, n1), w->SetReproj2(r2, n2);
        }
    if (sp) {
        workParams = solverParams;
        cb_EpiCheck(nullptr, nullptr);
    }
}

void cb_Send(Fl_Widget*, void*) {
    if (zelSP* sp = getSolverParams()) applyRectParams(sp);
}

void cb_Done(Fl_Widget*, void*) {
    FreeCalibration();
    if (zelSP* sp = getSolverParams()) applyRectParams(sp);
    if (calibDialog) calibDialog->window->hide();
}

void cb_SaveParams(Fl_Widget*, void*) {
    calibMessage("Saving parameters to file; please enter a filename...");
    char name[kNameLength];
    ChooseParamFile(name);
    if (!name[0]) return;
    zelSP* sp = getSolverParams();
    if (!sp) {
        calibMessage("Parameters not found.");
        return;
    }
    if (zelWriteRectFile(name, sp) < 0)
        calibMessage("Parameters could not be saved to file.");
    else
        calibMessage("Parameters saved to file.");
}

void cb_LoadParams(Fl_Widget*, void*) {
    calibMessage("Loading parameters from file; please enter a filename...");
    char name[kNameLength];
    ChooseParamFile(name);
    if (!name[0]) return;
    if (zelReadParamFile(name, &workParams) < 0)
        calibMessage("Parameters could not be read from file.");
    else
        calibMessage("Parameters read from file.");
}
