// Main-window commands that hand over to other dialogs.
#include "callbacks.h"
#include "later_dialogs.h"
#include "messages.h"
#include "viewer_state.h"
#include "viewer_ui.h"

void cb_3DDisplay(Fl_Widget*, void*) {
    if (!currentImage || !mainUI || !stereoProcess) return;
    int x = 0, y = 0, w = 0, h = 0;
    mainUI->rightWindow->GetSelection(&x, &y, &w, &h);
    currentImage->have3D = false;
    float minZ = 0, maxZ = 0;
    // A failed run leaves the frame's points of an earlier run: they are not
    // this frame's, and the view keeps what it showed.
    if (!stereoProcess->Calc3D(currentImage, x, y, w, h, nullptr, nullptr, 0, &minZ, &maxZ)) {
        statusMessage("No 3D points: %s", zelError);
        return;
    }
    show3D(currentImage);
}

void cb_CalibrateMenu(Fl_Widget*, void*) { openCalibDialog(); }

void cb_FirmwareParams(Fl_Widget*, void*) {
    if (!refuseWhileBusy()) showFirmwareParams(videoObject);
}

void cb_Debug(Fl_Widget*, void*) {
    if (debugWindow) debugWindow->show();
}
