// Camera object: construction, the device probe, quadlet access and the
// command-register busy poll.
#include <new>

#include "1394Camera.h"
#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "host_kernels.h"

namespace {

struct ImagerEntry {
    int code;
    const char* logLine;
    int colorAlg;
    bool balanceOnCamera;
    bool cameraAE;
};
constexpr ImagerEntry kImagers[] = {
    {1, "[SetCam] Imager type LM9638/48", 0, false, false},
    {2, "[SetCam] Imager type MT9V403", 0, false, false},
    {3, "[SetCam] Imager type MT9M001", 2, true, false},
    {4, "[SetCam] Imager type MT9V032", 2, false, true},
    {5, "[SetCam] Imager type MT9T001", 2, true, false},
};

// Largest imager the clients' frame stores hold.
constexpr uint32_t kMaxImagerWidth = 1280, kMaxImagerHeight = 960;

struct Feature {
    bool present = false, autoMode = false, manualMode = false, onePush = false;
    int max = 0;
    C1394CameraControl* control = nullptr;
};

Feature QueryFeature(C1394Camera* d, CAMERA_FEATURE f) {
    Feature r;
    r.control = d ? d->GetCameraControl(f) : nullptr;
    if (!r.control || !r.control->HasPresence()) return r;
    r.present = true;
    r.autoMode = r.control->HasAutoMode();
    r.manualMode = r.control->HasManualMode();
    r.onePush = r.control->HasOnePush();
    uint16_t mn = 0, mx = 0;
    if (r.control->GetRange(&mn, &mx) == 0) r.max = mx;
    return r;
}

}  // namespace

MSW_Lensbox::MSW_Lensbox(MSW_dSystem* bus, int idx) : system(bus), index(idx) {
    probed = SetCam(bus, idx);
    initialized = true;
}

MSW_Lensbox::~MSW_Lensbox() {
    if (Running()) Stop();
    zos::AlignedFree(rawBuffer);
    zos::AlignedFree(rgbBuffer);
    delete driver;
}

int MSW_Lensbox::Index() { return index; }
dISIZE MSW_Lensbox::Size() { return size; }
dITYPE MSW_Lensbox::Type() { return type; }
dISPEED MSW_Lensbox::Speed() { return speed; }

bool MSW_Lensbox::Reset() { return WriteQuadlet(DCAM_INITIALIZE, DCAM_INITIALIZE_BIT); }

bool MSW_Lensbox::ReadQuadlet(uint32_t address, uint32_t* value) {
    if (!driver || !value) return false;
    // Older interface firmware drops frames when its registers are read
    // while it streams.
    if (Running() && fwVersion < static_cast<int>(dcam::FW_READ_WHILE_STREAMING)) return false;
    uint32_t v = 0;
    if (driver->ReadQuadlet(dcam::MapAddress(address), &v) != 0) return false;
    *value = v;
    return true;
}

bool MSW_Lensbox::WriteQuadlet(uint32_t address, uint32_t value) {
    if (!driver) return false;
    return driver->WriteQuadlet(dcam::MapAddress(address), value) == 0;
}

bool MSW_Lensbox::waitCommandDone(uint32_t* reply) {
    for (int i = 0; i < COMMAND_POLL_TRIES; ++i) {
        uint32_t r = 0xFFFFFFFFu;
        if (ReadQuadlet(REG_COMMAND, &r) && !dcam::ReplyBusy(r)) {
            if (reply) *reply = r;
            return true;
        }
        if (i + 1 < COMMAND_POLL_TRIES) zos::Sleep(COMMAND_POLL_INTERVAL_MS);
    }
    return false;
}

bool MSW_Lensbox::SendCommand(uint32_t word, uint32_t* reply) {
    if (!WriteQuadlet(REG_COMMAND, word)) return false;
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
    return waitCommandDone(reply);
}

uint32_t MSW_Lensbox::ReadOrAbsent(uint32_t address) {
    uint32_t v = 0xFFFFFFFFu;
    if (!ReadQuadlet(address, &v)) v = 0xFFFFFFFFu;
    return v;
}

void MSW_Lensbox::ReadBadPixelList(int which, uint32_t address) {
    // Every listed entry is kept: the frame an offset points into is only
    // known at acquisition (a single head's raw frame is two bytes a pixel),
    // and the repair bounds each entry by the true frame length there. A
    // failed read ends the list.
    int count = 0;
    for (int i = 0; i < BadPixelList::kMaxEntries; ++i) {
        uint32_t v = 0;
        if (!ReadQuadlet(address + 4u * static_cast<uint32_t>(i), &v)) break;
        if (v == BADPIX_LIST_END) break;
        badPixelList.offsets[which][count++] = v;
    }
    badPixelList.count[which] = count;
}

bool MSW_Lensbox::SetCam(MSW_dSystem* bus, int idx) {
    if (!bus || idx < 0 || idx >= bus->numCameras) return false;
    if (Running()) Stop();

    // 1. A fresh driver object; the old one stays when the link is down.
    C1394Camera* fresh = new (std::nothrow) C1394Camera();
    if (!fresh) return false;
    fresh->SelectCamera(bus->busNode[idx]);
    if (fresh->CheckLink() != 0) {
        delete fresh;
        dcamMessage("[SetCam] Camera link not available");
        return false;
    }
    delete driver;
    driver = fresh;
    system = bus;

    // 2. Identity
    driver->InitCamera(0);
    LARGE_INTEGER uid;
    uid.QuadPart = 0;
    driver->GetCameraUniqueID(&uid);
    const uint32_t low = uid.u.LowPart, high = uid.u.HighPart;
    bus->uidLow[idx] = low;
    bus->uidHigh[idx] = high;
    uniqueIdLow = dcam::ByteReverse(low);

    // 3.-4. Maker and imager
    makerDevice = false;
    bayerBGGR = false;
    imageInverted = false;
    balanceOnCamera = true;
    cameraAE = false;
    colorAlg = 0;
    imagerType = 0;
    if (dcam::UidMaker(high)) {
        makerDevice = true;
        imageInverted = dcam::UidInverted(low);
        imagerType = static_cast<int>(dcam::UidImager(high));
        for (const ImagerEntry& e : kImagers)
            if (e.code == imagerType) {
                dcamMessage("%s", e.logLine);
                colorAlg = e.colorAlg;
                balanceOnCamera = e.balanceOnCamera;
                cameraAE = e.cameraAE;
            }
    }

    // 5. Exposure and gain
    const Feature exposure = QueryFeature(driver, FEATURE_AUTO_EXPOSURE);
    const Feature gain = QueryFeature(driver, FEATURE_GAIN);
    exposureAutoAvail = exposure.autoMode;
    exposureManualAvail = exposure.manualMode;
    gainManualAvail = gain.manualMode;
    gainAutoAvail = gain.autoMode;
    gainPct = 10;
    if (gain.present) gainMax = gain.max;
    if (exposureManualAvail && !cameraAE) {
        softwareAE = true;
        exposureAutoAvail = gainAutoAvail = true;
    } else {
        softwareAE = false;
    }
    if (exposureAutoAvail) exposureAuto = true;
    gainAuto = !(gain.onePush && gainAutoAvail);
    exposurePct = 100;
    if (exposure.present) exposureMax = exposure.max;

    // 6. White balance tells a colour imager
    const Feature balance = QueryFeature(driver, FEATURE_WHITE_BALANCE);
    colorImager = balance.present;
    dcamMessage(colorImager ? "[SetCam] COLOR imager" : "[SetCam] MONOCHROME imager");
    balanceAutoAvail = balance.autoMode;
    balanceManualAvail = balance.manualMode;
    balanceAuto = balanceAutoAvail;
    balanceU = balanceV = 0;
    if (balance.present) balanceMax = balance.max;

    // 7. Brightness, sharpness, saturation, gamma
    const Feature brightness = QueryFeature(driver, FEATURE_BRIGHTNESS);
    brightnessAutoAvail = brightness.autoMode;
    brightnessManualAvail = brightness.manualMode;
    brightnessAuto = brightnessAutoAvail;
    brightnessPct = 0;
    if (brightness.present) brightnessMax = brightness.max;
    const Feature sharpness = QueryFeature(driver, FEATURE_SHARPNESS);
    sharpnessAvail = sharpness.manualMode;
    sharpnessPct = 0;
    if (sharpness.present) sharpnessMax = sharpness.max;
    const Feature saturation = QueryFeature(driver, FEATURE_SATURATION);
    if (saturation.present) {
        saturationAvail = saturation.manualMode;
        saturationPct = 20;
        saturationMax = saturation.max;
    } else {
        saturationAvail = false;
    }
    gammaAvail = QueryFeature(driver, FEATURE_GAMMA).present;

    // 8. Start from full exposure and a low gain (raw register values)
    if (exposure.present) exposure.control->SetValue(static_cast<uint16_t>(exposureMax), 0);
    if (gain.present) gain.control->SetValue(10, 0);

    // 9. Local parameter block (what an earlier probe found no longer counts)
    fwVersion = cameraVersion = kobuVersion = 0;
    kobuPresent = false;
    blackLevelAvail = yOffsetAvail = xOffsetAvail = frameDivAvail = rate50HzAvail = false;
    const uint32_t fw = ReadOrAbsent(REG_FW_VERSION);
    dcamMessage("[SetCam] FW firmware word: %08x", fw);
    if (!dcam::FirmwareGate(fw)) {
        dcamMessage("[SetCam] No local parameters");
    } else {
        dcamMessage("[SetCam] Reading local parameters");
        fwVersion = static_cast<int>(fw & 0xFFFFu);
        dcamMessage("[SetCam] FW firmware: %04x", fwVersion);
        cameraVersion = static_cast<int>(ReadOrAbsent(REG_CAMERA_TYPE) & 0xFFu);
        dcamMessage("[SetCam] Camera firmware: %d", cameraVersion);
        kobuVersion = static_cast<int>(dcam::KobuFirmware(ReadOrAbsent(REG_KOBU)));
        dcamMessage("[SetCam] KOBU firmware: %08x", kobuVersion);

        const uint32_t camId = ReadOrAbsent(REG_CAMERA_ID);
        const uint32_t inversion = dcam::CameraIdInversion(camId);
        if (dcam::FirmwareHasInversion(fw) && inversion != CAMERA_ID_NO_INVERSION) {
            imageInverted = inversion != 0;
            dcamMessage("[SetCam] Image inverted: %d", static_cast<int>(inversion));
        } else {
            dcamMessage("[SetCam] No image inversion parameter");
        }

        struct LocalParam {
            uint32_t reg;
            bool* avail;
            int *max, *first, *second;
            const char* found;
            const char* missing;
        };
        const LocalParam params[] = {
            {REG_BLACK_LEVEL, &blackLevelAvail, &blackLevelMax, &blackLevel, &blackLevel2,
             "[SetCam] Camera black offset: %d (max), %d, %d", "[SetCam] No black offset parameter"},
            {REG_Y_OFFSET, &yOffsetAvail, &yOffsetMax, &yOffset, &yOffset2,
             "[SetCam] Camera y offset: %d (max), %d, %d", "[SetCam] No Y offset parameter"},
            {REG_X_OFFSET, &xOffsetAvail, &xOffsetMax, &xOffset, &xOffset2,
             "[SetCam] Camera X offset: %d (max), %d, %d", "[SetCam] No X offset parameter"},
        };
        for (const LocalParam& p : params) {
            const uint32_t w = ReadOrAbsent(p.reg);
            if (dcam::ParamPresent(w)) {
                *p.avail = true;
                *p.max = static_cast<int>(dcam::ParamMax(w));
                *p.first = static_cast<int>(dcam::ParamValue1(w));
                *p.second = static_cast<int>(dcam::ParamValue2(w));
                dcamMessage(p.found, *p.max, *p.second, *p.first);
            } else {
                *p.avail = false;
                dcamMessage("%s", p.missing);
            }
        }

        const uint32_t sizeWord = ReadOrAbsent(REG_IMAGER_SIZE);
        const uint32_t iw = dcam::ImagerSizeWidth(sizeWord), ih = dcam::ImagerSizeHeight(sizeWord);
        if (dcam::ImagerSizePresent(sizeWord) && iw >= 1 && ih >= 1 && iw <= kMaxImagerWidth &&
            ih <= kMaxImagerHeight) {
            imagerMaxWidth = static_cast<int>(iw);
            imagerMaxHeight = static_cast<int>(ih);
            dcamMessage("[SetCam] Camera imager max size: %d x %d", imagerMaxWidth, imagerMaxHeight);
        } else {
            dcamMessage("[SetCam] No imager size parameter");
        }

        const uint32_t div = ReadOrAbsent(REG_FRAME_DIV);
        if (dcam::ParamPresent(div)) {
            frameDivAvail = true;
            frameDivMax = static_cast<int>(dcam::ParamMax(div));
            int cur = static_cast<int>(dcam::ParamValue1(div));
            if (cur < 1) cur = 1;  // a divisor of 0 means every frame
            if (cur > frameDivMax) cur = frameDivMax;
            frameDiv = cur;
            dcamMessage("[SetCam] Camera frame div: %d (max), %d", frameDivMax, frameDiv);
        } else {
            frameDivAvail = false;
            dcamMessage("[SetCam] No frame div parameter");
        }

        const uint32_t rate = ReadOrAbsent(REG_RATE_50HZ);
        if (dcam::Rate50HzAvailable(rate)) {
            rate50HzAvail = true;
            rate50Hz = dcam::Rate50HzSet(rate);
            dcamMessage("[SetCam] Camera 50 Hz rate available, set to %d", rate50Hz ? 1 : 0);
        } else {
            rate50HzAvail = false;
            dcamMessage("[SetCam] No 50 Hz frame rate parameter");
        }

        // 10. On-camera processor
        const uint32_t kobu = ReadOrAbsent(REG_KOBU);
        dcamMessage("[SetCam] KOBU firmware word: %08x", kobu);
        if (dcam::KobuPresentWord(kobu)) {
            WriteQuadlet(REG_COMMAND, KOBU_PROBE);
            kobuPresent = true;
            procMode = PROC_MODE_OFF;
            dcamMessage("[SetCam] On-chip processing available, default %d (%s)", 0, "off - no output");
        } else {
            kobuPresent = false;
            dcamMessage("[SetCam] No on-chip processing");
        }
    }

    // 11. Bad pixels
    badPixelList = BadPixelList();
    if (makerDevice) {
        uint32_t flags = 0xFFFFFFFFu;
        const bool ok = ReadQuadlet(BADPIX_FLAGS, &flags);
        dcamMessage("[SetCam] Badpix value: %08x", flags);
        if (ok && flags <= BADPIX_MAX_FLAGS) {
            badPixelList.flags = flags;
            ReadBadPixelList(0, BADPIX_LIST1);
            ReadBadPixelList(1, BADPIX_LIST2);
        }
    }

    // 12.
    index = idx;
    probed = true;
    return true;
}
