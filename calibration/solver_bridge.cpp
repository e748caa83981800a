// Opening the dialog, Calibrate through the solver's arrays, the mapping of
// the solver's parameter vector into the stereo parameter block, and the
// commands that hand the block on (Send, Done, Save, Load params).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <FL/Fl.H>

#include "calib_dialog.h"
#include "stereo_calibration.h"
#include "tessel.h"
#include "zel.h"

namespace {

// The bridge's state, declared once; a reset assigns a fresh record.
struct SolverBridgeState {
    zelSP solverParams;   // built from the solver's result
    zelSP workParams;     // what the epipolar check works with
    zelWarpProcess* warpProcess = nullptr;   // created at the first opening
    bool firstOpen = true;
};
SolverBridgeState bridge;

bool& firstOpen = bridge.firstOpen;
constexpr int kParamCount = 75;
constexpr int kParamNameLength = 256;   // the parameter file name buffer
// The largest image side the solver sets up for.
constexpr double kMaxSolverImageSize = 16384;

// The solver's vector layout.
enum {
    kPoseAt = 0, kWidthAt = 6, kHeightAt = 7, kAuxAt = 10,
    kLeftIntrinsicsAt = 11, kLeftTermsAt = 22, kRightIntrinsicsAt = 43, kRightTermsAt = 54
};

// The run's hooks: messages through the dialog, lines to the status line,
// and the run flag the opening of the dialog clears to halt a run.
void RunMessage(const char* text) { calibMessage("%s", text); }
void RunStatus(const char* text) { calibStatus("%s", text); }
void SetRunning(bool running) { calibRunning = running; }
bool Running() { return calibRunning; }

StereoCalibOptions DialogOptions() {
    StereoCalibOptions o;
    o.squaresX = calSquaresX, o.squaresY = calSquaresY, o.squareSize = calSquareSize;
    o.kappa2Fixed = calKappa2Fixed != 0, o.kappa3Fixed = calKappa3Fixed != 0;
    o.tauFixed = calTauFixed != 0, o.fixedAspect = calFixedAspect != 0;
    o.zeroDisparity = calZeroDisparity != 0;
    return o;
}

void ChooseParamFile(char* out) {
    out[0] = 0;
    const char* name = calibHost().chooseFile("Camera parameter files", "{*.ini}");
    if (!name) return;
    calibHost().fileNameHook(name);
    calibHost().parameterFileName(name, out, kParamNameLength);
}

}  // namespace

zelSP& solverParams = bridge.solverParams;
zelSP& workParams = bridge.workParams;
zelWarpProcess*& warpProcess = bridge.warpProcess;

void resetCalibration() {
    resetCalibDialogState();
    delete bridge.warpProcess;
    bridge = SolverBridgeState();
    lastEpipolarCheck = EpipolarFigures();
    resetCalibObjectState();
}

int solverPrintHandler(const char* text) {
    calibStatus("%s", text ? text : "");
    calibHost().pumpEvents();
    return 0;
}

void openCalibDialog() {
    workParams.left.width = workParams.right.width = 640;
    workParams.left.height = workParams.right.height = 480;
    workParams.haveRect = 0;
    calibHost().showDebugWindow();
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

namespace {

// Does the vector describe a block the engine can use? A value that is not
// finite (or, for a rectification term, beyond a float) would be stored,
// sent and written as it is, and a size beyond an int's range cannot even be
// truncated; the solver stands behind no such result.
bool UsableSolverVector(const double* d, int* bad) {
    for (int i = 0; i < kParamCount; ++i) {
        if (i > kHeightAt && i < kAuxAt) continue;   // not used
        const bool term = (i >= kLeftTermsAt && i < kRightIntrinsicsAt) || i >= kRightTermsAt;
        const double limit = term ? double(std::numeric_limits<float>::max())
                                  : std::numeric_limits<double>::max();
        if (!(std::fabs(d[i]) <= limit)) return *bad = i, false;
    }
    for (int i : {int(kWidthAt), int(kHeightAt)})
        if (!(d[i] >= 1 && d[i] <= kMaxSolverImageSize)) return *bad = i, false;
    return true;
}

}  // namespace

bool mapSolverVector(const double* d, size_t n, zelSP* out) {
    int bad = -1;
    if (!d || !out || n < size_t(kParamCount)) return false;
    if (!UsableSolverVector(d, &bad)) {
        calibDebug("The solver's parameter %d (%g) is not usable", bad, d[bad]);
        return false;
    }
    zelSP& sp = *out;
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
    sp.haveRect = 1;
    // A calibrated size of 0 has no imager ratio; the pixel size is then the
    // imager's own.
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        const int rw = c->width > 0 ? calImagerWidth / c->width : 1;
        const int rh = c->height > 0 ? calImagerHeight / c->height : 1;
        c->pixelWidth = rw * double(calPixelDx);
        c->pixelHeight = rh * double(calPixelDy);
    }
    return true;
}

zelSP* getSolverParams() {
    MxArrayPtr v(mlfZel_set_params());
    // A short vector cannot be mapped, nor one of unusable values; either
    // counts as no result, and the block keeps what it held.
    if (!v || mxGetN(v.get()) <= 1 ||
        !mapSolverVector(mclGetPr(v.get()), mxGetM(v.get()) * mxGetN(v.get()), &solverParams)) {
        calibStatus("No calibration parameters available!");
        return nullptr;
    }
    calibStatus("Calibration parameters set");
    return &solverParams;
}

static void PrintIntrinsics(const char* title, const zelCamParams& c) {
    const double* in = c.intrinsics;
    calibDebug("%s", "");
    calibDebug("%s", title);
    const int rw = c.width > 0 ? calImagerWidth / c.width : 1;
    const int rh = c.height > 0 ? calImagerHeight / c.height : 1;
    calibDebug("fx: %4.6f", rw * in[3] * calPixelDx);
    calibDebug("fy: %4.6f", rh * in[4] * calPixelDy);
    calibDebug("cx: %4.6f", in[1]);
    calibDebug("cy: %4.6f", in[2]);
    calibDebug("k1: %4.6f", in[6]);
    calibDebug("k2: %4.6f", in[7]);
    calibDebug("k3: %4.6f", in[8]);
    calibDebug("t1: %4.6f", in[9]);
    calibDebug("t2: %4.6f", in[10]);
}

void printLeftIntrinsics(zelSP* sp) { PrintIntrinsics("Left Intrinsics:", sp->left); }
void printRightIntrinsics(zelSP* sp) { PrintIntrinsics("Right Intrinsics:", sp->right); }

void printExternals(zelSP* sp) {
    calibDebug("%s", "");
    calibDebug("Externals:");
    calibDebug("Tx: %4.6f", sp->Tx);
    calibDebug("Ty: %4.6f", sp->Ty);
    calibDebug("Tz: %4.6f", sp->Tz);
    calibDebug("Rx: %4.6f", sp->Rx);
    calibDebug("Ry: %4.6f", sp->Ry);
    calibDebug("Rz: %4.6f", sp->Rz);
}

void cb_Calibrate(Fl_Widget*, void*) {
    CalibCommand command("Calibrate", CalibCommand::Long);
    if (!command) return;
    StereoCalibHooks hooks;
    hooks.message = RunMessage;
    hooks.status = RunStatus;
    hooks.setRunning = SetRunning;
    hooks.running = Running;
    if (runStereoCalibration(rawPairs, DialogOptions(), hooks).outcome != StereoCalibOutcome::Calibrated)
        return;
    zelSP* sp = getSolverParams();
    if (sp) {
        printLeftIntrinsics(sp);
        printRightIntrinsics(sp);
        printExternals(sp);
    } else if (calibDialog) {
        // A refused calibration must not stand as "Done calibrating images"
        // in the dialog; the solver's reason is in the debug window, and the
        // line is there already.
        calibDialog->statusOutput->value("No calibration parameters available!");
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
        runEpipolarCheck();
    }
}

void cb_Send(Fl_Widget*, void*) {
    CalibCommand command("Send");
    if (!command) return;
    if (zelSP* sp = getSolverParams()) calibHost().applyRectParams(sp);
}

void cb_Done(Fl_Widget*, void*) {
    // Refused while a command runs: it would free what that command works on.
    CalibCommand command("Done");
    if (!command) return;
    FreeCalibration();
    if (zelSP* sp = getSolverParams()) calibHost().applyRectParams(sp);
    if (calibDialog) calibDialog->window->hide();
}

void cb_SaveParams(Fl_Widget*, void*) {
    CalibCommand command("Save");
    if (!command) return;
    calibMessage("Saving parameters to file; please enter a filename...");
    char name[kParamNameLength];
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
    CalibCommand command("Load params");
    if (!command) return;
    calibMessage("Loading parameters from file; please enter a filename...");
    char name[kParamNameLength];
    ChooseParamFile(name);
    if (!name[0]) return;
    if (zelReadParamFile(name, &workParams) < 0)
        calibMessage("Parameters could not be read from file.");
    else
        calibMessage("Parameters read from file.");
}
