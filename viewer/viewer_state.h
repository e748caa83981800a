// The viewer's global state: the one user interface, the sources, the frame
// on screen and the acquisition state machine. Everything here is touched
// from the GUI thread only.
#pragma once
#include "zel.h"

class ViewerUI;
class zelDebugWin;
struct Fl_Menu_Item;

// Acquisition states.
enum { ACQ_SINGLE = 1, ACQ_CONTINUOUS = 2, ACQ_FREEZE = 11 };
// Input kinds.
enum { INPUT_BUFFER = 4, INPUT_VIDEO = 5, INPUT_NONE = 6, INPUT_FILE = 7 };

constexpr int kMaxDevices = 64;

extern ViewerUI* mainUI;
extern zelDebugWin* debugWindow;
extern zelVideoImages* videoObject;
extern zelFileImages* fileSource;
extern zelStreamImages* streamSource;
extern zelAcquireImages* currentSource;
extern zelStereoProcess* stereoProcess;
extern zelMultiProcess* multiProcess;
// The frame on screen. Owned by its source or by a ring slot, never by the
// viewer: whoever releases that frame clears this pointer.
extern zelStereoImage* currentImage;
extern int acqState;
extern int inputKind;
extern int grabCount;
extern int displayMode;
extern int functionMode;
extern bool multiScale;
extern bool newFrame;
// True when the last frame step took a new frame from a source or the ring,
// false when it re-processed the frozen frame.
extern bool frameFetched;
// True when the frame on screen came from its source with its disparity
// already made (by the head's processor or read from a stream).
extern bool disparityFromSource;
extern int exitCode;
extern int deviceIndex;
extern int deviceNumbers[kMaxDevices];
extern Fl_Menu_Item* calibrateItem;
extern Fl_Menu_Item* subwindowItem;
extern Fl_Menu_Item* firmwareItem;

// Set while a command that pumps events runs; commands that would re-enter
// (loads, stores, input and buffer changes) are refused meanwhile.
extern bool commandRunning;

// Puts every global of this header back to its start-up value (tests run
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
