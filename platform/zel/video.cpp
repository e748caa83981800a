// The video source base: empty device list, device parameter store through
// the virtual calibration slots, stream recording.
#include <cstdio>
#include <cstring>

#include "stream_format.h"
#include "zel_internal.h"

namespace {
// streamAux is a void pointer, so the cast is needed for the Writer's destructor to run. With no
// stream open the delete does nothing, which lets Close and the destructor both call this.
void closeStream(zelVideoImages* v) {
    v->streamOn = false;
    v->streamParamsDue = false;
    delete static_cast<kpf::Writer*>(v->streamAux);
    v->streamAux = nullptr;
}
}  // namespace

zelVideoImages::zelVideoImages() {
    streamName[0] = '\0';
    // With all entries null, DeviceIDs returns a list that ends at its first entry.
    for (char*& p : deviceList) p = nullptr;
    stereoImage = new zelStereoImage;
    frame = stereoImage;
}

zelVideoImages::~zelVideoImages() {
    closeStream(this);
    // The constructor made frame a second pointer to the stereo image, so it is cleared here and
    // the object deleted only once.
    frame = nullptr;
    delete stereoImage;
    stereoImage = nullptr;
}

bool zelVideoImages::Close() {
    // Nothing else closes a recording; a source closed for good must not
    // leave half a stream open.
    closeStream(this);
    opened = false;
    return true;
}

int zelVideoImages::Enumerate() { return 0; }
char** zelVideoImages::DeviceIDs() { return deviceList; }
bool zelVideoImages::Open(int) {
    snprintf(errorText, sizeof errorText, "No video device");
    return false;
}
// This and the setters below that just return false store nothing: the base has no device to pass
// a value to.
bool zelVideoImages::SetCapture(int) { return false; }
bool zelVideoImages::SetFormat(int) { return false; }
bool zelVideoImages::SetChannel(int) { return false; }
bool zelVideoImages::SetSwap(bool) { return false; }
bool zelVideoImages::SetColor(bool l, bool r) {
    colorLeft = l && colorCapable;
    colorRight = r && colorCapable;
    // Without a colour device, switching both sides off still succeeds; asking for either one
    // fails and leaves both flags false.
    return colorCapable || (!l && !r);
}
bool zelVideoImages::SetColorAlg(int a) {
    colorAlg = a;
    return true;
}
bool zelVideoImages::SetSize(int, int) { return false; }
bool zelVideoImages::SetSample(int, int) { return false; }
bool zelVideoImages::SetFrameDiv(int) { return false; }
bool zelVideoImages::SetRate(int) { return false; }
bool zelVideoImages::SetProcMode(proc_mode_type) { return false; }
bool zelVideoImages::SetOffset(int, int, int) { return false; }
bool zelVideoImages::SetExposure(int, int, bool, bool) { return false; }
bool zelVideoImages::SetAutoExpParams(double, double) { return false; }
bool zelVideoImages::SetAutoExpFilter(int, int, int, int, int) { return false; }
bool zelVideoImages::SetBalance(bool, int, int) { return false; }
bool zelVideoImages::SetGamma(int) { return false; }
bool zelVideoImages::SetBrightness(bool, int) { return false; }
bool zelVideoImages::SetSaturation(int) { return false; }
bool zelVideoImages::SetLevel(int, int) { return false; }
bool zelVideoImages::SetCompanding(bool) { return false; }
void zelVideoImages::SetDigitization() {}

bool zelVideoImages::ReadParams() {
    char text[ZEL_PARAM_TEXT_MAX + 9];
    memset(text, 0, sizeof text);
    if (!GetDeviceCalib(text, ZEL_PARAM_TEXT_MAX + 1)) {
        snprintf(errorText, sizeof errorText, "Couldn't read parameters from the device");
        return false;
    }
    // The device may fill all ZEL_PARAM_TEXT_MAX + 1 bytes it was offered; the terminator goes
    // right behind them, inside the larger buffer.
    text[ZEL_PARAM_TEXT_MAX + 1] = '\0';
    // Parsing works on copies, so a text that fails halfway leaves sp and dp as they were.
    zelSP newSp = sp;
    zelDisparityParams newDp = dp;
    if (zelParseParams(text, ZEL_PARAM_TEXT_MAX + 1, &newSp, &newDp) < 0) {
        snprintf(errorText, sizeof errorText, "Device parameters: %.200s", zelError);
        return false;
    }
    // The new calibration goes in through SetRectParams, not by assignment, and before SetSP hands
    // sp on to the frame.
    SetRectParams(&newSp);
    dp = newDp;
    if (stereoImage) {
        stereoImage->SetSP(&sp);
        zelCopyStereoSettings(&stereoImage->dp, dp);
    }
    return true;
}

bool zelVideoImages::SaveParams() {
    char text[ZEL_PARAM_TEXT_MAX + 1];
    // The frame carries the thresholds and horopter in use on the device.
    zelDisparityParams d = dp;
    // Only the local copy takes over the frame's values; the source's dp keeps its own until the
    // next ReadParams.
    if (stereoImage) {
        d.confThresh = stereoImage->dp.confThresh;
        d.uniqueThresh = stereoImage->dp.uniqueThresh;
        d.horopter = stereoImage->dp.horopter;
    }
    int n = zelFormatParams(text, sizeof text, &sp, &d);
    if (n < 0) {
        snprintf(errorText, sizeof errorText, "%s", zelError);
        return false;
    }
    if (!SetDeviceCalib(text, n)) {
        snprintf(errorText, sizeof errorText, "Couldn't write parameters to the device");
        return false;
    }
    return true;
}

bool zelVideoImages::GetDeviceCalib(char*, int) { return false; }
bool zelVideoImages::SetDeviceCalib(char*, int) { return false; }
bool zelVideoImages::GetDeviceUser(char*, int) { return false; }
bool zelVideoImages::SetDeviceUser(char*, int) { return false; }

bool zelVideoImages::StreamOpen(const char* name, int frameHint, void*, int) {
    // Runs before the new file is tried, so the earlier recording is finished even when this open
    // fails.
    closeStream(this);
    auto* w = new kpf::Writer;
    // A grabber's frames come as the head sends them: byte 0 right.
    if (!w->open(name, imagerWidth, imagerHeight, frameHint, true)) {
        delete w;
        snprintf(errorText, sizeof errorText, "%s", zelError);
        return false;
    }
    // The writer's path ends in a four-character extension whether or not the caller gave one:
    // both "rec" and "rec.kpf" leave streamName as "rec".
    std::string base = w->path.substr(0, w->path.size() - 4);
    snprintf(streamName, sizeof streamName, "%s", base.c_str());
    streamAux = w;
    streamParamsDue = true;
    streamOn = false;
    return true;
}

// Needs a StreamOpen first. The reason for a refusal goes to zelError, not to the source's
// errorText.
bool zelVideoImages::StreamStart() {
    if (!streamAux) {
        snprintf(zelError, sizeof zelError, "no stream open");
        return false;
    }
    streamOn = true;
    return true;
}

// Keeps the writer, so a later StreamStart goes on in the same file; the recording ends with
// Close, another StreamOpen or the destructor.
bool zelVideoImages::StreamStop() {
    streamOn = false;
    return true;
}
