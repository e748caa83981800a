// The dialog's widgets, its settings callbacks and presets, the message
// function and the point overlay window.
#include "calib_dialog.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/fl_draw.H>

#include "statusLine.h"


// Builds the internal calibration window and turns its widget events into calibration settings.
// The settings and the dialog pointer live in one record, which the cal... names below refer to
// directly. Callbacks store a widget's value, hand it on to setters such as SetImager where
// needed, and mostly report through calibMessage. Presets write a group of settings first and then
// let updateOptionWidgets bring setters and widgets into line. CalibCommand admits one command at
// a time, and PointOverlayWindow paints point marks over an image.
CalibDialogState calibDialogState;

// These references are bound once to members of calibDialogState, so that object must be changed
// in place and not replaced by another one.
int& calImagerWidth = calibDialogState.calImagerWidth;
int& calImagerHeight = calibDialogState.calImagerHeight;
float& calPixelDx = calibDialogState.calPixelDx;
float& calPixelDy = calibDialogState.calPixelDy;
int& calFixedAspect = calibDialogState.calFixedAspect;
int& calKappa2Fixed = calibDialogState.calKappa2Fixed;
int& calKappa3Fixed = calibDialogState.calKappa3Fixed;
int& calTauFixed = calibDialogState.calTauFixed;
int& calZeroDisparity = calibDialogState.calZeroDisparity;
CalibrationUI*& calibDialog = calibDialogState.calibDialog;
// A reference to the whole array, so its length stays part of the type and no pointer has to be
// kept in step.
PointOverlayWindow* (&leftThumbs)[kCalibPairs] = calibDialogState.leftThumbs;
PointOverlayWindow* (&rightThumbs)[kCalibPairs] = calibDialogState.rightThumbs;
bool& calibRunning = calibDialogState.calibRunning;

void resetCalibDialogState() {
    if (calibDialog) {
        // The window goes first, because its pointer is read from the dialog object that is
        // deleted next.
        delete calibDialog->window;   // and every widget in it
        delete calibDialog;
    }
    // Assigning into the existing object puts every field back to its initial value and keeps the
    // references above bound to it.
    calibDialogState = CalibDialogState();
}

namespace {

const char*& runningCommand = calibDialogState.runningCommand;

// The buttons no command may start from while a long one runs.
void SetCommandButtonsActive(bool active) {
    CalibrationUI* ui = calibDialog;
    // A command can be admitted, and can end, without a dialog; then there are no buttons to
    // switch.
    if (!ui) return;
    Fl_Widget* buttons[] = {ui->pairFeaturesButton, ui->pairLoadButton, ui->pairSaveButton,
                            ui->pairCaptureButton, ui->loadAllButton, ui->saveAllButton,
                            ui->pairDeleteButton, ui->featuresButton, ui->calibrateButton,
                            ui->saveParamsButton, ui->loadParamsButton, ui->doneButton,
                            ui->sendButton, ui->epiCheckButton};
    for (Fl_Widget* b : buttons) active ? b->activate() : b->deactivate();
}

// Indexed by the pair number counted from 0. FLTK keeps a label's pointer and not a copy, so these
// strings must outlive the tabs.
const char* const kTabLabels[kCalibPairs] = {" 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ",
                                             " 8 ", " 9 ", " 10 ", " 11", " 12", "13", " 14",
                                             " 15", " 16", " 17", " 18", " 19", " 20"};

// Imager presets: size, pixel size (dx = dy), editable, message.
struct ImagerPreset {
    // Serves as the radio button's caption and also as the key by which cb_ImagerType finds the
    // preset.
    const char* label;
    int width, height;
    float pixel;
    bool editable;
    const char* message;
};
// The order is relied on: the presetImager functions use fixed indices, the constructor makes one
// radio button for each row, and Custom must stay last because cb_ImagerType searches only the
// four rows before it.
const ImagerPreset kImagerPresets[] = {
    {"PLT-MHLM2", 1280, 960, 0.0052f, false, "PLT-MHLM2 Imager Type"},
    {"PLT-MHLM", 1280, 960, 0.006f, false, "PLT-MHLM Imager Type"},
    {"HLMG/KOBU", 640, 480, 0.006f, false, "HLMG/KOBU Imager Type"},
    {"TARN-K", 1280, 960, 0.0075f, false, "TARN-K Imager Type"},
    {"Custom", 640, 480, 0.007f, true, "Custom Imager Type, please set imager parameters"},
};

void ApplyPreset(const ImagerPreset& p) {
    // A preset also resets the lens options: kappa2 and the aspect ratio become variable, kappa3
    // and tau fixed. Earlier choices for them are lost when the imager type changes.
    calKappa2Fixed = 0, calKappa3Fixed = 1, calTauFixed = 1, calFixedAspect = 0, calZeroDisparity = 1;
    calImagerWidth = p.width;
    calImagerHeight = p.height;
    calPixelDx = calPixelDy = p.pixel;
    // Must follow the assignments, since it takes the new values from the shared settings and not
    // from p.
    updateOptionWidgets(p.editable);
    calibMessage("%s", p.message);
}

// FLTK adds a new widget to the group that is open at the time, so this and the helpers below must
// be called before that group's end().
Fl_Button* CommandButton(int x, int y, int w, int h, const char* label, Fl_Callback* cb, void* ui) {
    Fl_Button* b = new Fl_Button(x, y, w, h, label);
    b->labelsize(11);
    b->down_box(FL_DOWN_BOX);
    b->callback(cb, ui);
    return b;
}

Fl_Check_Button* Toggle(int x, int y, const char* label, int value, Fl_Callback* cb) {
    Fl_Check_Button* b = new Fl_Check_Button(x, y, 25, 25, label);
    b->labelsize(11);
    b->down_box(FL_DOWN_BOX);
    // Setting a value from code does not run the callback, so building the dialog changes no
    // setting.
    b->value(value);
    b->callback(cb);
    return b;
}

// FLTK switches off the other radio buttons of the same parent group, so each set of choices needs
// a group of its own.
Fl_Check_Button* Radio(int x, int y, const char* label, int value, Fl_Callback* cb) {
    Fl_Check_Button* b = Toggle(x, y, label, value, cb);
    b->type(FL_RADIO_BUTTON);
    return b;
}

Fl_Value_Input* Field(int x, int y, int w, int h, const char* label, Fl_Callback* cb) {
    Fl_Value_Input* f = new Fl_Value_Input(x, y, w, h, label);
    f->labelsize(11);
    f->textsize(11);
    f->align(FL_ALIGN_TOP);
    f->callback(cb);
    return f;
}

// A typed value is not held to the field's range: one beyond an int (or not
// a number) has no truncation, and a huge size would come out negative.
int Truncated(Fl_Widget* w) {
    const double v = static_cast<Fl_Value_Input*>(w)->value();
    // Only a NaN differs from itself; it becomes 0.
    if (!(v == v)) return 0;
    // Clamped before the cast, because converting a double outside the int range is undefined. So
    // 3e9 gives 2147483647, and -2.7 gives -2.
    return int(std::max(double(INT_MIN), std::min(double(INT_MAX), v)));
}

}  // namespace

PointOverlayWindow::PointOverlayWindow(int x, int y, int w, int h) : zelWindow(x, y, w, h) {}

// Keeps the caller's pointer without copying, so the rows must stay valid until they are replaced
// or cleared. Null rows force the count to 0, which keeps draw() from reading them.
void PointOverlayWindow::SetPoints(CalibPoint* rows, int count) {
    points = rows;
    pointCount = rows ? count : 0;
    redraw();
}

void PointOverlayWindow::SetReproj1(CalibPoint* rows, int count) {
    reproj1 = rows;
    reproj1Count = rows ? count : 0;
    redraw();
}

void PointOverlayWindow::SetReproj2(CalibPoint* rows, int count) {
    reproj2 = rows;
    reproj2Count = rows ? count : 0;
    redraw();
}

void PointOverlayWindow::ClearPoints() {
    // Zero counts are enough to hide the marks, as draw() loops by count; the row pointers stay as
    // they were.
    pointCount = reproj1Count = reproj2Count = 0;
    found = false;
    redraw();
}

void PointOverlayWindow::draw() {
    // The base class draws first, so that the marks end up on top of the picture.
    zelWindow::draw();
    auto cross = [](const CalibPoint& p, Fl_Color c) {
        // Coordinates are cut to whole pixels, and the cross reaches two pixels to each side: a
        // point at 10.8, 20.3 is centred on 10, 20.
        const int x = int(p.x), y = int(p.y);
        fl_color(c);
        fl_line(x, y - 2, x, y + 2);
        fl_line(x - 2, y, x + 2, y);
    };
    // Later marks cover earlier ones, so yellow wins where crosses coincide. The points themselves
    // are green only while found is set.
    for (int k = 0; k < pointCount; ++k) cross(points[k], found ? FL_GREEN : FL_RED);
    for (int k = 0; k < reproj1Count; ++k) cross(reproj1[k], FL_RED);
    for (int k = 0; k < reproj2Count; ++k) cross(reproj2[k], FL_YELLOW);
}

CalibrationUI::CalibrationUI() {
    window = new Fl_Double_Window(528, 438, "Internal Calibration");
    window->labelsize(11);
    // Lets code that holds just the window get back to this object.
    window->user_data(this);
    {
        // Each new group collects the widgets made after it until its end(). The nesting of the
        // calls is therefore the widget tree, and a missing end() would put later widgets into the
        // wrong parent.
        Fl_Group* area = new Fl_Group(20, 10, 485, 235);
        tabs = new Fl_Tabs(20, 25, 380, 210);
        tabs->box(FL_UP_BOX);
        tabs->labeltype(FL_NO_LABEL);
        for (int p = 0; p < kCalibPairs; ++p) {
            Fl_Group* tab = new Fl_Group(30, 55, 370, p == 1 ? 170 : 165, kTabLabels[p]);
            tab->labelsize(11);
            // The pair number, counted from 0, is stored in the pointer value itself; it is not an
            // address and must be cast back, not followed.
            tab->user_data(reinterpret_cast<void*>(static_cast<intptr_t>(p)));
            pairTabs[p] = tab;
            Fl_Group* frame = new Fl_Group(45, 85, 330, 120);
            for (int side = 0; side < 2; ++side) {
                // Side 0 is the left image at x = 45 and side 1 the right one at x = 215, both 160
                // wide.
                const int x = side ? 215 : 45;
                Fl_Group* holder = new Fl_Group(x, 85, 160, 120);
                Fl_Box* box = new Fl_Box(x, 85, 160, 120);
                box->box(FL_EMBOSSED_FRAME);
                box->labeltype(FL_NO_LABEL);
                PointOverlayWindow* w = new PointOverlayWindow(x, 85, 160, 120);
                w->box(FL_NO_BOX);
                w->labeltype(FL_NO_LABEL);
                (side ? rightWindows : leftWindows)[p] = w;
                holder->end();
            }
            frame->end();
            Fl_Box* tabFrame = new Fl_Box(30, 65, 360, 155);
            tabFrame->box(FL_ENGRAVED_FRAME);
            tab->end();
            // Only one tab may show at a time, and it is the first one to begin with.
            if (p > 0) tab->hide();
        }
        tabs->end();
        Fl_Group* column = new Fl_Group(410, 10, 95, 235);
        loadAllButton = CommandButton(410, 25, 90, 25, "Load All", cb_LoadAll, this);
        saveAllButton = CommandButton(410, 55, 90, 25, "Save All", cb_SaveAll, this);
        pairCaptureButton = CommandButton(410, 100, 90, 25, "Capture", cb_PairCapture, this);
        pairFeaturesButton = CommandButton(410, 130, 90, 25, "Features", cb_PairFeatures, this);
        pairLoadButton = CommandButton(410, 160, 90, 25, "Load", cb_PairLoad, this);
        pairSaveButton = CommandButton(410, 190, 90, 25, "Save", cb_PairSave, this);
        pairDeleteButton = CommandButton(410, 220, 90, 25, "Delete", cb_PairDelete, this);
        column->end();
        area->end();
    }
    statusOutput = new Fl_Input(20, 250, 490, 25);
    // Makes the input field read-only: it shows messages but takes no typing.
    statusOutput->type(FL_NORMAL_OUTPUT);
    statusOutput->box(FL_BORDER_BOX);
    statusOutput->color(FL_BACKGROUND_COLOR);
    statusOutput->textsize(11);
    {
        Fl_Group* row = new Fl_Group(20, 260, 490, 50);
        featuresButton = CommandButton(20, 285, 75, 25, "Features", cb_Features, this);
        calibrateButton = CommandButton(100, 285, 70, 25, "Calibrate", cb_Calibrate, this);
        saveParamsButton = CommandButton(180, 285, 65, 25, "Save", cb_SaveParams, this);
        sendButton = CommandButton(250, 285, 60, 25, "Send", cb_Send, this);
        doneButton = CommandButton(315, 285, 60, 25, "Done", cb_Done, this);
        epiCheckButton = CommandButton(385, 285, 60, 25, "Epi check", cb_EpiCheck, this);
        loadParamsButton = CommandButton(445, 285, 65, 25, "Load params", cb_LoadParams, this);
        row->end();
    }
    {
        Fl_Group* options = new Fl_Group(20, 315, 490, 115);
        Fl_Box* frame = new Fl_Box(20, 320, 360, 110);
        frame->box(FL_ENGRAVED_FRAME);
        fixedAspectButton = Toggle(285, 325, "Fixed Aspect", 1, cb_FixedAspect);
        // A ticked box means the term is variable, the opposite of calKappa2Fixed; the same goes
        // for Kappa3 and Tau.
        kappa2Button = Toggle(285, 345, "Kappa2", 1, cb_Kappa2);
        kappa3Button = Toggle(285, 360, "Kappa3", 0, cb_Kappa3);
        tauButton = Toggle(285, 375, "Tau1, Tau2", 0, cb_Tau);
        zeroDisparityButton = Toggle(285, 395, "Zero disparity", 1, cb_ZeroDisparity);
        pixelDxInput = Field(210, 345, 45, 25, "Imager Pixel dx:", cb_ImagerPixelDx);
        pixelDyInput = Field(210, 390, 45, 25, "Imager Pixel dy:", cb_ImagerPixelDy);
        imagerWidthInput = Field(130, 345, 40, 25, "Imager Width:", cb_ImagerWidth);
        imagerHeightInput = Field(130, 390, 40, 25, "Imager Height:", cb_ImagerHeight);
        // A separate group, so that these radio buttons and those for the target type do not
        // switch each other off.
        Fl_Group* imagers = new Fl_Group(20, 315, 125, 115);
        const int ys[] = {325, 345, 365, 385, 405};
        // The first type is shown as chosen, but no preset is applied by building the button.
        for (int i = 0; i < 5; ++i) Radio(30, ys[i], kImagerPresets[i].label, i == 0, cb_ImagerType);
        imagers->end();
        options->end();
    }
    {
        Fl_Group* target = new Fl_Group(385, 320, 130, 120);
        Fl_Box* frame = new Fl_Box(385, 320, 125, 110);
        frame->box(FL_ENGRAVED_FRAME);
        frame->labeltype(FL_NO_LABEL);
        sqSizeInput = Field(400, 340, 30, 20, "Sq Size", cb_SqSize);
        sqSizeInput->maximum(100);
        sqSizeInput->step(1);
        // 27 belongs to check.pdf, the target type preselected below.
        sqSizeInput->value(27);
        Radio(395, 365, "check.pdf", 1, cb_TargetType);
        Radio(395, 385, "check54.pdf", 0, cb_TargetType);
        Radio(395, 405, "custom", 0, cb_TargetType);
        sqXInput = Field(440, 340, 30, 20, "#Sq X", cb_SqX);
        sqXInput->maximum(100);
        sqXInput->step(1);
        sqXInput->value(9);
        sqYInput = Field(475, 340, 30, 20, "#Sq Y", cb_SqY);
        sqYInput->maximum(100);
        sqYInput->step(1);
        sqYInput->value(7);
        target->end();
    }
    window->end();
}

CalibCommand::CalibCommand(const char* name, Length length) {
    // calibMessage handles waiting events, so a click can start a second command while the first
    // is still on the stack. This test turns it away.
    if (runningCommand) {
        calibMessage("Please wait until %s has finished.", runningCommand);
        return;
    }
    if (!calibObject) {
        calibMessage("The calibration is closed; open it again with Calibrate...");
        return;
    }
    // Set only after both tests, so a refused command leaves nothing for the destructor to undo.
    admitted_ = true;
    // Only the pointer is kept, so the name must live as long as the command; a string literal
    // does.
    runningCommand = name;
    if (length == Long) {
        greyed_ = true;
        SetCommandButtonsActive(false);
    }
}

CalibCommand::~CalibCommand() {
    // A refused command must not clear the name of the one that is still running.
    if (!admitted_) return;
    runningCommand = nullptr;
    if (greyed_) SetCommandButtonsActive(true);
}

// Gives null when no command is running.
const char* runningCalibCommand() { return runningCommand; }

void calibMessage(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    // Longer messages are cut to 255 characters plus the terminator.
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (calibDialog) {
        int n = 0;
        const char* shown = statusLineText(text, &n);
        // The field makes its own copy, which matters because text is a local buffer.
        calibDialog->statusOutput->value(shown, n);
    }
    calibStatus("%s", text);
    // Lets the message appear during long work. Other callbacks may run in here, so callers should
    // have their settings stored before they report.
    calibHost().pumpEvents();
}

void updateOptionWidgets(bool editable) {
    // The setters are called with or without a dialog; only the widget updates depend on it.
    SetKappa2Fixed(calKappa2Fixed);
    if (calibDialog) {
        // The boxes show "variable" while the settings hold "fixed", hence the negation.
        calibDialog->kappa2Button->value(!calKappa2Fixed);
        calibDialog->kappa3Button->value(!calKappa3Fixed);
        calibDialog->tauButton->value(!calTauFixed);
    }
    SetFixedAspect(calFixedAspect);
    if (calibDialog) calibDialog->fixedAspectButton->value(calFixedAspect);
    SetImager(calImagerWidth, calImagerHeight, calPixelDx, calPixelDy);
    // By now all setters have been called, so a preset takes effect even when no dialog is open.
    if (!calibDialog) return;
    CalibrationUI* ui = calibDialog;
    ui->imagerWidthInput->value(calImagerWidth);
    ui->imagerHeightInput->value(calImagerHeight);
    ui->pixelDxInput->value(calPixelDx);
    ui->pixelDyInput->value(calPixelDy);
    Fl_Widget* ws[] = {ui->imagerWidthInput, ui->imagerHeightInput, ui->pixelDxInput, ui->pixelDyInput,
                       ui->fixedAspectButton};
    // The aspect toggle is locked along with the four size fields, so only the Custom preset
    // leaves them open to editing.
    for (Fl_Widget* w : ws) editable ? w->activate() : w->deactivate();
}

void presetImagerPLTMHLM2() { ApplyPreset(kImagerPresets[0]); }
void presetImagerPLTMHLM() { ApplyPreset(kImagerPresets[1]); }
void presetImagerHLMGKOBU() { ApplyPreset(kImagerPresets[2]); }
void presetImagerTARNK() { ApplyPreset(kImagerPresets[3]); }
void presetImagerCustom() { ApplyPreset(kImagerPresets[4]); }

void cb_ImagerPixelDx(Fl_Widget* w, void*) {
    calPixelDx = float(static_cast<Fl_Value_Input*>(w)->value());
    // SetImager takes all four numbers together, so the three unchanged ones are sent again.
    SetImager(calImagerWidth, calImagerHeight, calPixelDx, calPixelDy);
    calibMessage("dx value written");
}

void cb_ImagerPixelDy(Fl_Widget* w, void*) {
    calPixelDy = float(static_cast<Fl_Value_Input*>(w)->value());
    SetImager(calImagerWidth, calImagerHeight, calPixelDx, calPixelDy);
    calibMessage("dy value written");
}

void cb_ImagerWidth(Fl_Widget* w, void*) {
    calImagerWidth = Truncated(w);
    // Writes the whole number back, so that after typing 640.7 the field shows the 640 in use.
    static_cast<Fl_Value_Input*>(w)->value(calImagerWidth);
    SetImager(calImagerWidth, calImagerHeight, calPixelDx, calPixelDy);
    calibMessage("pwidth value written");
}

void cb_ImagerHeight(Fl_Widget* w, void*) {
    calImagerHeight = Truncated(w);
    static_cast<Fl_Value_Input*>(w)->value(calImagerHeight);
    SetImager(calImagerWidth, calImagerHeight, calPixelDx, calPixelDy);
    calibMessage("pheight value written");
}

void cb_ZeroDisparity(Fl_Widget* w, void*) {
    calZeroDisparity = static_cast<Fl_Button*>(w)->value() ? 1 : 0;
    calibMessage("Disparity at infinity is %s", calZeroDisparity ? "0" : "variable");
}

void cb_FixedAspect(Fl_Widget* w, void*) {
    calFixedAspect = static_cast<Fl_Button*>(w)->value() ? 1 : 0;
    SetFixedAspect(calFixedAspect);
    calibMessage("aspect ratio is %s", calFixedAspect ? "fixed" : "variable");
}

void cb_Kappa2(Fl_Widget* w, void*) {
    // Ticked means variable, so the stored flag is the inverse: box on gives 0, box off gives 1.
    calKappa2Fixed = static_cast<Fl_Button*>(w)->value() ? 0 : 1;
    SetKappa2Fixed(calKappa2Fixed);
    calibMessage("kappa2 is %s", calKappa2Fixed ? "fixed" : "variable");
}

void cb_Kappa3(Fl_Widget* w, void*) {
    // No setter is called here, unlike for kappa2; the choice is held in the shared setting alone.
    calKappa3Fixed = static_cast<Fl_Button*>(w)->value() ? 0 : 1;
    calibMessage("kappa3 is %s", calKappa3Fixed ? "fixed" : "variable");
}

void cb_Tau(Fl_Widget* w, void*) {
    calTauFixed = static_cast<Fl_Button*>(w)->value() ? 0 : 1;
    calibMessage("tau is %s", calTauFixed ? "fixed" : "variable");
}

// Stores the size only; the target setter takes just the numbers of squares.
void cb_SqSize(Fl_Widget* w, void*) { calSquareSize = Truncated(w); }

void cb_SqX(Fl_Widget* w, void*) {
    calSquaresX = Truncated(w);
    // Both counts go together, so the other one is sent along unchanged.
    SetTargetSquares(calSquaresX, calSquaresY);
}

void cb_SqY(Fl_Widget* w, void*) {
    calSquaresY = Truncated(w);
    SetTargetSquares(calSquaresX, calSquaresY);
}

void cb_TargetType(Fl_Widget* w, void*) {
    if (!calibDialog) return;
    CalibrationUI* ui = calibDialog;
    // A widget may have no label, and strcmp must not be given null.
    const char* label = w->label() ? w->label() : "";
    Fl_Widget* fields[] = {ui->sqSizeInput, ui->sqXInput, ui->sqYInput};
    if (!strcmp(label, "check.pdf") || !strcmp(label, "check54.pdf")) {
        // strcmp gives 0 for equal texts, so check.pdf selects 27 and check54.pdf selects 54.
        calSquareSize = strcmp(label, "check.pdf") ? 54 : 27;
        for (Fl_Widget* f : fields) f->deactivate();
        ui->sqSizeInput->value(calSquareSize);
    } else {
        // Custom starts from the size the field shows: after check54.pdf it stays 54 until it is
        // edited.
        calSquareSize = int(ui->sqSizeInput->value());
        for (Fl_Widget* f : fields) f->activate();
    }
}

void cb_ImagerType(Fl_Widget* w, void*) {
    const char* label = w->label() ? w->label() : "";
    // Stops before the last preset; a label that matches none of the first four, an empty one
    // included, falls through to Custom.
    for (int i = 0; i < 4; ++i)
        if (!strcmp(label, kImagerPresets[i].label)) {
            ApplyPreset(kImagerPresets[i]);
            return;
        }
    presetImagerCustom();
}
