// Camera settings of the 1394 grabber: stored in the object, sent to every
// open camera, and sent again at each Start.
#include <algorithm>

#include "hopper.h"
#include "register_words.h"
#include "zelHLMAcquireVideo.h"

namespace {
// SetSize and SetProcMode both test this against the 640 x 480 limit, so whichever is called last
// refuses to pair a larger frame with on-device disparity.
bool disparityMode(proc_mode_type m) {
    return m == PROC_MODE_DISPARITY || m == PROC_MODE_DISPARITY_RAW;
}
}  // namespace

// Values are stored before any camera is looked at, so a call without cameras still sets what
// SetDigitization sends later. The result tells whether a camera is attached, not whether it took
// the values.
bool zelHLMAcquireVideo::SetExposure(int e, int g, bool autoE, bool autoG) {
    exposure = e;
    gain = g;
    autoExposure = autoE;
    autoGain = autoG;
    for (Lensbox* c : {leftCamera, rightCamera}) {
        if (!c) continue;
        c->SetExposure(e, autoE);
        c->SetGain(g, autoG);
    }
    return leftCamera || rightCamera;
}

bool zelHLMAcquireVideo::SetBrightness(bool autoB, int value) {
    autoBrightness = autoB;
    brightness = value;
    for (Lensbox* c : {leftCamera, rightCamera})
        if (c) c->SetBrightness(value, autoB);
    return leftCamera || rightCamera;
}

bool zelHLMAcquireVideo::SetBalance(bool autoB, int r, int b) {
    // Beyond +-50 the host gains would go negative or past what a byte holds.
    r = std::clamp(r, -50, 50);
    b = std::clamp(b, -50, 50);
    red = r;
    blue = b;
    autoBalance = autoB;
    if (leftCamera) {
        if (leftCamera->balanceOnCamera) {
            // The camera takes blue before red, on a scale of 0 to 100 with 50 as neutral, hence
            // the shift of the clamped -50..50 range.
            leftCamera->SetWhiteBalance(b + 50, r + 50, autoB);
        } else {
            // For a left camera that does not balance itself, the range maps to host gains of 0.5
            // to 1.5. With r = 50 the gain is 1.5 and its word trunc(1.5 * 64) = 96; r = 0 gives
            // 1.0 and 64.
            gainRed = 1.0 + r / 50.0 * 0.5;
            gainBlue = 1.0 + b / 50.0 * 0.5;
            gainWordRed = hlm::gainWord(gainRed);
            gainWordBlue = hlm::gainWord(gainBlue);
        }
    }
    if (rightCamera && rightCamera->balanceOnCamera) rightCamera->SetWhiteBalance(b + 50, r + 50, autoB);
    return leftCamera || rightCamera;
}

// The number is kept as given, but the cameras are told just on or off: 0 is off, anything else
// on. Without gamma support or a left camera nothing is stored.
bool zelHLMAcquireVideo::SetGamma(int value) {
    if (!gammaAvail || !leftCamera) return false;
    gamma = value;
    for (Lensbox* c : {leftCamera, rightCamera})
        if (c) c->SetGamma(value != 0);
    return true;
}

bool zelHLMAcquireVideo::SetSaturation(int value) {
    for (Lensbox* c : {leftCamera, rightCamera})
        if (c) c->SetSaturation(value);
    return leftCamera || rightCamera;
}

// All checks come before the first write, so a refused size leaves the old one whole.
bool zelHLMAcquireVideo::SetSize(int width, int height) {
    if (running) return false;
    if (width > imagerWidth || height > imagerHeight) return false;
    // The kernels work in rows of 8 pixels and the frame store ends at
    // 1280 x 960; on-device disparity fits 640 x 480.
    if (width < 8 || height < 8 || width % 8 != 0) return false;
    if (width > HLM_MAX_WIDTH || height > HLM_MAX_HEIGHT) return false;
    if (deviceProcessing && disparityMode(procMode) &&
        (width > HLM_MAX_DISP_WIDTH || height > HLM_MAX_DISP_HEIGHT))
        return false;
    // The object's own parameters and those of the stereo image must agree, and the window is
    // reset to the full frame in both.
    for (zelImageParams* p : {&ip, &stereoImage->ip}) {
        p->windowWidth = p->width = width;
        p->windowHeight = p->height = height;
    }
    return true;
}

bool zelHLMAcquireVideo::SetSample(int dec, int bin) {
    if (running) return false;
    // The combined reduction never passes 4: binning 2 goes with decimation 1 or 2, while
    // decimation 4 needs binning 1.
    bool ok = (bin == 1 && (dec == 1 || dec == 2 || dec == 4)) || (bin == 2 && (dec == 1 || dec == 2));
    if (!ok) return false;
    decimation = dec;
    binning = bin;
    // A new sampling drops the frame divisor, so SetFrameDiv has to be called after SetSample, not
    // before.
    frameDiv = 0;
    return true;
}

bool zelHLMAcquireVideo::SetFrameDiv(int div) {
    if (running || div < 0 || div > maxFrameDiv) return false;
    frameDiv = div;
    return true;
}

bool zelHLMAcquireVideo::SetRate(int fps) {
    if (running) return false;
    if (fps != 3 && fps != 7 && fps != 15 && fps != 30 && fps != 60) return false;
    frameRate = fps;
    return true;
}

bool zelHLMAcquireVideo::SetSwap(bool on) {
    swap = on;
    return true;
}

bool zelHLMAcquireVideo::SetColorAlg(int alg) {
    colorAlg = alg;
    return true;
}

bool zelHLMAcquireVideo::SetColor(bool left, bool right) {
    if ((left || right) && !colorCapable) return false;
    if (deviceProcessing) {
        // The processor delivers colour only in modes 1 and 5; a failed
        // switch keeps the flags in step with what the device sends.
        if (left || right) {
            // Colour needs the device out of rectified mode. SetProcMode changes procMode itself,
            // so the test below sees the new mode.
            if (procMode == PROC_MODE_RECTIFIED && !SetProcMode(PROC_MODE_NONE)) return false;
            if (procMode == PROC_MODE_DISPARITY) {
                // Disparity moves to its raw variant to make room for colour, and then the left
                // image alone carries it. Switching colour off later takes the reverse step below.
                if (!SetProcMode(PROC_MODE_DISPARITY_RAW)) return false;
                left = true;
                right = false;
            }
        } else if (procMode == PROC_MODE_DISPARITY_RAW && !SetProcMode(PROC_MODE_DISPARITY)) {
            return false;
        }
    }
    // Right colour implies left: SetColor(false, true) sets both flags. They are written last
    // because SetProcMode clears them on its way into some modes.
    colorLeft = left || right;
    colorRight = right;
    return true;
}

bool zelHLMAcquireVideo::SetProcMode(proc_mode_type mode) {
    if (!leftCamera || !leftCamera->kobuPresent) return false;
    // On-device disparity has a 640 x 480 plane.
    if (disparityMode(mode) &&
        (ip.width > HLM_MAX_DISP_WIDTH || ip.height > HLM_MAX_DISP_HEIGHT))
        return false;
    // The device is never sent PROC_MODE_OFF; it gets PROC_MODE_NONE, while procMode keeps OFF and
    // deviceProcessing ends up false.
    proc_mode_type sent = mode == PROC_MODE_OFF ? PROC_MODE_NONE : mode;
    if (!leftCamera->SetProcMode(sent)) return false;
    // State changes start here, after the camera has accepted the mode, so a refusal leaves the
    // flags and procMode as they were.
    deviceProcessing = true;
    procMode = mode;
    if (disparityMode(mode)) {
        if (mode == PROC_MODE_DISPARITY) colorLeft = colorRight = false;
        disparityOnDevice = true;
        // Raw disparity counts as disparity on the device but not as rectified, unlike
        // PROC_MODE_DISPARITY.
        rectifiedOnDevice = mode == PROC_MODE_DISPARITY;
        zelSleep(10);
        // Both thresholds are sent again on entry to a disparity mode, from the stored values,
        // with a pause before each write.
        leftCamera->SetUniqThresh(uniqueThresh);
        zelSleep(10);
        leftCamera->SetConfThresh(confThresh);
        capMessage("[SetProcMode] Conf: %d  Uniq: %d", confThresh, uniqueThresh);
    } else {
        disparityOnDevice = false;
        if (mode == PROC_MODE_RECTIFIED) {
            colorLeft = colorRight = false;
            rectifiedOnDevice = true;
        } else {
            rectifiedOnDevice = false;
        }
        if (mode == PROC_MODE_OFF) deviceProcessing = false;
    }
    return true;
}

bool zelHLMAcquireVideo::SetHoropter(int h) {
    if (deviceProcessing && leftCamera && maxHoropter > 0) {
        // The frame's valid window must describe what the device computes.
        h = std::clamp(h, 0, maxHoropter);
        leftCamera->SetXOffset(h);
    }
    // The stereo image gets the same value as the device, already clamped. Without device
    // processing h arrives here unclamped.
    stereoImage->SetHoropter(h);
    return true;
}

bool zelHLMAcquireVideo::SetAutoExpParams(double darkWeight, double step) {
    for (Lensbox* c : {leftCamera, rightCamera}) {
        if (!c) continue;
        // A step of zero or less keeps the camera's present step, while the dark weight is
        // replaced in any case.
        if (step > 0) c->aeStep = step;
        c->aeDarkWeight = darkWeight;
    }
    return true;
}

// Each value is limited to 0..15 and packed as value * 16 + 4, so 0 becomes 4 and 15 becomes 244.
// A failed write does not stop the others, but makes the result false.
bool zelHLMAcquireVideo::SetAutoExpFilter(int a, int b, int c, int d, int e) {
    if (!leftCamera || leftCamera->imagerType != 4) return false;
    const int values[5] = {a, b, c, d, e};
    bool ok = true;
    for (int i = 0; i < 5; ++i)
        ok = WriteImageReg(hlm::kAutoExpFilterRegs[i], std::clamp(values[i], 0, 15) * 16 + 4) && ok;
    return ok;
}

bool zelHLMAcquireVideo::SetCompanding(bool on) {
    if (!leftCamera || leftCamera->imagerType != 4) return false;
    return WriteImageReg(hlm::kRegCompanding, on ? hlm::kCompandingOn : hlm::kCompandingOff);
}

// Sends the stored settings again through the ordinary setters, which store the same values back.
// SetBalance also recomputes the host gains where they apply.
void zelHLMAcquireVideo::SetDigitization() {
    if (!opened) return;
    SetExposure(exposure, gain, autoExposure, autoGain);
    SetSharpness(sharpness);
    SetBalance(autoBalance, red, blue);
    SetBrightness(autoBrightness, brightness);
    SetGamma(gamma);
}

void zelHLMAcquireVideo::ToggleSettings() {
    if (!opened) return;
    // Every switch is sent inverted first, so the camera sees a change and
    // the stored value that follows takes effect.
    bool ae = autoExposure, ag = autoGain;
    // The setters store whatever they are given, so the true switches are saved first and put back
    // afterwards. Until SetDigitization runs, camera and object disagree on purpose.
    SetExposure(exposure, gain, !ae, !ag);
    autoExposure = ae;
    autoGain = ag;
    bool ab = autoBalance;
    SetBalance(!ab, red, blue);
    autoBalance = ab;
    bool abr = autoBrightness;
    SetBrightness(!abr, brightness);
    autoBrightness = abr;
    int g = gamma;
    SetGamma(g == 0 ? 1 : 0);
    // Gamma comes back as 0 or 1: a stored 5 turns into 1, which means the same to the camera.
    gamma = g != 0 ? 1 : 0;
}

// These five settings are refused outright: nothing is stored or sent.
bool zelHLMAcquireVideo::SetCapture(int) { return false; }
bool zelHLMAcquireVideo::SetFormat(int) { return false; }
bool zelHLMAcquireVideo::SetChannel(int) { return false; }
bool zelHLMAcquireVideo::SetOffset(int, int, int) { return false; }
bool zelHLMAcquireVideo::SetLevel(int, int) { return false; }

// Calibration and user text are read from and written to the left camera; with none open these
// four calls return false.
bool zelHLMAcquireVideo::GetDeviceCalib(char* buffer, int length) {
    return leftCamera && leftCamera->GetCalib(buffer, length);
}
bool zelHLMAcquireVideo::SetDeviceCalib(char* text, int length) {
    return leftCamera && leftCamera->SetCalib(text, length);
}
bool zelHLMAcquireVideo::GetDeviceUser(char* buffer, int length) {
    return leftCamera && leftCamera->GetUser(buffer, length);
}
bool zelHLMAcquireVideo::SetDeviceUser(char* text, int length) {
    return leftCamera && leftCamera->SetUser(text, length);
}

// Needs a real pair: a right device index and both cameras open.
bool zelHLMAcquireVideo::SetYOffset(int left, int right) {
    if (rightIndex < 0 || !leftCamera || !rightCamera) return false;
    leftCamera->SetYOffset(left, 0);
    rightCamera->SetYOffset(right, 0);
    return true;
}

bool zelHLMAcquireVideo::SaveLocalParams() {
    if (!leftCamera) return false;
    bool ok = leftCamera->SaveLocalParams();
    // The right camera is saved even when the left one failed, since the call stands before the &&
    // ok.
    if (rightCamera) ok = rightCamera->SaveLocalParams() && ok;
    return ok;
}

// Both cameras get the same word, so a pair stays configured alike; the result is false if either
// write fails.
bool zelHLMAcquireVideo::WriteImageReg(int reg, int value) {
    if (!leftCamera) return false;
    // A value outside 16 bits would spill into the register field.
    if (reg < 0 || reg > 0xFF || value < 0 || value > 0xFFFF) return false;
    const uint32_t word = hlm::ImagerWriteWord(reg, value);
    bool ok = leftCamera->WriteQuadlet(REG_COMMAND, word);
    if (rightCamera) ok = rightCamera->WriteQuadlet(REG_COMMAND, word) && ok;
    zelSleep(10);
    return ok;
}

// Reading takes two steps through one register: the request is written to REG_COMMAND, and after a
// pause the answer is read from the same place. The left camera alone is asked, and -1 reports
// failure.
int zelHLMAcquireVideo::ReadImageReg(int reg, int command) {
    if (!leftCamera) return -1;
    if (!leftCamera->WriteQuadlet(REG_COMMAND, hlm::RegisterReadWord(reg, command))) return -1;
    zelSleep(10);
    uint32_t value = 0;
    if (!leftCamera->ReadQuadlet(REG_COMMAND, &value)) return -1;
    return static_cast<int>(value);
}
