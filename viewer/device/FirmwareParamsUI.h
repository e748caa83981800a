// The "Firmware Parameters" window: what the open stereo head reports about
// itself, its on-device parameters, its stored calibration, its device id,
// raw register commands and the processor's configuration. It works on the
// camera objects of the running 1394 grabber; the procedures behind the
// buttons live in config_rom.h, processor_flash.h and register_commands.h.
#pragma once
#include <cstdint>

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Value_Slider.H>

#include "device_io.h"
#include "zel.h"
#include "zelValueLabel.h"

class Lensbox;

class FirmwareParamsUI {
public:
    FirmwareParamsUI();

    Fl_Double_Window* window;
    zelValueLabel* fwVersionLabel;
    zelValueLabel* cameraVersionLabel;
    zelValueLabel* imagerLabel;
    zelValueLabel* kobuLabel;
    Fl_Choice* deviceTypeChoice;
    zelValueLabel* colorCapableLabel;
    Fl_Input* deviceIdInput;
    Fl_Check_Button* swapLeftRightButton;
    Fl_Group* deviceParamsGroup;
    zelValueLabel* maxWidthLabel;
    zelValueLabel* maxHeightLabel;
    Fl_Button* clearCalButton;
    Fl_Button* uploadCalButton;
    Fl_Check_Button* hz50Button;
    Fl_Button* uploadParamsButton;
    Fl_Check_Button* leftInvertedButton;
    Fl_Value_Slider* leftVoffSlider;
    Fl_Group* rightGroup;
    Fl_Check_Button* rightInvertedButton;
    Fl_Value_Slider* rightVoffSlider;
    Fl_Button* configKobuButton;
    Fl_Group* registersGroup;
    Fl_Input* regInput;
    Fl_Input* valInput;
    Fl_Button* imagerReadButton;
    Fl_Button* imagerWriteButton;
    Fl_Button* fpgaReadButton;
    Fl_Button* fpgaWriteButton;
    Fl_Button* eepromCmdButton;
    Fl_Button* eepromRead2Button;
    Fl_Button* eepromWrite2Button;
    Fl_Button* eepromReadButton;
    Fl_Button* eepromWriteButton;
    Fl_Button* dcamReadButton;
    Fl_Button* dcamWriteButton;
};

// Every mutable value of the dialog, each declared once with its start-up
// value: resetFirmwareParams() (later_dialogs.h) frees the window and
// assigns a fresh one. The names below refer into the one instance.
struct FirmwareDialogState {
    FirmwareParamsUI* firmwareDialog = nullptr;   // one per process, made on first use
    zelVideoImages* dialogVideo = nullptr;
    Lensbox* dialogLeftCamera = nullptr;
    Lensbox* dialogRightCamera = nullptr;   // NULL for a single stereo head
    bool localParamsValid = false;
    uint32_t deviceId = 0;
};
extern FirmwareDialogState firmwareDialogState;

extern FirmwareParamsUI*& firmwareDialog;
extern zelVideoImages*& dialogVideo;
extern Lensbox*& dialogLeftCamera;
extern Lensbox*& dialogRightCamera;
extern bool& localParamsValid;
extern uint32_t& deviceId;

// Heights of the window: the parameter part, and with the register section.
constexpr int kFirmwareDialogWidth = 359;
constexpr int kFirmwareDialogShortHeight = 380;
constexpr int kFirmwareDialogTallHeight = 532;

// Names of the imagers by imagerType.
const char* imagerName(int imagerType);

// The dialog's line sink and keep-alive: the debug window and Fl::check().
const DeviceIo& dialogIo();

// Processor flash write through the dialog's camera (see processor_flash.h).
bool flashWrite(int wordAddress, const uchar* data, int size, int mode);

// The menu action (declared for the viewer in later_dialogs.h).
void showFirmwareParams(zelVideoImages* video);

// Widget actions.
void cb_DeviceID(Fl_Widget*, void*);
void cb_DeviceType(Fl_Widget*, void*);
void cb_50Hz(Fl_Widget*, void*);
void cb_LeftInverted(Fl_Widget*, void*);
void cb_RightInverted(Fl_Widget*, void*);
void cb_LeftVoff(Fl_Widget*, void*);
void cb_RightVoff(Fl_Widget*, void*);
void cb_UploadParams(Fl_Widget*, void*);
void cb_ClearCal(Fl_Widget*, void*);
void cb_UploadCal(Fl_Widget*, void*);
void cb_ConfigKOBU(Fl_Widget*, void*);
void cb_ImagerRead(Fl_Widget*, void*);
void cb_ImagerWrite(Fl_Widget*, void*);
void cb_FpgaRead(Fl_Widget*, void*);
void cb_FpgaWrite(Fl_Widget*, void*);
void cb_EepromCmd(Fl_Widget*, void*);
void cb_EepromRead2(Fl_Widget*, void*);
void cb_EepromWrite2(Fl_Widget*, void*);
void cb_EepromRead(Fl_Widget*, void*);
void cb_EepromWrite(Fl_Widget*, void*);
void cb_DcamRead(Fl_Widget*, void*);
void cb_DcamWrite(Fl_Widget*, void*);
