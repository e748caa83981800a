// The viewer session: what one run of the viewer owns (the interface and
// its windows, the debug window, the file and stream sources, the stereo
// processors, the stand-in video object) beside its state. The viewer's
// well-known globals (mainUI, fileSource, currentImage, ...) observe it.
#pragma once
#include <memory>
#include <vector>

#include "startup.h"
#include "viewer_state.h"
#include "zel.h"

class Fl_Window;

struct ViewerSession {
    ViewerState state;
    ViewerPlugin plugin;

    std::unique_ptr<zelDebugWin> debugWindow;
    // Made when the plug-in has no object to give: a source that opens
    // nothing, so every command still has a video object to talk to.
    std::unique_ptr<zelVideoImages> fallbackVideo;
    std::unique_ptr<zelFileImages> fileSource;
    std::unique_ptr<zelStreamImages> streamSource;
    std::unique_ptr<zelStereoProcess> stereoProcess;
    std::unique_ptr<zelMultiProcess> multiProcess;
    // The interface object; its windows outlive it (the program frees only
    // the interface object at exit), so they are held apart.
    std::unique_ptr<ViewerUI> ui;
    std::vector<std::unique_ptr<Fl_Window>> windows;
};

// The one session. It is never destroyed: at exit the program frees only
// the interface object; tests free the rest (viewerTeardown).
ViewerSession& viewerSession();
