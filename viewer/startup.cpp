#include "startup.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <vector>

#include "acquisition.h"
#include "callbacks.h"
#include "faces.h"
#include "messages.h"
#include "panels.h"
#include "readouts.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

ViewerPlugin plugin;
// Made here when the plug-in has no object to give: a source that opens
// nothing, so every command still has a video object to talk to.
zelVideoImages* fallbackVideo = nullptr;
// The interface's windows: they outlive the interface object, so teardown
// finds them here.
std::vector<Fl_Window*> windows;

}  // namespace

ViewerPlugin& viewerPlugin() { return plugin; }

bool viewerStartup(const ViewerPlugin& p, bool show) {
    plugin = p;
    useHelveticaMetricFaces();
    debugWindow = new zelDebugWin(500, 400, "ZEL Debugging Window");
    // The hooks first: the plug-in hands its hook on to the camera library
    // when the video object is made.
    if (plugin.setDebugHook) plugin.setDebugHook(debugCallback);
    zelDebug = debugCallback;
    if (!Fl::visual(FL_RGB8)) {
        debugMessage("Can't turn on 24-bit color");
        if (!Fl::visual(FL_RGB)) debugMessage("Can't run in full-color mode");
    }

    currentImage = nullptr;
    videoObject = plugin.getVideoObject ? plugin.getVideoObject() : nullptr;
    if (!videoObject) {
        debugMessage("No video object from the grabber plug-in; devices are not available");
        fallbackVideo = new zelVideoImages();
        videoObject = fallbackVideo;
    }
    fileSource = new zelFileImages();
    streamSource = new zelStreamImages();
    stereoProcess = new zelStereoProcess();
    multiProcess = new zelMultiProcess();
    currentSource = nullptr;

    mainUI = new ViewerUI();
    ViewerUI* ui = mainUI;
    windows = {ui->mainWindow, ui->subWindow, ui->videoParamsWindow, ui->bufferWindow};
    ui->mainWindow->callback(cb_MainWindow);
    if (show) {
        static char name[] = "duoscope";
        static char* argv[] = {name, nullptr};
        ui->mainWindow->show(1, argv);
    }
    ui->rateLabel->SetFormat("%3.1f");
    ui->rateLabel->SetDouble(0.0);
    selectChoiceItem(ui->frameChoice, 0);
    selectChoiceItem(ui->rateChoice, 2);
    ui->warpButton->deactivate();
    statusMessage("ZEL version %d.%d%c -- %s", zelEngineVersion / 10, zelEngineVersion % 10,
                  zelEngineSubVersion, plugin.ident ? plugin.ident : "");
    updateParams();

    findMenuItems();
    if (calibrateItem) calibrateItem->activate();
    if (subwindowItem && !videoObject->subwindowCapable) subwindowItem->deactivate();
    startupCapabilities();

    initBuffer(kDefaultBufferSize);
    ui->streamCounter->lstep(10);
    ui->leftWindow->mouseHandler = imageMouseHandler;
    ui->rightWindow->mouseHandler = imageMouseHandler;
    ui->leftWindow->keyHandler = imageKeyHandler;
    debugMessage("MMX presence: %01x", zelHasMMX);
    enumerateDevices();
    // Adding the Device items may have moved the menu table.
    findMenuItems();
    return true;
}

void viewerShutdown() {
    delete mainUI;
    mainUI = nullptr;
}

void viewerTeardown() {
    releaseBuffer();
    viewerShutdown();
    for (Fl_Window* w : windows) {
        w->hide();
        delete w;
    }
    windows.clear();
    if (debugWindow) {
        debugWindow->hide();
        delete debugWindow;
    }
    zelDebug = nullptr;
    delete fileSource;
    delete streamSource;
    delete stereoProcess;
    delete multiProcess;
    delete fallbackVideo;
    fallbackVideo = nullptr;
    resetViewerState();
    resetPanelState();
}
