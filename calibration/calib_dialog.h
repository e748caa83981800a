// The "Internal Calibration" dialog: 20 pair tabs with left and right
// thumbnails, the pair and command buttons, option toggles, imager and
// target fields with their presets, the dialog's message function, and the
// point overlay window that draws corners as crosses over a thumbnail.
#pragma once
#include <cstddef>

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Value_Input.H>

#include "calib_host.h"
#include "calib_object.h"
#include "zelWindow.h"


class PointOverlayWindow : public zelWindow {
public:
    PointOverlayWindow(int x, int y, int w, int h);
    void SetPoints(CalibPoint* rows, int count);
    void SetReproj1(CalibPoint* rows, int count);
    void SetReproj2(CalibPoint* rows, int count);
    void ClearPoints();
    void draw() override;

    bool found = false;
    CalibPoint* points = nullptr;   // borrowed from the point tables
    int pointCount = 0;
    CalibPoint* reproj1 = nullptr;
    int reproj1Count = 0;
    CalibPoint* reproj2 = nullptr;
    int reproj2Count = 0;
};

class CalibrationUI {
public:
    CalibrationUI();

    Fl_Double_Window* window;
    Fl_Tabs* tabs;
    Fl_Group* pairTabs[kCalibPairs];
    PointOverlayWindow* leftWindows[kCalibPairs];
    PointOverlayWindow* rightWindows[kCalibPairs];
    Fl_Button *pairFeaturesButton, *pairLoadButton, *pairSaveButton, *pairCaptureButton,
        *loadAllButton, *saveAllButton, *pairDeleteButton;
    Fl_Input* statusOutput;
    Fl_Button *featuresButton, *calibrateButton, *saveParamsButton, *loadParamsButton, *doneButton,
        *sendButton, *epiCheckButton;
    Fl_Check_Button *fixedAspectButton, *kappa2Button, *kappa3Button;
    Fl_Value_Input *pixelDxInput, *pixelDyInput, *imagerWidthInput, *imagerHeightInput;
    Fl_Check_Button *tauButton, *zeroDisparityButton;
    Fl_Value_Input *sqSizeInput, *sqXInput, *sqYInput;
};

// The dialog's state, declared once: a reset assigns a fresh record, so a
// field added here is reset with the others.
struct CalibDialogState {
    // Calibration settings of the dialog.
    int calImagerWidth = 1280, calImagerHeight = 960;
    float calPixelDx = 0.0052f, calPixelDy = 0.0052f;
    int calFixedAspect = 0, calKappa2Fixed = 0, calKappa3Fixed = 1, calTauFixed = 1;
    int calZeroDisparity = 1;
    // The dialog, created at the first opening and kept, and its thumbnails.
    CalibrationUI* calibDialog = nullptr;
    PointOverlayWindow* leftThumbs[kCalibPairs] = {};
    PointOverlayWindow* rightThumbs[kCalibPairs] = {};
    // Set during Calibrate and the all-pairs Features; the opening of the
    // dialog clears it to halt them.
    bool calibRunning = false;
    // The command running now (CalibCommand), or NULL.
    const char* runningCommand = nullptr;
};
extern CalibDialogState calibDialogState;

// The names the commands and the tests use: the record's fields.
extern int &calImagerWidth, &calImagerHeight;
extern float &calPixelDx, &calPixelDy;
extern int &calFixedAspect, &calKappa2Fixed, &calKappa3Fixed, &calTauFixed, &calZeroDisparity;
extern CalibrationUI*& calibDialog;
extern PointOverlayWindow* (&leftThumbs)[kCalibPairs];
extern PointOverlayWindow* (&rightThumbs)[kCalibPairs];
extern bool& calibRunning;

// Deletes the dialog and restores its state.
void resetCalibDialogState();
// Everything of the calibration back to the start of the run: the dialog,
// the solver bridge, the epipolar figures and the calibration object with its
// pair stores (tests).
void resetCalibration();

void calibMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The dialog's commands pump events while they run (every calibMessage
// does), so a button pressed meanwhile would run inside them: Done would
// free the calibration under a running Calibrate, Delete would change a pair
// Features is reading. Each command callback holds a CalibCommand for its
// run. It is refused (false) when there is no calibration object or another
// command is running, and says so; a long command also makes the command
// and pair buttons inactive until it ends.
class CalibCommand {
public:
    enum Length { Short, Long };
    explicit CalibCommand(const char* name, Length length = Short);
    ~CalibCommand();
    CalibCommand(const CalibCommand&) = delete;
    CalibCommand& operator=(const CalibCommand&) = delete;
    explicit operator bool() const { return admitted_; }

private:
    bool admitted_ = false;
    bool greyed_ = false;
};
// The name of the command running now, or NULL.
const char* runningCalibCommand();
void updateOptionWidgets(bool editable);
void presetImagerPLTMHLM2();
void presetImagerPLTMHLM();
void presetImagerHLMGKOBU();
void presetImagerTARNK();
void presetImagerCustom();

void cb_ImagerPixelDx(Fl_Widget*, void*);
void cb_ImagerPixelDy(Fl_Widget*, void*);
void cb_ImagerWidth(Fl_Widget*, void*);
void cb_ImagerHeight(Fl_Widget*, void*);
void cb_ZeroDisparity(Fl_Widget*, void*);
void cb_FixedAspect(Fl_Widget*, void*);
void cb_Kappa2(Fl_Widget*, void*);
void cb_Kappa3(Fl_Widget*, void*);
void cb_Tau(Fl_Widget*, void*);
void cb_SqSize(Fl_Widget*, void*);
void cb_SqX(Fl_Widget*, void*);
void cb_SqY(Fl_Widget*, void*);
void cb_TargetType(Fl_Widget*, void*);
void cb_ImagerType(Fl_Widget*, void*);

// Pair commands.
void cb_PairCapture(Fl_Widget*, void*);
void cb_PairFeatures(Fl_Widget*, void*);
void cb_PairLoad(Fl_Widget*, void*);
void cb_PairSave(Fl_Widget*, void*);
void cb_PairDelete(Fl_Widget*, void*);
void cb_LoadAll(Fl_Widget*, void*);
void cb_SaveAll(Fl_Widget*, void*);
void cb_Features(Fl_Widget*, void*);
bool detectPairFeatures(int pair);
// False when the pair is empty or a file could not be written.
bool savePair(const char* base, int pair);
bool loadPair(const char* fileName, int pair);

// Solver commands and the epipolar check.
void openCalibDialog();
void cb_Calibrate(Fl_Widget*, void*);
void cb_Send(Fl_Widget*, void*);
void cb_Done(Fl_Widget*, void*);
void cb_SaveParams(Fl_Widget*, void*);
void cb_LoadParams(Fl_Widget*, void*);
void cb_EpiCheck(Fl_Widget*, void*);
// The check itself, also the last step of Calibrate.
void runEpipolarCheck();
struct zelSP;
zelSP* getSolverParams();
// Maps the solver's parameter vector (n values) into out; false, with out
// untouched, when the vector is short or holds values no block can take.
bool mapSolverVector(const double* vector, size_t n, zelSP* out);
void printLeftIntrinsics(zelSP* sp);
void printRightIntrinsics(zelSP* sp);
void printExternals(zelSP* sp);
int solverPrintHandler(const char* text);
extern zelSP &solverParams, &workParams;
class zelWarpProcess;
extern zelWarpProcess*& warpProcess;

// Figures of the last epipolar check (population values, pixels).
struct EpipolarFigures {
    int points = 0;
    double rms = 0, bias = 0, stdDev = 0;
};
extern EpipolarFigures lastEpipolarCheck;
