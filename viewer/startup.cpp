/*
 * Brings the viewer up in a fixed order and takes it down again, with the session object owning
 * what is made here and the globals pointing into it. Start-up sets the debug hooks, then the
 * video object and sources, then the interface, the buffer and the device list, since later steps
 * use the objects of earlier ones. Shutdown frees the interface object alone; teardown also frees
 * the windows, sources and buffer and puts the session back to its default state.
 */
#include "startup.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <memory>

#include "acquisition.h"
#include "callbacks.h"
#include "faces.h"
#include "later_dialogs.h"
#include "messages.h"
#include "panels.h"
#include "readouts.h"
#include "video_buffer.h"
#include "viewer_session.h"
#include "viewer_state.h"
#include "viewer_ui.h"

ViewerPlugin& viewerPlugin() { return viewerSession().plugin; }

bool viewerStartup(const ViewerPlugin& p, bool show) {
    ViewerSession& s = viewerSession();
    // The session keeps its own copy, so the caller's struct may go away after this call;
    // viewerPlugin() hands out this copy.
    s.plugin = p;
    const ViewerPlugin& plugin = s.plugin;
    useHelveticaMetricFaces();
    s.debugWindow.reset(new zelDebugWin(500, 400, "ZEL Debugging Window"));
    debugWindow = s.debugWindow.get();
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
    // Without a device object a plain one takes its place, so videoObject is not null in the steps
    // below that dereference it. The session owns this substitute, while an object from the
    // plug-in stays outside its ownership.
    if (!videoObject) {
        debugMessage("No video object from the grabber plug-in; devices are not available");
        s.fallbackVideo.reset(new zelVideoImages());
        videoObject = s.fallbackVideo.get();
    }
    s.fileSource.reset(new zelFileImages());
    fileSource = s.fileSource.get();
    s.streamSource.reset(new zelStreamImages());
    streamSource = s.streamSource.get();
    s.stereoProcess.reset(new zelStereoProcess());
    stereoProcess = s.stereoProcess.get();
    s.multiProcess.reset(new zelMultiProcess());
    multiProcess = s.multiProcess.get();
    currentSource = nullptr;

    s.ui.reset(new ViewerUI());
    mainUI = s.ui.get();
    ViewerUI* ui = mainUI;
    s.windows.clear();
    // The windows get owners of their own because freeing the ViewerUI object leaves them alive;
    // teardown hides and deletes them through this list.
    for (Fl_Double_Window* w : {ui->mainWindow, ui->subWindow, ui->videoParamsWindow, ui->bufferWindow})
        s.windows.emplace_back(w);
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
    // Tens are the major and units the minor number: 43 would print as 4.3, followed by the
    // letter.
    statusMessage("ZEL version %d.%d%c -- %s", zelEngineVersion / 10, zelEngineVersion % 10,
                  zelEngineSubVersion, plugin.ident ? plugin.ident : "");
    updateParams();

    findMenuItems();
    if (calibrateItem) calibrateItem->activate();
    // The calibration dialog reaches the viewer through this table, however
    // it is opened.
    installCalibHost();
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
    // The windows stay in the session's list; the global is cleared so that it does not point at
    // the freed interface object.
    viewerSession().ui.reset();
    mainUI = nullptr;
}

void viewerTeardown() {
    ViewerSession& s = viewerSession();
    releaseBuffer();
    viewerShutdown();
    for (const std::unique_ptr<Fl_Window>& w : s.windows) w->hide();
    s.windows.clear();
    if (s.debugWindow) s.debugWindow->hide();
    s.debugWindow.reset();
    // The hook is cleared after the debug window is gone and before the sources are freed, so
    // their destructors find no hook set in zelDebug.
    zelDebug = nullptr;
    s.fileSource.reset();
    s.streamSource.reset();
    s.stereoProcess.reset();
    s.multiProcess.reset();
    s.fallbackVideo.reset();
    // Whatever the session gains later goes back to its start-up value too.
    s = ViewerSession{};
}
