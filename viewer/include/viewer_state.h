// The viewer's global state: the one user interface, the sources, the frame
// on screen and the acquisition state machine. Everything here is touched
// from the GUI thread only.
#pragma once
#include "video_buffer.h"
#include "zel.h"

class ViewerUI;
class zelDebugWin;
struct Fl_Menu_Item;

// Acquisition states.
enum { ACQ_SINGLE = 1, ACQ_CONTINUOUS = 2, ACQ_FREEZE = 11 };
// Input kinds.
enum { INPUT_BUFFER = 4, INPUT_VIDEO = 5, INPUT_NONE = 6, INPUT_FILE = 7 };

constexpr int kMaxDevices = 64;

// Every mutable value of the viewer, each declared once with its start-up
// value. resetViewerState() assigns a fresh one, so a value added here can
// never be left out of the reset. The names below (and those of the panels
// and the video buffer) refer into the session's one instance.
struct ViewerState {
    // Observers of what the session owns (or of the plug-in's video object).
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
    int deviceNumbers[kMaxDevices] = {};
    Fl_Menu_Item* calibrateItem = nullptr;
    Fl_Menu_Item* subwindowItem = nullptr;
    Fl_Menu_Item* firmwareItem = nullptr;
    bool commandRunning = false;

    // Parameter panels (panels.h).
    bool warpOn = false;
    int lastWindowSize = 11;

    // Video buffer (video_buffer.h); the slot images are the ring's own.
    zelStereoImage* bufferImages[kBufferSlots] = {};
    int bufferSize = 0;
    int bufferCount = 0;
    int bufferPos = 0;
    bool bufferRecord = false;
    bool continuousSave = false;
};

extern ViewerUI*& mainUI;
extern zelDebugWin*& debugWindow;
extern zelVideoImages*& videoObject;
extern zelFileImages*& fileSource;
extern zelStreamImages*& streamSource;
extern zelAcquireImages*& currentSource;
extern zelStereoProcess*& stereoProcess;
extern zelMultiProcess*& multiProcess;
// The frame on screen. Owned by its source or by a ring slot, never by the
// viewer: whoever releases that frame clears this pointer.
extern zelStereoImage*& currentImage;
extern int& acqState;
extern int& inputKind;
extern int& grabCount;
extern int& displayMode;
extern int& functionMode;
extern bool& multiScale;
extern bool& newFrame;
// True when the last frame step took a new frame from a source or the ring,
// false when it re-processed the frozen frame.
extern bool& frameFetched;
// True when the frame on screen came from its source with its disparity
// already made (by the head's processor or read from a stream).
extern bool& disparityFromSource;
extern int& exitCode;
extern int& deviceIndex;
extern int (&deviceNumbers)[kMaxDevices];
extern Fl_Menu_Item*& calibrateItem;
extern Fl_Menu_Item*& subwindowItem;
extern Fl_Menu_Item*& firmwareItem;

// Set while a command that pumps events runs; commands that would re-enter
// (loads, stores, input and buffer changes) are refused meanwhile.
extern bool& commandRunning;

// Puts every value of ViewerState back to its start-up value (tests run
// several viewers in one process). Does not delete anything.
void resetViewerState();

// Refuses a command while another one pumps events; says so on the status line.
bool refuseWhileBusy();

// RAII marker of a command that pumps events.
class BusyCommand {
public:
    BusyCommand() { commandRunning = true; }
    ~BusyCommand() { commandRunning = false; }
    BusyCommand(const BusyCommand&) = delete;
    BusyCommand& operator=(const BusyCommand&) = delete;
};
