/*
 * Builds the parameter window, fills it from the cameras of the open video object and turns clicks
 * into register accesses or stored-parameter writes. showFirmwareParams() runs first: it checks
 * the device, stores the video and camera pointers in the one state object and sets which controls
 * are active. The callbacks that touch the camera then use those pointers and return at once when
 * the left one is null. Changes to rate, inversion and offset go to the camera immediately, and
 * the upload button they activate saves them on the device.
 */
#include "FirmwareParamsUI.h"

#include <FL/Fl.H>

#include <cstdio>
#include <cstring>

#include "Lensbox.h"
#include "config_rom.h"
#include "dcam_protocol.h"
#include "dialogs.h"
#include "hlm_cameras.h"
#include "hopper.h"
#include "later_dialogs.h"
#include "messages.h"
#include "processor_flash.h"
#include "register_commands.h"
#include "viewer_state.h"

FirmwareDialogState firmwareDialogState;
// These references bind to members of the object defined just above, so they stay valid when
// resetFirmwareParams() replaces its contents.
FirmwareParamsUI*& firmwareDialog = firmwareDialogState.firmwareDialog;
zelVideoImages*& dialogVideo = firmwareDialogState.dialogVideo;
Lensbox*& dialogLeftCamera = firmwareDialogState.dialogLeftCamera;
Lensbox*& dialogRightCamera = firmwareDialogState.dialogRightCamera;
bool& localParamsValid = firmwareDialogState.localParamsValid;
uint32_t& deviceId = firmwareDialogState.deviceId;

void resetFirmwareParams() {
    if (firmwareDialog) {
        // The window goes first because the pointer to it is a member of the dialog object, whose
        // class declares no destructor that would free it.
        delete firmwareDialog->window;   // and every widget in it
        delete firmwareDialog;
    }
    // Assigning into the same instance keeps the references above intact. The dialog pointer
    // becomes null, so the next showFirmwareParams() builds a new window.
    firmwareDialogState = FirmwareDialogState();
}

namespace {

constexpr int kTextSize = 11;
// Item indexes of deviceTypeChoice; they must follow the order of the add() calls in the
// constructor.
constexpr int kChoiceUnknown = 0, kChoiceStereo = 1, kChoiceLeftRight = 2;
// Only a device whose id reads 0xFFFF lets the user type a new one; showFirmwareParams() greys the
// field for other ids.
constexpr uint32_t kEditableDeviceId = 0xFFFF;
constexpr const char* kLeftDumpFile = "warpleft.bin";

// The line is already formatted, so it goes in as an argument: a percent sign in it must not be
// taken for a conversion.
void logToDebugWindow(const char* line) { debugMessage("%s", line); }
// Handles pending GUI events, so callbacks can fire in the middle of a long device procedure;
// cb_ConfigKOBU() has to guard against that.
void keepGuiAlive() { Fl::check(); }

// Returns the exact widget type, so a new widget can be sized and assigned in one expression
// without a cast. FLTK constructors add the widget to the group that is open at that moment, which
// then owns it.
template <class W>
W* styled(W* w) {
    w->labelsize(kTextSize);
    return w;
}

zelValueLabel* readout(int x, int y, int w, int h, const char* label) {
    return styled(new zelValueLabel(x, y, w, h, label, ""));
}

Fl_Input* textInput(int x, int y, int w, int h, const char* label) {
    Fl_Input* in = styled(new Fl_Input(x, y, w, h, label));
    in->textsize(kTextSize);
    return in;
}

Fl_Button* button(int x, int y, int w, int h, const char* label, Fl_Callback* cb) {
    Fl_Button* b = styled(new Fl_Button(x, y, w, h, label));
    b->callback(cb);
    return b;
}

Fl_Check_Button* checkButton(int x, int y, int w, int h, const char* label, Fl_Callback* cb) {
    Fl_Check_Button* b = styled(new Fl_Check_Button(x, y, w, h, label));
    b->callback(cb);
    return b;
}

// No pointer is kept to captions and frames; the enclosing group deletes them together with the
// window.
void caption(int x, int y, int w, int h, const char* label) {
    Fl_Box* b = styled(new Fl_Box(x, y, w, h, label));
    b->labelcolor(FL_RED);
}

void frame(int x, int y, int w, int h, const char* label) {
    Fl_Box* b = styled(new Fl_Box(FL_ENGRAVED_FRAME, x, y, w, h, label));
    b->align(FL_ALIGN_TOP_LEFT);
}

// The upper end of 8 is a starting value: showFirmwareParams() sets the left slider's to
// yOffsetMax if the camera has an offset. The step of 1 keeps values whole, so the callbacks' cast
// to int loses nothing.
Fl_Value_Slider* voffSlider(int x, int y, Fl_Callback* cb) {
    Fl_Value_Slider* s = styled(new Fl_Value_Slider(x, y, 100, 20, "Voff"));
    s->type(FL_HORIZONTAL);
    s->range(0, 8);
    s->step(1);
    s->textsize(kTextSize);
    s->align(FL_ALIGN_RIGHT);
    s->callback(cb);
    return s;
}

void showHex(zelValueLabel* l, int v) {
    l->SetFormat("%04x");
    l->SetInt(v);
}

// The text itself is set as the format, so it should hold no percent sign; the callers pass fixed
// words such as "yes" or an imager name.
void showText(zelValueLabel* l, const char* text) {
    l->SetFormat(text);
    l->redraw();
}

// Called after a control has written the camera, to offer saving the change; cb_UploadParams()
// greys the button again once saving succeeds.
void paramsChanged() { firmwareDialog->uploadParamsButton->activate(); }

// Writes the left camera, reads the register back and hands that read-back value, not the
// requested one, to the right camera if there is one. Failures are only logged.
void setRate(bool fifty) {
    Lensbox* left = dialogLeftCamera;
    debugMessage(fifty ? "[Device] *** Setting 50 Hz rate" : "[Device] *** Setting 60 Hz rate");
    if (!left->WriteQuadlet(REG_RATE_50HZ, fifty ? RATE_WRITE_50HZ : RATE_WRITE_60HZ))
        debugMessage("[Device] Couldn't write the camera rate");
    uint32_t rate = 0;
    left->ReadQuadlet(REG_RATE_50HZ, &rate);
    debugMessage("[Device] Camera rate:    %08x", rate);
    if (dialogRightCamera) {
        if (!dialogRightCamera->WriteQuadlet(REG_RATE_50HZ, rate)) debugMessage("[Device] Couldn't write the right camera rate");
        uint32_t right = 0;
        dialogRightCamera->ReadQuadlet(REG_RATE_50HZ, &right);
        debugMessage("[Device] Right camera rate:    %08x", right);
    }
}

// The inversion flag shares REG_CAMERA_ID with the device id; a camera's
// own id goes back with it, so a pair's right camera keeps its id.
void setInversion(Lensbox* cam, bool inverted, bool isLeft) {
    const char* side = isLeft ? "left" : "right";
    debugMessage(inverted ? "[Device] *** Setting inverted image on %s imager" : "[Device] *** Setting normal image on %s imager",
                 side);
    // The left camera uses the id held in the dialog state. The right one uses the id read from
    // its own register, and falls back to the dialog's id if that read fails.
    uint32_t id = deviceId;
    uint32_t current = 0;
    if (!isLeft && cam->ReadQuadlet(REG_CAMERA_ID, &current)) id = dcam::CameraIdValue(current);
    // The cached flag changes only after a successful write, because showFirmwareParams() sets the
    // left check box from it the next time.
    if (cam->WriteQuadlet(REG_CAMERA_ID, inverted ? (id | CAMERA_ID_INVERTED) : id)) cam->imageInverted = inverted;
    else debugMessage("[Device] Couldn't write the camera id and inversion");
    uint32_t back = 0;
    cam->ReadQuadlet(REG_CAMERA_ID, &back);
    debugMessage("[Device] Camera id and inversion:    %08x", back);
}

// Points into the input's own buffer, so use it before the field is changed.
const char* regText() { return firmwareDialog->regInput->value(); }
uint32_t valValue() { return parseHex(firmwareDialog->valInput->value()); }
// Fl_Input copies the text, so the string may be a temporary result of a read command.
void showVal(const std::string& text) { firmwareDialog->valInput->value(text.c_str()); }

}  // namespace

const DeviceIo& dialogIo() {
    // Built on the first call and kept for the life of the process, so callees may hold the
    // reference.
    static DeviceIo io{logToDebugWindow, keepGuiAlive};
    return io;
}

const char* imagerName(int imagerType) {
    static const char* const kNames[] = {"KAC1310", "LM96x8", "MT9V403", "MT9M001", "MT9V022"};
    // The bound must grow with the table: type 2 gives "MT9V403", while -1 or 5 gives "Unknown".
    return imagerType >= 0 && imagerType < 5 ? kNames[imagerType] : "Unknown";
}

FirmwareParamsUI::FirmwareParamsUI() {
    // The height here only gives room for the layout; showFirmwareParams() sets the short or tall
    // height before the window appears.
    window = new Fl_Double_Window(kFirmwareDialogWidth, 542, "Firmware Parameters");
    window->labelsize(kTextSize);

    frame(30, 30, 300, 145, "Device Type");
    fwVersionLabel = readout(125, 40, 40, 15, "FW Version:");
    cameraVersionLabel = readout(125, 55, 40, 15, "Camera Version:");
    imagerLabel = readout(125, 70, 70, 15, "Camera Imager:");
    kobuLabel = readout(125, 85, 40, 15, "KOBU:");
    deviceTypeChoice = styled(new Fl_Choice(125, 105, 85, 20, "Device Type:"));
    deviceTypeChoice->textsize(kTextSize);
    deviceTypeChoice->add("Unknown");
    deviceTypeChoice->add("Stereo");
    deviceTypeChoice->add("Left\\/Right");  // escaped: a plain '/' would make a submenu
    deviceTypeChoice->value(kChoiceUnknown);
    deviceTypeChoice->callback(cb_DeviceType);
    colorCapableLabel = readout(125, 125, 40, 15, "Color Capable:");
    deviceIdInput = textInput(125, 140, 45, 25, "Device ID:");
    // The callback runs on Enter and not at each keystroke, since it starts the procedure that
    // writes the id to the device.
    deviceIdInput->when(FL_WHEN_ENTER_KEY);
    deviceIdInput->callback(cb_DeviceID);
    swapLeftRightButton = checkButton(205, 145, 15, 25, "Swap Left/Right", nullptr);
    swapLeftRightButton->deactivate();

    clearCalButton = button(145, 220, 80, 25, "Clear Cal", cb_ClearCal);
    clearCalButton->deactivate();
    uploadCalButton = button(145, 245, 80, 25, "Upload Cal", cb_UploadCal);
    uploadCalButton->deactivate();
    configKobuButton = button(250, 270, 75, 25, "Config KOBU", cb_ConfigKOBU);

    // Widgets made from here to the matching end() become children of this group, so one
    // activate() or deactivate() on it covers them together.
    deviceParamsGroup = new Fl_Group(30, 215, 300, 155, "Device Parameters");
    deviceParamsGroup->box(FL_ENGRAVED_FRAME);
    deviceParamsGroup->labelsize(kTextSize);
    deviceParamsGroup->align(FL_ALIGN_TOP_LEFT);
    maxWidthLabel = readout(105, 225, 40, 15, "Max Width:");
    maxHeightLabel = readout(105, 245, 40, 15, "Max Height:");
    hz50Button = checkButton(45, 260, 20, 25, "50 Hz", cb_50Hz);
    uploadParamsButton = button(145, 270, 80, 25, "Upload Params", cb_UploadParams);
    uploadParamsButton->deactivate();
    caption(45, 295, 60, 25, "Left/Stereo");
    leftInvertedButton = checkButton(45, 310, 20, 25, "Inverted", cb_LeftInverted);
    leftVoffSlider = voffSlider(45, 335, cb_LeftVoff);
    // Nested so that the right imager's controls can be greyed as a unit, depending on the device
    // type, while the left ones stay usable.
    rightGroup = new Fl_Group(185, 290, 115, 65);
    caption(185, 295, 60, 25, "Right");
    rightInvertedButton = checkButton(200, 310, 20, 25, "Inverted", cb_RightInverted);
    rightVoffSlider = voffSlider(200, 335, cb_RightVoff);
    // end() makes the parent the current group again, so the order is inner group first, then
    // outer.
    rightGroup->end();
    deviceParamsGroup->end();
    // The buttons drawn over the frame stay outside the group so that they
    // keep their own state when the device has no local parameters.
    window->add(clearCalButton);
    // Adding a widget again moves it to the end of the window's child list. It is then drawn after
    // the group's frame and is offered mouse clicks before the group.
    window->add(uploadCalButton);
    window->add(configKobuButton);

    // Starts at y 405, below the short window height of 380, so this section comes into view only
    // at the tall height.
    registersGroup = new Fl_Group(30, 405, 300, 130, "Imager Registers");
    registersGroup->box(FL_ENGRAVED_FRAME);
    registersGroup->labelsize(kTextSize);
    registersGroup->align(FL_ALIGN_TOP_LEFT);
    caption(120, 405, 60, 25, "Imager");
    regInput = textInput(60, 430, 45, 25, "Reg:");
    valInput = textInput(60, 455, 60, 25, "Val::");
    imagerReadButton = button(125, 430, 35, 25, "Read", cb_ImagerRead);
    imagerWriteButton = button(125, 455, 35, 25, "Write", cb_ImagerWrite);
    caption(180, 405, 60, 25, "FPGA");
    fpgaReadButton = button(190, 430, 35, 25, "Read", cb_FpgaRead);
    fpgaWriteButton = button(190, 455, 35, 25, "Write", cb_FpgaWrite);
    caption(250, 405, 60, 25, "EEPROM");
    eepromCmdButton = button(250, 430, 35, 25, "Cmd", cb_EepromCmd);
    eepromRead2Button = button(250, 455, 35, 25, "Read2", cb_EepromRead2);
    eepromWrite2Button = button(250, 480, 35, 25, "Write2", cb_EepromWrite2);
    eepromReadButton = button(290, 455, 35, 25, "Read", cb_EepromRead);
    eepromWriteButton = button(290, 480, 35, 25, "Write", cb_EepromWrite);
    caption(120, 480, 60, 25, "DCAM");
    dcamReadButton = button(130, 505, 35, 25, "Read", cb_DcamRead);
    dcamWriteButton = button(175, 505, 35, 25, "Write", cb_DcamWrite);
    registersGroup->end();
    window->end();
}

void showFirmwareParams(zelVideoImages* video) {
    ViewerDialogs& dialogs = viewerDialogs();
    if (!video || !video->opened) {
        dialogs.alert("No device is opened");
        return;
    }
    // Only the first three characters are compared, so an ident with more text after "HLM" passes;
    // a null ident is refused before strncmp could read it.
    if (!zelVideoIdent || std::strncmp(zelVideoIdent, "HLM", 3) != 0) {
        dialogs.alert("Device is not a Ostrel HLM device");
        return;
    }
    // The ident says the plug-in is the 1394 build, whose video objects all
    // carry their cameras where hlm_cameras.h says.
    const hlm::Cameras cameras = hlm::camerasOf(video);
    if (!cameras.left) {
        // Opened on a stream file: there is no device behind it.
        dialogs.alert("No device is opened");
        return;
    }
    // Stored only after the checks above have passed, so a refused call leaves the earlier
    // pointers and window as they were.
    dialogVideo = video;
    dialogLeftCamera = cameras.left;
    dialogRightCamera = cameras.right;

    // The first call opens the window at 380. Choosing the menu action again while it is visible
    // gives 532, which uncovers the register section; after it has been closed the next call
    // starts at 380 again.
    int height = kFirmwareDialogShortHeight;
    if (!firmwareDialog) firmwareDialog = new FirmwareParamsUI;
    else if (firmwareDialog->window->shown() && firmwareDialog->window->visible()) height = kFirmwareDialogTallHeight;
    FirmwareParamsUI* ui = firmwareDialog;
    Lensbox* left = dialogLeftCamera;

    uint32_t fw = 0;
    // Both the read and the version check must succeed. The result decides further down whether
    // the device parameter group is usable.
    localParamsValid = left->ReadQuadlet(REG_FW_VERSION, &fw) && dcam::FirmwareGate(fw);

    showHex(ui->fwVersionLabel, left->fwVersion);
    showHex(ui->cameraVersionLabel, left->cameraVersion);
    showText(ui->imagerLabel, imagerName(left->imagerType));
    if (left->kobuPresent) {
        showHex(ui->kobuLabel, left->kobuVersion);
        ui->configKobuButton->activate();
    } else {
        showText(ui->kobuLabel, "no");
        ui->configKobuButton->deactivate();
    }
    showText(ui->colorCapableLabel, left->colorImager ? "yes" : "no");

    const uint32_t type = dcam::UidDeviceType(left->uniqueIdLow);
    // Only a warning: the dialog still opens, and the type is shown as Left/Right below.
    if (type == dcam::UID_TYPE_RIGHT) dialogs.alert("Left camera of a pair is specified as right camera");
    if (type == dcam::UID_TYPE_NONE) {
        ui->deviceTypeChoice->value(kChoiceUnknown);
    } else if (type == dcam::UID_TYPE_LEFT || type == dcam::UID_TYPE_RIGHT) {
        ui->deviceTypeChoice->value(kChoiceLeftRight);
        ui->rightGroup->activate();
    } else if (type == dcam::UID_TYPE_STEREO) {
        ui->deviceTypeChoice->value(kChoiceStereo);
        ui->rightGroup->deactivate();
    } else {
        ui->deviceTypeChoice->value(kChoiceUnknown);
        ui->rightGroup->deactivate();
    }
    // An output widget takes no events but is not greyed, so the type is readable and cannot be
    // changed by the user.
    ui->deviceTypeChoice->set_output();
    ui->swapLeftRightButton->deactivate();

    // The field shows at least four digits, so id 0x12 appears as "0012". The stored number is
    // also what setInversion() later writes back for the left camera.
    deviceId = dcam::UidDeviceId(left->uniqueIdLow);
    char idText[16];
    std::snprintf(idText, sizeof idText, "%04x", deviceId);
    ui->deviceIdInput->value(idText);
    if (deviceId == kEditableDeviceId) ui->deviceIdInput->activate();
    else ui->deviceIdInput->deactivate();

    // Within an active group, each control still depends on what the camera reports: inversion is
    // off for a stereo head, and rate and offset need their availability flags.
    if (localParamsValid) {
        ui->deviceParamsGroup->activate();
        ui->maxWidthLabel->SetFormat("%4d");
        ui->maxWidthLabel->SetInt(left->imagerMaxWidth);
        ui->maxHeightLabel->SetFormat("%4d");
        ui->maxHeightLabel->SetInt(left->imagerMaxHeight);
        if (type == dcam::UID_TYPE_STEREO) {
            ui->leftInvertedButton->deactivate();
        } else {
            ui->leftInvertedButton->activate();
            ui->leftInvertedButton->value(left->imageInverted ? 1 : 0);
        }
        if (!left->rate50HzAvail) {
            ui->hz50Button->deactivate();
        } else {
            ui->hz50Button->activate();
            ui->hz50Button->value(left->rate50Hz ? 1 : 0);
        }
        if (!left->yOffsetAvail) {
            ui->leftVoffSlider->deactivate();
        } else {
            ui->leftVoffSlider->activate();
            ui->leftVoffSlider->range(0, left->yOffsetMax);
            ui->leftVoffSlider->value(left->yOffset);
        }
    } else {
        ui->deviceParamsGroup->deactivate();
    }

    // Called without a buffer, GetCalib() serves here just to tell whether there is a calibration
    // to clear.
    if (left->GetCalib(nullptr, 0)) ui->clearCalButton->activate();
    else ui->clearCalButton->deactivate();
    ui->uploadCalButton->activate();
    ui->window->size(kFirmwareDialogWidth, height);
    ui->window->show();
}

bool flashWrite(int wordAddress, const uchar* data, int size, int mode) {
    // Calls the overload that takes the io and camera as well, so this is not a recursion.
    return flashWrite(dialogIo(), dialogLeftCamera, wordAddress, data, size, mode);
}

// --- device id and parameters ------------------------------------------------------

void cb_DeviceID(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    const char* text = firmwareDialog->deviceIdInput->value();
    char question[128];
    // The question quotes the text as typed, before it is parsed; snprintf cuts an overlong entry
    // to fit the buffer.
    std::snprintf(question, sizeof question, "Are you sure you want to set the device STEREO #%s?", text);
    if (!viewerDialogs().ask(question)) return;
    uint32_t id = 0;
    if (!parseDeviceId(text, &id)) {
        viewerDialogs().alert("The device ID must be 1 to 4 hex digits");
        return;
    }
    // On failure the dialog's id and the field stay as they were, so the user can press Enter
    // again.
    if (!setDeviceId(dialogIo(), dialogLeftCamera, id)) {
        statusMessage("Couldn't set the device ID");
        return;
    }
    // Kept in step with the device because setInversion() writes this id back to the left camera.
    // The choice becomes Stereo since setDeviceId() puts the stereo type into the serial, and the
    // field is locked because the id is no longer open for entry.
    deviceId = id;
    firmwareDialog->deviceTypeChoice->value(kChoiceStereo);
    firmwareDialog->deviceIdInput->deactivate();
}

// Changes nothing on the device; it only greys the widget that called it.
void cb_DeviceType(Fl_Widget* w, void*) { w->deactivate(); }

void cb_50Hz(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // setRate() also covers the right camera, so this one check box serves a pair.
    setRate(firmwareDialog->hz50Button->value() != 0);
    paramsChanged();
}

void cb_LeftInverted(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    setInversion(dialogLeftCamera, firmwareDialog->leftInvertedButton->value() != 0, true);
    paramsChanged();
}

void cb_RightInverted(Fl_Widget*, void*) {
    // The right camera is null for a single stereo head, so this callback then does nothing.
    if (!dialogLeftCamera || !dialogRightCamera) return;
    setInversion(dialogRightCamera, firmwareDialog->rightInvertedButton->value() != 0, false);
    paramsChanged();
}

void cb_LeftVoff(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    debugMessage("[Device] *** Setting vertical offset on left imager");
    // Acts on the camera at once; the value is kept on the device only after cb_UploadParams().
    dialogLeftCamera->SetYOffset(static_cast<int>(firmwareDialog->leftVoffSlider->value()), 0);
    paramsChanged();
}

void cb_RightVoff(Fl_Widget*, void*) {
    if (!dialogLeftCamera || !dialogRightCamera) return;
    debugMessage("[Device] *** Setting vertical offset on right imager");
    dialogRightCamera->SetYOffset(static_cast<int>(firmwareDialog->rightVoffSlider->value()), 0);
    paramsChanged();
}

void cb_UploadParams(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    debugMessage("[Device] Uploading params to device");
    bool ok = dialogLeftCamera->SaveLocalParams();
    // The save call stands before "&& ok" so that the right camera is saved even when the left one
    // failed; the other way round it would be skipped.
    if (dialogRightCamera) ok = dialogRightCamera->SaveLocalParams() && ok;
    if (!ok) {
        // Left active so the user can try again.
        debugMessage("[Device] Couldn't save the params on the device");
        return;
    }
    firmwareDialog->uploadParamsButton->deactivate();
}

void cb_ClearCal(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    if (!viewerDialogs().ask("Are you sure you want to clear the calibration?")) return;
    debugMessage("[Device] Clearing calibration on device");
    // A null pointer with size 0 is the request to clear. If it fails, the button stays active for
    // another try.
    if (!dialogLeftCamera->SetCalib(nullptr, 0)) {
        debugMessage("[Device] Couldn't clear the calibration");
        return;
    }
    firmwareDialog->clearCalButton->deactivate();
}

void cb_UploadCal(Fl_Widget*, void*) {
    if (!dialogLeftCamera || !dialogVideo) return;
    // The result is the index of the chosen button: Cancel is 0, No is 1 and Yes is 2, so anything
    // but Yes leaves the device unchanged.
    if (viewerDialogs().choice("Really upload, erasing old parameters?", "Cancel", "No", "Yes") != 2) return;
    // Saving goes through the video object and not the camera, which is why the guard above also
    // needs dialogVideo.
    if (dialogVideo->SaveParams()) statusMessage("Parameters uploaded to device");
    else statusMessage("Couldn't upload parameters to device");
}

void cb_ConfigKOBU(Fl_Widget*, void*) {
    Lensbox* left = dialogLeftCamera;
    // Refused before the file chooser opens if another command is under way.
    if (!left || refuseWhileBusy()) return;
    // The file filter depends on colour capability and on both versions, so the chooser offers
    // files by the pattern for this head.
    const char* pattern = configFilePattern(left->colorImager, left->fwVersion, left->cameraVersion);
    const char* name = viewerDialogs().fileChooser("Config files", pattern, nullptr, 0);
    // Null means that no file was chosen; nothing has been sent to the camera yet.
    if (!name) return;
    // The chooser's text is overwritten by the next chooser; keep a copy.
    const std::string path = name;
    debugMessage("[Device] Config file name: %s", path.c_str());
    // Fl::check() runs during the tens of seconds this takes, and nothing
    // else may drive the camera's command register meanwhile: the dialog's
    // own controls are inactive, and the main window's commands that reach
    // the camera are refused as busy.
    BusyCommand busy;
    // The guard object lives to the end of the function, so the busy state outlasts the procedure
    // and the reactivation of the window. The dialog is activated again whatever the outcome,
    // since no result is examined here.
    firmwareDialog->window->deactivate();
    configureProcessor(dialogIo(), left, dialogVideo, path.c_str(), kLeftDumpFile);
    firmwareDialog->window->activate();
}

// --- register commands ---------------------------------------------------------

void cb_ImagerRead(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // The Reg text is passed unparsed because readRegisterRange() does its own parsing. The result
    // replaces the Val field.
    showVal(readRegisterRange(dialogIo(), dialogLeftCamera, CMD_IMAGER_READ, regText()));
}

void cb_ImagerWrite(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // Both cameras are passed, the right one possibly null; the other register commands here use
    // the left camera alone.
    imagerWrite(dialogLeftCamera, dialogRightCamera, parseHex(regText()), valValue());
}

void cb_FpgaRead(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // Same path as the imager read; only the command word differs.
    showVal(readRegisterRange(dialogIo(), dialogLeftCamera, CMD_FPGA_READ, regText()));
}

void cb_FpgaWrite(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    fpgaWrite(dialogLeftCamera, parseHex(regText()), valValue());
}

void cb_EepromCmd(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    eepromCmd(dialogLeftCamera, parseHex(regText()));
}

void cb_EepromRead2(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // Here the Val field is an input to the command, and no result is written back to it.
    eepromRead2(dialogLeftCamera, parseHex(regText()), valValue());
}

void cb_EepromWrite2(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    eepromWrite2(dialogLeftCamera, parseHex(regText()), valValue());
}

void cb_EepromRead(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // Takes one parsed number from Reg, and the returned text overwrites Val, which is also what
    // the EEPROM Write button sends.
    showVal(eepromRead(dialogIo(), dialogLeftCamera, parseHex(regText())));
}

void cb_EepromWrite(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // Only the Val field is used; the Reg field plays no part in this write.
    eepromWrite(dialogLeftCamera, valValue());
}

void cb_DcamRead(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    showVal(dcamRead(dialogIo(), dialogLeftCamera, parseHex(regText())));
}

void cb_DcamWrite(Fl_Widget*, void*) {
    if (!dialogLeftCamera) return;
    // Unlike the other write commands, this one also gets the dialog's io, so it can log to the
    // debug window.
    dcamWrite(dialogIo(), dialogLeftCamera, parseHex(regText()), valValue());
}
