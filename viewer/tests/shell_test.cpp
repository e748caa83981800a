// The shell: frame step call sequences, fall-backs without a frame, exit,
// messages, the frame-rate rule and the Device menu.
#include <FL/Fl.H>

#include <algorithm>
#include <cstring>

#include "acquisition.h"
#include "callbacks.h"
#include "dialog_stand_ins.h"
#include "frame_rate.h"
#include "main_loop.h"
#include "messages.h"
#include "readouts.h"
#include "startup.h"
#include "panels.h"
#include "video_buffer.h"
#include "viewer_fixture.h"
#include "viewer_session.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

class ShellTest : public ViewerTest {};

TEST_F(ShellTest, SingleGrabStartsTakesOneFrameAndStops) {
    Start();
    UseVideo();
    grabCount = 1;
    frameStep();
    EXPECT_EQ(video->Calls(), "Start,GetImage(400),Stop");
    EXPECT_EQ(currentImage, &video->frame);
    EXPECT_EQ(grabCount, 0);
    video->log.clear();
    frameStep();   // nothing pending: the loop only rests
    EXPECT_EQ(video->Calls(), "");
    EXPECT_EQ(clock.Ticks(), 30u);
}

TEST_F(ShellTest, ContinuousOnlyTakesFrames) {
    Start();
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    frameStep();
    frameStep();
    EXPECT_EQ(video->Calls(), "GetImage(400),GetImage(400)");
    EXPECT_TRUE(newFrame);
}

TEST_F(ShellTest, NullFrameStopsAndFallsBackToNone) {
    Start();
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    video->script = {false};
    frameStep();
    EXPECT_EQ(video->Calls(), "GetImage(400),Stop");
    EXPECT_EQ(inputKind, INPUT_NONE);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(StatusText(), "No image, timed out!");
    EXPECT_STREQ(chosenItemText(mainUI->inputChoice), "None");
    EXPECT_EQ(mainUI->continuousButton->value(), 0);
}

// Without a frame the loop rests, reports once and does not fill the log.
TEST_F(ShellTest, NoFrameDoesNotSpin) {
    Start();
    struct Case {
        const char* name;
        int input, state;
        bool withSource;
    } cases[] = {{"video without source", INPUT_VIDEO, ACQ_CONTINUOUS, false},
                 {"file without source", INPUT_FILE, ACQ_CONTINUOUS, false},
                 {"empty buffer", INPUT_BUFFER, ACQ_CONTINUOUS, true},
                 {"freeze without frame", INPUT_VIDEO, ACQ_FREEZE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputKind = c.input;
        acqState = c.state;
        currentSource = c.withSource ? video : nullptr;
        currentImage = nullptr;
        bufferCount = 0;
        const uint32_t before = clock.Ticks();
        for (int i = 0; i < 3; i++) frameStep();
        EXPECT_GE(clock.Ticks() - before, 90u);   // every pass rested
        const std::string log = DebugText();
        for (int i = 0; i < 50; i++) frameStep();
        EXPECT_EQ(DebugText().size(), log.size());
        EXPECT_NE(acqState, ACQ_CONTINUOUS);
    }
}

TEST_F(ShellTest, FreezeRematchesTheSameFrameWithoutRecording) {
    Start();
    UseVideo();
    grabCount = 1;
    frameStep();
    zelStereoImage* frozen = currentImage;
    ASSERT_NE(frozen, nullptr);
    bufferRecord = true;
    const int count = bufferCount;
    acqState = ACQ_FREEZE;
    video->log.clear();
    for (int i = 0; i < 5; i++) {
        frozen->haveDisparity = true;
        frameStep();
        EXPECT_FALSE(frozen->haveDisparity);
    }
    EXPECT_EQ(video->Calls(), "");
    EXPECT_EQ(currentImage, frozen);
    EXPECT_EQ(grabCount, 0);
    EXPECT_EQ(bufferCount, count);   // a frozen frame is not recorded again
}

// A frozen frame is matched again only when the host matched it: a
// disparity plane that came with the frame (the head's processor) stays, as
// host matching of the frame's unrectified planes would find nothing.
class FreezeDisparityTest : public ViewerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FreezeDisparityTest, KeepsDisparityThatCameWithTheFrame) {
    const bool fromDevice = GetParam();
    Start();
    UseVideo();
    const int pixels = 64 * 48;
    if (fromDevice) video->deviceDisparity.assign(pixels, 0x155);
    functionMode = 1;
    grabCount = 1;
    frameStep();
    zelStereoImage* frozen = currentImage;
    ASSERT_NE(frozen, nullptr);
    ASSERT_TRUE(frozen->haveDisparity);
    short* plane = frozen->disparity;
    ASSERT_NE(plane, nullptr);
    // A mark the host matcher would overwrite.
    plane[pixels / 2] = 0x2aa;
    acqState = ACQ_FREEZE;
    for (int i = 0; i < 3; i++) frameStep();
    EXPECT_EQ(currentImage, frozen);
    EXPECT_TRUE(frozen->haveDisparity);
    if (fromDevice) {
        EXPECT_EQ(frozen->disparity, video->deviceDisparity.data());
        EXPECT_EQ(frozen->disparity[pixels / 2], 0x2aa);
        EXPECT_EQ(frozen->disparity[0], 0x155);
    } else {
        EXPECT_NE(frozen->disparity[pixels / 2], 0x2aa);   // matched again
    }
}
INSTANTIATE_TEST_SUITE_P(DeviceOrHost, FreezeDisparityTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "Device" : "Host");
                         });

// A frame the engine cannot match (here too small; out of memory takes the
// same road) shows no disparity, neither its own nor the previous frame's,
// and the debug window says so, for both matchers.
TEST_F(ShellTest, FailedMatchShowsNoDisparityAndIsLogged) {
    Start();
    UseVideo();
    video->GetDP()->numDisp = 16;   // room for a valid window in 64 columns
    functionMode = 1;
    zelWindow* right = mainUI->rightWindow;
    for (bool multi : {false, true}) {
        multiScale = multi;
        video->SetFrameSize(64, 48);
        grabCount = 1;
        frameStep();
        ASSERT_TRUE(currentImage->haveDisparity);
        ASSERT_EQ(right->displayType, ZEL_DISPLAY_DISPARITY);
        const short* drawn = reinterpret_cast<const short*>(right->imageBuffer);
        const int matched = int(std::count_if(drawn, drawn + 64 * 48, [](short d) { return d >= 0; }));
        ASSERT_GT(matched, 0);

        video->SetFrameSize(8, 8);
        grabCount = 1;
        frameStep();
        EXPECT_FALSE(currentImage->haveDisparity);
        const int left = int(std::count_if(right->imageBuffer, right->imageBuffer + right->bufferUsed,
                                           [](uchar b) { return b != 0xFF; }));
        EXPECT_EQ(left, 0) << (multi ? "multi-scale" : "single-scale");
        EXPECT_NE(DebugText().find("No disparity for the 8x8 frame"), std::string::npos);
    }
    multiScale = false;
}

// 3D points that could not be computed for the frame on screen (a frame
// beyond the largest size here, out of memory alike) are not shown: the
// frame still holds an earlier run's points.
TEST_F(ShellTest, ThreeDDisplayShowsNoPointsOfAnEarlierRun) {
    Start();
    UseVideo();
    functionMode = 1;
    grabCount = 1;
    frameStep();
    dialogRequests() = DialogRequests();
    cb_3DDisplay(mainUI->display3DButton, nullptr);
    ASSERT_EQ(dialogRequests().view3d, 1);
    ASSERT_GT(currentImage->numPts3D, 0);

    video->SetFrameSize(ZEL_MAX_WIDTH + 20, 20);
    grabCount = 1;
    frameStep();
    cb_3DDisplay(mainUI->display3DButton, nullptr);
    EXPECT_EQ(dialogRequests().view3d, 1);
    EXPECT_EQ(StatusText().rfind("No 3D points: image size 1300 x 20", 0), 0u) << StatusText();
}

TEST_F(ShellTest, ContinuousRefusedByCheckParamsDoesNotStart) {
    Start();
    selectChoiceItem(mainUI->inputChoice, 1);
    mainUI->inputChoice->do_callback();
    ASSERT_EQ(inputKind, INPUT_VIDEO);
    video->checkResult = false;
    video->log.clear();
    mainUI->continuousButton->value(1);
    cb_Continuous(mainUI->continuousButton, nullptr);
    EXPECT_EQ(video->Count("Start"), 0);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(mainUI->continuousButton->value(), 0);
    EXPECT_NE(DebugText().find("Frame size error"), std::string::npos);
}

TEST_F(ShellTest, ContinuousAndFreezeButtons) {
    Start();
    UseVideo();
    mainUI->continuousButton->value(1);
    cb_Continuous(mainUI->continuousButton, nullptr);
    EXPECT_EQ(acqState, ACQ_CONTINUOUS);
    EXPECT_EQ(video->Calls(), "CheckParams,Start");
    EXPECT_FALSE(mainUI->sizeChoice->active());
    cb_Continuous(mainUI->freezeButton, nullptr);
    EXPECT_EQ(acqState, ACQ_FREEZE);
    EXPECT_EQ(mainUI->freezeButton->value(), 1);
    EXPECT_EQ(mainUI->continuousButton->value(), 0);
    cb_Continuous(mainUI->freezeButton, nullptr);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(mainUI->freezeButton->value(), 0);
    video->startResult = false;
    mainUI->continuousButton->value(1);
    cb_Continuous(mainUI->continuousButton, nullptr);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(StatusText(), "Can't start continuous capture");
}

TEST_F(ShellTest, InputVideoOpenFailureShowsTheTextLiterally) {
    Start();
    video->openResult = false;
    selectChoiceItem(mainUI->inputChoice, 1);
    mainUI->inputChoice->do_callback();
    EXPECT_EQ(StatusText(), "Open [0] error: no device %s here");
    EXPECT_STREQ(chosenItemText(mainUI->inputChoice), "None");
    EXPECT_EQ(inputKind, INPUT_NONE);
}

TEST_F(ShellTest, InputBufferNeedsFrames) {
    Start();
    selectChoiceItem(mainUI->inputChoice, 2);
    mainUI->inputChoice->do_callback();
    EXPECT_EQ(StatusText(), "No images in buffer");
    EXPECT_STREQ(chosenItemText(mainUI->inputChoice), "None");
    EXPECT_EQ(inputKind, INPUT_NONE);
}

TEST_F(ShellTest, MessagesAreTextNotFormats) {
    Start();
    statusMessage("File name: %s", "odd %s %n name");
    EXPECT_EQ(StatusText(), "File name: odd %s %n name");
    EXPECT_NE(DebugText().find("File name: odd %s %n name\n"), std::string::npos);
    const std::string longText(300, 'x');
    statusMessage("%s", longText.c_str());
    EXPECT_EQ(StatusText(), std::string(255, 'x'));
    debugMessage("%s", "only %d here");
    EXPECT_NE(DebugText().find("only %d here"), std::string::npos);
    EXPECT_NE(StatusText(), "only %d here");
}

TEST_F(ShellTest, StartupLines) {
    Start();
    const std::string log = DebugText();
    EXPECT_NE(log.find("ZEL version "), std::string::npos);
    EXPECT_NE(log.find(" -- Null Interface"), std::string::npos);
    EXPECT_NE(log.find("MMX presence: "), std::string::npos);
    EXPECT_EQ(bufferSize, 200);
    // Rate "15" first, then the refresh shows the video object's own rate.
    EXPECT_STREQ(chosenItemText(mainUI->rateChoice), "30");
    EXPECT_STREQ(chosenItemText(mainUI->frameChoice), "1");
    EXPECT_FALSE(mainUI->warpButton->active());
    ASSERT_NE(calibrateItem, nullptr);
    EXPECT_TRUE(calibrateItem->active());
    ASSERT_NE(subwindowItem, nullptr);
    EXPECT_FALSE(subwindowItem->active());
    ASSERT_NE(firmwareItem, nullptr);
    EXPECT_STREQ(firmwareItem->label(), "Firmware Params...");
}

TEST(FrameRateRule, ReadingEveryTwentiethFrameNeverInSingle) {
    FrameRateMeter m;
    for (int i = 1; i < 20; i++) EXPECT_FALSE(m.Count(false));
    EXPECT_TRUE(m.Count(false));
    EXPECT_DOUBLE_EQ(m.Take(2000), 10.0);   // the first reading measures from 0
    for (int i = 0; i < 25; i++) EXPECT_FALSE(m.Count(true));
    EXPECT_TRUE(m.Count(false));   // the pause counts into the next reading
    EXPECT_DOUBLE_EQ(m.Take(4000), 10.0);
    for (int i = 1; i < 20; i++) m.Count(false);
    EXPECT_TRUE(m.Count(false));
    EXPECT_GT(m.Take(4000), 0.0);   // no division by zero
}

void exitAfter45Frames(void* data) {
    if (static_cast<FakeVideo*>(data)->Count("GetImage(400)") < 45)
        Fl::repeat_timeout(0.001, exitAfter45Frames, data);
    else
        cb_Exit(mainUI->menuBar, nullptr);
}

// 50 ms a frame on the injected clock: the label shows 20 frames a second.
TEST_F(ShellTest, FrameRateLabelFollowsTheClock) {
    Start(true);
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    video->frameMs = 50;
    Fl::add_timeout(0.0, exitAfter45Frames, video);
    EXPECT_EQ(mainLoop(), 1);
    EXPECT_STREQ(mainUI->rateLabel->text, "20.0");
}

struct DeviceCase {
    const char* name;
    int count;
    std::vector<std::string> ids;
    std::vector<std::string> items;   // labels in the Device submenu
};

class DeviceMenuTest : public ViewerTest, public ::testing::WithParamInterface<DeviceCase> {};

std::vector<std::string> deviceItems() {
    std::vector<std::string> out;
    const Fl_Menu_Item* items = mainUI->menuBar->menu();
    const int n = mainUI->menuBar->size();
    bool inside = false;
    for (int i = 0; i < n; i++) {
        const char* l = items[i].label();
        if (!inside) {
            inside = l && std::strcmp(l, "Device") == 0;
            continue;
        }
        if (!l) break;
        out.push_back(l);
    }
    return out;
}

TEST_P(DeviceMenuTest, ListsWhatTheEnumeratorFound) {
    video->enumerateResult = GetParam().count;
    video->names = GetParam().ids;
    Start();
    EXPECT_EQ(deviceItems(), GetParam().items);
    EXPECT_EQ(firmwareItem, findMenuItem(mainUI->menuBar, "Firmware Params..."));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DeviceMenuTest,
    ::testing::Values(
        DeviceCase{"negative", -1, {}, {"Interlace", "Multichannel", "Dual grabbers"}},
        DeviceCase{"zero", 0, {}, {}},
        DeviceCase{"two", 2, {"A1", "x/y&z"}, {"Device 1: #A1", "Device 2: #x/y&&z"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ShellTest, DeviceItemsCarryTheirNumbers) {
    video->enumerateResult = 2;
    video->names = {"A1", "B2"};
    Start();
    const Fl_Menu_Item* second = findMenuItem(mainUI->menuBar, "Device 2: #B2");
    ASSERT_NE(second, nullptr);
    cb_Device(mainUI->menuBar, second->user_data());
    EXPECT_EQ(deviceIndex, 2);
    EXPECT_EQ(StatusText(), "Selecting device 2");
    EXPECT_NE(DebugText().find("2 devices found:\n   A1\n   B2\n"), std::string::npos);
}

TEST_F(ShellTest, MouseReadout) {
    Start();
    UseVideo();
    grabCount = 1;
    frameStep();   // a 64 x 48 frame on screen
    zelWindow* w = mainUI->leftWindow;
    const std::string before = StatusText();
    // Other buttons and events are not reported.
    EXPECT_EQ(imageMouseHandler(FL_PUSH, 5, 5, FL_BUTTON3, 0, w), 0);
    EXPECT_EQ(imageMouseHandler(FL_RELEASE, 5, 5, FL_BUTTON1, 0, w), 0);
    // Outside the frame: handled, silent. The source says 640 x 480 but the
    // frame on screen is 64 x 48, and its size bounds the read.
    video->ip.width = 640;
    video->ip.height = 480;
    EXPECT_EQ(imageMouseHandler(FL_PUSH, 600, 450, FL_BUTTON1, 0, w), 1);
    EXPECT_EQ(imageMouseHandler(FL_PUSH, -1, 3, FL_BUTTON1, 0, w), 1);
    EXPECT_EQ(StatusText(), before);
    EXPECT_EQ(imageMouseHandler(FL_PUSH, 3, 2, FL_BUTTON1, 0, w), 1);
    const int at = 2 * 64 + 3;
    char expected[128];
    std::snprintf(expected, sizeof expected, "(3,2) [v%d] [dv%d] X0 Y0 Z0 u(0,0)", at % 251,
                  (at + 7) % 251);
    EXPECT_EQ(StatusText(), expected);
    currentSource = nullptr;
    EXPECT_EQ(imageMouseHandler(FL_PUSH, 3, 2, FL_BUTTON1, 0, w), 1);
    EXPECT_EQ(StatusText(), expected);
    EXPECT_EQ(imageKeyHandler('a', 4, w), 1);
    EXPECT_EQ(StatusText(), "key: 61  m: 4");
}

// The menu hands over to the modules' dialogs (stand-ins here), the device
// dialog with the viewer's video object.
TEST_F(ShellTest, MenuOpensTheModulesDialogs) {
    Start();
    dialogRequests() = DialogRequests();
    cb_FirmwareParams(mainUI->menuBar, mainUI);
    EXPECT_EQ(dialogRequests().firmware, 1);
    EXPECT_EQ(dialogRequests().firmwareVideo, videoObject);
    cb_CalibrateMenu(mainUI->menuBar, mainUI);
    EXPECT_EQ(dialogRequests().calibration, 1);
    EXPECT_EQ(dialogRequests().view3d, 0);
}

void exitAfterFrames(void* data) {
    if (static_cast<FakeVideo*>(data)->Count("GetImage(400)") < 5)
        Fl::repeat_timeout(0.001, exitAfterFrames, data);
    else
        cb_Exit(mainUI->menuBar, nullptr);
}

// The loop ends with 1 on an exit command and with 0 when every window is
// gone; the interface outlives the loop either way (run under ASan).
TEST_F(ShellTest, ExitDuringContinuousCapture) {
    Start(true);
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    mainUI->continuousButton->value(1);
    // Exit once frames are flowing.
    Fl::add_timeout(0.0, exitAfterFrames, video);
    EXPECT_EQ(mainLoop(), 1);
    EXPECT_GE(video->Count("GetImage(400)"), 1);
    EXPECT_EQ(video->Count("Close"), 1);
    ASSERT_NE(mainUI, nullptr);
    const size_t frames = size_t(video->Count("GetImage(400)"));
    viewerShutdown();
    EXPECT_EQ(mainUI, nullptr);
    EXPECT_EQ(size_t(video->Count("GetImage(400)")), frames);
}

// Tests run many viewers in one process: a viewer torn down leaves nothing
// owned and every value (panels' and buffer's included) at its start-up value.
TEST_F(ShellTest, TeardownLeavesNothingForTheNextViewer) {
    Start();
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    functionMode = 1;
    warpOn = true;
    lastWindowSize = 21;
    bufferRecord = continuousSave = true;
    deviceNumbers[3] = 7;
    viewerTeardown();
    started = false;
    const ViewerSession& s = viewerSession();
    EXPECT_TRUE(!s.ui && !s.debugWindow && !s.fileSource && !s.streamSource &&
                !s.stereoProcess && !s.multiProcess && !s.fallbackVideo && s.windows.empty());
    EXPECT_EQ(mainUI, nullptr);
    EXPECT_EQ(fileSource, nullptr);
    EXPECT_EQ(currentSource, nullptr);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(functionMode, 0);
    EXPECT_FALSE(warpOn);
    EXPECT_EQ(lastWindowSize, 11);
    EXPECT_FALSE(bufferRecord || continuousSave);
    EXPECT_EQ(deviceNumbers[3], 0);
    EXPECT_EQ(bufferSize, 0);
}

TEST_F(ShellTest, EscapeDoesNotEndTheViewer) {
    Start();
    Fl::e_number = FL_SHORTCUT;
    Fl::e_keysym = FL_Escape;
    mainUI->mainWindow->do_callback();
    EXPECT_EQ(exitCode, -1);
    Fl::e_number = FL_PUSH;
    mainUI->mainWindow->do_callback();   // the close box
    EXPECT_EQ(exitCode, 1);
    Fl::e_number = 0;
    Fl::e_keysym = 0;
}

TEST_F(ShellTest, ClosingEveryWindowEndsWithZero) {
    Start(true);
    Fl::add_timeout(0.0, [](void*) {
        while (Fl_Window* w = Fl::first_window()) w->hide();
    });
    EXPECT_EQ(mainLoop(), 0);
}

}  // namespace
