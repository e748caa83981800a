/*
 * Implements a video source that has no device behind it. Both Open forms write the same reason
 * into errorText and fail, so a client can show why. Start, CheckParams and the setters return
 * false, GetImage returns null, while Stop and Close succeed, which lets a client run its usual
 * shutdown whatever happened before. Apart from the constructor, Open and the base Close, nothing
 * here touches object state, so no order of calls is required.
 */
#include "zelNullAcquireVideo.h"

#include <cstdio>

namespace {
const char kNoInterface[] = "No video interface";
}

// Runs after the base constructor, so these two values replace whatever the base chose.
zelNullAcquireVideo::zelNullAcquireVideo() {
    deviceProcessing = false;
    procMode = PROC_MODE_NONE;
}

zelNullAcquireVideo::~zelNullAcquireVideo() = default;

// The argument is unnamed and never read, so a null serial is acceptable and fails like any other.
bool zelNullAcquireVideo::Open(const char*) {
    std::snprintf(errorText, sizeof errorText, "%s", kNoInterface);
    return false;
}

bool zelNullAcquireVideo::Open(int) {
    std::snprintf(errorText, sizeof errorText, "%s", kNoInterface);
    return false;
}

// Nothing was opened or started; the base only ends a recording a client
// may have begun on this source, so no stream file is left half written.
bool zelNullAcquireVideo::Close() {
    // The base result is dropped on purpose: closing a source that never opened counts as success.
    zelVideoImages::Close();
    return true;
}
bool zelNullAcquireVideo::Stop() { return true; }
bool zelNullAcquireVideo::Start() { return false; }
bool zelNullAcquireVideo::CheckParams() { return false; }
// Returns at once; the timeout is not waited out.
zelStereoImage* zelNullAcquireVideo::GetImage(int) { return nullptr; }
void zelNullAcquireVideo::SetDigitization() {}

bool zelNullAcquireVideo::SetHoropter(int) { return false; }
bool zelNullAcquireVideo::SetCapture(int) { return false; }
bool zelNullAcquireVideo::SetFormat(int) { return false; }
bool zelNullAcquireVideo::SetChannel(int) { return false; }
bool zelNullAcquireVideo::SetSwap(bool) { return false; }
bool zelNullAcquireVideo::SetColor(bool, bool) { return false; }
bool zelNullAcquireVideo::SetColorAlg(int) { return false; }
bool zelNullAcquireVideo::SetSize(int, int) { return false; }
bool zelNullAcquireVideo::SetSample(int, int) { return false; }
bool zelNullAcquireVideo::SetFrameDiv(int) { return false; }
bool zelNullAcquireVideo::SetRate(int) { return false; }
bool zelNullAcquireVideo::SetProcMode(proc_mode_type) { return false; }
bool zelNullAcquireVideo::SetOffset(int, int, int) { return false; }
bool zelNullAcquireVideo::SetExposure(int, int, bool, bool) { return false; }
bool zelNullAcquireVideo::SetAutoExpParams(double, double) { return false; }
bool zelNullAcquireVideo::SetAutoExpFilter(int, int, int, int, int) { return false; }
bool zelNullAcquireVideo::SetBalance(bool, int, int) { return false; }
bool zelNullAcquireVideo::SetGamma(int) { return false; }
bool zelNullAcquireVideo::SetBrightness(bool, int) { return false; }
bool zelNullAcquireVideo::SetSaturation(int) { return false; }
bool zelNullAcquireVideo::SetLevel(int, int) { return false; }
bool zelNullAcquireVideo::SetCompanding(bool) { return false; }
// The caller's buffer is left as it was, so false means there is nothing in it to read.
bool zelNullAcquireVideo::GetDeviceCalib(char*, int) { return false; }
bool zelNullAcquireVideo::SetDeviceCalib(char*, int) { return false; }
bool zelNullAcquireVideo::GetDeviceUser(char*, int) { return false; }
bool zelNullAcquireVideo::SetDeviceUser(char*, int) { return false; }

void zelNullAcquireVideo::SetOffsets() {}
bool zelNullAcquireVideo::SetExposure(bool, int, int) { return false; }
