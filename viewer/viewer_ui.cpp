/*
 * Builds the viewer's windows out of FLTK widgets and offers small helpers for their menus. Static
 * tables describe the menu bar and the choices; the constructor copies them into the widgets, so
 * run-time changes touch the copies. FLTK adds a new widget to whichever group is current, so the
 * constructor works window by window: open it, create its children, end it. The helper functions
 * set the common look and rely on that open group. The functions at the end select, read and find
 * items in the copied menus.
 */
#include "viewer_ui.h"

#include <FL/Fl_Box.H>
#include <cstring>

#include "callbacks.h"

namespace {

constexpr int kLabelSize = 11;
constexpr Fl_Color kBlack = 56;

// Fields follow the order of Fl_Menu_Item: label, shortcut, callback, user data, flags, then label
// type, font, size and colour. The cast drops const from string literals, so a callback must treat
// its data as read-only.
#define ITEM(text, key, cb, data, flags) \
    { text, key, cb, (void*)(data), flags, FL_NORMAL_LABEL, 0, kLabelSize, kBlack }

}  // namespace

// A flat array with nesting marked by flags: an FL_SUBMENU entry opens a submenu and the next null
// entry closes it. The first null entry thus ends File, the second ends the empty Device submenu
// and the last ends the bar; dropping one would shift all that follows into the wrong level.
// Several store commands share cb_Store and differ only in the string passed as user data, so
// those strings must agree with what the callback compares.
const Fl_Menu_Item mainMenu[] = {
    ITEM("File", 0, nullptr, nullptr, FL_SUBMENU),
    ITEM("Load images (BMP)...", FL_ALT + 'l', cb_LoadImages, nullptr, FL_MENU_DIVIDER),
    ITEM("Store current (BMP)...", FL_ALT + 's', cb_Store, "BMP", 0),
    ITEM("Store continuous (BMP)...", FL_ALT + 's', cb_StoreContinuous, "BMP", 0),
    ITEM("Store Disparity Image (text)...", 0, cb_Store, "Disparity", 0),
    ITEM("Store Disparity Image (BMP)...", 0, cb_Store, "Disparity BMP", 0),
    ITEM("Store 3D Point Array...", 0, cb_Store, "3D", 0),
    ITEM("Store 3D WRL File...", 0, cb_Store, "WRL", FL_MENU_DIVIDER),
    ITEM("Load video buffer...", 0, cb_LoadVideoBuffer, "buffer", 0),
    ITEM("Store video buffer...", 0, cb_Store, "buffer", FL_MENU_DIVIDER),
    ITEM("Load from stream file...", 0, cb_LoadStream, nullptr, 0),
    ITEM("Store to stream file...", 0, cb_StoreStream, nullptr, FL_MENU_DIVIDER),
    ITEM("Load parameters...", 0, cb_LoadParameters, nullptr, 0),
    ITEM("Store parameters...", 0, cb_StoreParameters, nullptr, FL_MENU_DIVIDER),
    ITEM("Download from Device", 0, cb_DownloadFromDevice, nullptr, 0),
    ITEM("Upload to Device...", 0, cb_UploadToDevice, nullptr, FL_MENU_DIVIDER),
    ITEM("Exit", 0, cb_Exit, nullptr, 0),
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    ITEM("Device", 0, nullptr, nullptr, FL_SUBMENU),
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    ITEM("Video...", 0, cb_Video, nullptr, 0),
    ITEM("Video Buffer...", 0, cb_VideoBuffer, nullptr, 0),
    ITEM("Subwindow...", 0, cb_Subwindow, nullptr, 0),
    ITEM("Calibrate...", 0, cb_CalibrateMenu, nullptr, FL_MENU_INACTIVE),
    ITEM("Firmware Params...", 0, cb_FirmwareParams, nullptr, FL_MENU_INACTIVE),
    ITEM("Debug...", 0, cb_Debug, nullptr, 0),
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

#undef ITEM
// With no callback of its own, a picked item runs the callback of the choice that holds it. Zero
// font and size make FLTK use the text font and size of that widget.
#define CHOICE_ITEM(text, flags) { text, 0, nullptr, nullptr, flags, 0, 0, 0, 0 }
#define END_ITEM { nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0 }

// Code selects these by position, so the order matters. Positions are not the INPUT_ values: Video
// is item 1 here while INPUT_VIDEO is 5.
const Fl_Menu_Item inputMenu[] = {CHOICE_ITEM("None", 0), CHOICE_ITEM("Video", 0),
                            CHOICE_ITEM("Buffer", 0), CHOICE_ITEM("File", FL_MENU_INACTIVE),
                            END_ITEM};
// Not sorted by size: item 3, 512x384, is smaller than item 2, 1280x960, so indexes must not be
// compared as sizes.
const Fl_Menu_Item sizeMenu[] = {CHOICE_ITEM("320x240", 0),  CHOICE_ITEM("640x480", 0),
                           CHOICE_ITEM("1280x960", 0), CHOICE_ITEM("512x384", 0),
                           CHOICE_ITEM("1024x768", 0), CHOICE_ITEM("none", 0),
                           END_ITEM};
// The slash is plain text here, because the table is copied whole; Fl_Menu_::add() would take it
// as a submenu path.
const Fl_Menu_Item frameMenu[] = {CHOICE_ITEM("1", 0), CHOICE_ITEM("1/2", FL_MENU_INACTIVE),
                            CHOICE_ITEM("1/4", FL_MENU_INACTIVE), END_ITEM};
const Fl_Menu_Item rateMenu[] = {CHOICE_ITEM("3.75", 0), CHOICE_ITEM("7.5", 0), CHOICE_ITEM("15", 0),
                           CHOICE_ITEM("30", 0),   CHOICE_ITEM("60", 0),  END_ITEM};
const Fl_Menu_Item functionMenu[] = {CHOICE_ITEM("None", 0), CHOICE_ITEM("Stereo", 0), END_ITEM};

#undef CHOICE_ITEM
#undef END_ITEM

namespace {

// The last six top-level items carry the interface object as user data.
const char* const kUiItems[] = {"Video...",     "Video Buffer...",    "Subwindow...",
                                "Calibrate...", "Firmware Params...", "Debug..."};

// Without a position FLTK makes a top-level window, hidden until show(), and leaves it as the
// current group. Widgets created next become its children until the caller calls end(). The title
// is kept as a pointer, so it must outlive the window, as a literal does.
Fl_Double_Window* window(int w, int h, const char* title, ViewerUI* ui) {
    auto* win = new Fl_Double_Window(w, h, title);
    win->labelsize(kLabelSize);
    win->user_data(ui);
    return win;
}

void frame(Fl_Boxtype type, int x, int y, int w, int h, const char* label = nullptr) {
    auto* b = new Fl_Box(type, x, y, w, h, label);
    // The label stays stored in the box but is not drawn. No pointer is returned, since the group
    // that is open owns the box.
    b->labeltype(FL_NO_LABEL);
    b->labelsize(kLabelSize);
}

Fl_Light_Button* light(int x, int y, int w, int h, const char* label, Fl_Callback* cb,
                       bool noBox = false, bool on = false) {
    auto* b = new Fl_Light_Button(x, y, w, h, label);
    b->labelsize(kLabelSize);
    if (noBox) b->box(FL_NO_BOX);
    // Setting the value does not run the callback, so building the interface triggers no command.
    b->value(on ? 1 : 0);
    b->callback(cb);
    return b;
}

// Takes its numbers in the order low, high, step, start. The simple type has one pair of arrows.
// The label is drawn to the left, outside the given rectangle, so x must leave room for it.
Fl_Counter* counter(int x, int y, int w, int h, const char* label, double lo, double hi,
                    double step, double value, Fl_Callback* cb) {
    auto* c = new Fl_Counter(x, y, w, h, label);
    c->type(FL_SIMPLE_COUNTER);
    c->labelsize(kLabelSize);
    c->textsize(kLabelSize);
    c->align(FL_ALIGN_LEFT);
    c->bounds(lo, hi);
    c->step(step);
    c->value(value);
    c->callback(cb);
    return c;
}

Fl_Choice* choice(int x, int y, int w, int h, const char* label, const Fl_Menu_Item* items,
                  Fl_Callback* cb) {
    auto* c = new Fl_Choice(x, y, w, h, label);
    c->labelsize(kLabelSize);
    c->down_box(FL_BORDER_BOX);
    // The copy leaves the first item chosen.
    c->copy(items);   // own copy: the flags of its items are rewritten at run time
    c->callback(cb);
    return c;
}

// A vertical fill slider of the Video Parameters window.
Fl_Value_Slider* fillSlider(int x, const char* label, double top, double bottom, double value,
                            Fl_Color selection, Fl_Callback* cb) {
    // Only x varies, so the sliders of the window line up in one row. FLTK puts the first bound at
    // the top: passing 100 and 0 makes the value grow upwards.
    auto* s = new Fl_Value_Slider(x, 70, 25, 155, label);
    s->type(FL_VERT_FILL_SLIDER);
    s->labelsize(kLabelSize);
    s->bounds(top, bottom);
    s->step(1);
    s->value(value);
    s->selection_color(selection);
    s->align(FL_ALIGN_TOP);
    s->callback(cb);
    return s;
}

// Sized 320 x 240, with x and y relative to the enclosing window.
zelWindow* imageWindow(int x, int y) {
    auto* w = new zelWindow(x, y, 320, 240);
    // Closes the new group at once; otherwise the frames and controls created next would become
    // children of the image.
    w->end();
    w->box(FL_NO_BOX);
    w->selection_color(49);
    w->lineColor = 49;
    return w;
}

}  // namespace

ViewerUI::ViewerUI() {
    // Main window.
    mainWindow = window(650, 399, "Pelk ZEL Stereo System", this);
    mainWindow->color(FL_LIGHT1);
    frame(FL_EMBOSSED_FRAME, 0, 20, 325, 245);
    leftWindow = imageWindow(3, 23);
    frame(FL_EMBOSSED_FRAME, 325, 20, 325, 245);
    rightWindow = imageWindow(328, 23);
    // Makes the main window the current group again, whatever creating the image windows left
    // open, so the controls below land in it.
    mainWindow->begin();

    menuBar = new Fl_Menu_Bar(0, 0, 665, 20);
    menuBar->box(FL_NO_BOX);
    menuBar->labelsize(kLabelSize);
    menuBar->textsize(kLabelSize);
    menuBar->copy(mainMenu);
    // Looks the items up in the bar's copy, as mainMenu is const and must stay unchanged. Labels
    // have to match the table to the letter; one that does not is passed over silently and its
    // callback then gets a null user pointer.
    for (const char* label : kUiItems) {
        if (Fl_Menu_Item* item = findMenuItem(menuBar, label)) item->user_data(this);
    }

    // Both lights start on and share one callback, which FLTK calls with the pressed button as its
    // widget.
    leftButton = light(75, 265, 35, 20, "Left", cb_LeftRight, true, true);
    rightButton = light(420, 265, 40, 20, "Right", cb_LeftRight, true, true);
    statusOutput = new Fl_Input(150, 265, 265, 20, "output:");
    // Turns the input field into a read-only one: the program sets its text and the user can
    // select but not type.
    statusOutput->type(FL_NORMAL_OUTPUT);
    statusOutput->labeltype(FL_NO_LABEL);
    statusOutput->labelsize(kLabelSize);
    statusOutput->textsize(kLabelSize);
    rateLabel = new zelValueLabel(35, 270, 40, 15, "Rate:", "");
    rateLabel->box(FL_NO_BOX);
    rateLabel->color(49);
    rateLabel->labelcolor(kBlack);
    rateLabel->labelsize(kLabelSize);
    rateLabel->align(FL_ALIGN_LEFT);
    gammaSlider = new Fl_Value_Slider(515, 265, 85, 20, "Gamma");
    gammaSlider->type(FL_HOR_SLIDER);
    gammaSlider->labelsize(kLabelSize);
    // From 0.45 to 1.0 in steps of 0.05 makes 12 positions; it starts at the upper end.
    gammaSlider->bounds(0.45, 1.0);
    gammaSlider->step(0.05);
    gammaSlider->value(1.0);
    gammaSlider->align(FL_ALIGN_RIGHT);
    gammaSlider->callback(cb_GammaSlider);

    frame(FL_ENGRAVED_FRAME, 0, 290, 215, 110, "input");
    inputChoice = choice(45, 295, 80, 20, "Input:", inputMenu, cb_Input);
    inputChoice->box(FL_DOWN_BOX);
    inputChoice->color(FL_YELLOW);
    sizeChoice = choice(45, 320, 80, 20, "Size:", sizeMenu, cb_Size);
    frameChoice = choice(45, 345, 45, 20, "Frame:", frameMenu, cb_Frame);
    // Continuous and Freeze share cb_Continuous and start greyed out, as does Stream below.
    continuousButton = light(130, 295, 75, 20, "Continuous", cb_Continuous);
    continuousButton->deactivate();
    freezeButton = light(130, 320, 75, 20, "Freeze", cb_Continuous);
    freezeButton->deactivate();
    rateChoice = choice(130, 345, 80, 20, "Rate:", rateMenu, cb_Rate);
    streamButton = light(45, 370, 75, 20, "Stream", cb_Stream);
    streamButton->deactivate();
    streamCounter = new Fl_Counter(130, 370, 75, 20);
    // The normal type has a second, faster pair of arrows, unlike the simple type that counter()
    // makes.
    streamCounter->type(FL_NORMAL_COUNTER);
    streamCounter->labelsize(kLabelSize);
    streamCounter->textsize(kLabelSize);
    streamCounter->bounds(0, 100000);
    streamCounter->step(1);
    streamCounter->value(0);
    streamCounter->callback(cb_StreamCounter);

    frame(FL_ENGRAVED_FRAME, 225, 290, 165, 110, "Function");
    functionChoice = choice(280, 295, 65, 20, "Function:", functionMenu, cb_Function);
    functionChoice->box(FL_DOWN_BOX);
    functionChoice->color(3);
    functionChoice->textsize(kLabelSize);
    mmxButton = light(330, 320, 50, 20, "MMX", cb_MMX, false, true);
    warpButton = light(330, 345, 50, 20, "Warp", cb_Warp);
    display3DButton = new Fl_Button(235, 320, 75, 20, "3D Display");
    display3DButton->labelsize(kLabelSize);
    display3DButton->user_data(this);
    // Passes the interface as user data; the buttons made by light() carry none.
    display3DButton->callback(cb_3DDisplay, this);
    display3DButton->deactivate();
    swapButton = light(235, 345, 50, 20, "Swap", cb_Swap);
    leftColorButton = light(110, 265, 40, 20, "Color", cb_LeftColor, true);
    rightColorButton = light(460, 265, 40, 20, "Color", cb_RightColor, true);
    colorCapableButton = light(235, 370, 85, 20, "Color Capable", cb_ColorCapable);
    bestButton = light(330, 370, 50, 20, "Best", cb_Best);

    frame(FL_ENGRAVED_FRAME, 400, 290, 235, 110, "Parameters");
    confCounter = counter(445, 295, 60, 20, "Conf:", 0, 40, 1, 12, cb_Conf);
    xoffCounter = counter(565, 345, 60, 20, "X off:", -100, 20, 1, 0, cb_XOff);
    // Sixteen possible values, 16 to 256 in steps of 16, starting at 32.
    disparityCounter = counter(565, 295, 60, 20, "Disparity:", 16, 256, 16, 32, cb_Disparity);
    disparityCounter->color(48);
    disparityCounter->selection_color(3);
    disparityCounter->textcolor(1);
    windowCounter = counter(565, 320, 60, 20, "Window:", 5, 21, 1, 11, cb_Window);
    windowCounter->selection_color(49);
    multiScaleButton = light(415, 370, 85, 20, "Multi Scale", cb_MultiScale);
    uniqueCounter = counter(445, 320, 60, 20, "Unique:", 0, 40, 1, 12, cb_Unique);
    procCapableButton = light(540, 370, 85, 20, "Proc Capable", cb_ProcCapable);
    speckleCounter = counter(445, 345, 60, 20, "Speckle:", 0, 400, 10, 100, cb_Speckle);
    speckleCounter->selection_color(49);
    mainWindow->end();

    // Subwindow.
    subWindow = window(196, 247, "Subwindow", this);
    frame(FL_ENGRAVED_FRAME, 5, 10, 185, 230);
    xOffsetSlider = new Fl_Slider(45, 205, 135, 25, "x offset");
    xOffsetSlider->type(FL_HOR_SLIDER);
    yOffsetSlider = new Fl_Slider(15, 45, 25, 145, "y offset");
    yOffsetSlider->type(FL_VERT_SLIDER);
    // Both offsets share range, start and callback: 0 to 100, with 50 as the middle.
    for (Fl_Slider* s : {xOffsetSlider, yOffsetSlider}) {
        s->labelsize(kLabelSize);
        s->bounds(0, 100);
        s->step(1);
        s->value(50);
        s->selection_color(4);
        s->callback(cb_Offset);
    }
    xOffsetSlider->align(FL_ALIGN_TOP);
    yOffsetSlider->align(FL_ALIGN_RIGHT);
    auto* subimage = new Fl_Box(60, 15, 95, 50, "Subimage");
    subimage->labelsize(kLabelSize);
    vergenceSlider = new Fl_Value_Slider(65, 150, 105, 25, "Vergence");
    vergenceSlider->type(FL_HOR_SLIDER);
    vergenceSlider->labelsize(kLabelSize);
    vergenceSlider->bounds(0, 100);
    vergenceSlider->step(1);
    vergenceSlider->value(0);
    vergenceSlider->selection_color(3);
    vergenceSlider->align(FL_ALIGN_TOP);
    vergenceSlider->callback(cb_Vergence);
    subWindow->end();

    // Video Parameters.
    videoParamsWindow = window(465, 245, "Video Parameters", this);
    frame(FL_ENGRAVED_FRAME, 10, 10, 180, 230);
    // The arguments after the label are top, bottom and start: exposure starts full at 100, gain
    // at 0.
    exposureSlider = fillSlider(30, "Exposure", 100, 0, 100, 3, cb_Exposure);
    gainSlider = fillSlider(75, "Gain", 100, 0, 0, 1, cb_Gain);
    brightnessSlider = fillSlider(140, "Brightness", 100, 0, 50, 3, cb_Brightness);
    autoExposureButton = light(20, 20, 40, 25, "Auto", cb_AutoExposure, true);
    autoBrightnessButton = light(140, 20, 40, 25, "Auto", cb_AutoBrightness, true);
    frame(FL_ENGRAVED_FRAME, 205, 10, 150, 230);
    autoBalanceButton = light(225, 20, 50, 25, "Auto", cb_AutoBalance, true);
    saturationSlider = fillSlider(310, "Saturation", 100, 0, 50, 3, cb_Saturation);
    sharpnessSlider = fillSlider(400, "Sharpness", 100, 0, 50, 3, cb_Sharpness);
    gammaButton = light(385, 20, 65, 25, "Gamma", cb_GammaButton, true);
    // Red and Blue are signed, 40 at the top and -40 at the bottom, so their start value 0 sits in
    // the middle. They are created late but lie in the second frame, as coordinates alone decide
    // the place.
    redSlider = fillSlider(225, "Red", 40, -40, 0, 1, cb_Red);
    blueSlider = fillSlider(260, "Blue", 40, -40, 0, 4, cb_Blue);
    autoGainButton = light(70, 20, 40, 25, "Auto", cb_AutoGain, true);
    videoParamsWindow->end();

    // Buffer.
    bufferWindow = window(196, 188, "Buffer", this);
    frame(FL_ENGRAVED_FRAME, 5, 5, 185, 175);
    // The range -1 to 0 is only the initial one, with 0 as the start value.
    currentFrameCounter =
        counter(90, 80, 50, 20, "Current Frame:", -1, 0, 1, 0, cb_CurrentFrame);
    recordButton = light(45, 115, 60, 20, "Record", cb_Record);
    recordButton->selection_color(1);
    recordButton->deactivate();
    clearButton = new Fl_Button(45, 140, 40, 20, "Clear");
    clearButton->labelsize(kLabelSize);
    clearButton->callback(cb_Clear);
    clearButton->deactivate();
    bufferFillSlider = new Fl_Value_Slider(75, 50, 110, 20, "Buffer Fill");
    bufferFillSlider->type(FL_HOR_FILL_SLIDER);
    bufferFillSlider->labelsize(kLabelSize);
    bufferFillSlider->bounds(0, 1);
    bufferFillSlider->step(1);
    bufferFillSlider->value(0);
    bufferFillSlider->color(7);
    bufferFillSlider->selection_color(3);
    bufferFillSlider->align(FL_ALIGN_LEFT);
    // Together with deactivate() this makes the slider a pure gauge: it takes no input and runs no
    // callback, and only code moves it.
    bufferFillSlider->when(FL_WHEN_NEVER);
    bufferFillSlider->deactivate();
    // Runs from 0 to 2000 in steps of 100 and starts at 200.
    bufferSizeCounter = counter(75, 20, 60, 20, "Size:", 0, 2000, 100, 200, cb_BufferSize);
    bufferWindow->end();
}

bool selectChoiceItem(Fl_Choice* choice, int index) {
    // size() counts the terminator, so the last valid index is size() - 2: inputMenu has size 5
    // and index 4 is refused. Without a menu size() is 0 and any index fails.
    if (!choice || index < 0 || index >= choice->size() - 1) return false;
    const Fl_Menu_Item* items = choice->menu();
    if (!items || !items[index].label()) return false;
    // Does not run the choice's callback, so the caller must apply the effect itself. Greyed items
    // are accepted too, since the inactive flag is not tested.
    choice->value(index);
    return true;
}

// The text belongs to the menu item, so callers must not free it; a null choice also gives the
// empty string.
const char* chosenItemText(const Fl_Choice* choice) {
    const Fl_Menu_Item* item = choice ? choice->mvalue() : nullptr;
    return item && item->label() ? item->label() : "";
}

Fl_Menu_Item* findMenuItem(Fl_Menu_Bar* bar, const char* label) {
    if (!bar || !label) return nullptr;
    const Fl_Menu_Item* items = bar->menu();
    if (!items) return nullptr;
    const int n = bar->size();
    // Submenu entries lie inline in the same array, so one flat loop reaches each level.
    // Terminators have a null label and are skipped, and the first exact match wins, dots
    // included.
    for (int i = 0; i < n; i++) {
        if (items[i].label() && std::strcmp(items[i].label(), label) == 0)
            return const_cast<Fl_Menu_Item*>(&items[i]);
    }
    return nullptr;
}
