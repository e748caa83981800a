#include "viewer_state.h"

#include "messages.h"

ViewerUI* mainUI = nullptr;
zelDebugWin* debugWindow = nullptr;
zelVideoImages* videoObject = nullptr;
zelFileImages* fileSource = nullptr;
zelStreamImages* streamSource = nullptr;
zelAcquireImages* currentSource = nullptr;
zelStereoProcess* stereoProcess = nullptr;
zelMultiProcess* multiProcess = nullptr;
zelStereoImage* currentImage = nullptr;
int acqState = ACQ_SINGLE;
int inputKind = INPUT_NONE;
int grabCount = 0;
int displayMode = 3;
int functionMode = 0;
bool multiScale = false;
bool newFrame = false;
bool frameFetched = false;
bool disparityFromSource = false;
int exitCode = -1;
int deviceIndex = 0;
int deviceNumbers[kMaxDevices];
Fl_Menu_Item* calibrateItem = nullptr;
Fl_Menu_Item* subwindowItem = nullptr;
Fl_Menu_Item* firmwareItem = nullptr;
bool commandRunning = false;

void resetViewerState() {
    mainUI = nullptr;
    debugWindow = nullptr;
    videoObject = nullptr;
    fileSource = nullptr;
    streamSource = nullptr;
    currentSource = nullptr;
    stereoProcess = nullptr;
    multiProcess = nullptr;
    currentImage = nullptr;
    acqState = ACQ_SINGLE;
    inputKind = INPUT_NONE;
    grabCount = 0;
    displayMode = 3;
    functionMode = 0;
    multiScale = false;
    newFrame = false;
    frameFetched = false;
    disparityFromSource = false;
    exitCode = -1;
    deviceIndex = 0;
    for (int& n : deviceNumbers) n = 0;
    calibrateItem = subwindowItem = firmwareItem = nullptr;
    commandRunning = false;
}

bool refuseWhileBusy() {
    if (!commandRunning) return false;
    statusMessage("Busy: wait until the running command has finished");
    return true;
}
