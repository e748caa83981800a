// Device enumeration, opening by index or serial number, and closing.
#include <cstdlib>
#include <cstring>

#include "device_names.h"
#include "hopper.h"
#include "zelHLMAcquireVideo.h"

namespace {

struct ImagerRow {
    int type;
    const char* log;
};
const ImagerRow kImagers[] = {
    {0, "[Open] KAC1310 Imager"}, {1, "[Open] LM96x8 Imager"},  {2, "[Open] MT9V403 Imager"},
    {3, "[Open] MT9M001 Imager"}, {4, "[Open] MT9V022 Imager"}, {5, "[Open] MT9T001 Imager"},
    {8, "[Open] BumbleBee Imager"},
};

const char* imagerLine(int type) {
    for (const ImagerRow& r : kImagers)
        if (r.type == type) return r.log;
    return "[Open] Unknown Imager";
}

// Imagers whose heads look best with the edge-directed colour.
bool bestColourImager(int type) { return type == 3 || type == 5 || type == 8; }

}  // namespace

int zelHLMAcquireVideo::Enumerate() {
    if (!bus) bus = dSysInit();
    if (!bus) {
        capMessage("HLMAcquireVideo::Enumerate(): Failed to initialize IEEE 1394 system");
        SetErrorText("Can't initialize IEEE 1394 system");
        return 0;
    }
    ReleaseDeviceNames();
    int n = bus->NumCameras();
    char** names = bus->Names();
    if (n > HLM_MAX_DEVICES) n = HLM_MAX_DEVICES;
    for (int i = 0; i < n && names; ++i) {
        if (!names[i]) continue;
        char* copy = strdup(names[i]);
        if (!copy) break;
        deviceIDs[deviceCount++] = copy;
    }
    return deviceCount;
}

char** zelHLMAcquireVideo::DeviceIDs() { return deviceIDs; }

bool zelHLMAcquireVideo::Open(const char* serial) {
    if (!serial) return Open(0);
    size_t len = std::strlen(serial);
    if (len != 4 && len != 5) {
        capMessage("[Open] Serial number >%s< is not 4 or 5 digits", serial);
        return false;
    }
    if (!bus) bus = dSysInit();
    char** names = bus ? bus->Names() : nullptr;
    int count = bus ? bus->NumCameras() : 0;
    if (count > deviceCount) count = deviceCount;
    for (int i = 0; i < count && names; ++i) {
        if (!hlm::NameEndsWith(names[i], serial)) continue;
        capMessage("[Open] Matched serial number >%s< to device %d >%s<", serial, i, names[i]);
        return Open(i + 1);
    }
    capMessage("[Open] Serial number >%s< did not match a device", serial);
    return false;
}

bool zelHLMAcquireVideo::Open(int index) {
    if (opened) return true;
    return OpenIndex(index);
}

bool zelHLMAcquireVideo::OpenIndex(int index) {
    if (index > 0) --index;
    gainWordRed = gainWordBlue = 64;
    bufferToggle = 0;
    frameReady = false;
    stopped = false;

    if (!bus) bus = dSysInit();
    if (!bus) {
        capMessage("[Open] Failed to initialize IEEE 1394 system");
        SetErrorText("Can't initialize IEEE 1394 system");
        return false;
    }
    capMessage("[Open] IEEE 1394 system initialized");
    const int numCameras = bus->NumCameras();
    capMessage("[Open] Found %d cameras", numCameras);
    if (numCameras <= 0) {
        SetErrorText("[Open] Can't find a stereo HLM device");
        return false;
    }
    // A negative index would read before the device list.
    if (index < 0 || index >= numCameras) {
        SetErrorText("[Open] Device index is too large");
        return false;
    }

    samplePreference = 2;
    maxFrameDiv = 1;
    leftIndex = index;
    rightIndex = -1;
    leftCamera = rightCamera = nullptr;

    hlm::DevicePlan plan = hlm::PlanDevice(bus->Names(), numCameras, deviceCount, index);
    for (const std::string& line : plan.log) capMessage("%s", line.c_str());
    if (!plan.ok) {
        if (plan.errorText) SetErrorText(plan.errorText);
        return false;
    }
    leftIndex = plan.leftIndex;
    rightIndex = plan.rightIndex;
    if (plan.preferBinning) samplePreference = 1;

    leftCamera = bus->InitCamera(leftIndex);
    if (!leftCamera) {
        capMessage("[Open] Failed to initialize stereo camera");
        SetErrorText("Can't initialize stereo camera");
        return false;
    }
    capMessage("[Open] Device initialized");
    Lensbox* cam = leftCamera;

    capMessage("%s", imagerLine(cam->imagerType));
    if (cam->imagerType == 4) {
        if (rightIndex >= 0 || cam->colorImager) samplePreference = 1;
        else capMessage("[Open] On-chip binning");
    }

    zelDisparityParams& fdp = stereoImage->dp;
    if (cam->kobuPresent) {
        deviceProcessing = true;
        // Mode 3 sends rectified images: the engine must not rectify them again.
        bool ok = cam->SetProcMode(PROC_MODE_RECTIFIED);
        procMode = PROC_MODE_RECTIFIED;
        rectifiedOnDevice = ok;
        disparityOnDevice = false;
        capMessage("[Open] Stereo processing on camera, mode %d", 3);
        samplePreference = 1;
        fdp.numDisp = 64;
        fdp.subpixel = 16;
        fdp.flag = 0;
        fdp.corrSize = 15;
        fdp.borderX = 9;
        fdp.borderY = 9;
        fdp.offsetY = 0;
        horopter = 0;
        maxHoropter = cam->xOffsetAvail ? cam->xOffsetMax : 0;
    } else {
        deviceProcessing = false;
    }

    if (cam->colorImager) {
        colorCapable = true;
        capMessage("[Open] Color capable");
        bayerBGGR = cam->bayerBGGR;
        capMessage(bayerBGGR ? "[Open] Color type is BGGR" : "[Open] Color type is RGGB");
    } else {
        colorCapable = false;
        capMessage("[Open] Monochrome");
    }
    if (bestColourImager(cam->imagerType)) {
        capMessage("[Open] Using BEST color interpolation");
        colorAlg = 2;
    } else {
        capMessage("[Open] Using FAST color interpolation");
        colorAlg = 0;
    }

    if (cam->exposureManualAvail) exposureManualAvail = true;
    if (cam->exposureAutoAvail) {
        exposureAutoAvail = true;
        autoExposure = true;
    } else {
        autoExposure = false;
        exposure = 100;
        gain = 0;
    }
    gainManualAvail = cam->gainManualAvail;
    if (cam->gainAutoAvail) {
        gainAutoAvail = autoGain = true;
    } else {
        gainAutoAvail = autoGain = false;
        gain = 10;
    }
    balanceManualAvail = cam->balanceManualAvail;
    saturationAvail = cam->saturationAvail;
    brightnessManualAvail = cam->brightnessManualAvail;
    brightnessAutoAvail = autoBrightness = cam->brightnessAutoAvail;
    brightness = 30;
    gammaAvail = cam->gammaAvail;
    if (gammaAvail) gamma = 0;
    maxFrameDiv = cam->frameDivAvail ? cam->frameDivMax : 1;
    imagerWidth = cam->imagerMaxWidth;
    imagerHeight = cam->imagerMaxHeight;

    if (rightIndex >= 0) {
        rightCamera = bus->InitCamera(rightIndex);
        if (!rightCamera) {
            capMessage("[Open] Failed to initialize stereo camera");
            SetErrorText("Can't initialize stereo camera");
            return false;
        }
        capMessage("[Open] Right device initialized");
        colorCapable = rightCamera->colorImager;
        if (rightCamera->brightnessManualAvail) brightnessManualAvail = true;
        if (rightCamera->brightnessAutoAvail) brightnessAutoAvail = true;
        autoBrightness = false;
        brightness = 30;
    }

    opened = true;
    running = false;

    // A device without stored parameters is not a failed open.
    char savedError[sizeof errorText];
    std::memcpy(savedError, errorText, sizeof errorText);
    // The processor matches with its own window and borders whatever the
    // stored text says; the unpack's valid window must use those.
    const zelDisparityParams deviceDp = fdp;
    if (ReadParams()) {
        if (deviceProcessing) {
            fdp.numDisp = deviceDp.numDisp;
            fdp.subpixel = deviceDp.subpixel;
            fdp.flag = deviceDp.flag;
            fdp.corrSize = deviceDp.corrSize;
            fdp.borderX = deviceDp.borderX;
            fdp.borderY = deviceDp.borderY;
            fdp.offsetY = deviceDp.offsetY;
        }
        capMessage("[Open] Read in calibration from device");
        confThresh = fdp.confThresh;
        uniqueThresh = fdp.uniqueThresh;
        horopter = fdp.horopter;
    } else {
        std::memcpy(errorText, savedError, sizeof errorText);
        capMessage("[Open] Device has no stored calibration");
        fdp.confThresh = confThresh;
        fdp.uniqueThresh = uniqueThresh;
        horopter = 0;
        fdp.horopter = 0;
    }

    zelSleep(10);
    cam->SetConfThresh(confThresh);
    zelSleep(10);
    cam->SetUniqThresh(uniqueThresh);
    zelSleep(10);
    SetHoropter(horopter);
    capMessage("[Open] Conf: %d  Uniq: %d", confThresh, uniqueThresh);
    return true;
}

bool zelHLMAcquireVideo::Close() {
    Stop();
    // The base closes an open stream and clears opened, so the source can
    // be opened again.
    zelVideoImages::Close();
    return true;
}
