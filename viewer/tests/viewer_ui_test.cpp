// The interface as built: every member's label, bounds and start state,
// the valuators' ranges, and the menu and choice tables.
#include <FL/Fl_Menu_Item.H>
#include <cstring>

#include "viewer_fixture.h"
#include "viewer_ui.h"

namespace {

// One widget's expected state straight after construction. The member pointer lets one loop read
// it from any ViewerUI, and member names the row when a check fails. A null label means that the
// label is not compared.
struct WidgetRow {
    const char* member;
    Fl_Widget* ViewerUI::*ptr;
    const char* label;
    int x, y, w, h;
    bool active;
};

// Fills the first two fields of a row, the name and the member pointer. A pointer to a Fl_Button*
// member does not convert to one to a Fl_Widget* member, hence the cast. It adjusts no addresses,
// so it relies on Fl_Widget lying at the start of every widget class listed.
#define W(m) #m, reinterpret_cast<Fl_Widget * ViewerUI::*>(&ViewerUI::m)

// Positions are relative to the window that holds the widget, which is why they start again near
// zero for the controls outside the main window. A changed layout needs its row changed here, and
// a valuator has a second row in kRanges.
const WidgetRow kWidgets[] = {
    {W(leftWindow), nullptr, 3, 23, 320, 240, true},
    {W(rightWindow), nullptr, 328, 23, 320, 240, true},
    {W(menuBar), nullptr, 0, 0, 665, 20, true},
    {W(leftButton), "Left", 75, 265, 35, 20, true},
    {W(rightButton), "Right", 420, 265, 40, 20, true},
    {W(statusOutput), "output:", 150, 265, 265, 20, true},
    {W(rateLabel), "Rate:", 35, 270, 40, 15, true},
    {W(gammaSlider), "Gamma", 515, 265, 85, 20, true},
    {W(inputChoice), "Input:", 45, 295, 80, 20, true},
    {W(sizeChoice), "Size:", 45, 320, 80, 20, true},
    {W(frameChoice), "Frame:", 45, 345, 45, 20, true},
    {W(continuousButton), "Continuous", 130, 295, 75, 20, false},
    {W(freezeButton), "Freeze", 130, 320, 75, 20, false},
    {W(rateChoice), "Rate:", 130, 345, 80, 20, true},
    {W(streamButton), "Stream", 45, 370, 75, 20, false},
    {W(streamCounter), nullptr, 130, 370, 75, 20, true},
    {W(functionChoice), "Function:", 280, 295, 65, 20, true},
    {W(mmxButton), "MMX", 330, 320, 50, 20, true},
    {W(warpButton), "Warp", 330, 345, 50, 20, true},
    {W(display3DButton), "3D Display", 235, 320, 75, 20, false},
    {W(swapButton), "Swap", 235, 345, 50, 20, true},
    {W(leftColorButton), "Color", 110, 265, 40, 20, true},
    {W(rightColorButton), "Color", 460, 265, 40, 20, true},
    {W(colorCapableButton), "Color Capable", 235, 370, 85, 20, true},
    {W(bestButton), "Best", 330, 370, 50, 20, true},
    {W(confCounter), "Conf:", 445, 295, 60, 20, true},
    {W(xoffCounter), "X off:", 565, 345, 60, 20, true},
    {W(disparityCounter), "Disparity:", 565, 295, 60, 20, true},
    {W(windowCounter), "Window:", 565, 320, 60, 20, true},
    {W(multiScaleButton), "Multi Scale", 415, 370, 85, 20, true},
    {W(uniqueCounter), "Unique:", 445, 320, 60, 20, true},
    {W(procCapableButton), "Proc Capable", 540, 370, 85, 20, true},
    {W(speckleCounter), "Speckle:", 445, 345, 60, 20, true},
    {W(xOffsetSlider), "x offset", 45, 205, 135, 25, true},
    {W(yOffsetSlider), "y offset", 15, 45, 25, 145, true},
    {W(vergenceSlider), "Vergence", 65, 150, 105, 25, true},
    {W(exposureSlider), "Exposure", 30, 70, 25, 155, true},
    {W(gainSlider), "Gain", 75, 70, 25, 155, true},
    {W(brightnessSlider), "Brightness", 140, 70, 25, 155, true},
    {W(autoExposureButton), "Auto", 20, 20, 40, 25, true},
    {W(autoBrightnessButton), "Auto", 140, 20, 40, 25, true},
    {W(autoBalanceButton), "Auto", 225, 20, 50, 25, true},
    {W(saturationSlider), "Saturation", 310, 70, 25, 155, true},
    {W(sharpnessSlider), "Sharpness", 400, 70, 25, 155, true},
    {W(gammaButton), "Gamma", 385, 20, 65, 25, true},
    {W(redSlider), "Red", 225, 70, 25, 155, true},
    {W(blueSlider), "Blue", 260, 70, 25, 155, true},
    {W(autoGainButton), "Auto", 70, 20, 40, 25, true},
    {W(currentFrameCounter), "Current Frame:", 90, 80, 50, 20, true},
    {W(recordButton), "Record", 45, 115, 60, 20, false},
    {W(clearButton), "Clear", 45, 140, 40, 20, false},
    {W(bufferFillSlider), "Buffer Fill", 75, 50, 110, 20, false},
    {W(bufferSizeCounter), "Size:", 75, 20, 60, 20, true},
};

#undef W

// Expected range and start value of a slider or counter. The minimum is the value at a slider's
// top or left end in FLTK, so it may be larger than the maximum.
struct RangeRow {
    Fl_Valuator* ViewerUI::*ptr;
    double minimum, maximum, step, value;
};

// Like W but without the name, and with the same reliance on the base class lying first.
#define V(m) reinterpret_cast<Fl_Valuator * ViewerUI::*>(&ViewerUI::m)

// The reversed rows put the high value at the minimum end: gainSlider runs from 100 to 0 and
// starts at 0, its far end, while exposureSlider starts at 100, its near end. yOffsetSlider is not
// reversed.
const RangeRow kRanges[] = {
    {V(gammaSlider), 0.45, 1.0, 0.05, 1.0},   {V(streamCounter), 0, 100000, 1, 0},
    {V(confCounter), 0, 40, 1, 12},           {V(uniqueCounter), 0, 40, 1, 12},
    {V(speckleCounter), 0, 400, 10, 100},     {V(disparityCounter), 16, 256, 16, 32},
    {V(windowCounter), 5, 21, 1, 11},         {V(xoffCounter), -100, 20, 1, 0},
    {V(xOffsetSlider), 0, 100, 1, 50},        {V(yOffsetSlider), 0, 100, 1, 50},
    {V(vergenceSlider), 0, 100, 1, 0},        {V(exposureSlider), 100, 0, 1, 100},
    {V(gainSlider), 100, 0, 1, 0},            {V(brightnessSlider), 100, 0, 1, 50},
    {V(redSlider), 40, -40, 1, 0},            {V(blueSlider), 40, -40, 1, 0},
    {V(saturationSlider), 100, 0, 1, 50},     {V(sharpnessSlider), 100, 0, 1, 50},
    {V(bufferSizeCounter), 0, 2000, 100, 200}, {V(bufferFillSlider), 0, 1, 1, 0},
    {V(currentFrameCounter), -1, 0, 1, 0},
};

#undef V

// Walks the table as a flat array, so submenu titles and closing entries count towards n. FLTK
// closes a submenu or a table with an entry without text, shown here as "-". Only the first n
// entries are read, so n must not exceed the table and has to grow with items added at its end.
std::vector<std::string> labels(const Fl_Menu_Item* items, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(items[i].label() ? items[i].label() : "-");
    return out;
}

// The interface leaves its windows to the program; a test closes them.
struct BuiltUI : ViewerUI {
    // Deleting a window also deletes the widgets inside it, so the four windows are enough. The
    // casts give the list a single element type, whatever class each window has.
    ~BuiltUI() {
        for (Fl_Window* w : {static_cast<Fl_Window*>(mainWindow), static_cast<Fl_Window*>(subWindow),
                             static_cast<Fl_Window*>(videoParamsWindow),
                             static_cast<Fl_Window*>(bufferWindow)})
            delete w;
    }
};

// Builds the bare interface without the viewer fixture, so the values are those set by
// construction alone, before any start-up code changes them.
TEST(ViewerUITest, WidgetsAsBuilt) {
    BuiltUI ui;
    for (const WidgetRow& r : kWidgets) {
        SCOPED_TRACE(r.member);
        Fl_Widget* w = ui.*r.ptr;
        // Must be an assertion, since the checks below dereference w. A missing widget therefore
        // ends the whole test and later rows go unchecked.
        ASSERT_NE(w, nullptr);
        if (r.label) {
            EXPECT_STREQ(w->label(), r.label);
        }
        EXPECT_EQ(w->x(), r.x);
        EXPECT_EQ(w->y(), r.y);
        EXPECT_EQ(w->w(), r.w);
        EXPECT_EQ(w->h(), r.h);
        // active() reads the widget's own flag and not that of its parents, so a control in an
        // inactive group would still count as active.
        EXPECT_EQ(w->active() != 0, r.active);
    }
    for (const RangeRow& r : kRanges) {
        Fl_Valuator* v = ui.*r.ptr;
        // The stream counter is the one widget in kRanges without a label, so it needs a name of
        // its own in the trace.
        SCOPED_TRACE(v->label() ? v->label() : "stream counter");
        EXPECT_DOUBLE_EQ(v->minimum(), r.minimum);
        EXPECT_DOUBLE_EQ(v->maximum(), r.maximum);
        // FLTK keeps a step as a quotient, 0.05 as 5 over 100, so the comparison allows for
        // rounding in the last digits.
        EXPECT_DOUBLE_EQ(v->step(), r.step);
        EXPECT_DOUBLE_EQ(v->value(), r.value);
    }
    const struct {
        Fl_Window* w;
        const char* title;
        int width, height;
    } windows[] = {{ui.mainWindow, "Pelk ZEL Stereo System", 650, 399},
                   {ui.subWindow, "Subwindow", 196, 247},
                   {ui.videoParamsWindow, "Video Parameters", 465, 245},
                   {ui.bufferWindow, "Buffer", 196, 188}};
    // Size is checked but not position. None of the windows may be open yet: showing them is left
    // to the program.
    for (const auto& w : windows) {
        EXPECT_STREQ(w.w->label(), w.title);
        EXPECT_EQ(w.w->w(), w.width);
        EXPECT_EQ(w.w->h(), w.height);
        EXPECT_FALSE(w.w->shown());
        // The window holds an untyped pointer to the interface, so the address compared must be
        // that of the ViewerUI part.
        EXPECT_EQ(w.w->user_data(), static_cast<ViewerUI*>(&ui));
    }
    // Start values that the tables above do not cover: both image buttons and MMX begin pressed.
    EXPECT_EQ(ui.leftButton->value(), 1);
    EXPECT_EQ(ui.rightButton->value(), 1);
    EXPECT_EQ(ui.mmxButton->value(), 1);
    // The normal type has a second pair of arrows for larger steps, useful over a range of 100000;
    // the simple type has one pair.
    EXPECT_EQ(ui.streamCounter->type(), FL_NORMAL_COUNTER);
    EXPECT_EQ(ui.confCounter->type(), FL_SIMPLE_COUNTER);
    EXPECT_EQ(ui.statusOutput->type(), FL_NORMAL_OUTPUT);
}

TEST(ViewerUITest, MenuAndChoiceTables) {
    BuiltUI ui;
    // The order matters as much as the text, because code selects entries by index: the user flow
    // test picks item 2 here to get the buffer and item 1 of the function choice to get Stereo.
    EXPECT_EQ(labels(ui.inputChoice->menu(), 4),
              (std::vector<std::string>{"None", "Video", "Buffer", "File"}));
    // Inactive entries stay in the list, so the indices of the others do not depend on them.
    EXPECT_FALSE(ui.inputChoice->menu()[3].active());
    EXPECT_EQ(labels(ui.sizeChoice->menu(), 6),
              (std::vector<std::string>{"320x240", "640x480", "1280x960", "512x384", "1024x768",
                                        "none"}));
    EXPECT_EQ(labels(ui.frameChoice->menu(), 3), (std::vector<std::string>{"1", "1/2", "1/4"}));
    EXPECT_FALSE(ui.frameChoice->menu()[1].active());
    EXPECT_FALSE(ui.frameChoice->menu()[2].active());
    EXPECT_EQ(labels(ui.rateChoice->menu(), 5),
              (std::vector<std::string>{"3.75", "7.5", "15", "30", "60"}));
    EXPECT_EQ(labels(ui.functionChoice->menu(), 2), (std::vector<std::string>{"None", "Stereo"}));

    // The indices below count titles and closing entries too: "Video..." is 20 because "File" is
    // 0, its items are 1 to 16, and 17 to 19 are a closing entry, "Device" and another closing
    // entry.
    const Fl_Menu_Item* m = ui.menuBar->menu();
    EXPECT_EQ(labels(m, 27), (std::vector<std::string>{
                                 "File",
                                 "Load images (BMP)...",
                                 "Store current (BMP)...",
                                 "Store continuous (BMP)...",
                                 "Store Disparity Image (text)...",
                                 "Store Disparity Image (BMP)...",
                                 "Store 3D Point Array...",
                                 "Store 3D WRL File...",
                                 "Load video buffer...",
                                 "Store video buffer...",
                                 "Load from stream file...",
                                 "Store to stream file...",
                                 "Load parameters...",
                                 "Store parameters...",
                                 "Download from Device",
                                 "Upload to Device...",
                                 "Exit",
                                 "-",
                                 "Device",
                                 "-",
                                 "Video...",
                                 "Video Buffer...",
                                 "Subwindow...",
                                 "Calibrate...",
                                 "Firmware Params...",
                                 "Debug...",
                                 "-"}));
    EXPECT_EQ(m[1].shortcut(), FL_ALT + 'l');
    EXPECT_EQ(m[2].shortcut(), FL_ALT + 's');
    EXPECT_EQ(m[3].shortcut(), FL_ALT + 's');
    const struct {
        int index;
        const char* data;
    } userData[] = {{2, "BMP"}, {3, "BMP"}, {4, "Disparity"}, {5, "Disparity BMP"},
                    {6, "3D"},  {7, "WRL"}, {8, "buffer"},    {9, "buffer"}};
    // These strings reach the callbacks as their data argument, as in the user flow test's call of
    // cb_Store with "BMP". They are compared by content, since equal literals in different source
    // files may have different addresses.
    for (const auto& u : userData)
        EXPECT_STREQ(static_cast<const char*>(m[u.index].user_data()), u.data) << u.index;
    // The window items carry the interface itself, which their callbacks need in order to reach
    // its windows.
    for (int i = 20; i <= 25; i++)
        EXPECT_EQ(m[i].user_data(), static_cast<ViewerUI*>(&ui)) << m[i].label();
    // The flag draws a line below its item, so these are the last items of their groups; 2 to 7,
    // for example, form one group of store commands.
    for (int i : {1, 7, 9, 11, 13, 15}) EXPECT_TRUE(m[i].flags & FL_MENU_DIVIDER) << m[i].label();
    EXPECT_FALSE(m[23].active());   // Calibrate... until start-up
    EXPECT_FALSE(m[24].active());   // Firmware Params...
    // The static tables themselves stay untouched.
    EXPECT_EQ(mainMenu[20].user_data(), nullptr);
}

}  // namespace
