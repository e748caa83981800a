// The "Duoscope 3D Display" window: the GL view of the current frame's
// 3D points and the controls that turn, move and zoom it.
#pragma once
#include <FL/Fl_Roller.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Window.H>

#include "PointCloudWindow.h"
#include "zel.h"

class Display3DUI {
public:
    Display3DUI();
    Display3DUI(const Display3DUI&) = delete;
    Display3DUI& operator=(const Display3DUI&) = delete;

    Fl_Window* window;
    Fl_Slider* yViewSlider;
    Fl_Slider* xViewSlider;
    Fl_Roller* zRotRoller;
    Fl_Slider* zoomSlider;
    PointCloudWindow* view;
};

// The one 3D window, made by the first show3D and kept for the run (a
// member of the view's state, view3d_state.h).
extern Display3DUI*& display3D;

// Shows the points of image (after Calc3D) in the 3D window.
void show3D(zelStereoImage* image);

void cb_DisplayAxes(Fl_Widget* w, void* data);
void cb_Zoom(Fl_Widget* w, void* data);
void cb_YView(Fl_Widget* w, void* data);
void cb_XView(Fl_Widget* w, void* data);
void cb_ZRot(Fl_Widget* w, void* data);
void cb_ResetView(Fl_Widget* w, void* data);
