/*
 * Manages a row of preallocated stereo images into which live frames are copied, and keeps the
 * buffer controls in step with it. The state is global: bufferSize says how many slots have an
 * image, while bufferCount and bufferPos say how far the recording reaches and where it stands.
 * The callbacks change these values and updateBuffer then shows them; choosing a frame or a size
 * also sets grabCount to 1.
 */
#include "video_buffer.h"

#include <algorithm>

#include "callbacks.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// Releases one slot image; the frame on screen must not outlive it.
void destroySlot(int i) {
    if (!bufferImages[i]) return;
    if (currentImage == bufferImages[i]) currentImage = nullptr;
    delete bufferImages[i];
    bufferImages[i] = nullptr;
}

// Slots that exist both before and after keep their images: going from 10 to 4 frees slots 4 to 9,
// and going back allocates those alone. Both loops need the old bufferSize, so it is updated last.
void resize(int n) {
    n = std::clamp(n, 1, kBufferSlots);
    for (int i = n; i < bufferSize; i++) destroySlot(i);
    for (int i = bufferSize; i < n; i++) bufferImages[i] = new zelStereoImage();
    bufferSize = n;
}

void recordOff() {
    bufferRecord = false;
    if (mainUI) mainUI->recordButton->value(0);
}

}  // namespace

void initBuffer(int size) {
    releaseBuffer();
    resize(size);
    bufferPos = 0;
    bufferCount = 0;
}

// Walks all kBufferSlots rather than bufferSize; destroySlot skips the empty ones.
void releaseBuffer() {
    for (int i = 0; i < kBufferSlots; i++) destroySlot(i);
    bufferSize = 0;
    bufferCount = 0;
    bufferPos = 0;
    bufferRecord = false;
    continuousSave = false;
}

// The copy is finished before the old image goes, so a failed copy leaves the slot as it was, and
// frame may even be the image being replaced.
bool replaceBufferSlot(int slot, zelStereoImage* frame) {
    if (slot < 0 || slot >= bufferSize || !frame) return false;
    auto* image = new zelStereoImage();
    if (!image->CopyFrom(frame, 0)) {
        delete image;
        return false;
    }
    destroySlot(slot);
    bufferImages[slot] = image;
    return true;
}

void recordFrame() {
    if (bufferRecord && inputKind == INPUT_VIDEO && currentImage) {
        bufferPos++;
        if (bufferPos < bufferSize && bufferImages[bufferPos]) {
            bufferImages[bufferPos]->CopyFrom(currentImage, 0);
            bufferCount = bufferPos + 1;
        } else {
            // No slot is left: with 10 slots, position 9 steps to 10, returns to 9 and recording
            // ends.
            bufferPos--;
            recordOff();
        }
    }
    updateBuffer();
    // Saving does not depend on recording; it happens on each call while continuousSave is set.
    if (continuousSave && mainUI) {
        mainUI->leftWindow->Save(nullptr, -1);
        mainUI->rightWindow->Save(nullptr, -1);
    }
}

void updateBuffer() {
    if (!mainUI) return;
    ViewerUI* ui = mainUI;
    if (inputKind == INPUT_BUFFER && bufferCount > 0)
        ui->currentFrameCounter->activate();
    else
        ui->currentFrameCounter->deactivate();
    if (inputKind == INPUT_VIDEO && bufferSize > 0)
        ui->recordButton->activate();
    else
        ui->recordButton->deactivate();
    if (bufferCount > 0)
        ui->clearButton->activate();
    else
        ui->clearButton->deactivate();
    ui->currentFrameCounter->maximum(bufferCount);
    ui->currentFrameCounter->value(bufferPos);
    ui->bufferFillSlider->maximum(bufferSize);
    ui->bufferFillSlider->value(bufferCount);
}

void cb_Record(Fl_Widget* w, void*) {
    if (refuseWhileBusy()) return;
    auto* button = static_cast<Fl_Button*>(w);
    if (inputKind == INPUT_VIDEO) {
        bufferRecord = button->value() != 0;
    } else {
        bufferRecord = false;
        button->value(0);
    }
    updateBuffer();
}

// The slot images stay allocated, ready for the next recording.
void cb_Clear(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    bufferCount = 0;
    bufferPos = 0;
    if (mainUI) mainUI->currentFrameCounter->maximum(0);
    recordOff();
    updateBuffer();
}

// The counter is one-based and wraps downwards: with 10 frames, 3 selects index 2, 0 selects the
// last, 9, and a negative value selects 8.
void cb_CurrentFrame(Fl_Widget* w, void*) {
    if (refuseWhileBusy()) return;
    const int v = int(static_cast<Fl_Valuator*>(w)->value());
    if (v == 0)
        bufferPos = bufferCount - 1;
    else if (v < 0)
        bufferPos = bufferCount - 2;
    else
        bufferPos = v - 1;
    grabCount = 1;
}

void cb_BufferSize(Fl_Widget* w, void*) {
    if (refuseWhileBusy()) return;
    resize(int(static_cast<Fl_Valuator*>(w)->value()));
    // Must follow resize, which sets the clamped bufferSize; frames in freed slots no longer
    // count.
    bufferCount = std::min(bufferCount, bufferSize);
    bufferPos = 0;
    grabCount = 1;
    updateBuffer();
}
