// c_zelDisplay: a blocking live view of the started source.
#include <memory>

#include <FL/Fl.H>

#include "bindle.h"
#include "bindle_state.h"
#include "faces.h"
#include "hopper.h"
#include "zelDisplay.h"

namespace {

// Window layout of the live view.
constexpr int kDebugWidth = 500, kDebugHeight = 400;
constexpr int kImageX = 100, kLeftY = 100, kRightY = 440;
constexpr int kImageWidth = 320, kImageHeight = 240;
constexpr int kFrameTimeoutMs = 500;

void displayDebugHook(const char* text) {
    if (text && bindle::state().debugWin) bindle::state().debugWin->Print("%s", text);
}

// The windows of one display loop. The loop waits on these alone: a host
// program (or Octave) may have FLTK windows of its own that the user has no
// reason to close to get the call back.
struct DisplayWindows {
    std::unique_ptr<zelDebugWin> debug;
    std::unique_ptr<zelWindow> left;
    std::unique_ptr<zelWindow> right;

    bool AnyShown() const {
        return (debug && debug->shown()) || (left && left->shown()) ||
               (right && right->shown());
    }
};

// Waits for the user on FLTK's event wait rather than spinning on
// fltk_check: after a time-out the windows may stay up for a long time.
void waitWindowsClosed(const DisplayWindows& w) {
    while (w.AnyShown()) Fl::wait(0.1);
}

void Append(const char* text) { bindle::state().debugWin->Print("%s", text); }

void DrawFrame(DisplayWindows& w, zelStereoImage* image, bool withDisparity) {
    w.left->DrawImage(image, image->haveColor ? ZEL_PLANE_COLOR : ZEL_PLANE_LEFT, nullptr);
    if (withDisparity) {
        bindle::state().process->CalcStereo(image, false);
        w.right->DrawImage(image, ZEL_PLANE_DISPARITY, nullptr);
    } else {
        w.right->DrawImage(image, image->haveColorRight ? ZEL_PLANE_COLOR_RIGHT : ZEL_PLANE_RIGHT,
                           nullptr);
    }
}

// The loop body; returns the outcome for c_zelError.
int displayLoop(DisplayWindows& w, bool withDisparity) {
    bindle::State& s = bindle::state();
    useHelveticaMetricFaces();
    w.debug.reset(new zelDebugWin(kDebugWidth, kDebugHeight, "ZEL Debugging Window"));
    w.debug->end();  // later windows must not become its children
    w.debug->show();
    s.debugWin = w.debug.get();
    capDebug = displayDebugHook;
    Append(zelVideoIdent ? zelVideoIdent : "");
    Append("Starting first window...");
    w.left.reset(new zelWindow(kImageX, kLeftY, kImageWidth, kImageHeight));
    w.left->end();
    Append("Starting second window...");
    w.right.reset(new zelWindow(kImageX, kRightY, kImageWidth, kImageHeight));
    w.right->end();
    w.right->show();
    w.left->show();
    fltk_check();

    while (w.AnyShown()) {
        zelStereoImage* image = s.source->GetImage(kFrameTimeoutMs);
        if (!image) {
            Append("No image, timed out...");
            waitWindowsClosed(w);
            return -1;
        }
        DrawFrame(w, image, withDisparity);
        fltk_check();
    }
    return 0;
}

}  // namespace

extern "C" void c_zelDisplay(int withDisparity) {
    c_zelError = -1;
    bindle::State& s = bindle::state();
    if (!s.source || !s.process) return;
    DisplayWindows windows;
    const capDebugHook previousHook = capDebug;
    c_zelError = displayLoop(windows, withDisparity != 0);
    // The windows go with the loop; the hook must not outlive the debug
    // window it writes into.
    capDebug = previousHook;
    s.debugWin = nullptr;
}
