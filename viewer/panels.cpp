/*
 * Keeps the parameter panels and the image sources in step, in both directions. The update
 * functions copy source values into the widgets and grey out what the device lacks; the callbacks
 * take a widget's new value, push it into the source and in many cases refresh the widgets from
 * what the source then holds. Camera settings go through videoObject, while matching and image
 * parameters mostly go through currentSource. Since updateProcMode derives the device mode from
 * functionMode and warpOn, both must be up to date before it is called.
 */
#include "panels.h"

#include <FL/Fl_Menu_Item.H>
#include <string_view>

#include "callbacks.h"
#include "messages.h"
#include "panel_rules.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

void setActive(Fl_Widget* w, bool on) {
    if (on)
        w->activate();
    else
        w->deactivate();
}

// The casts here and in valuatorInt are unchecked: a callback that uses them must be wired to a
// button or to a valuator respectively.
bool lightOn(Fl_Widget* w) { return static_cast<Fl_Button*>(w)->value() != 0; }
int valuatorInt(Fl_Widget* w) { return int(static_cast<Fl_Valuator*>(w)->value()); }

// The Window counter is written by refreshes too; the odd-only rule must
// step from what the counter shows.
void setWindowCounter(int v) {
    // In FLTK, setting value() from code does not run the widget's callback, so cb_Window will not
    // record this value; lastWindowSize has to be set by hand.
    mainUI->windowCounter->value(v);
    lastWindowSize = v;
}

// Writes a matching parameter into the source and, for a frozen or single
// buffer frame, into the frame on screen.
// A plane matched with other parameters than the frame now holds would be
// drawn, read out and turned into 3D points with the new ones: it is
// dropped, and the frame is matched again at its next processing.
void dropStaleDisparity(zelStereoImage* frame) {
    frame->haveDisparity = false;
    frame->have3D = false;
}

// The member pointer selects the field to write, so one routine serves every callback that changes
// a plain integer matching parameter. Without a current source the change is dropped, and the
// widget keeps showing it until the next refresh.
void applyDisparityParam(int zelDisparityParams::*field, int v) {
    if (!currentSource) return;
    currentSource->GetDP()->*field = v;
    // The frame carries its own parameters, so a frozen or lone buffer frame would otherwise be
    // matched again with the old value. An equal value is skipped to keep a disparity that is
    // still valid.
    if (bufferFrameCondition(currentImage != nullptr, inputKind, acqState, bufferCount) &&
        currentImage->dp.*field != v) {
        currentImage->dp.*field = v;
        dropStaleDisparity(currentImage);
    }
}

}  // namespace

// Shows the flags the video object holds rather than what was clicked, so a button returns to the
// real state if a request was not taken up.
void updateColor() {
    if (!videoObject || !mainUI) return;
    mainUI->leftColorButton->value(videoObject->colorLeft);
    mainUI->rightColorButton->value(videoObject->colorRight);
}

void updateFrame() {
    if (!videoObject || !mainUI) return;
    auto* items = const_cast<Fl_Menu_Item*>(mainUI->frameChoice->menu());
    // FLTK counts the terminating entry in size(), so more than 3 means at least three real items
    // and makes index 2 valid.
    if (items && mainUI->frameChoice->size() > 3) {
        // The item index is the divisor minus 1. A maxFrameDiv of 2 leaves item 1 selectable and
        // greys item 2; a value of 1 greys both.
        items[2].flags = videoObject->maxFrameDiv < 3 ? FL_MENU_INACTIVE : 0;
        items[1].flags = videoObject->maxFrameDiv < 2 ? FL_MENU_INACTIVE : 0;
    }
    selectChoiceItem(mainUI->frameChoice, frameItemForDivisor(videoObject->frameDiv));
}

void updateRate() {
    if (!videoObject || !mainUI) return;
    selectChoiceItem(mainUI->rateChoice, rateItemForRate(videoObject->frameRate));
}

void updateWarp() {
    // While no source is selected, the button reflects the video object, so warp can be shown
    // before an input is chosen.
    zelAcquireImages* s = currentSource ? currentSource : videoObject;
    if (!s || !mainUI) return;
    setActive(mainUI->warpButton, s->HaveRect());
    // This refresh also sets the global that updateProcMode reads, so it is more than a display
    // update.
    warpOn = s->GetRect();
    mainUI->warpButton->value(warpOn ? 1 : 0);
}

void updateSize() {
    if (!mainUI) return;
    // The "none" item, which stays selected while there is no source; it must match the value
    // sizeItemForOutput gives for unknown sizes.
    int item = 5;
    if (currentSource) item = sizeItemForOutput(currentSource->GetIP()->width,
                                                currentSource->GetIP()->height);
    selectChoiceItem(mainUI->sizeChoice, item);
    updateFrame();
}

// Ranges and values come from the current source's parameters, but whether the sliders work at all
// depends on the video object. Without a current source everything is left as it was.
void updateSubwindow() {
    if (!currentSource || !mainUI) return;
    const zelImageParams* ip = currentSource->GetIP();
    ViewerUI* ui = mainUI;
    if (videoObject && videoObject->subwindowCapable) {
        // A source without a sub-window size would give an infinite slider.
        if (ip->windowWidth > 0 && ip->windowHeight > 0) {
            // The handle takes the share of the track that the image takes of the window: with
            // vergence 0, width 640 and windowWidth 1280 it is 0.5. The cast to double matters, as
            // integer division would give 0 here.
            ui->xOffsetSlider->slider_size(double(int(ip->vergence) + ip->width) /
                                           ip->windowWidth);
            ui->yOffsetSlider->slider_size(double(ip->height) / ip->windowHeight);
        }
        // The largest offset that still keeps the image inside the window: 1280 - 640 gives 640.
        // The lower end is the vergence rather than 0, so the x range shrinks as the vergence
        // grows.
        ui->xOffsetSlider->maximum(ip->windowWidth - ip->width);
        ui->xOffsetSlider->minimum(ip->vergence);
        ui->yOffsetSlider->maximum(ip->windowHeight - ip->height);
        ui->vergenceSlider->maximum(ip->windowWidth - ip->width);
        ui->vergenceSlider->value(ip->vergence);
        ui->xOffsetSlider->value(ip->offsetX);
        ui->yOffsetSlider->value(ip->offsetY);
        ui->xOffsetSlider->activate();
        ui->yOffsetSlider->activate();
        ui->vergenceSlider->activate();
    } else {
        ui->xOffsetSlider->deactivate();
        ui->yOffsetSlider->deactivate();
        ui->vergenceSlider->deactivate();
    }
}

// Each slider is usable only while its automatic mode is off, but its value is refreshed either
// way, so a greyed slider still shows the stored setting.
void updateExposure() {
    if (!videoObject || !mainUI) return;
    ViewerUI* ui = mainUI;
    setActive(ui->exposureSlider, !videoObject->autoExposure);
    ui->autoExposureButton->value(videoObject->autoExposure);
    setActive(ui->gainSlider, !videoObject->autoGain);
    ui->autoGainButton->value(videoObject->autoGain);
    ui->exposureSlider->value(videoObject->exposure);
    ui->gainSlider->value(videoObject->gain);
}

void updateVideoParams() {
    if (!videoObject || !mainUI) return;
    ViewerUI* ui = mainUI;
    zelVideoImages* v = videoObject;
    ui->saturationSlider->value(v->saturation);
    setActive(ui->saturationSlider, v->saturationAvail);
    ui->sharpnessSlider->value(v->sharpness);
    // Automatic balance is tested first, so it greys both sliders even on a device that also
    // offers manual balance. Their values are loaded only in the manual case.
    if (v->autoBalance) {
        ui->autoBalanceButton->value(1);
        ui->redSlider->deactivate();
        ui->blueSlider->deactivate();
    } else if (v->balanceManualAvail) {
        ui->autoBalanceButton->value(0);
        ui->redSlider->activate();
        ui->blueSlider->activate();
        ui->redSlider->value(v->red);
        ui->blueSlider->value(v->blue);
    } else {
        ui->autoBalanceButton->value(0);
        ui->redSlider->deactivate();
        ui->blueSlider->deactivate();
    }
    setActive(ui->autoBrightnessButton, v->brightnessAutoAvail);
    // Availability is applied before the automatic mode is looked at: the branch below can only
    // switch the slider off, so reversing the two would leave it active under automatic
    // brightness.
    setActive(ui->brightnessSlider, v->brightnessManualAvail);
    if (v->autoBrightness) {
        ui->autoBrightnessButton->value(1);
        ui->brightnessSlider->deactivate();
    } else {
        ui->autoBrightnessButton->value(0);
        ui->brightnessSlider->value(v->brightness);
    }
    if (v->gammaAvail) {
        ui->gammaButton->activate();
        ui->gammaButton->value(v->gamma != 0);
    } else {
        ui->gammaButton->deactivate();
    }
}

// Called after each fetch from a source, so it does nothing unless the stream is the source in
// use; otherwise the counter would follow a stream that is not on screen.
void updateStreamCounter() {
    if (!mainUI || !streamSource || currentSource != streamSource) return;
    mainUI->streamCounter->value(streamSource->frameNum);
}

// Full refresh of the panels. The blocks that read matching and image parameters need a current
// source; without one those counters keep their last values, while the camera widgets are still
// refreshed from the video object.
void updateParams() {
    if (!mainUI) return;
    ViewerUI* ui = mainUI;
    if (currentSource) {
        const zelDisparityParams* dp = currentSource->GetDP();
        ui->confCounter->value(dp->confThresh);
        ui->uniqueCounter->value(dp->uniqueThresh);
        ui->xoffCounter->value(dp->horopter);
    }
    updateSize();
    updateRate();
    updateVideoParams();
    updateExposure();
    updateSubwindow();
    if (currentSource) ui->gammaSlider->value(currentSource->GetIP()->gamma);
    updateWarp();
    if (currentSource) {
        const zelDisparityParams* dp = currentSource->GetDP();
        ui->disparityCounter->value(dp->numDisp);
        setWindowCounter(dp->corrSize);
        ui->speckleCounter->value(dp->speckleSize);
    }
    updateColor();
}

// Writes the centred offsets straight into the video object's parameters, without calling
// SetOffset. The offset sliders are not moved here; they follow at the next updateSubwindow.
void centerSubimage() {
    if (!videoObject || !mainUI || !videoObject->subwindowCapable) return;
    zelImageParams* ip = videoObject->GetIP();
    const int d = ip->windowWidth - ip->width;
    // Half of the free space on each side: a 640 wide image in a 1280 wide window starts at 320.
    // Odd remainders are cut, so 321 gives 160.
    ip->offsetX = int(d * 0.5);
    ip->offsetY = int((ip->windowHeight - ip->height) * 0.5);
    ip->vergence = 0.0;
    // Clearing the lowest bit makes the maximum even: 321 becomes 320.
    mainUI->vergenceSlider->maximum(d & ~1);
}

// Has to run after each change of function, warp or device processing, because the mode is worked
// out afresh from those values and sent to the device.
void updateProcMode() {
    if (!videoObject || !mainUI) return;
    ViewerUI* ui = mainUI;
    if (videoObject->deviceProcessing) {
        const int mode = deviceProcMode(functionMode == 1, warpOn);
        videoObject->SetProcMode(proc_mode_type(mode));
        debugMessage(mode == 4   ? "[User] Proc mode disparity"
                     : mode == 3 ? "[User] Proc mode rectified"
                                 : "[User] Proc mode none");
        // These controls belong to the host's own matching. They are greyed whenever device
        // processing is on, even in mode 1, and come back as soon as it is off.
        ui->windowCounter->deactivate();
        ui->disparityCounter->deactivate();
        ui->multiScaleButton->deactivate();
    } else {
        ui->windowCounter->activate();
        ui->disparityCounter->activate();
        ui->multiScaleButton->activate();
    }
}

// Sets widget states from the device's capability flags. The order of the blocks matters: a later
// check withdraws what an earlier one enabled, so moving a "not available" block up would leave
// unusable controls active.
void startupCapabilities() {
    if (!videoObject || !mainUI) return;
    ViewerUI* ui = mainUI;
    zelVideoImages* v = videoObject;
    // Exposure and gain.
    if (v->exposureAutoAvail) {
        ui->autoExposureButton->value(1);
        ui->autoGainButton->value(1);
        ui->exposureSlider->deactivate();
        // With automatic exposure but no automatic gain, the gain slider remains the only way to
        // set the gain, so it stays active.
        setActive(ui->gainSlider, !v->gainAutoAvail);
    } else {
        ui->autoExposureButton->value(0);
        ui->autoGainButton->value(0);
        ui->autoExposureButton->deactivate();
        ui->autoGainButton->deactivate();
        ui->exposureSlider->activate();
        ui->gainSlider->activate();
    }
    // Overrides both branches above: without manual exposure the gain controls are switched off
    // too, not just the exposure ones.
    if (!v->exposureManualAvail) {
        ui->autoExposureButton->deactivate();
        ui->autoGainButton->deactivate();
        ui->exposureSlider->deactivate();
        ui->gainSlider->deactivate();
    }
    // White balance.
    if (v->balanceAutoAvail) {
        ui->autoBalanceButton->value(1);
        ui->redSlider->deactivate();
        ui->blueSlider->deactivate();
        v->autoBalance = true;
    } else {
        ui->autoBalanceButton->value(0);
        ui->autoBalanceButton->deactivate();
        ui->redSlider->activate();
        ui->blueSlider->activate();
        v->autoBalance = false;
    }
    if (!v->balanceManualAvail) {
        ui->autoBalanceButton->deactivate();
        ui->redSlider->deactivate();
        ui->blueSlider->deactivate();
        // Replaces the value set just above. With neither kind of balance available the flag goes
        // from false to true, and updateVideoParams then takes its automatic branch, which keeps
        // the sliders grey.
        v->autoBalance = true;
    }
    // Colour.
    if (!v->colorCapable) {
        // Comes after the white balance blocks so that it wins: a device without colour gets no
        // balance controls, whatever its balance flags say.
        ui->autoBalanceButton->deactivate();
        ui->redSlider->deactivate();
        ui->blueSlider->deactivate();
        ui->colorCapableButton->value(0);
        ui->bestButton->value(0);
        ui->bestButton->deactivate();
    } else {
        ui->colorCapableButton->value(1);
        ui->bestButton->value(1);
        ui->bestButton->activate();
    }
    // On-device processing.
    if (v->deviceProcessing) {
        ui->procCapableButton->activate();
        ui->procCapableButton->value(1);
        // updateProcMode switches the other three controls on and off again later, but does not
        // touch this counter.
        ui->xoffCounter->deactivate();
        ui->windowCounter->deactivate();
        ui->disparityCounter->deactivate();
        ui->multiScaleButton->deactivate();
    } else {
        ui->procCapableButton->deactivate();
        ui->procCapableButton->value(0);
    }
    // Brightness.
    if (v->brightnessAutoAvail) {
        ui->autoBrightnessButton->value(1);
        ui->brightnessSlider->deactivate();
    } else {
        ui->autoBrightnessButton->value(0);
        ui->autoBrightnessButton->deactivate();
        ui->brightnessSlider->activate();
    }
    // Applies after the automatic branch, so a device without manual brightness loses the
    // automatic button as well.
    if (!v->brightnessManualAvail) {
        ui->autoBrightnessButton->deactivate();
        ui->brightnessSlider->deactivate();
    }
    if (!v->saturationAvail) ui->saturationSlider->deactivate();
    if (!v->sharpnessAvail) ui->sharpnessSlider->deactivate();
    if (!v->gammaAvail) ui->gammaButton->deactivate();
}

// Hands the same parameters to the camera and the file source, so that rectification is on
// whichever of them is in use; a stream source is not touched. The warp button is refreshed last
// because it reads the state set here.
void applyRectParams(zelSP* params) {
    if (videoObject) {
        videoObject->SetRectParams(params);
        videoObject->SetRect(true);
    }
    if (fileSource) {
        fileSource->SetRectParams(params);
        fileSource->SetRect(true);
    }
    updateWarp();
}

// ---- callbacks ----

void cb_Size(Fl_Widget* w, void*) {
    int width, height;
    // Both values are filled in for any text: "512x384" gives 512 and 384, while an unknown text
    // such as "none" asks for 320x240.
    sizeForItem(chosenItemText(static_cast<Fl_Choice*>(w)), &width, &height);
    if (videoObject) videoObject->SetSize(width, height);
}

void cb_Frame(Fl_Widget* w, void*) {
    if (!videoObject) return;
    // Passing the present divisor as the fallback means an unrecognised text sends the current
    // setting again instead of changing it.
    videoObject->SetFrameDiv(
        divisorForItem(chosenItemText(static_cast<Fl_Choice*>(w)), videoObject->frameDiv));
}

void cb_Rate(Fl_Widget* w, void*) {
    if (videoObject) videoObject->SetRate(rateForItem(chosenItemText(static_cast<Fl_Choice*>(w))));
}

void cb_Function(Fl_Widget* w, void*) {
    if (refuseWhileBusy()) {
        // FLTK has already moved the choice when the callback runs, so a refusal must put it back.
        // This relies on the item index being equal to functionMode.
        static_cast<Fl_Choice*>(w)->value(functionMode);
        return;
    }
    const char* text = chosenItemText(static_cast<Fl_Choice*>(w));
    if (std::string_view(text) == "Stereo") {
        functionMode = 1;
        mainUI->display3DButton->activate();
    } else {
        functionMode = 0;
        mainUI->display3DButton->deactivate();
    }
    // Runs after functionMode is set: Stereo asks a processing device for mode 4, and leaving it
    // gives 3 or 1 depending on warp.
    updateProcMode();
}

void cb_MMX(Fl_Widget* w, void*) {
    // Switching on stores whatever the check reports, so the value shown can differ from the
    // request; switching off stores 0 without a check.
    zelHasMMX = lightOn(w) ? zelCheckMMX(true) : 0;
    statusMessage("MMX value is %d", zelHasMMX);
}

void cb_Warp(Fl_Widget* w, void*) {
    if (!currentSource) return;
    // SetRect returns the state that results, and the button and warpOn take that instead of the
    // click. A source that cannot rectify thus leaves the button off.
    const bool r = currentSource->SetRect(lightOn(w));
    static_cast<Fl_Button*>(w)->value(r ? 1 : 0);
    warpOn = r;
    if (!r && videoObject) videoObject->GetIP()->rectified = false;
    updateProcMode();
}

// Sent to the camera and the file source alike, so the setting does not depend on which one is the
// current input.
void cb_Swap(Fl_Widget* w, void*) {
    const bool on = lightOn(w);
    if (videoObject) videoObject->SetSwap(on);
    if (fileSource) fileSource->SetSwap(on);
}

void cb_LeftColor(Fl_Widget* w, void*) {
    if (lightOn(w)) {
        if (videoObject) videoObject->SetColor(true, videoObject->colorRight);
        if (streamSource) streamSource->SetColor(true, streamSource->colorRight);
    } else {
        // Switching left colour off takes right colour with it, whereas switching it on above
        // leaves the right setting as it was.
        if (videoObject) videoObject->SetColor(false, false);
        if (streamSource) streamSource->SetColor(false, false);
    }
    updateColor();
}

void cb_RightColor(Fl_Widget* w, void*) {
    const bool on = lightOn(w);
    if (videoObject) videoObject->SetColor(videoObject->colorLeft, on);
    if (streamSource) streamSource->SetColor(streamSource->colorLeft, on);
    // The button takes the camera's own flag, since the request may not have been granted. With
    // only a stream source the click stands.
    if (videoObject) static_cast<Fl_Button*>(w)->value(videoObject->colorRight);
    updateColor();
}

void cb_ColorCapable(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->colorCapable = lightOn(w);
    if (videoObject->colorCapable) {
        // The refresh sets the balance sliders by the automatic and manual flags, rather than
        // switching them on without a condition.
        updateVideoParams();
    } else {
        mainUI->autoBalanceButton->deactivate();
        mainUI->redSlider->deactivate();
        mainUI->blueSlider->deactivate();
    }
}

void cb_Best(Fl_Widget* w, void*) {
    if (videoObject) videoObject->SetColorAlg(lightOn(w) ? 2 : 0);
}

void cb_Conf(Fl_Widget* w, void*) {
    applyDisparityParam(&zelDisparityParams::confThresh, valuatorInt(w));
}
void cb_Unique(Fl_Widget* w, void*) {
    applyDisparityParam(&zelDisparityParams::uniqueThresh, valuatorInt(w));
}
void cb_Disparity(Fl_Widget* w, void*) {
    applyDisparityParam(&zelDisparityParams::numDisp, valuatorInt(w));
}
void cb_Speckle(Fl_Widget* w, void*) {
    applyDisparityParam(&zelDisparityParams::speckleSize, valuatorInt(w));
}

void cb_Window(Fl_Widget* w, void*) {
    const int v = valuatorInt(w);
    const int odd = oddWindowSize(lastWindowSize, v);
    // The corrected value is written back before it is stored, so the counter, lastWindowSize and
    // the source agree on the odd size.
    if (odd != v) static_cast<Fl_Valuator*>(w)->value(odd);
    lastWindowSize = odd;
    applyDisparityParam(&zelDisparityParams::corrSize, odd);
}

void cb_XOff(Fl_Widget* w, void*) {
    if (!currentSource) return;
    // Refused while another command pumps events, with the counter put back to the source's value
    // so that it does not show a setting that was not applied.
    if (refuseWhileBusy()) {
        static_cast<Fl_Valuator*>(w)->value(currentSource->GetDP()->horopter);
        return;
    }
    const int v = valuatorInt(w);
    currentSource->SetHoropter(v);
    // Same rule as in applyDisparityParam, but the value goes through SetHoropter instead of a
    // plain field write, on the source and the frame alike.
    if (bufferFrameCondition(currentImage != nullptr, inputKind, acqState, bufferCount) &&
        currentImage->dp.horopter != v) {
        currentImage->SetHoropter(v);
        dropStaleDisparity(currentImage);
    }
    if (videoObject && videoObject->deviceProcessing) videoObject->SetHoropter(v);
}

void cb_MultiScale(Fl_Widget* w, void*) {
    // The flag alone is not enough: processImage uses multi-scale matching only when multiProcess
    // exists too, and otherwise falls back to the plain process.
    if (stereoProcess) multiScale = lightOn(w);
}

void cb_ProcCapable(Fl_Widget* w, void*) {
    if (!videoObject) return;
    if (refuseWhileBusy()) {
        static_cast<Fl_Button*>(w)->value(videoObject->deviceProcessing);
        return;
    }
    // Switching on starts from PROC_MODE_NONE; updateProcMode then picks the mode that fits the
    // current function and warp, for example 4 with Stereo selected.
    videoObject->SetProcMode(lightOn(w) ? PROC_MODE_NONE : PROC_MODE_OFF);
    updateProcMode();
    // Read back last, so the button shows whether device processing is really on after both calls.
    static_cast<Fl_Button*>(w)->value(videoObject->deviceProcessing);
}

void cb_GammaSlider(Fl_Widget* w, void*) {
    if (currentSource) currentSource->GetIP()->gamma = static_cast<Fl_Valuator*>(w)->value();
}

// Reads all three sliders, whichever one moved, because SetOffset takes them together; that is why
// cb_Vergence can simply forward here.
void cb_Offset(Fl_Widget*, void*) {
    const int x = int(mainUI->xOffsetSlider->value());
    const int y = int(mainUI->yOffsetSlider->value());
    const int g = int(mainUI->vergenceSlider->value());
    statusMessage("w: %d  h: %d", x, y);
    if (videoObject) videoObject->SetOffset(x, y, g);
    // The sliders are set again from the source's parameters, and the lower end of the x range
    // follows the new vergence.
    updateSubwindow();
}

void cb_Vergence(Fl_Widget* w, void* data) { cb_Offset(w, data); }

void cb_AutoExposure(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->autoExposure = lightOn(w);
    setActive(mainUI->exposureSlider, !videoObject->autoExposure);
    // SetExposure takes exposure, gain and both automatic flags at once. The changed field must
    // therefore be stored first, and the other three are sent again unchanged.
    videoObject->SetExposure(videoObject->exposure, videoObject->gain, videoObject->autoExposure,
                             videoObject->autoGain);
    updateExposure();
    updateVideoParams();
}

void cb_AutoGain(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->autoGain = lightOn(w);
    setActive(mainUI->gainSlider, !videoObject->autoGain);
    videoObject->SetExposure(videoObject->exposure, videoObject->gain, videoObject->autoExposure,
                             videoObject->autoGain);
    updateExposure();
    updateVideoParams();
}

void cb_Exposure(Fl_Widget* w, void*) {
    if (!videoObject) return;
    // Stored in the video object first, so a later gain or automatic change sends this exposure
    // along instead of an older one.
    videoObject->exposure = valuatorInt(w);
    videoObject->SetExposure(videoObject->exposure, videoObject->gain, videoObject->autoExposure,
                             videoObject->autoGain);
}

void cb_Gain(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->gain = valuatorInt(w);
    videoObject->SetExposure(videoObject->exposure, videoObject->gain, videoObject->autoExposure,
                             videoObject->autoGain);
}

void cb_AutoBalance(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->autoBalance = lightOn(w);
    // The stored red and blue values go along with the flag, so returning to manual balance
    // resumes from the last slider settings.
    videoObject->SetBalance(videoObject->autoBalance, videoObject->red, videoObject->blue);
    updateVideoParams();
}

void cb_Red(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->red = valuatorInt(w);
    videoObject->SetBalance(videoObject->autoBalance, videoObject->red, videoObject->blue);
}

void cb_Blue(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->blue = valuatorInt(w);
    videoObject->SetBalance(videoObject->autoBalance, videoObject->red, videoObject->blue);
}

void cb_AutoBrightness(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->autoBrightness = lightOn(w);
    videoObject->SetBrightness(videoObject->autoBrightness, videoObject->brightness);
    // Greys the slider when automatic brightness goes on, and makes it usable again, with the
    // stored value, when it goes off and manual control exists.
    updateVideoParams();
}

void cb_Brightness(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->brightness = valuatorInt(w);
    videoObject->SetBrightness(videoObject->autoBrightness, videoObject->brightness);
}

void cb_Saturation(Fl_Widget* w, void*) {
    if (videoObject) videoObject->SetSaturation(valuatorInt(w));
}

void cb_Sharpness(Fl_Widget* w, void*) {
    if (!videoObject) return;
    videoObject->sharpness = valuatorInt(w);
    // The new value is pushed at once only while the camera is running continuously; in other
    // states it is just kept in the field.
    if (acqState == ACQ_CONTINUOUS && inputKind == INPUT_VIDEO) videoObject->SetDigitization();
    updateVideoParams();
}

void cb_GammaButton(Fl_Widget* w, void*) {
    if (!videoObject) return;
    if (lightOn(w)) {
        statusMessage("Setting gamma");
        videoObject->SetGamma(1);
    } else {
        statusMessage("Clearing gamma");
        videoObject->SetGamma(0);
    }
}

void cb_Video(Fl_Widget*, void* data) {
    // The callback's data acts as a switch: the window opens only when it is not null.
    if (!data || !mainUI) return;
    updateVideoParams();
    updateExposure();
    updateSubwindow();
    mainUI->videoParamsWindow->show();
}

void cb_Subwindow(Fl_Widget*, void*) {
    if (!mainUI) return;
    // Refreshed before the window is shown, so it opens with the current offsets and with its
    // sliders greyed if sub-windows are not supported.
    updateSubwindow();
    mainUI->subWindow->show();
}

void cb_VideoBuffer(Fl_Widget*, void*) {
    if (!mainUI) return;
    // Recording and playback move the ring's position and count, so the window is brought in line
    // before it appears.
    updateBuffer();
    mainUI->bufferWindow->show();
}
