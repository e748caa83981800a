// Device enumeration, opening by index or serial number, and closing.
#include <cstdlib>
#include <cstring>

#include "device_names.h"
#include "hopper.h"
#include "zelHLMAcquireVideo.h"

namespace {

// Pairs an imager type number with the complete log line for it.
struct ImagerRow {
    int type;
    const char* log;
};
// Searched by type and not indexed, so the numbers may have gaps: 6 and 7 have no row and are
// logged as unknown.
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

// Rebuilds the list of device names and returns its length. The bus handle is kept between calls.
// If the bus cannot be reached, the function returns before the old list is released.
int zelHLMAcquireVideo::Enumerate() {
    if (!bus) bus = dSysInit();
    if (!bus) {
        capMessage("HLMAcquireVideo::Enumerate(): Failed to initialize IEEE 1394 system");
        SetErrorText("Can't initialize IEEE 1394 system");
        return 0;
    }
    // Has to come before the loop, which appends at deviceCount and so needs it back at zero.
    ReleaseDeviceNames();
    int n = bus->NumCameras();
    char** names = bus->Names();
    // Bounds the loop, so that deviceCount cannot grow past HLM_MAX_DEVICES.
    if (n > HLM_MAX_DEVICES) n = HLM_MAX_DEVICES;
    for (int i = 0; i < n && names; ++i) {
        if (!names[i]) continue;
        // The list holds its own copies, which ReleaseDeviceNames frees later. When memory runs
        // out, the names copied so far are kept and counted.
        char* copy = strdup(names[i]);
        if (!copy) break;
        deviceIDs[deviceCount++] = copy;
    }
    return deviceCount;
}

char** zelHLMAcquireVideo::DeviceIDs() { return deviceIDs; }

// Finds the device whose bus name ends in the given serial number and opens it by position. A null
// serial opens the first device. The first match wins, and its open result is returned even if
// that fails, with no further search.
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
    // Only devices counted by the last Enumerate are considered. With a deviceCount of zero
    // nothing can match.
    if (count > deviceCount) count = deviceCount;
    for (int i = 0; i < count && names; ++i) {
        if (!hlm::NameEndsWith(names[i], serial)) continue;
        capMessage("[Open] Matched serial number >%s< to device %d >%s<", serial, i, names[i]);
        // Positive indices count from 1 in OpenIndex, so the loop position 0 is passed on as 1.
        return Open(i + 1);
    }
    capMessage("[Open] Serial number >%s< did not match a device", serial);
    return false;
}

bool zelHLMAcquireVideo::Open(int index) {
    // An open source reports success without looking at the index. Changing to another device
    // takes a Close first.
    if (opened) return true;
    return OpenIndex(index);
}

// Opening a device, one function per step.
struct zelHLMAcquireVideo::OpenSteps {
    // 3. Host-side state of a fresh open
    static void ResetFrameState(zelHLMAcquireVideo& v) {
        // The gain words are process-wide, so this reset reaches other sources too. The remaining
        // lines drop a frame left from an earlier open and let GrabFrame work again, since it
        // refuses while stopped is set.
        gainWordRed = gainWordBlue = 64;
        v.bufferToggle = 0;
        v.frameReady = false;
        v.stopped = false;
    }

    // 4.-6. The bus and the index on it
    static bool ReachBus(zelHLMAcquireVideo& v, int index, int* numCameras) {
        // Reuses the handle an earlier Enumerate or serial search may have set up. The camera
        // count is written only once the bus is there; on an earlier failure the caller's value
        // stays.
        if (!v.bus) v.bus = dSysInit();
        if (!v.bus) {
            capMessage("[Open] Failed to initialize IEEE 1394 system");
            v.SetErrorText("Can't initialize IEEE 1394 system");
            return false;
        }
        capMessage("[Open] IEEE 1394 system initialized");
        *numCameras = v.bus->NumCameras();
        capMessage("[Open] Found %d cameras", *numCameras);
        if (*numCameras <= 0) {
            v.SetErrorText("[Open] Can't find a stereo HLM device");
            return false;
        }
        // A negative index would read before the device list.
        if (index < 0 || index >= *numCameras) {
            // The index counts from 0 here: with two cameras, 0 and 1 pass while 2 and -1 fail,
            // both with this same text.
            v.SetErrorText("[Open] Device index is too large");
            return false;
        }
        return true;
    }

    // 7.-9. Which device or pair, from the names
    static bool PlanDevices(zelHLMAcquireVideo& v, int index, int numCameras) {
        // Everything an earlier open may have left is cleared before the plan is made, so a
        // refused plan leaves no old camera pointers behind. The preference of 2 may drop to 1
        // through the plan, the imager type or the processor.
        v.samplePreference = 2;
        v.maxFrameDiv = 1;
        v.leftIndex = index;
        v.rightIndex = -1;
        v.leftCamera = v.rightCamera = nullptr;
        hlm::DevicePlan plan = hlm::PlanDevice(v.bus->Names(), numCameras, v.deviceCount, index);
        // The lines go through "%s" because they are built at run time, and a percent sign in one
        // would otherwise be read as a format.
        for (const std::string& line : plan.log) capMessage("%s", line.c_str());
        if (!plan.ok) {
            // A plan may fail without a text of its own; then the earlier error text stays.
            if (plan.errorText) v.SetErrorText(plan.errorText);
            return false;
        }
        v.leftIndex = plan.leftIndex;
        // A negative right index marks a single head. GrabFrame, RawMatches and RecordFrame all
        // choose their path by it.
        v.rightIndex = plan.rightIndex;
        if (plan.preferBinning) v.samplePreference = 1;
        return true;
    }

    // 10. and 16. The cameras
    static Lensbox* InitCamera(zelHLMAcquireVideo& v, int index, const char* done) {
        // Serves the left and the right camera alike. The caller stores the result, null included,
        // and stops the open on null.
        Lensbox* cam = v.bus->InitCamera(index);
        if (!cam) {
            capMessage("[Open] Failed to initialize stereo camera");
            v.SetErrorText("Can't initialize stereo camera");
            return nullptr;
        }
        capMessage("%s", done);
        return cam;
    }

    // 11. The imager
    static void ReportImager(zelHLMAcquireVideo& v, const Lensbox* cam) {
        capMessage("%s", imagerLine(cam->imagerType));
        // Type 4 lowers samplePreference to 1 for a pair or a colour head. A single monochrome
        // head keeps the value from the plan.
        if (cam->imagerType == 4) {
            if (v.rightIndex >= 0 || cam->colorImager) v.samplePreference = 1;
            else capMessage("[Open] On-chip binning");
        }
    }

    // 12. On-device stereo processor
    static void SetUpProcessor(zelHLMAcquireVideo& v, Lensbox* cam) {
        if (!cam->kobuPresent) {
            v.deviceProcessing = false;
            return;
        }
        zelDisparityParams& fdp = v.stereoImage->dp;
        v.deviceProcessing = true;
        // Mode 3 sends rectified images: the engine must not rectify them again.
        bool ok = cam->SetProcMode(PROC_MODE_RECTIFIED);
        v.procMode = PROC_MODE_RECTIFIED;
        // True only if the device accepted the mode. GetImage copies this flag into the image
        // before it calls Rectify().
        v.rectifiedOnDevice = ok;
        v.disparityOnDevice = false;
        capMessage("[Open] Stereo processing on camera, mode %d", 3);
        v.samplePreference = 1;
        // The processor's fixed matching values. ReadStoredParameters puts them back after stored
        // text has been read, and GrabFrame later lowers numDisp to 32 when binning is 2.
        fdp.numDisp = 64;
        fdp.subpixel = 16;
        fdp.flag = 0;
        fdp.corrSize = 15;
        fdp.borderX = 9;
        fdp.borderY = 9;
        fdp.offsetY = 0;
        v.horopter = 0;
        // Without an adjustable x offset the horopter range shrinks to zero.
        v.maxHoropter = cam->xOffsetAvail ? cam->xOffsetMax : 0;
    }

    // 13. and 14. Colour and its interpolation
    static void ReportColour(zelHLMAcquireVideo& v, const Lensbox* cam) {
        if (cam->colorImager) {
            v.colorCapable = true;
            capMessage("[Open] Color capable");
            v.bayerBGGR = cam->bayerBGGR;
            capMessage(v.bayerBGGR ? "[Open] Color type is BGGR" : "[Open] Color type is RGGB");
        } else {
            v.colorCapable = false;
            capMessage("[Open] Monochrome");
        }
        // Chosen anew on each open, because a kernel may have changed colorAlg while an earlier
        // device was streaming. Types 3, 5 and 8 get 2, all others 0.
        if (bestColourImager(cam->imagerType)) {
            capMessage("[Open] Using BEST color interpolation");
            v.colorAlg = 2;
        } else {
            capMessage("[Open] Using FAST color interpolation");
            v.colorAlg = 0;
        }
    }

    // 15. Capabilities and settings of the left camera
    static void TakeCapabilities(zelHLMAcquireVideo& v, const Lensbox* cam) {
        if (cam->exposureManualAvail) v.exposureManualAvail = true;
        // The order of this block and the gain block matters. A camera with neither automatic ends
        // with gain 10, since the second block overwrites the 0 set here; one with automatic gain
        // only keeps 0.
        if (cam->exposureAutoAvail) {
            v.exposureAutoAvail = true;
            v.autoExposure = true;
        } else {
            v.autoExposure = false;
            v.exposure = 100;
            v.gain = 0;
        }
        v.gainManualAvail = cam->gainManualAvail;
        if (cam->gainAutoAvail) {
            v.gainAutoAvail = v.autoGain = true;
        } else {
            v.gainAutoAvail = v.autoGain = false;
            v.gain = 10;
        }
        v.balanceManualAvail = cam->balanceManualAvail;
        v.saturationAvail = cam->saturationAvail;
        v.brightnessManualAvail = cam->brightnessManualAvail;
        // Automatic brightness starts switched on exactly when the camera offers it. For a pair,
        // TakeRightCapabilities switches it off again.
        v.brightnessAutoAvail = v.autoBrightness = cam->brightnessAutoAvail;
        v.brightness = 30;
        v.gammaAvail = cam->gammaAvail;
        if (v.gammaAvail) v.gamma = 0;
        // A camera without frame division gets a maximum of 1, meaning no division.
        v.maxFrameDiv = cam->frameDivAvail ? cam->frameDivMax : 1;
        v.imagerWidth = cam->imagerMaxWidth;
        v.imagerHeight = cam->imagerMaxHeight;
    }

    // 16. What the right camera of a pair changes
    static void TakeRightCapabilities(zelHLMAcquireVideo& v, const Lensbox* right) {
        v.colorCapable = right->colorImager;
        // The brightness flags are only raised here, so a feature missing on the right camera does
        // not hide the left one's. Automatic brightness is still switched off for every pair.
        if (right->brightnessManualAvail) v.brightnessManualAvail = true;
        if (right->brightnessAutoAvail) v.brightnessAutoAvail = true;
        v.autoBrightness = false;
        v.brightness = 30;
    }

    // 18. Stored parameters. A device without them is not a failed open.
    static void ReadStoredParameters(zelHLMAcquireVideo& v) {
        zelDisparityParams& fdp = v.stereoImage->dp;
        char savedError[sizeof v.errorText];
        // A failed read is not an error of the open, so the text from before the call is put back
        // afterwards and clients see no message from it.
        std::memcpy(savedError, v.errorText, sizeof v.errorText);
        // The processor matches with its own window and borders whatever the
        // stored text says; the unpack's valid window must use those.
        const zelDisparityParams deviceDp = fdp;
        if (v.ReadParams()) {
            if (v.deviceProcessing) {
                // With a processor, a stored corrSize of 11 goes back to 15 and stored borders go
                // back to 9. Thresholds and horopter are not restored, so those do come from the
                // stored text.
                fdp.numDisp = deviceDp.numDisp;
                fdp.subpixel = deviceDp.subpixel;
                fdp.flag = deviceDp.flag;
                fdp.corrSize = deviceDp.corrSize;
                fdp.borderX = deviceDp.borderX;
                fdp.borderY = deviceDp.borderY;
                fdp.offsetY = deviceDp.offsetY;
            }
            capMessage("[Open] Read in calibration from device");
            // After a read, the source takes its values from dp; without one, dp takes the
            // source's. Either way both sides agree, so GetImage sends a threshold again only when
            // a client changes it.
            v.confThresh = fdp.confThresh;
            v.uniqueThresh = fdp.uniqueThresh;
            v.horopter = fdp.horopter;
        } else {
            std::memcpy(v.errorText, savedError, sizeof v.errorText);
            capMessage("[Open] Device has no stored calibration");
            fdp.confThresh = v.confThresh;
            fdp.uniqueThresh = v.uniqueThresh;
            v.horopter = 0;
            fdp.horopter = 0;
        }
    }

    // 19. and 20. Thresholds and horopter to the device
    static void SendThresholds(zelHLMAcquireVideo& v, Lensbox* cam) {
        // Runs after ReadStoredParameters, which settles the values sent here. The thresholds go
        // straight to the camera, while the horopter goes through the source's own SetHoropter.
        zelSleep(10);
        cam->SetConfThresh(v.confThresh);
        zelSleep(10);
        cam->SetUniqThresh(v.uniqueThresh);
        zelSleep(10);
        v.SetHoropter(v.horopter);
        capMessage("[Open] Conf: %d  Uniq: %d", v.confThresh, v.uniqueThresh);
    }
};

// Runs the steps in a fixed order, each relying on what the earlier ones stored. A failure returns
// false before opened is set, so the next Open call starts from the beginning.
bool zelHLMAcquireVideo::OpenIndex(int index) {
    // Both 0 and 1 select the first device, and 2 the second. A negative index passes through
    // unchanged and is refused by ReachBus.
    if (index > 0) --index;  // 2.
    OpenSteps::ResetFrameState(*this);
    int numCameras = 0;
    if (!OpenSteps::ReachBus(*this, index, &numCameras)) return false;
    if (!OpenSteps::PlanDevices(*this, index, numCameras)) return false;
    leftCamera = OpenSteps::InitCamera(*this, leftIndex, "[Open] Device initialized");
    if (!leftCamera) return false;
    Lensbox* cam = leftCamera;
    OpenSteps::ReportImager(*this, cam);
    // Comes after ReportImager because both may write samplePreference, and a processor's choice
    // of 1 is meant to stand.
    OpenSteps::SetUpProcessor(*this, cam);
    OpenSteps::ReportColour(*this, cam);
    OpenSteps::TakeCapabilities(*this, cam);
    // The right camera adjusts what the left one reported, so TakeCapabilities has to be finished
    // by now.
    if (rightIndex >= 0) {
        rightCamera = OpenSteps::InitCamera(*this, rightIndex, "[Open] Right device initialized");
        if (!rightCamera) return false;
        OpenSteps::TakeRightCapabilities(*this, rightCamera);
    }
    // Set only when each planned camera is initialized. The steps after this point cannot make the
    // open fail.
    opened = true;  // 17.
    running = false;
    OpenSteps::ReadStoredParameters(*this);
    OpenSteps::SendThresholds(*this, cam);
    return true;
}

bool zelHLMAcquireVideo::Close() {
    // Streaming ends before the base closes the source, and the call is made whether or not the
    // source is running.
    Stop();
    // The base closes an open stream and clears opened, so the source can
    // be opened again.
    zelVideoImages::Close();
    return true;
}
