/*
 * Builds the 3D window on first use, hands it the points of a frame and turns control movements
 * into view settings. The callbacks write straight into the fields of the PointCloudWindow, set
 * viewChanged where the matrix is affected and ask for a redraw; the view applies the new settings
 * when it next draws. The window pointer and the recorded view size live in view3DState and are
 * reached here through references.
 */
#include "Display3DUI.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Light_Button.H>

#include "later_dialogs.h"
#include "messages.h"
#include "view3d_state.h"
#include "view_transform.h"

View3DState view3DState;
// An alias for the member, not a copy, so the assignment in reset3DView clears it too.
Display3DUI*& display3D = view3DState.display3D;

// The window goes first because it is reached through the Display3DUI object. The fresh state then
// makes the next show3D build everything anew.
void reset3DView() {
    if (display3D) {
        delete display3D->window;   // and the view and controls in it
        delete display3D;
    }
    view3DState = View3DState();
}

namespace {
constexpr int kLabelSize = 11;
constexpr int kFirstLoadWaitMs = 500;

int& builtWidth = view3DState.builtWidth;
int& builtHeight = view3DState.builtHeight;

// All sliders run from 0 to 1, and their callbacks map that to view units. A step of 0 means the
// value is not rounded.
Fl_Slider* slider(int x, int y, const char* label, double value, double step, Fl_Callback* cb) {
    Fl_Slider* s = new Fl_Slider(x, y, 90, 20, label);
    s->type(FL_HOR_NICE_SLIDER);
    s->bounds(0.0, 1.0);
    s->step(step);
    s->value(value);
    s->labelsize(kLabelSize);
    s->align(FL_ALIGN_TOP);
    s->callback(cb);
    return s;
}

// Looked up at each event instead of being stored, because show3D may replace the view.
PointCloudWindow* currentView() { return display3D ? display3D->view : nullptr; }
}  // namespace

// FLTK adds a new widget to the group that is currently open, so the order of constructors and
// end() calls decides the nesting.
Display3DUI::Display3DUI() {
    window = new Fl_Window(542, 341, "Duoscope 3D Display");
    window->user_data(this);
    {
        Fl_Group* all = new Fl_Group(0, 0, 540, 340);
        {
            Fl_Group* controls = new Fl_Group(0, 0, 100, 334);
            Fl_Light_Button* axes = new Fl_Light_Button(5, 15, 90, 25, "Display Axes");
            axes->value(1);
            axes->labelsize(kLabelSize);
            axes->callback(cb_DisplayAxes);
            zoomSlider = slider(5, 95, "Zoom", 0.25, 0.01, cb_Zoom);
            yViewSlider = slider(5, 165, "Y view", 0.5, 0.0, cb_YView);
            xViewSlider = slider(5, 210, "X view", 0.5, 0.0, cb_XView);
            zRotRoller = new Fl_Roller(5, 260, 95, 20, "Z rot");
            zRotRoller->type(FL_HORIZONTAL);
            zRotRoller->bounds(0.0, 1.0);
            zRotRoller->step(0.01);
            zRotRoller->value(0.5);
            zRotRoller->labelsize(kLabelSize);
            zRotRoller->align(FL_ALIGN_TOP);
            zRotRoller->callback(cb_ZRot);
            Fl_Button* reset = new Fl_Button(15, 305, 70, 20, "Reset View");
            reset->labelsize(kLabelSize);
            reset->callback(cb_ResetView);
            // With no resizable child, the controls keep their size when the group is stretched.
            controls->resizable(nullptr);
            controls->end();
        }
        {
            Fl_Group* viewGroup = new Fl_Group(115, 0, 425, 340);
            view = new PointCloudWindow(120, 5, 415, 330);
            view->labelsize(kLabelSize);
            view->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
            view->labeltype(FL_NO_LABEL);
            viewGroup->end();
        }
        all->end();
    }
    window->resizable(window);
    window->end();
}

void show3D(zelStereoImage* image) {
    if (!display3D) {
        display3D = new Display3DUI();
        // Only the call that builds the window waits here.
        zelSleep(kFirstLoadWaitMs);
    }
    Display3DUI* ui = display3D;
    const int x = ui->view->x(), y = ui->view->y(), w = ui->view->w(), h = ui->view->h();
    // The place and size were read above because the old view is deleted here. Its point arrays,
    // turn and zoom go with it; the new view starts from the default settings and gets its points
    // from LoadPoints below.
    if (w != builtWidth || h != builtHeight) {
        // A GL window keeps the viewport of its first context: a view of a
        // new size is a new window.
        ui->window->begin();
        delete ui->view;
        ui->view = new PointCloudWindow(x, y, w, h);
        builtWidth = w;
        builtHeight = h;
        ui->view->box(FL_EMBOSSED_FRAME);
        // The deleted view must not remain the resizable one, so the new view takes that role.
        ui->window->resizable(ui->view);
        ui->window->end();
    }
    // A failed load leaves an empty cloud, and the window is still shown, with its axes if they
    // are on.
    if (!ui->view->LoadPoints(image))
        statusMessage("3D view: not enough memory for %d points", image ? image->numPts3D : 0);
    // The parent comes first, since a subwindow can appear only inside a window that is shown.
    ui->window->show();
    ui->view->show();
}

void cb_DisplayAxes(Fl_Widget* w, void*) {
    PointCloudWindow* v = currentView();
    if (!v) return;
    // The axes do not affect the matrix, so viewChanged is left alone.
    v->showAxes = static_cast<Fl_Button*>(w)->value() ? 1 : 0;
    v->redraw();
}

void cb_Zoom(Fl_Widget* w, void*) {
    PointCloudWindow* v = currentView();
    if (!v) return;
    // The scale is worked out afresh from the slider position and zoomBase, so repeated moves do
    // not accumulate.
    v->scale = view3d::zoomScale(static_cast<Fl_Valuator*>(w)->value(), v->zoomBase);
    v->viewChanged = 1;
    v->redraw();
}

void cb_YView(Fl_Widget* w, void*) {
    PointCloudWindow* v = currentView();
    if (!v) return;
    v->transY = view3d::viewShift(static_cast<Fl_Valuator*>(w)->value());
    v->viewChanged = 1;
    v->redraw();
}

void cb_XView(Fl_Widget* w, void*) {
    PointCloudWindow* v = currentView();
    if (!v) return;
    v->transX = view3d::viewShift(static_cast<Fl_Valuator*>(w)->value());
    v->viewChanged = 1;
    v->redraw();
}

void cb_ZRot(Fl_Widget* w, void*) {
    PointCloudWindow* v = currentView();
    if (!v) return;
    v->rotZ = view3d::zRotation(static_cast<Fl_Valuator*>(w)->value());
    v->viewChanged = 1;
    v->redraw();
}

void cb_ResetView(Fl_Widget*, void*) {
    PointCloudWindow* v = currentView();
    if (!v) return;
    Display3DUI* ui = display3D;
    // Setting a value from code does not run the widget's callback, so the view's own fields are
    // reset separately below. These positions match the ones set in the constructor.
    ui->zoomSlider->value(0.25);
    ui->yViewSlider->value(0.5);
    ui->xViewSlider->value(0.5);
    ui->zRotRoller->value(0.5);
    // The centre is not copied back, so the cloud goes on turning about the depth found when it
    // was loaded.
    view3d::ViewState s = v->viewState();
    view3d::resetView(&s, v->zoomBase);
    v->scale = s.scale;
    v->transY = s.transY;
    v->transX = s.transX;
    v->rotX = s.rotX;
    v->rotY = s.rotY;
    v->rotZ = s.rotZ;
    v->transZ = s.transZ;
    v->viewChanged = 1;
    v->redraw();
}
