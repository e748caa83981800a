// The viewer's user interface: the main window "Pelk ZEL Stereo System" with
// its two image windows, menu bar, status line and control groups, and the
// tool windows "Subwindow", "Video Parameters" and "Buffer". The constructor
// builds every widget, hidden; the behaviour lives in the callbacks.
#pragma once
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Counter.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Slider.H>

#include "display_classes.h"

class ViewerUI {
public:
    ViewerUI();
    ~ViewerUI() = default;   // the windows live on for the whole run
    ViewerUI(const ViewerUI&) = delete;
    ViewerUI& operator=(const ViewerUI&) = delete;

    Fl_Double_Window* mainWindow;
    zelWindow* leftWindow;
    zelWindow* rightWindow;
    Fl_Menu_Bar* menuBar;
    Fl_Light_Button* leftButton;
    Fl_Light_Button* rightButton;
    Fl_Input* statusOutput;
    zelValueLabel* rateLabel;
    Fl_Value_Slider* gammaSlider;
    Fl_Choice* inputChoice;
    Fl_Choice* sizeChoice;
    Fl_Choice* frameChoice;
    Fl_Light_Button* continuousButton;
    Fl_Light_Button* freezeButton;
    Fl_Choice* rateChoice;
    Fl_Light_Button* streamButton;
    Fl_Counter* streamCounter;
    Fl_Choice* functionChoice;
    Fl_Light_Button* mmxButton;
    Fl_Light_Button* warpButton;
    Fl_Button* display3DButton;
    Fl_Light_Button* swapButton;
    Fl_Light_Button* leftColorButton;
    Fl_Light_Button* rightColorButton;
    Fl_Light_Button* colorCapableButton;
    Fl_Light_Button* bestButton;
    Fl_Counter* confCounter;
    Fl_Counter* xoffCounter;
    Fl_Counter* disparityCounter;
    Fl_Counter* windowCounter;
    Fl_Light_Button* multiScaleButton;
    Fl_Counter* uniqueCounter;
    Fl_Light_Button* procCapableButton;
    Fl_Counter* speckleCounter;
    Fl_Double_Window* subWindow;
    Fl_Slider* xOffsetSlider;
    Fl_Slider* yOffsetSlider;
    Fl_Value_Slider* vergenceSlider;
    Fl_Double_Window* videoParamsWindow;
    Fl_Value_Slider* exposureSlider;
    Fl_Value_Slider* gainSlider;
    Fl_Value_Slider* brightnessSlider;
    Fl_Light_Button* autoExposureButton;
    Fl_Light_Button* autoBrightnessButton;
    Fl_Light_Button* autoBalanceButton;
    Fl_Value_Slider* saturationSlider;
    Fl_Value_Slider* sharpnessSlider;
    Fl_Light_Button* gammaButton;
    Fl_Value_Slider* redSlider;
    Fl_Value_Slider* blueSlider;
    Fl_Light_Button* autoGainButton;
    Fl_Double_Window* bufferWindow;
    Fl_Counter* currentFrameCounter;
    Fl_Light_Button* recordButton;
    Fl_Button* clearButton;
    Fl_Value_Slider* bufferFillSlider;
    Fl_Counter* bufferSizeCounter;
};

// The static tables the constructor installs (each choice and the menu bar
// get their own copy, so the tables themselves stay as written).
extern const Fl_Menu_Item mainMenu[];
extern const Fl_Menu_Item inputMenu[];
extern const Fl_Menu_Item sizeMenu[];
extern const Fl_Menu_Item frameMenu[];
extern const Fl_Menu_Item rateMenu[];
extern const Fl_Menu_Item functionMenu[];

// Selects item index of a choice when it exists (the terminator is never
// selected); false and no change otherwise.
bool selectChoiceItem(Fl_Choice* choice, int index);
// Text of a choice's chosen item, "" when none.
const char* chosenItemText(const Fl_Choice* choice);
// Finds a menu bar item by its label (in any submenu), NULL when absent.
Fl_Menu_Item* findMenuItem(Fl_Menu_Bar* bar, const char* label);
