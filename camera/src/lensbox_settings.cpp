// Camera formats, percent features, local registers and the processor.
#include <cstring>

#include "1394Camera.h"
#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "format_table.h"
#include "settings_math.h"
#include "thread.h"

using dcam::clampInt;
using dcam::scaleExposure;
using dcam::scalePercent;

namespace {
// Applies the client's settings to the device and to the members that describe them. SetFormat
// checks what it can before it touches the camera, then sets format, divisor, mode and rate,
// allocates buffers and updates the size and layout members last. The percent setters scale to the
// maximum found by the probe and write through Control; exposure and gain also decide together
// whether the host's auto exposure runs. The local-register and processor setters depend on flags
// the probe left.
constexpr uint32_t kVideoPauseMs = 10;

C1394CameraControl* Control(C1394Camera* d, CAMERA_FEATURE f) { return d ? d->GetCameraControl(f) : nullptr; }
// Clamps instead of wrapping: 70000 becomes 65535 and -3 becomes 0.
uint16_t U16(int v) { return static_cast<uint16_t>(clampInt(v, 0, 0xFFFF)); }
}  // namespace

bool MSW_Lensbox::SetFormat(dISIZE sz, dITYPE ty, dISPEED sp, int fdiv, bool isRaw) {
    dcamMessage("[SetFormat] Setting format with size=%d, type=%d, speed=%d, fdiv=%d, raw=%d",
                static_cast<int>(sz), static_cast<int>(ty), static_cast<int>(sp), fdiv, isRaw ? 1 : 0);
    if (!initialized || !driver) {
        lastError = "Camera not initialized";
        dcamMessage("[SetFormat] Camera not initialized");
        return false;
    }
    // The buffers behind the client's last image and the capture copy would
    // change size under a running camera.
    if (Running()) {
        lastError = "Camera is running";
        dcamMessage("[SetFormat] Camera is running");
        return false;
    }

    // Every look-up before the device is touched: a refusal leaves the camera
    // in the mode the members describe.
    if (frameDivAvail && (fdiv < 1 || fdiv > frameDivMax)) return false;
    dcam::FormatChoice choice;
    // The last flag changes the choice for colour: at 640x480 a colour camera of the maker gets
    // one byte a pixel at dISPEED_60, while another camera gets three at dISPEED_15.
    switch (dcam::ChooseFormat(sz, ty, sp, isRaw, makerDevice && colorImager, &choice)) {
    case dcam::FORMAT_OK: break;
    case dcam::FORMAT_BAD_SIZE:
        lastError = "Unsupported video size";
        dcamMessage("[SetFormat] Unsupported video size (%d)", static_cast<int>(sz));
        return false;
    case dcam::FORMAT_BAD_TYPE:
        lastError = "Unsupported video type";
        dcamMessage("[SetFormat] Unsupported video type");
        return false;
    case dcam::FORMAT_BAD_SPEED:
        lastError = "Unsupported video speed";
        dcamMessage("[SetFormat] Unsupported video rate");
        return false;
    }
    const size_t rawBytes = static_cast<size_t>(choice.width) * choice.height * choice.bytesPerPixel;
    // Takes the larger size. 640x480 YUV411 counts 2 bytes a pixel, 614400, but its frame is
    // 460800 bytes, so the buffer gets 614400.
    const size_t rawAlloc = rawBytes > choice.frameBytes ? rawBytes : choice.frameBytes;
    const size_t rgbBytes = static_cast<size_t>(choice.width) * choice.height * 3;

    // Format (results are not telling), divisor, mode, rate
    for (int i = 0; i < 2; ++i) {
        driver->SetVideoFormat(static_cast<uint32_t>(choice.iidcFormat));
        zos::Sleep(kVideoPauseMs);
    }
    if (frameDivAvail) {
        if (!WriteQuadlet(REG_FRAME_DIV, dcam::LocalWrite1(static_cast<uint32_t>(frameDivMax), fdiv))) return false;
        // Stored as soon as the register took it, so a later refusal of mode or rate leaves
        // frameDiv matching the camera.
        frameDiv = fdiv;
    }
    // Only a positive result counts as a refusal. The mode is then sent once more and that result
    // is not tested; the rate below follows the same pattern.
    if (driver->SetVideoMode(static_cast<uint32_t>(choice.iidcMode)) > 0) {
        lastError = "Unsupported video mode";
        dcamMessage("[SetFormat] Unsupported video mode: %d", choice.iidcMode);
        return false;
    }
    zos::Sleep(kVideoPauseMs);
    driver->SetVideoMode(static_cast<uint32_t>(choice.iidcMode));
    zos::Sleep(kVideoPauseMs);
    if (driver->SetVideoFrameRate(static_cast<uint32_t>(choice.iidcRate)) > 0) {
        lastError = "Unsupported video rate";
        dcamMessage("[SetFormat] Unsupported video rate");
        return false;
    }
    zos::Sleep(kVideoPauseMs);
    driver->SetVideoFrameRate(static_cast<uint32_t>(choice.iidcRate));
    zos::Sleep(kVideoPauseMs);

    // New buffers first, so that a failed allocation leaves the old ones.
    uchar* newRaw = static_cast<uchar*>(zos::AlignedAlloc(rawAlloc, 16));
    uchar* newRgb = static_cast<uchar*>(zos::AlignedAlloc(rgbBytes, 16));
    if (!newRaw || !newRgb) {
        zos::AlignedFree(newRaw);
        zos::AlignedFree(newRgb);
        lastError = "Out of memory";
        dcamMessage("[SetFormat] Out of memory");
        return false;
    }
    std::memset(newRaw, 0, rawAlloc);
    std::memset(newRgb, 0, rgbBytes);
    zos::AlignedFree(rawBuffer);
    zos::AlignedFree(rgbBuffer);
    rawBuffer = newRaw;
    rgbBuffer = newRgb;

    width = choice.width;
    height = choice.height;
    bytesPerPixel = choice.bytesPerPixel;
    rowBytes = width * bytesPerPixel;
    // Can differ from rowBytes * height: for 640x480 YUV411 it is 460800 against 1280 * 480 =
    // 614400.
    frameBytes = choice.frameBytes;
    dcamMessage("[SetFormat] Image size: %d x %d", width, height);
    size = sz;
    type = ty;
    speed = sp;
    raw = isRaw;
    formatSet = true;
    return true;
}

// On imagers without their own AE one host loop serves both exposure and gain, so switching
// exposure to manual ends it only if gain is manual too. pct is stored even in automatic mode.
void MSW_Lensbox::SetExposure(int pct, bool automatic) {
    if (!initialized) return;
    pct = clampInt(pct, 0, 100);
    exposurePct = pct;
    exposureAuto = automatic;
    C1394CameraControl* c = Control(driver, FEATURE_AUTO_EXPOSURE);
    if (automatic) {
        if (c) c->SetAutoMode(1);
        softwareAE = !cameraAE;
        return;
    }
    if (cameraAE) {
        if (c) c->SetAutoMode(0);
    } else if (!gainAuto) {
        softwareAE = false;
    }
    // Not linear: with a maximum of 511, 30 percent gives 30, 31 gives 35 and 100 gives 387.
    if (c) c->SetValue(U16(scaleExposure(pct, exposureMax)), 0);
}

// The mirror of SetExposure, except that automatic gain under the host loop does not ask the
// camera for its auto mode.
void MSW_Lensbox::SetGain(int pct, bool automatic) {
    if (!initialized) return;
    pct = clampInt(pct, 0, 100);
    gainPct = pct;
    gainAuto = automatic;
    C1394CameraControl* c = Control(driver, FEATURE_GAIN);
    if (automatic) {
        if (!cameraAE) {
            softwareAE = true;
        } else {
            if (c) c->SetAutoMode(1);
            softwareAE = false;
        }
        return;
    }
    if (cameraAE) {
        if (c) c->SetAutoMode(0);
    } else if (!exposureAuto) {
        softwareAE = false;
    }
    if (c) c->SetValue(U16(scalePercent(pct, gainMax)), 0);
}

void MSW_Lensbox::SetBrightness(int pct, bool automatic) {
    if (!initialized) return;
    C1394CameraControl* c = Control(driver, FEATURE_BRIGHTNESS);
    if (!c) return;
    if (automatic) {
        c->SetAutoMode(1);
        return;
    }
    pct = clampInt(pct, 0, 100);
    // Auto mode goes off first, so the value is not written while the camera still controls
    // brightness.
    c->SetAutoMode(0);
    c->SetValue(U16(scalePercent(pct, brightnessMax)), 0);
}

void MSW_Lensbox::SetWhiteBalance(int a, int b, bool automatic) {
    if (!initialized) return;
    C1394CameraControl* c = Control(driver, FEATURE_WHITE_BALANCE);
    if (automatic) {
        if (c) c->SetAutoMode(1);
        return;
    }
    if (balanceOnCamera) {
        a = clampInt(a, 0, 100);
        b = clampInt(b, 0, 100);
        if (c) {
            c->SetAutoMode(0);
            c->SetValue(U16(scalePercent(a, balanceMax)), U16(scalePercent(b, balanceMax)));
        }
        return;
    }
    // Host gains; the demosaic clamps their products.
    hostGainB = dcam::hostGain(b);
    // 50 is neutral: 0 gives 0.6, 50 gives 1.0 and 100 gives 1.4. Neither input is clamped in this
    // function on the host route.
    hostGainA = dcam::hostGain(a);
}

void MSW_Lensbox::SetSaturation(int pct) {
    if (!initialized) return;
    if (C1394CameraControl* c = Control(driver, FEATURE_SATURATION))
        c->SetValue(U16(scalePercent(clampInt(pct, 0, 100), saturationMax)), 0);
}

void MSW_Lensbox::SetSharpness(int pct) {
    if (!initialized) return;
    if (C1394CameraControl* c = Control(driver, FEATURE_SHARPNESS))
        c->SetValue(U16(scalePercent(clampInt(pct, 0, 100), sharpnessMax)), 0);
}

void MSW_Lensbox::SetGamma(bool on) {
    if (!initialized) return;
    if (C1394CameraControl* c = Control(driver, FEATURE_GAMMA)) c->SetValue(on ? 1 : 0, 0);
}

void MSW_Lensbox::SetYOffset(int first, int second) {
    if (!initialized || !yOffsetAvail) return;
    WriteQuadlet(REG_Y_OFFSET, dcam::LocalWrite(static_cast<uint32_t>(yOffsetMax), first, second));
}

void MSW_Lensbox::SetBlackLevel(int first, int second) {
    if (!initialized || !blackLevelAvail) return;
    WriteQuadlet(REG_BLACK_LEVEL, dcam::LocalWrite(static_cast<uint32_t>(blackLevelMax), first, second));
}

void MSW_Lensbox::SetXOffset(int x) {
    if (!initialized || !xOffsetAvail) return;
    // Clamped here because the same x goes to two places, the register and the processor's
    // horopter command, and both have to agree: with a maximum of 63, 80 goes out as 63 in both.
    x = clampInt(x, 0, xOffsetMax);
    WriteQuadlet(REG_X_OFFSET, dcam::LocalWrite1(static_cast<uint32_t>(xOffsetMax), x));
    if (kobuPresent) WriteQuadlet(REG_COMMAND, dcam::KOBU_HOROPTER(x));
}

// Returns whether the write was accepted; unlike SendCommand it does not wait for the camera to
// finish.
bool MSW_Lensbox::SaveLocalParams() {
    if (!initialized) return false;
    return WriteQuadlet(REG_COMMAND, SAVE_PARAMS_COMMAND);
}

// Two paths carry the mode. The register write depends on the version alone and its result is
// ignored; the command needs kobuPresent and decides both the return value and whether procMode
// changes.
bool MSW_Lensbox::SetProcMode(proc_mode_type mode) {
    const uint32_t kv = static_cast<uint32_t>(kobuVersion);
    if (dcam::KobuVersionWritable(kv)) {
        const uint32_t word = dcam::KobuModeWrite(kv, static_cast<uint32_t>(mode));
        dcamMessage("[SetProcMode] Proc firmware version is %04x", kobuVersion);
        dcamMessage("[SetProcMode] Local register set to %08x", word);
        WriteQuadlet(REG_KOBU, word);
    }
    if (!kobuPresent) return false;
    if (!WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(static_cast<int>(mode)))) return false;
    procMode = mode;
    return true;
}

// v is handed on without a range check here. False covers both a camera without the processor and
// a failed write; SetUniqThresh works the same way.
bool MSW_Lensbox::SetConfThresh(int v) {
    if (!kobuPresent) return false;
    return WriteQuadlet(REG_COMMAND, dcam::KOBU_CONF(v));
}

bool MSW_Lensbox::SetUniqThresh(int v) {
    if (!kobuPresent) return false;
    return WriteQuadlet(REG_COMMAND, dcam::KOBU_UNIQ(v));
}
