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
#include "stereo_calibration.h"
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

// The run's hooks: messages through the dialog, lines to the status line,
// and the run flag the opening of the dialog clears to halt a run.
void RunMessage(const char* text) { calibMessage("%s", text); }
void RunStatus(const char* text) { statusMessage("%s", text); }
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
    MxArrayPtr v(mlfZel_set_params());
    if (!v || mxGetN(v.get()) <= 1 || mxGetM(v.get()) * mxGetN(v.get()) < size_t(kParamCount)) {
        // A short vector cannot be mapped; it counts as no result.
        statusMessage("No calibration parameters available!");
        return nullptr;
    }
    const double* d = mclGetPr(v.get());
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
    if (zelSP* sp = getSolverParams()) applyRectParams(sp);
}

void cb_Done(Fl_Widget*, void*) {
    // Refused while a command runs: it would free what that command works on.
    CalibCommand command("Done");
    if (!command) return;
    FreeCalibration();
    if (zelSP* sp = getSolverParams()) applyRectParams(sp);
    if (calibDialog) calibDialog->window->hide();
}

void cb_SaveParams(Fl_Widget*, void*) {
    CalibCommand command("Save");
    if (!command) return;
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
    CalibCommand command("Load params");
    if (!command) return;
    calibMessage("Loading parameters from file; please enter a filename...");
    char name[kNameLength];
    ChooseParamFile(name);
    if (!name[0]) return;
    if (zelReadParamFile(name, &workParams) < 0)
        calibMessage("Parameters could not be read from file.");
    else
        calibMessage("Parameters read from file.");
}
