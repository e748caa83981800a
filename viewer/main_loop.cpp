#include "main_loop.h"

#include "acquisition.h"
#include "clock.h"
#include "frame_rate.h"
#include "messages.h"
#include "panels.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

void viewerSleep(int ms) { zos::Sleep(uint32_t(ms)); }

bool checkWindowsClosed() { return fltk_check() == 0; }

void showFrameRate(double rate) {
    if (mainUI) mainUI->rateLabel->SetDouble(rate);
}

int mainLoop() {
    exitCode = -1;
    FrameRateMeter meter;
    while (exitCode == -1) {
        if (checkWindowsClosed()) return 0;
        // An exit command in that pass ends the loop before anything else
        // touches the interface.
        if (exitCode != -1) break;
        frameStep();
        if (newFrame) {
            newFrame = false;
            if (meter.Count(acqState == ACQ_SINGLE)) showFrameRate(meter.Take(zos::timeGetTime()));
        }
        if (checkWindowsClosed()) return 0;
    }
    return exitCode;
}

void frameStep() {
    if (acqState == ACQ_CONTINUOUS || acqState == ACQ_FREEZE || grabCount != 0) {
        if (!getNextImage()) {
            // Nothing to show: rest instead of spinning on the source.
            viewerSleep(kLoopSleepMs);
            return;
        }
        processImage(functionMode);
        newFrame = true;
        displayImages();
        // A frozen frame is only re-processed: it is neither recorded nor saved again.
        if (frameFetched) recordFrame();
        if ((inputKind == INPUT_BUFFER || acqState == ACQ_FREEZE) && functionMode != 1)
            viewerSleep(kLoopSleepMs);
    } else {
        viewerSleep(kLoopSleepMs);
    }
}

void fallBackToNone() {
    acqState = ACQ_SINGLE;
    inputKind = INPUT_NONE;
    grabCount = 0;
    updateAcqButtons();
    updateInputWidgets();
    updateBuffer();
}

bool getNextImage() {
    frameFetched = false;
    if (acqState == ACQ_FREEZE) {
        if (!currentImage) return false;
        // Only the host's own matching is done again: a disparity that came
        // with the frame (the head's processor, a stream) cannot be redone
        // from its unrectified planes.
        if (!disparityFromSource) currentImage->haveDisparity = false;
        return true;
    }
    if (grabCount > 0) grabCount--;
    switch (inputKind) {
    case INPUT_VIDEO:
    case INPUT_FILE:
        if (!currentSource) {
            currentImage = nullptr;
            fallBackToNone();
        } else {
            if (acqState == ACQ_SINGLE) currentSource->Start();
            currentImage = currentSource->GetImage(kFrameTimeoutMs);
            updateStreamCounter();
            if (acqState == ACQ_SINGLE && grabCount <= 0) currentSource->Stop();
            if (!currentImage) {
                currentSource->Stop();
                fallBackToNone();
            }
        }
        if (!currentImage) {
            statusMessage("No image, timed out!");
            return false;
        }
        disparityFromSource = currentImage->haveDisparity;
        frameFetched = true;
        return true;
    case INPUT_BUFFER: {
        if (bufferCount <= 0) {
            statusMessage("No image, timed out!");
            // Continuous playback of an emptied ring would repeat this forever.
            if (acqState == ACQ_CONTINUOUS) {
                acqState = ACQ_SINGLE;
                updateAcqButtons();
            }
            return false;
        }
        bufferPos++;
        if (bufferPos >= bufferCount || bufferPos < 0) bufferPos = 0;
        zelStereoImage* slot = bufferImages[bufferPos];
        if (!slot) return false;
        currentImage = slot;
        currentImage->haveDisparity = false;
        disparityFromSource = false;
        if (currentSource) currentImage->SetSP(currentSource->GetSP());
        updateBuffer();
        frameFetched = true;
        return true;
    }
    default:
        return false;
    }
}

void processImage(int function) {
    if (function != 1 || !currentImage) return;
    bool matched = false;
    if (multiScale && multiProcess)
        matched = multiProcess->CalcStereo(currentImage);
    else if (stereoProcess)
        matched = stereoProcess->CalcStereo(currentImage, false);
    else
        return;
    if (!matched)
        debugMessage("No disparity for the %dx%d frame", currentImage->ip.width,
                     currentImage->ip.height);
}

void displayImages() {
    if (!currentImage || !mainUI) return;
    if (displayMode & 2) {
        const int which = functionMode == 1 ? 1 : currentImage->haveColorRight ? 104 : 101;
        mainUI->rightWindow->DrawImage(currentImage, which, nullptr);
        // Without a plane the window would keep an earlier frame's
        // disparities beside this frame's image: it shows none instead.
        if (which == 1 && currentImage->haveImages && !currentImage->haveDisparity)
            mainUI->rightWindow->ClearImage();
    }
    if (displayMode & 1)
        mainUI->leftWindow->DrawImage(currentImage, currentImage->haveColor ? 103 : 100, nullptr);
}
