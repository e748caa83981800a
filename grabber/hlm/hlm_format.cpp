// Settling decimation and binning, choosing the camera format, start and stop.
#include "hopper.h"
#include "register_words.h"
#include "sampling_rules.h"
#include "zelHLMAcquireVideo.h"

namespace {
bool disparityMode(proc_mode_type m) {
    return m == PROC_MODE_DISPARITY || m == PROC_MODE_DISPARITY_RAW;
}
}  // namespace

// Settles binning and decimation, then tests sizes from the imager inwards: window against imager,
// output against window, output against the frame store. A failure returns at once and can leave
// binning and decimation already changed.
bool zelHLMAcquireVideo::CheckParams() {
    if (!opened) {
        SetErrorText("Device not opened");
        return false;
    }
    zelImageParams& fip = stereoImage->ip;
    capMessage("[CheckParams] Enter: %dx%d, fdiv %d, dec %d, bin %d", fip.width, fip.height,
               frameDiv, decimation, binning);
    // A positive frameDiv decides the sampling and overwrites binning and decimation through the
    // pointers; with 0 or less the values already set are kept and checked below.
    if (frameDiv > 0 && !hlm::DeriveSampling(imagerWidth, frameDiv, fip.width, samplePreference,
                                             &binning, &decimation))
        return false;
    // Both fall back to 1 so that later calls find a usable pair, but this call still fails.
    if ((decimation != 1 && decimation != 2) || (binning != 1 && binning != 2)) {
        decimation = binning = 1;
        SetErrorText("Sampling mode incorrect");
        return false;
    }
    // The window is counted in binned pixels: at binning 2 on a 1280-wide imager, a window of 640
    // needs 1280 and passes, while 641 needs 1282 and fails.
    if (fip.windowHeight * binning > imagerHeight || fip.windowWidth * binning > imagerWidth) {
        capMessage("Height or width of imager exceeded on SetSize");
        SetErrorText("Imager frame size exceeded");
        return false;
    }
    if (fip.width > fip.windowWidth || fip.height > fip.windowHeight) {
        SetErrorText("Subwindow too large");
        return false;
    }
    // The frame store's limits: a larger output, or on-device disparity above
    // its 640 x 480 plane, would be converted past the end of a plane.
    if (fip.width > HLM_MAX_WIDTH || fip.height > HLM_MAX_HEIGHT || fip.width < 8 ||
        fip.height < 8 ||
        (deviceProcessing && disparityMode(procMode) &&
         (fip.width > HLM_MAX_DISP_WIDTH || fip.height > HLM_MAX_DISP_HEIGHT))) {
        capMessage("[CheckParams] *** Output %dx%d does not fit the frame store", fip.width,
                   fip.height);
        SetErrorText("Image size not supported");
        return false;
    }
    for (zelImageParams* p : {&ip, &fip}) {
        p->offsetX = p->offsetY = 0;
        p->vergence = 0.0;
    }
    capMessage("[CheckParams] Exit:  %dx%d, fdiv %d, dec %d, bin %d", fip.width, fip.height,
               frameDiv, decimation, binning);
    return true;
}

// Expects CheckParams to have settled binning and decimation. Format, speed and divisor are chosen
// first, and no camera is touched until the divisor has passed its checks.
bool zelHLMAcquireVideo::SelectCameraFormat() {
    if (!opened || !leftCamera) return false;
    hlm::FormatChoice c =
        hlm::ChooseCameraFormat(imagerWidth, ip.width, ip.height, binning, decimation);
    capMessage("%s", c.log);
    if (!c.ok) {
        if (c.errorText) SetErrorText(c.errorText);
        return false;
    }
    cameraSize = c.size;
    cameraSizeChosen_ = true;
    // The rate goes in by pointer, so it may come back adjusted; the line logged next shows the
    // value after the call.
    cameraSpeed = hlm::SpeedForRate(&frameRate);
    capMessage("[SetSize] Speed is %d fps", frameRate);
    // A divisor asked for explicitly must equal the one the chosen format gives; frameDiv 0
    // accepts whatever was chosen.
    if (frameDiv > 0 && frameDiv != c.divisor) {
        capMessage("[SetSize] *** FrameDiv does not match dec, bin");
        return false;
    }
    if (c.divisor > maxFrameDiv) {
        capMessage("[SetSize] *** FrameDiv not supported");
        return false;
    }
    // A negative rightIndex means a single stereo camera supplies the pair, so only leftCamera is
    // set up, in YUV422.
    if (rightIndex < 0) {
        if (!leftCamera->SetFormat(cameraSize, dITYPE_YUV422, cameraSpeed, c.divisor, true)) {
            capMessage("Cannot set image format and speed on stereo camera");
            SetErrorText("Image format not supported");
            return false;
        }
        return true;
    }
    if (!rightCamera) return false;
    // The colour algorithm applies only without binning; at binning 2 both cameras get 0.
    int alg = (colorAlg != 0 && binning == 1) ? colorAlg : 0;
    leftCamera->colorAlg = rightCamera->colorAlg = alg;
    if (!leftCamera->SetFormat(cameraSize, colorLeft ? dITYPE_COLOR : dITYPE_MONO, cameraSpeed,
                               c.divisor, true)) {
        capMessage("Cannot set image format and speed on left camera");
        SetErrorText("Image format not supported");
        return false;
    }
    if (!rightCamera->SetFormat(cameraSize, colorRight ? dITYPE_COLOR : dITYPE_MONO, cameraSpeed,
                                c.divisor, true)) {
        capMessage("Cannot set image format and speed on right camera");
        SetErrorText("Image format not supported");
        return false;
    }
    return true;
}

// Parameters are checked even when the source is already running, so a bad size makes Start return
// false without stopping the cameras. Otherwise old frame state is dropped first, then format and
// settings go out before either camera starts.
bool zelHLMAcquireVideo::Start() {
    if (!opened || !CheckParams()) return false;
    // Restarting a running source changes nothing: the planes handed out
    // stay valid and the buffer sets keep alternating.
    if (running) return true;
    stereoImage->ReleaseImages();
    frameReady = false;
    stopped = false;
    bufferToggle = 0;
    if (!SelectCameraFormat()) return false;
    ToggleSettings();
    SetDigitization();
    if (!leftCamera->Start()) {
        capMessage("Cannot start image acquisition");
        return false;
    }
    if (rightIndex >= 0) {
        if (!rightCamera || !rightCamera->Start()) {
            capMessage("Cannot start right image acquisition");
            // Never leave the left camera streaming behind a source that
            // reports itself stopped.
            leftCamera->Stop();
            return false;
        }
    }
    zelSleep(500);
    if (leftCamera->imagerType == 4) {
        for (int reg : hlm::kStartClearRegs) WriteImageReg(reg, 0);
        WriteImageReg(hlm::kRegCompanding, hlm::kCompandingOn);
    }
    // Set only after every step has succeeded, so a failed start leaves the source marked as not
    // running.
    running = true;
    return true;
}

// Calling this on a closed or idle source succeeds, and still clears frameReady and sets stopped.
// If a camera refuses to stop, running stays true, so a later call tries both cameras again,
// including a left one that had already stopped.
bool zelHLMAcquireVideo::Stop() {
    frameReady = false;
    stopped = true;
    if (!opened || !running) return true;
    if (leftCamera && !leftCamera->Stop()) {
        capMessage("Cannot stop image acquisition");
        return false;
    }
    if (rightCamera && !rightCamera->Stop()) {
        capMessage("Cannot stop image acquisition");
        return false;
    }
    running = false;
    return true;
}
