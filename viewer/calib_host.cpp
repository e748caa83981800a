// The viewer's side of the calibration dialog's host table.
#include "calib_host.h"

#include "dialogs.h"
#include "file_names.h"
#include "later_dialogs.h"
#include "main_loop.h"
#include "messages.h"
#include "panels.h"
#include "viewer_state.h"
#include "zelDebugWin.h"

namespace {

// Passing the text through "%s" keeps a percent sign in it from being read as a format directive;
// DebugLine does the same.
void StatusLine(const char* text) { statusMessage("%s", text); }
void DebugLine(const char* text) { debugMessage("%s", text); }
void Pump() { checkWindowsClosed(); }
void ShowDebug() {
    if (debugWindow) debugWindow->show();
}
// The start folder is asked for on each call, not fixed at installation.
const char* Choose(const char* message, const char* pattern) {
    return viewerDialogs().fileChooser(message, pattern, fileChooserDir(), 0);
}
// The table holds this function rather than the pointer, so each call returns the frame current at
// that moment.
zelStereoImage* Frame() { return currentImage; }

}  // namespace

void installCalibHost() {
    CalibHost h;
    h.status = StatusLine;
    h.debug = DebugLine;
    h.pumpEvents = Pump;
    h.showDebugWindow = ShowDebug;
    h.chooseFile = Choose;
    h.fileNameHook = fileNameHook;
    h.parameterFileName = parameterFileName;
    h.currentImage = Frame;
    h.applyRectParams = applyRectParams;
    setCalibHost(h);
}
