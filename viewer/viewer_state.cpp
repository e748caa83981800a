/*
 * Holds the single viewer session in static storage and gives the rest of the viewer access to it.
 * Ownership stays with the smart pointers of the session, while its state member carries the plain
 * values and observing pointers that commands work on. Resetting overwrites that state in place,
 * and a flag in it keeps commands from starting while another one pumps events.
 */
#include "viewer_state.h"

#include <FL/Fl_Window.H>

#include "later_dialogs.h"
#include "messages.h"
#include "viewer_session.h"
#include "viewer_ui.h"
#include "zelDebugWin.h"

namespace {

// Storage for the session that never runs its destructor. The names below
// bind to its members by address, before any code runs, so no start-up
// order between files matters.
union SessionHolder {
    // A union does not construct a member with a non-trivial constructor by itself, so the session
    // is named here.
    SessionHolder() : session() {}
    // Empty on purpose: a union does not destroy its member either, so the session's unique_ptrs
    // free nothing when the program ends.
    ~SessionHolder() {}
    ViewerSession session;
};
SessionHolder holder;
ViewerState& state = holder.session.state;

}  // namespace

// Hands out the same object on each call; callers must not delete it.
ViewerSession& viewerSession() { return holder.session; }

ViewerUI*& mainUI = holder.session.state.mainUI;
zelDebugWin*& debugWindow = holder.session.state.debugWindow;
zelVideoImages*& videoObject = holder.session.state.videoObject;
zelFileImages*& fileSource = holder.session.state.fileSource;
zelStreamImages*& streamSource = holder.session.state.streamSource;
zelAcquireImages*& currentSource = holder.session.state.currentSource;
zelStereoProcess*& stereoProcess = holder.session.state.stereoProcess;
zelMultiProcess*& multiProcess = holder.session.state.multiProcess;
zelStereoImage*& currentImage = holder.session.state.currentImage;
int& acqState = holder.session.state.acqState;
int& inputKind = holder.session.state.inputKind;
int& grabCount = holder.session.state.grabCount;
int& displayMode = holder.session.state.displayMode;
int& functionMode = holder.session.state.functionMode;
bool& multiScale = holder.session.state.multiScale;
bool& newFrame = holder.session.state.newFrame;
bool& frameFetched = holder.session.state.frameFetched;
bool& disparityFromSource = holder.session.state.disparityFromSource;
int& exitCode = holder.session.state.exitCode;
int& deviceIndex = holder.session.state.deviceIndex;
int (&deviceNumbers)[kMaxDevices] = holder.session.state.deviceNumbers;
Fl_Menu_Item*& calibrateItem = holder.session.state.calibrateItem;
Fl_Menu_Item*& subwindowItem = holder.session.state.subwindowItem;
Fl_Menu_Item*& firmwareItem = holder.session.state.firmwareItem;
bool& commandRunning = holder.session.state.commandRunning;

// The panels' and the video buffer's values live in the same state.
bool& warpOn = holder.session.state.warpOn;
int& lastWindowSize = holder.session.state.lastWindowSize;
zelStereoImage* (&bufferImages)[kBufferSlots] = holder.session.state.bufferImages;
int& bufferSize = holder.session.state.bufferSize;
int& bufferCount = holder.session.state.bufferCount;
int& bufferPos = holder.session.state.bufferPos;
bool& bufferRecord = holder.session.state.bufferRecord;
bool& continuousSave = holder.session.state.continuousSave;

// Assigns over the state object instead of replacing it, so its address, and whatever is bound to
// it, stays valid. The session's owning pointers are untouched: objects they hold live on although
// the state no longer points at them. Calibration, firmware parameters and the 3D view have resets
// of their own, called here too.
void resetViewerState() {
    state = ViewerState{};
    resetCalibration();
    resetFirmwareParams();
    reset3DView();
}

// True means the caller must give up at once. It only tests the flag; BusyCommand sets it. That
// marker clears the flag when it ends instead of restoring the former value, so a command should
// ask here before making its own.
bool refuseWhileBusy() {
    if (!commandRunning) return false;
    statusMessage("Busy: wait until the running command has finished");
    return true;
}
