// The Firmware Parameters window over the 1394 grabber and a simulated
// head: what it shows, when it refuses, and what its controls send.
#include <gtest/gtest.h>
// After gtest: FLTK's X11 headers define names gtest uses.
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "FirmwareParamsUI.h"
#include "Lensbox.h"
#include "callbacks.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "dialogs.h"
#include "hlm_cameras.h"
#include "hopper.h"
#include "later_dialogs.h"
#include "lensbox_testing.h"
#include "sim_bus.h"
#include "startup.h"
#include "temp_dir.h"
#include "viewer_state.h"
#include "viewer_ui.h"
#include "zelHLMAcquireVideo.h"

using sim1394::DeviceConfig;

namespace {

std::vector<std::string> gAlerts;
std::vector<std::string> gQuestions;
// One answer serves both question scripts, but its meaning follows the question: 1 means yes when
// clearing the calibration, while the upload question takes 1 as "No" and 2 as "Yes".
int gAnswer = 1;

void alertScript(const char* text) { gAlerts.push_back(text); }
int askScript(const char* q) {
    gQuestions.push_back(q);
    return gAnswer;
}
int choiceScript(const char* q, const char*, const char*, const char*) {
    gQuestions.push_back(q);
    return gAnswer;
}
std::string gChosen;
std::string gPattern;
// An empty gChosen acts as a cancelled chooser. The pattern is kept so that a test can check which
// images the dialog offers.
const char* chooserScript(const char*, const char* pattern, const char*, int) {
    gPattern = pattern ? pattern : "";
    return gChosen.empty() ? nullptr : gChosen.c_str();
}

// Runs the dialog against the simulated bus with scripted answers in place of the real message
// boxes, so no test waits for a user. Alerts and questions pile up in the globals above, which
// SetUp empties.
class FirmwareDialog : public ::testing::Test {
protected:
    void SetUp() override {
        zos::setClock(&clock_);
        dcamShutdownForTests();
        sim1394::SimBus::instance().Clear();
        gAlerts.clear();
        gQuestions.clear();
        gAnswer = 1;
        gChosen.clear();
        viewerDialogs() = ViewerDialogs{chooserScript, choiceScript, alertScript, askScript};
    }
    void TearDown() override {
        // The dialog goes before the video source, because it works on cameras that are members of
        // that object. Fl::check lets FLTK handle what is pending for the window in between.
        resetFirmwareParams();
        Fl::check();
        if (video) video->Close();
        delete video;
        resetViewerDialogs();
        dcamShutdownForTests();
        sim1394::SimBus::instance().Clear();
        zos::setClock(nullptr);
    }

    // The head has to be on the bus before device 0 is opened. EXPECT is used because gtest's
    // ASSERT needs a function that returns void.
    sim1394::SimDevice& Open(const DeviceConfig& c) {
        sim1394::SimDevice& d = sim1394::SimBus::instance().Add(c);
        video = getVideoObject();
        EXPECT_TRUE(video && video->Open(0)) << (video ? video->errorText : "no object");
        return d;
    }

    zos::ManualClock clock_{1000};
    zelVideoImages* video = nullptr;
};

}  // namespace

// Three refusals: no object at all, an object that was never opened, and an open one whose grabber
// is of another kind.
TEST_F(FirmwareDialog, RefusesWithoutAnOpenHlmDevice) {
    sim1394::SimBus::instance().Add(DeviceConfig::StereoHead());
    showFirmwareParams(nullptr);
    video = getVideoObject();
    showFirmwareParams(video);
    ASSERT_EQ(gAlerts.size(), 2u);
    EXPECT_EQ(gAlerts[0], "No device is opened");
    EXPECT_EQ(gAlerts[1], "No device is opened");

    ASSERT_TRUE(video->Open(0));
    const char* ident = zelVideoIdent;
    // The identity is a global, so it is put back right after the call; otherwise later tests
    // would be refused as well.
    zelVideoIdent = "Null grabber";
    showFirmwareParams(video);
    zelVideoIdent = ident;
    ASSERT_EQ(gAlerts.size(), 3u);
    EXPECT_EQ(gAlerts[2], "Device is not a Ostrel HLM device");
    EXPECT_TRUE(firmwareDialog == nullptr || !firmwareDialog->window->shown());
}

// The first call opens the short window, and a second call on the shown one adds the register
// section, from 380 to 532 pixels high.
TEST_F(FirmwareDialog, ShowsTheStereoHeadAndGrowsWhenChosenAgain) {
    Open(DeviceConfig::StereoHead(true, true));
    showFirmwareParams(video);
    ASSERT_NE(firmwareDialog, nullptr);
    FirmwareParamsUI* ui = firmwareDialog;
    Fl::check();
    EXPECT_TRUE(gAlerts.empty());
    EXPECT_STREQ(ui->window->label(), "Firmware Parameters");
    EXPECT_EQ(ui->window->w(), 359);
    EXPECT_EQ(ui->window->h(), 380);
    EXPECT_STREQ(ui->fwVersionLabel->text, "0602");
    EXPECT_STREQ(ui->cameraVersionLabel->text, "0006");
    EXPECT_STREQ(ui->imagerLabel->text, "MT9M001");
    EXPECT_STREQ(ui->kobuLabel->text, "0a05");
    EXPECT_TRUE(ui->configKobuButton->active());
    EXPECT_STREQ(ui->colorCapableLabel->text, "yes");
    EXPECT_STREQ(ui->deviceTypeChoice->text(), "Stereo");
    EXPECT_FALSE(ui->rightGroup->active());
    EXPECT_FALSE(ui->swapLeftRightButton->active());
    EXPECT_STREQ(ui->deviceIdInput->value(), "0123");
    EXPECT_FALSE(ui->deviceIdInput->active()) << "a set id is read-only";
    EXPECT_TRUE(ui->deviceParamsGroup->active());
    EXPECT_FALSE(ui->leftInvertedButton->active()) << "a stereo head has no left inversion";
    EXPECT_STREQ(ui->maxWidthLabel->text, "1280");
    EXPECT_TRUE(ui->clearCalButton->active()) << "the head stores its calibration";
    EXPECT_TRUE(ui->uploadCalButton->active());
    EXPECT_FALSE(ui->uploadParamsButton->active());

    showFirmwareParams(video);
    EXPECT_EQ(ui->window->h(), 532) << "the register section is revealed";
    EXPECT_EQ(ui->regInput->y(), 430);
}

// 0xFFFF stands for an id that is not set. The test goes through a malformed entry, a declined one
// and an accepted one in that order, as only the last may change the ROM.
TEST_F(FirmwareDialog, UnsetIdIsEditableAndSettingItWritesTheRom) {
    DeviceConfig c = DeviceConfig::StereoHead();
    c.deviceId = 0xFFFF;
    sim1394::SimDevice& dev = Open(c);
    showFirmwareParams(video);
    FirmwareParamsUI* ui = firmwareDialog;
    ASSERT_TRUE(ui->deviceIdInput->active());

    // Typed text that is not a 16-bit hex id is refused with a message.
    ui->deviceIdInput->value("12345");
    cb_DeviceID(ui->deviceIdInput, nullptr);
    ASSERT_EQ(gAlerts.size(), 1u);
    EXPECT_EQ(dev.Peek(ROM_UNIQUE_LEAF_END) & 0xFFFF, 0xFFFFu);

    // A "no" leaves the device alone.
    gAnswer = 0;
    ui->deviceIdInput->value("0456");
    cb_DeviceID(ui->deviceIdInput, nullptr);
    EXPECT_EQ(gQuestions.back(), "Are you sure you want to set the device STEREO #0456?");
    EXPECT_EQ(dev.Peek(ROM_UNIQUE_LEAF_END) & 0xFFFF, 0xFFFFu);

    gAnswer = 1;
    // The input still holds 0456 from the declined try, so the same callback now goes through.
    cb_DeviceID(ui->deviceIdInput, nullptr);
    // Compares the whole word, so the half above the id is pinned as well. The checksum has to be
    // renewed with the write, or the check after this one fails.
    EXPECT_EQ(dev.Peek(ROM_UNIQUE_LEAF_END), 0x00080456u);
    EXPECT_TRUE(dev.RomCrcValid());
    EXPECT_FALSE(ui->deviceIdInput->active());
    EXPECT_STREQ(ui->deviceTypeChoice->text(), "Stereo");
}

// A changed parameter reaches the device register at once but is stored only by cb_UploadParams.
// Counting saves against the starting value shows the difference.
TEST_F(FirmwareDialog, ParameterChangesWaitForUploadParams) {
    sim1394::SimDevice& dev = Open(DeviceConfig::StereoHead());
    showFirmwareParams(video);
    FirmwareParamsUI* ui = firmwareDialog;
    const int saves = dev.SaveCount();
    ASSERT_TRUE(ui->hz50Button->active());
    ui->hz50Button->value(1);
    cb_50Hz(ui->hz50Button, nullptr);
    EXPECT_EQ(dev.Peek(REG_RATE_50HZ) & 0xFF, 1u);
    EXPECT_TRUE(ui->uploadParamsButton->active());
    EXPECT_EQ(dev.SaveCount(), saves) << "nothing stored yet";
    ui->hz50Button->value(0);
    cb_50Hz(ui->hz50Button, nullptr);
    EXPECT_EQ(dev.Peek(REG_RATE_50HZ) & 0xFF, 0u);
    EXPECT_TRUE(ui->uploadParamsButton->active());

    cb_UploadParams(ui->uploadParamsButton, nullptr);
    EXPECT_EQ(dev.SaveCount(), saves + 1);
    EXPECT_FALSE(ui->uploadParamsButton->active());

    // A refused save keeps the button for another try.
    cb_50Hz(ui->hz50Button, nullptr);
    dev.FailWriteAt(REG_COMMAND);
    cb_UploadParams(ui->uploadParamsButton, nullptr);
    EXPECT_TRUE(ui->uploadParamsButton->active());
    dev.FailWriteAt(REG_COMMAND, false);
}

TEST_F(FirmwareDialog, ClearCalAsksFirstAndRegisterReadsFillVal) {
    sim1394::SimDevice& dev = Open(DeviceConfig::StereoHead());
    showFirmwareParams(video);
    FirmwareParamsUI* ui = firmwareDialog;
    ASSERT_TRUE(ui->clearCalButton->active());
    gAnswer = 0;
    cb_ClearCal(ui->clearCalButton, nullptr);
    EXPECT_EQ(gQuestions.back(), "Are you sure you want to clear the calibration?");
    // GetCalib without a buffer serves as a plain test of whether the camera holds a calibration.
    EXPECT_TRUE(dialogLeftCamera->GetCalib(nullptr, 0));
    gAnswer = 1;
    cb_ClearCal(ui->clearCalButton, nullptr);
    EXPECT_FALSE(dialogLeftCamera->GetCalib(nullptr, 0));
    EXPECT_FALSE(ui->clearCalButton->active());

    dev.ClearCommandTrace();
    // High bound first and in hex: the range is sorted, so 0x10, 0x11 and 0x12 are read upwards
    // and the field ends with the value of 0x12.
    ui->regInput->value("12-10");
    cb_ImagerRead(ui->imagerReadButton, nullptr);
    EXPECT_EQ(dev.CommandTrace(), (std::vector<uint32_t>{dcam::ImagerRead(0x10), dcam::ImagerRead(0x11),
                                                          dcam::ImagerRead(0x12)}));
    char expect[16];
    const uint16_t v = dev.ImagerRegister(0x12);
    std::snprintf(expect, sizeof expect, "%02x %02x", v >> 8, v & 0xFF);
    EXPECT_STREQ(ui->valInput->value(), expect);

    ui->regInput->value("20");
    ui->valInput->value("1234");
    cb_ImagerWrite(ui->imagerWriteButton, nullptr);
    EXPECT_EQ(dev.ImagerRegister(0x20), 0x1234);
}

// Each callback gets a null widget and finds no left camera, so it has to return before it sends a
// command or asks a question.
TEST_F(FirmwareDialog, CommandsDoNothingWithoutACamera) {
    dialogLeftCamera = nullptr;
    Open(DeviceConfig::StereoHead());
    showFirmwareParams(video);
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    dialogLeftCamera = nullptr;
    dev.ClearCommandTrace();
    cb_ImagerRead(nullptr, nullptr);
    cb_UploadParams(nullptr, nullptr);
    cb_ConfigKOBU(nullptr, nullptr);
    cb_DeviceID(nullptr, nullptr);
    EXPECT_TRUE(dev.CommandTrace().empty());
    EXPECT_TRUE(gQuestions.empty());
}

// The right camera holds id 0x0457 while the pair has 0x0456, so a write that copied the left
// camera's id would show.
TEST_F(FirmwareDialog, PairShowsTheRightGroupAndKeepsTheRightCamerasId) {
    sim1394::SimBus::instance().Add(DeviceConfig::Pair(true, 0x0456));
    sim1394::SimDevice& rightDev = sim1394::SimBus::instance().Add(DeviceConfig::Pair(false, 0x0456));
    // The right camera's local block holds an id of its own.
    rightDev.Poke(REG_CAMERA_ID, 0x0457);
    video = getVideoObject();
    ASSERT_TRUE(video->Open(0)) << video->errorText;
    showFirmwareParams(video);
    FirmwareParamsUI* ui = firmwareDialog;
    ASSERT_NE(dialogRightCamera, nullptr);
    EXPECT_STREQ(ui->deviceTypeChoice->text(), "Left/Right");
    EXPECT_TRUE(ui->rightGroup->active());
    EXPECT_TRUE(gAlerts.empty());

    ui->rightInvertedButton->value(1);
    cb_RightInverted(ui->rightInvertedButton, nullptr);
    // The inversion flag and the id share this register: the flag lands in the top byte and must
    // leave the low 16 bits alone.
    EXPECT_EQ(rightDev.Peek(REG_CAMERA_ID) & 0xFFFF, 0x0457u) << "the right camera keeps its own id";
    EXPECT_NE(rightDev.Peek(REG_CAMERA_ID) >> 24, 0u);
    EXPECT_TRUE(dialogRightCamera->imageInverted);
    EXPECT_TRUE(ui->uploadParamsButton->active());

    // A left camera that calls itself the right one: told, then shown as a pair.
    auto* hlm = static_cast<zelHLMAcquireVideo*>(video);
    // The dialog reads the cameras in place; they are the object's members.
    EXPECT_EQ(hlm::camerasOf(video).left, hlm->leftCamera);
    EXPECT_EQ(hlm::camerasOf(video).right, hlm->rightCamera);
    // Replaces bits 16-19 with 5 in the camera object only: 0x00080456 would become 0x00050456.
    // The device itself is unchanged.
    hlm->leftCamera->uniqueIdLow = (hlm->leftCamera->uniqueIdLow & ~0xF0000u) | 0x50000u;
    // Hidden first, so the next call counts as a fresh opening and not as the second choice that
    // adds the register section.
    ui->window->hide();
    showFirmwareParams(video);
    ASSERT_EQ(gAlerts.size(), 1u);
    EXPECT_EQ(gAlerts[0], "Left camera of a pair is specified as right camera");
    EXPECT_STREQ(ui->deviceTypeChoice->text(), "Left/Right");
    EXPECT_TRUE(ui->rightGroup->active());
    EXPECT_EQ(ui->window->h(), 380) << "a hidden dialog opens short";
}

// Shown twice, as the captions belong to the section that the second call reveals. It needs a
// running X server, since it reads back real pixels.
TEST_F(FirmwareDialog, DrawsTheRegisterCaptionsInRed) {
    Open(DeviceConfig::StereoHead());
    showFirmwareParams(video);
    showFirmwareParams(video);
    FirmwareParamsUI* ui = firmwareDialog;
    // Wait until the server shows the window, then read what it drew.
    for (int i = 0; i < 200; ++i) {
        // At most 200 rounds of 10 ms, about two seconds, so a window that never becomes viewable
        // ends the loop instead of hanging the test.
        Fl::wait(0.01);
        XWindowAttributes a;
        if (fl_xid(ui->window) && XGetWindowAttributes(fl_display, fl_xid(ui->window), &a) &&
            a.map_state == IsViewable)
            break;
    }
    for (int i = 0; i < 5; ++i) Fl::wait(0.01);
    ui->window->redraw();
    Fl::flush();
    // The server has to finish the drawing requests before the pixels can be read back, and
    // fl_read_image reads from the window made current.
    XSync(fl_display, False);
    ui->window->make_current();
    // The "FPGA" caption: 180, 405, 60 x 25, label centred.
    uchar* pixels = fl_read_image(nullptr, 180, 405, 60, 25);
    ASSERT_NE(pixels, nullptr);
    int red = 0;
    // Three bytes per pixel, red first. Grey and black pixels do not count, and more than 5 of the
    // 1500 is enough, so the result hardly depends on the font.
    for (int i = 0; i < 60 * 25; ++i)
        if (pixels[3 * i] > 180 && pixels[3 * i + 1] < 80 && pixels[3 * i + 2] < 80) ++red;
    delete[] pixels;
    EXPECT_GT(red, 5) << "red caption pixels";
}

TEST_F(FirmwareDialog, ConfigKobuLoadsTheChosenImageAndRestartsTheProcessor) {
    sim1394::SimDevice& dev = Open(DeviceConfig::StereoHead(true, true));
    showFirmwareParams(video);
    // Without a rectification configureProcessor ends with NoWarpTable before the erase, so the
    // later checks depend on this.
    ASSERT_TRUE(video->HaveRect()) << "the head's stored calibration";

    // Cancelled: nothing sent.
    dev.ClearCommandTrace();
    cb_ConfigKOBU(firmwareDialog->configKobuButton, nullptr);
    // Family 4 follows from the head's firmware 0x0602, the colour names from its colour imager.
    EXPECT_EQ(gPattern, "{do_sys_color-4.*.bin,do_sys_color-4.*.dat}");
    EXPECT_TRUE(dev.CommandTrace().empty());

    zeltest::TempDir tmp;
    const std::string dir = tmp.dir() + "/";
    gChosen = dir + "do_sys_color-4.7.bin";
    // 3000 bytes are 187 bursts of 16 and 8 bytes of tail, so both write loops run. Neighbouring
    // bytes differ by 13 (mod 256), which makes a swapped pair or a shift by one visible.
    std::vector<char> image(3000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
    std::ofstream(gChosen, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The dump goes to a relative name, so the test moves into its own directory and removes an
    // old file first; what it finds afterwards comes from this run.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::remove("warpleft.bin");
    cb_ConfigKOBU(firmwareDialog->configKobuButton, nullptr);
    std::ifstream dump("warpleft.bin", std::ios::binary);
    EXPECT_TRUE(dump.good()) << "the left table dumped where the viewer runs";
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(dev.ProcessorConfigured());
    // All 3000 bytes are compared here, as the checked mode used from firmware 0x601 on reads back
    // just the first 1024.
    const std::vector<uint8_t> stored = dev.ProcessorFlash(0, 3000);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), reinterpret_cast<const uint8_t*>(image.data())));
    EXPECT_TRUE(firmwareDialog->window->active()) << "controls back after the procedure";
}

TEST_F(FirmwareDialog, VoffAndUploadCalReachTheDevice) {
    sim1394::SimDevice& dev = Open(DeviceConfig::StereoHead());
    showFirmwareParams(video);
    FirmwareParamsUI* ui = firmwareDialog;
    ASSERT_TRUE(dialogLeftCamera->yOffsetAvail);
    ASSERT_TRUE(ui->leftVoffSlider->active());
    EXPECT_EQ(ui->leftVoffSlider->maximum(), dialogLeftCamera->yOffsetMax);
    ui->leftVoffSlider->value(3);
    cb_LeftVoff(ui->leftVoffSlider, nullptr);
    EXPECT_EQ(dcam::ParamValue1(dev.Peek(REG_Y_OFFSET)), 3u);
    EXPECT_TRUE(ui->uploadParamsButton->active());

    // "No" keeps the stored calibration; "Yes" writes the source's own.
    dialogLeftCamera->SetCalib(nullptr, 0);
    gAnswer = 1;
    cb_UploadCal(ui->uploadCalButton, nullptr);
    EXPECT_EQ(gQuestions.back(), "Really upload, erasing old parameters?");
    EXPECT_FALSE(dialogLeftCamera->GetCalib(nullptr, 0));
    gAnswer = 2;
    cb_UploadCal(ui->uploadCalButton, nullptr);
    EXPECT_TRUE(dialogLeftCamera->GetCalib(nullptr, 0));
}

TEST_F(FirmwareDialog, NoLocalBlockLeavesTheDeviceParametersInactive) {
    DeviceConfig c = DeviceConfig::StereoHead();
    c.fwVersion = 0x010B;  // major 1: no local block
    Open(c);
    showFirmwareParams(video);
    EXPECT_FALSE(localParamsValid);
    EXPECT_FALSE(firmwareDialog->deviceParamsGroup->active());
    EXPECT_TRUE(firmwareDialog->uploadCalButton->active());
}

namespace {

void setDebugHook(zelDebugHook hook) { capDebug = hook; }

// The whole viewer over the 1394 grabber, its input on the head.
class FirmwareDialogInViewer : public FirmwareDialog {
protected:
    // The head is added after the base SetUp, which clears the bus, and before the viewer starts.
    // The scripted dialogs are set again after viewerStartup, so they are in force whatever it
    // installed.
    void SetUp() override {
        FirmwareDialog::SetUp();
        head = &sim1394::SimBus::instance().Add(DeviceConfig::StereoHead(true, true));
        ViewerPlugin p;
        p.getVideoObject = getVideoObject;
        p.closeVideoObject = closeVideoObject;
        p.setDebugHook = setDebugHook;
        p.ident = zelVideoIdent;
        ASSERT_TRUE(viewerStartup(p, false));
        viewerDialogs() = ViewerDialogs{chooserScript, choiceScript, alertScript, askScript};
    }
    void TearDown() override {
        // The pointer is taken before viewerTeardown and the object deleted after it, so the
        // viewer winds down while its source still exists. The base class clears the bus last; its
        // own video pointer stays null here.
        zelVideoImages* v = videoObject;
        if (v) v->Close();
        capDebug = nullptr;
        viewerTeardown();
        delete v;
        FirmwareDialog::TearDown();
    }
    sim1394::SimDevice* head = nullptr;
};

// What the main window's commands did while the procedure ran.
struct DuringProcedure {
    sim1394::SimDevice* dev = nullptr;
    bool ran = false;
    size_t commandsBefore = 0, commandsAfter = 0;
    std::string status;
    int inputKindAfter = -1, acqStateAfter = -1, functionModeAfter = -1;
    bool dialogShownAgain = false;
};

// Waits (re-arming itself; a timeout of 0 would run again at once) until the
// procedure has reached the camera, then works every main-window control that
// could drive it.
void pokeMainWindow(void* data) {
    DuringProcedure& d = *static_cast<DuringProcedure*>(data);
    // An empty trace means the procedure has sent nothing yet; the test clears the trace just
    // before starting it.
    if (d.dev->CommandTrace().empty()) {
        Fl::add_timeout(0.001, pokeMainWindow, data);
        return;
    }
    d.ran = true;
    // The steps up to commandsAfter run inside one timer callback, so the procedure cannot add
    // commands of its own in between, and an equal count means that none of these controls sent
    // one.
    d.commandsBefore = d.dev->CommandTrace().size();
    ViewerUI* ui = mainUI;
    ui->functionChoice->value(1);
    ui->functionChoice->do_callback();
    ui->procCapableButton->value(!ui->procCapableButton->value());
    ui->procCapableButton->do_callback();
    ui->xoffCounter->value(ui->xoffCounter->value() + 3);
    ui->xoffCounter->do_callback();
    ui->continuousButton->value(1);
    ui->continuousButton->do_callback();
    selectChoiceItem(ui->inputChoice, 0);  // "None" would close the device
    ui->inputChoice->do_callback();
    int device = 0;
    cb_Device(nullptr, &device);
    // Hides the dialog and asks for it again, as filling it would read the camera in the middle of
    // the procedure.
    firmwareDialog->window->hide();
    cb_FirmwareParams(nullptr, nullptr);
    d.dialogShownAgain = firmwareDialog->window->shown();
    d.commandsAfter = d.dev->CommandTrace().size();
    d.status = ui->statusOutput->value();
    d.inputKindAfter = inputKind;
    d.acqStateAfter = acqState;
    d.functionModeAfter = functionMode;
}

}  // namespace

TEST_F(FirmwareDialogInViewer, MainWindowCommandsAreRefusedWhileConfigKobuRuns) {
    sim1394::SimDevice& dev = *head;
    selectChoiceItem(mainUI->inputChoice, 1);
    mainUI->inputChoice->do_callback();
    ASSERT_EQ(inputKind, INPUT_VIDEO) << mainUI->statusOutput->value();
    showFirmwareParams(videoObject);
    ASSERT_NE(dialogLeftCamera, nullptr);
    const int kindBefore = inputKind, acqBefore = acqState, functionBefore = functionMode;

    const std::string dir = ::testing::TempDir();
    gChosen = dir + "do_sys_color-4.8.bin";
    std::ofstream(gChosen, std::ios::binary).write("0123456789abcdef0123", 20);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    DuringProcedure d;
    d.dev = &dev;
    dev.ClearCommandTrace();
    // Armed before the call, since the callback returns only after the whole procedure. The timer
    // can fire only if events are handled while that runs, which d.ran proves.
    Fl::add_timeout(0.0, pokeMainWindow, &d);
    cb_ConfigKOBU(firmwareDialog->configKobuButton, nullptr);
    // d lives on the stack, so a timer still waiting must not outlast this function.
    Fl::remove_timeout(pokeMainWindow, &d);
    ASSERT_EQ(chdir(cwd), 0);

    ASSERT_TRUE(d.ran) << "the controls were worked during the procedure";
    EXPECT_EQ(d.commandsAfter, d.commandsBefore) << "nothing else reached the command register";
    EXPECT_EQ(d.status, "Busy: wait until the running command has finished");
    EXPECT_EQ(d.inputKindAfter, kindBefore) << "the device stayed open";
    EXPECT_EQ(d.acqStateAfter, acqBefore);
    EXPECT_EQ(d.functionModeAfter, functionBefore);
    EXPECT_FALSE(d.dialogShownAgain) << "the dialog is not refilled from the camera";
    EXPECT_EQ(mainUI->functionChoice->value(), functionBefore) << "a refused choice shows the mode in force";
    EXPECT_TRUE(dev.ProcessorConfigured());

    // Afterwards the commands work again.
    mainUI->statusOutput->value("");
    mainUI->procCapableButton->value(!mainUI->procCapableButton->value());
    mainUI->procCapableButton->do_callback();
    EXPECT_STRNE(mainUI->statusOutput->value(), "Busy: wait until the running command has finished");
}
