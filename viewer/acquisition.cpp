/*
 * Switches the viewer between no input, live video and the image buffer, and starts, stops or
 * freezes acquisition. A pick in the input list reaches cb_Input, which hands over to one of the
 * select functions; on success these set inputKind, open or close sources and enable the widgets
 * that suit. cb_Continuous then moves acqState between single, continuous and freeze. The widgets
 * can be set back from inputKind and acqState at any time, which is how a click refused while busy
 * is undone.
 */
#include "acquisition.h"

#include <FL/Fl.H>
#include <string_view>

#include "callbacks.h"
#include "messages.h"
#include "panels.h"
#include "startup.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// Frame, rate and size are locked together: off while video streams or the buffer is the input, on
// again after a stop, a freeze, a newly opened device or None.
void setSizeFrameRate(bool active) {
    // The casts give the braced list a single element type, which the loop needs.
    for (Fl_Widget* w : {static_cast<Fl_Widget*>(mainUI->frameChoice),
                         static_cast<Fl_Widget*>(mainUI->rateChoice),
                         static_cast<Fl_Widget*>(mainUI->sizeChoice)}) {
        if (active)
            w->activate();
        else
            w->deactivate();
    }
}

// A null item is ignored, so callers pass firmwareItem without testing it. Changing an item's flag
// draws nothing by itself, so they redraw the menu bar afterwards.
void setItemActive(Fl_Menu_Item* item, bool on) {
    if (!item) return;
    if (on)
        item->activate();
    else
        item->deactivate();
}

// Like the other select functions it uses mainUI unchecked and relies on the test in cb_Input.
void selectNone() {
    ViewerUI* ui = mainUI;
    inputKind = INPUT_NONE;
    acqState = ACQ_SINGLE;
    // The values are cleared as well as the buttons disabled, because a disabled button keeps its
    // value and would still look pressed.
    ui->continuousButton->value(0);
    ui->freezeButton->value(0);
    ui->continuousButton->deactivate();
    ui->freezeButton->deactivate();
    ui->display3DButton->deactivate();
    ui->recordButton->deactivate();
    ui->clearButton->deactivate();
    ui->currentFrameCounter->deactivate();
    setSizeFrameRate(true);
    ui->streamButton->value(0);
    ui->streamButton->deactivate();
    if (videoObject) videoObject->Close();
    if (streamSource) streamSource->Close();
    // With no source set, cb_Continuous only clears both buttons and returns.
    currentSource = nullptr;
    setItemActive(firmwareItem, false);
    ui->menuBar->redraw();
}

void selectVideo() {
    ViewerUI* ui = mainUI;
    // The device is opened before any widget or global changes, so a failure leaves inputKind and
    // currentSource as they were. The status line takes at most 255 characters of the error text.
    if (!videoObject->Open(deviceIndex)) {
        statusMessage("Open [%d] error: %.255s", deviceIndex, videoObject->errorText);
        selectChoiceItem(ui->inputChoice, 0);
        return;
    }
    if (videoObject->colorCapable) {
        ui->colorCapableButton->value(1);
        ui->bestButton->value(videoObject->colorAlg == 2);
        ui->bestButton->activate();
    } else {
        ui->colorCapableButton->value(0);
        ui->bestButton->value(0);
        ui->bestButton->deactivate();
    }
    // When the device does the stereo processing, the window, disparity and multi-scale controls
    // are disabled. The offset counter stays usable only if the device reports a positive
    // maxHoropter: 16 gives the range 0 to 16, while 0 disables it.
    if (videoObject->deviceProcessing) {
        ui->procCapableButton->activate();
        ui->procCapableButton->value(1);
        if (videoObject->maxHoropter > 0) {
            ui->xoffCounter->activate();
            ui->xoffCounter->bounds(0, videoObject->maxHoropter);
        } else {
            ui->xoffCounter->deactivate();
        }
        ui->windowCounter->deactivate();
        ui->disparityCounter->deactivate();
        ui->multiScaleButton->deactivate();
        videoObject->SetProcMode(PROC_MODE_DISPARITY);
    } else {
        ui->procCapableButton->deactivate();
        ui->procCapableButton->value(0);
        ui->xoffCounter->activate();
        ui->windowCounter->activate();
        ui->disparityCounter->activate();
        ui->multiScaleButton->activate();
    }
    currentSource = videoObject;
    statusMessage("Opened device %d", deviceIndex);
    inputKind = INPUT_VIDEO;
    updateParams();
    // Opening a device does not start capture: the state is single until cb_Continuous calls
    // Start.
    acqState = ACQ_SINGLE;
    ui->continuousButton->activate();
    ui->freezeButton->activate();
    ui->display3DButton->activate();
    ui->recordButton->activate();
    ui->clearButton->deactivate();
    ui->currentFrameCounter->deactivate();
    setSizeFrameRate(true);
    setItemActive(firmwareItem, true);
    ui->menuBar->redraw();
}

void selectBuffer() {
    ViewerUI* ui = mainUI;
    // An empty buffer is refused before inputKind changes or the video object is closed.
    if (bufferCount <= 0) {
        statusMessage("No images in buffer");
        selectChoiceItem(ui->inputChoice, 0);
        return;
    }
    inputKind = INPUT_BUFFER;
    if (videoObject) videoObject->Close();
    ui->display3DButton->activate();
    ui->continuousButton->activate();
    ui->freezeButton->activate();
    ui->recordButton->deactivate();
    ui->clearButton->deactivate();
    // The position and the counter go to 0 together, so the number shown matches the frame
    // selected.
    bufferPos = 0;
    ui->currentFrameCounter->value(0);
    ui->currentFrameCounter->activate();
    setSizeFrameRate(false);
    setItemActive(firmwareItem, false);
    ui->menuBar->redraw();
}

}  // namespace

void cb_Input(Fl_Widget* w, void*) {
    if (!mainUI) return;
    // The list already shows the new item when the callback runs, so a refusal has to put back the
    // entry that belongs to inputKind.
    if (refuseWhileBusy()) {
        updateInputWidgets();
        return;
    }
    // The choice is made by item text, not by index; a text other than these three changes
    // nothing.
    const std::string_view item = chosenItemText(static_cast<Fl_Choice*>(w));
    if (item == "None")
        selectNone();
    else if (item == "Video")
        selectVideo();
    else if (item == "Buffer")
        selectBuffer();
}

// Serves both the Continuous and the Freeze button and tells them apart by label, so changing
// either label text means changing the comparison here. A null label becomes an empty text and
// matches neither.
void cb_Continuous(Fl_Widget* w, void*) {
    if (!mainUI) return;
    ViewerUI* ui = mainUI;
    if (refuseWhileBusy()) {
        updateAcqButtons();
        return;
    }
    if (!currentSource) {
        ui->continuousButton->value(0);
        ui->freezeButton->value(0);
        return;
    }
    const std::string_view label = w->label() ? w->label() : "";
    if (label == "Continuous") {
        ui->freezeButton->value(0);
        if (inputKind == INPUT_NONE) ui->continuousButton->value(0);
        if (ui->continuousButton->value()) {
            ui->leftWindow->ClearImage();
            ui->rightWindow->ClearImage();
            // The state is set first and taken back to single if CheckParams or Start fails. The
            // updateAcqButtons call below then releases the button, so it never stays pressed
            // after a failed start. Buffer input only changes the state; Start is not called for
            // it.
            acqState = ACQ_CONTINUOUS;
            if (inputKind == INPUT_VIDEO) {
                const bool accepted = currentSource->CheckParams();
                if (!accepted) {
                    statusMessage("Frame size error");
                    acqState = ACQ_SINGLE;
                }
                centerSubimage();
                updateProcMode();
                // A refused set-up must not stream while the buttons show it stopped.
                if (accepted) {
                    if (currentSource->Start()) {
                        updateSubwindow();
                        // Locked only once Start has succeeded, so after a failure the user can
                        // still pick another size or rate.
                        setSizeFrameRate(false);
                    } else {
                        statusMessage("Can't start continuous capture");
                        acqState = ACQ_SINGLE;
                    }
                }
            }
            updateAcqButtons();
        } else {
            acqState = ACQ_SINGLE;
            currentSource->Stop();
            if (inputKind == INPUT_VIDEO) setSizeFrameRate(true);
        }
    } else if (label == "Freeze") {
        ui->continuousButton->value(0);
        if (inputKind == INPUT_VIDEO) setSizeFrameRate(true);
        if (inputKind == INPUT_NONE) {
            ui->freezeButton->value(0);
            return;
        }
        // Freeze is a toggle: freeze goes back to single, while single or continuous goes to
        // freeze.
        acqState = acqState == ACQ_FREEZE ? ACQ_SINGLE : ACQ_FREEZE;
        updateAcqButtons();
    }
}

// Both buttons follow acqState alone, so at most one is on, and single clears both.
void updateAcqButtons() {
    if (!mainUI) return;
    mainUI->continuousButton->value(acqState == ACQ_CONTINUOUS);
    mainUI->freezeButton->value(acqState == ACQ_FREEZE);
}

// Only widgets change here; no source is opened or closed. The list rows are 0 for None, 1 for
// Video and 2 for Buffer, and must stay in step with the menu that cb_Input reads by text.
void updateInputWidgets() {
    if (!mainUI) return;
    ViewerUI* ui = mainUI;
    switch (inputKind) {
    case INPUT_BUFFER:
        selectChoiceItem(ui->inputChoice, 2);
        ui->display3DButton->activate();
        ui->continuousButton->activate();
        ui->freezeButton->activate();
        ui->currentFrameCounter->activate();
        ui->recordButton->deactivate();
        ui->clearButton->deactivate();
        ui->frameChoice->deactivate();
        ui->rateChoice->deactivate();
        break;
    case INPUT_VIDEO:
        selectChoiceItem(ui->inputChoice, 1);
        ui->display3DButton->activate();
        ui->continuousButton->activate();
        ui->freezeButton->activate();
        ui->frameChoice->activate();
        ui->rateChoice->activate();
        break;
    case INPUT_NONE:
        selectChoiceItem(ui->inputChoice, 0);
        ui->frameChoice->activate();
        ui->rateChoice->activate();
        break;
    default:
        break;
    }
}

void cb_LeftRight(Fl_Widget*, void*) {
    if (!mainUI) return;
    // Left counts 1 and right counts 2, so both give 3 and neither gives 0.
    displayMode = (mainUI->leftButton->value() ? 1 : 0) + (mainUI->rightButton->value() ? 2 : 0);
}

// Either closer may be absent and is then skipped. No widget is deleted here, so the callback that
// led here can still return into its own widget.
void requestExit() {
    if (videoObject) videoObject->Close();
    if (viewerPlugin().closeVideoObject) viewerPlugin().closeVideoObject();
    exitCode = 1;
}

void cb_MainWindow(Fl_Widget*, void*) {
    // FLTK also calls the window callback for the Escape key; only the close
    // box ends the viewer (an unsaved buffer would be lost).
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    requestExit();
}
// Unlike the window callback, this has no Escape test and always exits.
void cb_Exit(Fl_Widget*, void*) { requestExit(); }
