// Parameter panels: the pure rules, the refreshes and the callbacks that
// carry settings to the video object and the current source.
#include <FL/Fl_Menu_Item.H>

#include "callbacks.h"
#include "panel_rules.h"
#include "panels.h"
#include "video_buffer.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// Odd values pass through. An even one moves on in the direction of travel from the last size: 11
// to 12 gives 13, while 13 to 12 gives 11.
TEST(PanelRules, OddWindowRule) {
    const struct {
        int last, value, result;
    } cases[] = {{11, 12, 13}, {11, 10, 9}, {11, 13, 13}, {13, 12, 11},
                 {5, 6, 7},    {7, 6, 5},   {21, 20, 19}, {19, 20, 21}};
    for (const auto& c : cases) EXPECT_EQ(oddWindowSize(c.last, c.value), c.result) << c.last << "," << c.value;
}

// These mappings are not inverses. An 800x600 output has no item of its own and lands on item 5,
// while the text "none" asks for 320x240.
TEST(PanelRules, ChoiceMappings) {
    const struct {
        int w, h, item;
    } sizes[] = {{320, 240, 0}, {640, 480, 1}, {1280, 960, 2}, {512, 384, 3},
                 {1024, 768, 4}, {800, 600, 5}, {0, 0, 5}};
    for (const auto& s : sizes) EXPECT_EQ(sizeItemForOutput(s.w, s.h), s.item);
    const struct {
        const char* text;
        int w, h;
    } asks[] = {{"640x480", 640, 480}, {"1280x960", 1280, 960}, {"1024x768", 1024, 768},
                {"512x384", 512, 384}, {"320x240", 320, 240},   {"none", 320, 240},
                {nullptr, 320, 240}};
    for (const auto& a : asks) {
        int w = 0, h = 0;
        sizeForItem(a.text, &w, &h);
        EXPECT_EQ(w, a.w);
        EXPECT_EQ(h, a.h);
    }
    EXPECT_EQ(frameItemForDivisor(1), 0);
    EXPECT_EQ(frameItemForDivisor(3), 2);
    // Divisors outside 1 to 3 have no item and yield -1, which a caller must not use as an index.
    EXPECT_EQ(frameItemForDivisor(0), -1);
    EXPECT_EQ(frameItemForDivisor(4), -1);
    // The result is the divisor's own number, not the denominator: "1/4" stands for 3, matching
    // item 2 above.
    EXPECT_EQ(divisorForItem("1/2", 1), 2);
    EXPECT_EQ(divisorForItem("1/4", 1), 3);
    EXPECT_EQ(divisorForItem("", 2), 2);
    const int rates[][2] = {{3, 0}, {7, 1}, {15, 2}, {30, 3}, {60, 4}, {10, -1}};
    // Rates are whole numbers, so "3.75" and "7.5" travel as 3 and 7. A rate without an item, such
    // as 10, gives -1, and unknown text falls back to 15.
    for (const auto& r : rates) EXPECT_EQ(rateItemForRate(r[0]), r[1]);
    EXPECT_EQ(rateForItem("3.75"), 3);
    EXPECT_EQ(rateForItem("7.5"), 7);
    EXPECT_EQ(rateForItem("60"), 60);
    EXPECT_EQ(rateForItem("bogus"), 15);
}

// True needs an image and buffer input, plus either a freeze or a buffer of exactly one frame.
// With ten frames in single mode a change must not touch the frame.
TEST(PanelRules, BufferFrameCondition) {
    const struct {
        bool image;
        int input, state, count;
        bool result;
    } cases[] = {{true, INPUT_BUFFER, ACQ_FREEZE, 10, true},
                 {true, INPUT_BUFFER, ACQ_SINGLE, 1, true},
                 {true, INPUT_BUFFER, ACQ_CONTINUOUS, 1, true},
                 {true, INPUT_BUFFER, ACQ_SINGLE, 10, false},
                 {true, INPUT_VIDEO, ACQ_FREEZE, 1, false},
                 {false, INPUT_BUFFER, ACQ_FREEZE, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(bufferFrameCondition(c.image, c.input, c.state, c.count), c.result);
}

class PanelTest : public ViewerTest {
protected:
    // Start() has already run when a test body begins, so a test that must set up the fake video
    // before start-up belongs on ViewerTest instead.
    void SetUp() override {
        ViewerTest::SetUp();
        Start();
    }
};

TEST_F(PanelTest, ParameterRuleWritesSourceAndFrozenBufferFrame) {
    // No current source: nothing changes.
    mainUI->confCounter->value(30);
    cb_Conf(mainUI->confCounter, nullptr);
    // Proves something only while the start value of confThresh differs from 30.
    EXPECT_NE(video->GetDP()->confThresh, 30);

    currentSource = video;
    // currentImage will point at this local, so it has to be cleared before the test returns.
    zelStereoImage frame;
    currentImage = &frame;
    inputKind = INPUT_BUFFER;
    // Ten frames in single mode fail the buffer frame condition, so the first change may reach the
    // source only.
    bufferCount = 10;
    acqState = ACQ_SINGLE;
    mainUI->uniqueCounter->value(21);
    cb_Unique(mainUI->uniqueCounter, nullptr);
    EXPECT_EQ(video->GetDP()->uniqueThresh, 21);
    EXPECT_NE(frame.dp.uniqueThresh, 21);
    // Freezing meets the condition even with ten frames, so from here on both the source and the
    // frame take the value.
    acqState = ACQ_FREEZE;
    mainUI->speckleCounter->value(250);
    cb_Speckle(mainUI->speckleCounter, nullptr);
    EXPECT_EQ(video->GetDP()->speckleSize, 250);
    EXPECT_EQ(frame.dp.speckleSize, 250);
    mainUI->disparityCounter->value(96);
    cb_Disparity(mainUI->disparityCounter, nullptr);
    EXPECT_EQ(frame.dp.numDisp, 96);
    currentImage = nullptr;
}

// A change that reaches the frame on screen leaves no plane flagged as
// matched with the frame's new values (3D points and saved planes would take
// them for the plane's own).
TEST_F(PanelTest, ParameterChangeOnTheFrameDropsItsPlane) {
    currentSource = video;
    zelStereoImage frame;
    currentImage = &frame;
    inputKind = INPUT_BUFFER;
    // Single mode passes the condition here because the buffer holds one frame; no freeze is
    // needed.
    bufferCount = 1;
    acqState = ACQ_SINGLE;
    struct Case {
        Fl_Valuator* counter;
        Fl_Callback* cb;
        int value;
    };
    const Case cases[] = {
        {mainUI->confCounter, cb_Conf, 31},     {mainUI->uniqueCounter, cb_Unique, 33},
        {mainUI->speckleCounter, cb_Speckle, 370}, {mainUI->disparityCounter, cb_Disparity, 208},
        {mainUI->windowCounter, cb_Window, 19},  {mainUI->xoffCounter, cb_XOff, -37},
    };
    for (const Case& c : cases) {
        // Both flags are raised again on each pass, so every callback has to clear them itself and
        // cannot profit from the one before.
        frame.haveDisparity = true;
        frame.have3D = true;
        c.counter->value(c.value);
        c.cb(c.counter, nullptr);
        EXPECT_FALSE(frame.haveDisparity) << c.counter->label();
        EXPECT_FALSE(frame.have3D) << c.counter->label();
    }
    // The X offset counter is stored as the horopter, with its sign kept.
    EXPECT_EQ(frame.dp.horopter, -37);
    currentImage = nullptr;
}

TEST_F(PanelTest, WindowCounterStepsFromWhatARefreshShowed) {
    currentSource = video;
    video->GetDP()->corrSize = 15;
    // The refresh has to record 15 as the last size as well as show it. Against the start-up value
    // of 11, the 14 below would count as a step up and return to 15.
    updateParams();
    EXPECT_EQ(mainUI->windowCounter->value(), 15);
    mainUI->windowCounter->value(14);   // one step down
    cb_Window(mainUI->windowCounter, nullptr);
    EXPECT_EQ(mainUI->windowCounter->value(), 13);
    EXPECT_EQ(video->GetDP()->corrSize, 13);
    mainUI->windowCounter->value(14);   // one step up
    cb_Window(mainUI->windowCounter, nullptr);
    EXPECT_EQ(mainUI->windowCounter->value(), 15);
}

TEST_F(PanelTest, SizeFrameAndRateChoices) {
    currentSource = video;
    video->SetFrameSize(512, 384);
    updateSize();
    EXPECT_STREQ(chosenItemText(mainUI->sizeChoice), "512x384");
    // Written straight into the parameter block, a size that no item offers.
    video->ip.width = 800;
    video->ip.height = 600;
    updateSize();
    EXPECT_STREQ(chosenItemText(mainUI->sizeChoice), "none");
    video->log.clear();
    // The chosen text is now "none", so the callback asks for the 320x240 fallback and not for the
    // 800x600 in the block.
    cb_Size(mainUI->sizeChoice, nullptr);
    EXPECT_EQ(video->Calls(), "SetSize(320,240)");

    // Fetched once and read after both refreshes, so this relies on updateFrame() changing the
    // item flags in place.
    const Fl_Menu_Item* items = mainUI->frameChoice->menu();
    video->maxFrameDiv = 3;
    video->frameDiv = 3;
    updateFrame();
    EXPECT_TRUE(items[1].active());
    EXPECT_TRUE(items[2].active());
    EXPECT_STREQ(chosenItemText(mainUI->frameChoice), "1/4");
    video->frameDiv = 0;   // no such item: the choice keeps "1/4"
    video->maxFrameDiv = 1;
    updateFrame();
    EXPECT_FALSE(items[1].active());
    EXPECT_FALSE(items[2].active());
    EXPECT_STREQ(chosenItemText(mainUI->frameChoice), "1/4");
    // The static table itself keeps its start flags.
    EXPECT_FALSE(frameMenu[1].active());

    selectChoiceItem(mainUI->rateChoice, 1);
    // Rate 10 has no item, so the refresh leaves the earlier choice "7.5" standing, and the
    // callback then sends 7.
    video->frameRate = 10;
    updateRate();
    EXPECT_STREQ(chosenItemText(mainUI->rateChoice), "7.5");
    video->log.clear();
    cb_Rate(mainUI->rateChoice, nullptr);
    EXPECT_EQ(video->Calls(), "SetRate(7)");
    // The items run from 0 to 2; an index past them is refused.
    EXPECT_FALSE(selectChoiceItem(mainUI->frameChoice, 3));
}

TEST_F(PanelTest, ColourButtons) {
    mainUI->rightColorButton->value(1);
    cb_RightColor(mainUI->rightColorButton, nullptr);   // needs the left colour
    EXPECT_EQ(mainUI->rightColorButton->value(), 0);
    mainUI->leftColorButton->value(1);
    cb_LeftColor(mainUI->leftColorButton, nullptr);
    mainUI->rightColorButton->value(1);
    cb_RightColor(mainUI->rightColorButton, nullptr);
    EXPECT_EQ(mainUI->rightColorButton->value(), 1);
    mainUI->leftColorButton->value(0);
    cb_LeftColor(mainUI->leftColorButton, nullptr);
    EXPECT_EQ(mainUI->rightColorButton->value(), 0);
    // The arguments are left, then right. The refused request (0,1) still reaches the video
    // object, and switching left off sends (0,0), so right goes off with it.
    EXPECT_EQ(video->Calls(), "SetColor(0,1),SetColor(1,0),SetColor(1,1),SetColor(0,0)");
}

// On a device, disparity is asked for with function 1, otherwise warp selects rectified and its
// absence none. Without device processing no call is made.
TEST_F(PanelTest, ProcModeTable) {
    const struct {
        bool device;
        int function;
        bool warp;
        const char* calls;
        const char* line;
    } cases[] = {{true, 1, false, "SetProcMode(4)", "[User] Proc mode disparity"},
                 {true, 0, true, "SetProcMode(3)", "[User] Proc mode rectified"},
                 {true, 0, false, "SetProcMode(1)", "[User] Proc mode none"},
                 {false, 1, true, "", nullptr}};
    for (const auto& c : cases) {
        video->deviceProcessing = c.device;
        functionMode = c.function;
        warpOn = c.warp;
        video->log.clear();
        updateProcMode();
        EXPECT_EQ(video->Calls(), c.calls);
        if (c.line) {
            EXPECT_NE(DebugText().rfind(c.line), std::string::npos);
        }
        // These controls are inactive while the device does the processing. The host row comes
        // last, so it also checks that they become active again.
        EXPECT_EQ(mainUI->windowCounter->active() != 0, !c.device);
        EXPECT_EQ(mainUI->multiScaleButton->active() != 0, !c.device);
    }
}

TEST_F(PanelTest, WarpShowsWhatTheSourceReports) {
    cb_Warp(mainUI->warpButton, nullptr);   // no source: nothing
    EXPECT_EQ(video->Calls(), "");
    currentSource = video;
    video->rectResult = false;
    // Preset to true so that the last check proves the flag is cleared when the source reports no
    // rectification, whatever the button asked for.
    video->GetIP()->rectified = true;
    mainUI->warpButton->value(1);
    cb_Warp(mainUI->warpButton, nullptr);
    EXPECT_EQ(mainUI->warpButton->value(), 0);
    EXPECT_FALSE(warpOn);
    EXPECT_FALSE(video->GetIP()->rectified);
}

// No source is current here, yet both the video object and the file source must receive the block.
TEST_F(PanelTest, ApplyRectParamsInstallsAndSwitchesOn) {
    zelSP sp;
    sp.haveRect = 1;
    sp.Tx = -90;
    video->log.clear();
    applyRectParams(&sp);
    EXPECT_EQ(video->Calls(), "SetRect(1)");
    EXPECT_DOUBLE_EQ(video->GetSP()->Tx, -90);
    EXPECT_DOUBLE_EQ(fileSource->GetSP()->Tx, -90);
    // The block holds no usable cameras, so the sources stay unrectified.
    EXPECT_EQ(mainUI->warpButton->value(), 0);
}

TEST_F(PanelTest, SubwindowGuardsAZeroWindow) {
    currentSource = video;
    video->subwindowCapable = true;
    video->GetIP()->windowWidth = 0;
    video->GetIP()->windowHeight = 0;
    updateSubwindow();
    // A NaN would fail both comparisons, so the pair also catches a division of zero by zero.
    EXPECT_GE(mainUI->xOffsetSlider->slider_size(), 0.0f);
    EXPECT_LE(mainUI->xOffsetSlider->slider_size(), 1.0f);
    mainUI->xOffsetSlider->value(30);
    mainUI->yOffsetSlider->value(40);
    // Called with the X slider alone, the callback still reports both offsets.
    cb_Offset(mainUI->xOffsetSlider, nullptr);
    EXPECT_EQ(StatusText(), "w: 30  h: 40");
}

// The start-up set-up as a table over the capability flags.
TEST_F(PanelTest, StartupCapabilities) {
    struct Case {
        // Six capability inputs; the next line holds the five expected results.
        bool expAuto, expManual, gainAuto, balAuto, balManual, color;
        bool autoExpOn, expSliderActive, gainSliderActive, autoBalance, bestActive;
    } cases[] = {
        {true, true, true, false, true, true, true, false, false, false, true},
        {true, true, false, true, true, true, true, false, true, true, true},
        {false, true, false, false, true, false, false, true, true, false, false},
        {true, false, true, false, false, true, true, false, false, true, true},
    };
    // In these rows automatic balance ends up on if it is available or if manual balance is not:
    // the last row has neither and expects it on. The best button follows colour alone.
    for (const Case& c : cases) {
        video->exposureAutoAvail = c.expAuto;
        video->exposureManualAvail = c.expManual;
        video->gainAutoAvail = c.gainAuto;
        video->balanceAutoAvail = c.balAuto;
        video->balanceManualAvail = c.balManual;
        video->colorCapable = c.color;
        // Widgets keep their state between rows. Row one leaves the exposure slider inactive and
        // row three expects it active, so each pass starts from active.
        mainUI->exposureSlider->activate();
        mainUI->gainSlider->activate();
        mainUI->bestButton->activate();
        startupCapabilities();
        // Not reset above: row three expects it off after two rows that switched it on, so the
        // set-up must clear it too.
        EXPECT_EQ(mainUI->autoExposureButton->value() != 0, c.autoExpOn);
        EXPECT_EQ(mainUI->exposureSlider->active() != 0, c.expSliderActive);
        EXPECT_EQ(mainUI->gainSlider->active() != 0, c.gainSliderActive);
        EXPECT_EQ(video->autoBalance, c.autoBalance);
        EXPECT_EQ(mainUI->bestButton->active() != 0, c.bestActive);
    }
}

}  // namespace
