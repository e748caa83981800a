// Camera object: construction, the device probe, quadlet access and the
// command-register busy poll.
#include <new>

#include "1394Camera.h"
#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "host_kernels.h"

namespace {

// Opens one camera of a bus and fills the object's members with what the device reports. SetCam
// runs the steps of Probe in a fixed order, because later steps use what earlier ones stored: the
// imager row decides who runs auto exposure, the firmware gate whether the processor is looked
// for, and the maker test whether bad-pixel lists are read. Register traffic goes through
// ReadQuadlet and WriteQuadlet, with ReadOrAbsent turning a failed read into all ones. A missing
// feature or parameter does not fail the probe.
struct ImagerEntry {
    int code;
    const char* logLine;
    int colorAlg;
    bool balanceOnCamera;
    bool cameraAE;
};
// A code without a row keeps the defaults set in IdentifyMaker: colorAlg 0, balance on the camera
// and no camera AE. Rows with balanceOnCamera false make SetWhiteBalance compute host gains
// instead of writing to the camera.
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
    // The lower limit is read but dropped, since the percent scaling uses the maximum alone. If
    // GetRange fails, max stays 0 although present is true.
    uint16_t mn = 0, mx = 0;
    if (r.control->GetRange(&mn, &mx) == 0) r.max = mx;
    return r;
}

}  // namespace

// initialized becomes true even when the probe fails, so it does not prove that there is a driver;
// the setters and the quadlet functions test the driver separately. probed carries the result.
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

// *value changes on success alone, which lets callers preset it with a fallback. fwVersion is 0
// until ReadVersions has run; SetCam stops the stream before it probes, which keeps the refusal
// below out of the probe's way.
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

// A failed read counts as busy and uses up a try, so when reads are refused during streaming the
// whole poll ends in false. reply may be null and is left alone when the tries run out.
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

// The fixed wait keeps the first poll from following the write at once. False can mean a refused
// write or a camera still busy after the last try, so the command may have arrived all the same.
bool MSW_Lensbox::SendCommand(uint32_t word, uint32_t* reply) {
    if (!WriteQuadlet(REG_COMMAND, word)) return false;
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
    return waitCommandDone(reply);
}

// Folds a failed read into all ones, the word the presence tests of the probe then get to see.
// Callers that mask the word must expect this: the low byte taken for cameraVersion becomes 255.
uint32_t MSW_Lensbox::ReadOrAbsent(uint32_t address) {
    uint32_t v = 0xFFFFFFFFu;
    if (!ReadQuadlet(address, &v)) v = 0xFFFFFFFFu;
    return v;
}

// Entries sit in consecutive quadlets, so entry 3 is read at address + 12. The list ends at the
// end marker, at a failed read or after kMaxEntries entries, whichever comes first.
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

// The probe, one function per step; the steps share only what they hand
// each other.
struct MSW_Lensbox::Probe {
    // 1. A fresh driver object; the old one stays when the link is down.
    static bool ReplaceDriver(MSW_Lensbox& c, MSW_dSystem* bus, int idx) {
        C1394Camera* fresh = new (std::nothrow) C1394Camera();
        if (!fresh) return false;
        fresh->SelectCamera(bus->busNode[idx]);
        if (fresh->CheckLink() != 0) {
            delete fresh;
            dcamMessage("[SetCam] Camera link not available");
            return false;
        }
        // Reached once the new link has answered, so a failed switch leaves driver and system as a
        // matching pair. The object owns the driver and its destructor deletes it.
        delete c.driver;
        c.driver = fresh;
        c.system = bus;
        return true;
    }

    struct UniqueId {
        uint32_t low, high;
    };

    // 2. Identity
    static UniqueId ReadIdentity(MSW_Lensbox& c, MSW_dSystem* bus, int idx) {
        c.driver->InitCamera(0);
        LARGE_INTEGER uid;
        // Set to zero first because the result of GetCameraUniqueID is not checked; if the call
        // stores nothing, both halves are 0.
        uid.QuadPart = 0;
        c.driver->GetCameraUniqueID(&uid);
        const UniqueId id{uid.u.LowPart, static_cast<uint32_t>(uid.u.HighPart)};
        bus->uidLow[idx] = id.low;
        bus->uidHigh[idx] = id.high;
        c.uniqueIdLow = dcam::ByteReverse(id.low);
        return id;
    }

    // 3. and 4. Maker and imager
    static void IdentifyMaker(MSW_Lensbox& c, const UniqueId& id) {
        // Everything is reset before the maker test, so a second SetCam on another camera inherits
        // nothing from the first. A camera of another maker returns with these values and has its
        // white balance set on the camera.
        c.makerDevice = false;
        c.bayerBGGR = false;
        c.imageInverted = false;
        c.balanceOnCamera = true;
        c.cameraAE = false;
        c.colorAlg = 0;
        c.imagerType = 0;
        if (!dcam::UidMaker(id.high)) return;
        c.makerDevice = true;
        c.imageInverted = dcam::UidInverted(id.low);
        c.imagerType = static_cast<int>(dcam::UidImager(id.high));
        for (const ImagerEntry& e : kImagers)
            if (e.code == c.imagerType) {
                dcamMessage("%s", e.logLine);
                c.colorAlg = e.colorAlg;
                c.balanceOnCamera = e.balanceOnCamera;
                c.cameraAE = e.cameraAE;
            }
    }

    struct ExposureGain {
        Feature exposure, gain;
    };

    // 5. Exposure and gain
    static ExposureGain QueryExposureGain(MSW_Lensbox& c) {
        const ExposureGain f{QueryFeature(c.driver, FEATURE_AUTO_EXPOSURE), QueryFeature(c.driver, FEATURE_GAIN)};
        c.exposureAutoAvail = f.exposure.autoMode;
        c.exposureManualAvail = f.exposure.manualMode;
        c.gainManualAvail = f.gain.manualMode;
        c.gainAutoAvail = f.gain.autoMode;
        c.gainPct = 10;
        if (f.gain.present) c.gainMax = f.gain.max;
        // Manual exposure without an imager AE means the host runs the loop, so automatic exposure
        // and gain are offered even if the camera reports neither. cameraAE comes from
        // IdentifyMaker, which has to run first.
        if (c.exposureManualAvail && !c.cameraAE) {
            c.softwareAE = true;
            c.exposureAutoAvail = c.gainAutoAvail = true;
        } else {
            c.softwareAE = false;
        }
        if (c.exposureAutoAvail) c.exposureAuto = true;
        // Evaluated after the software AE branch, which may have raised gainAutoAvail. A camera
        // with one-push gain then starts with manual gain, as !(true && true) is false; without
        // one-push the result is true.
        c.gainAuto = !(f.gain.onePush && c.gainAutoAvail);
        c.exposurePct = 100;
        if (f.exposure.present) c.exposureMax = f.exposure.max;
        return f;
    }

    // 6. White balance tells a colour imager
    static void QueryBalance(MSW_Lensbox& c) {
        const Feature balance = QueryFeature(c.driver, FEATURE_WHITE_BALANCE);
        c.colorImager = balance.present;
        dcamMessage(c.colorImager ? "[SetCam] COLOR imager" : "[SetCam] MONOCHROME imager");
        c.balanceAutoAvail = balance.autoMode;
        c.balanceManualAvail = balance.manualMode;
        c.balanceAuto = c.balanceAutoAvail;
        c.balanceU = c.balanceV = 0;
        if (balance.present) c.balanceMax = balance.max;
    }

    // 7. Brightness, sharpness, saturation, gamma, in this order. A member
    // left NULL is not kept; the percentage is set always or, with
    // pctWhenPresent, only for a feature the camera has.
    struct FeatureRow {
        CAMERA_FEATURE feature;
        bool Lensbox::*autoAvail;
        bool Lensbox::*manualAvail;
        bool Lensbox::*autoOn;  // := autoAvail
        int Lensbox::*pct;
        int pctStart;
        bool pctWhenPresent;
        int Lensbox::*max;
        bool Lensbox::*present;
    };
    static void QueryOtherFeatures(MSW_Lensbox& c) {
        static const FeatureRow kRows[] = {
            {FEATURE_BRIGHTNESS, &Lensbox::brightnessAutoAvail, &Lensbox::brightnessManualAvail,
             &Lensbox::brightnessAuto, &Lensbox::brightnessPct, 0, false, &Lensbox::brightnessMax, nullptr},
            {FEATURE_SHARPNESS, nullptr, &Lensbox::sharpnessAvail, nullptr, &Lensbox::sharpnessPct, 0, false,
             &Lensbox::sharpnessMax, nullptr},
            {FEATURE_SATURATION, nullptr, &Lensbox::saturationAvail, nullptr, &Lensbox::saturationPct, 20, true,
             &Lensbox::saturationMax, nullptr},
            {FEATURE_GAMMA, nullptr, nullptr, nullptr, nullptr, 0, false, nullptr, &Lensbox::gammaAvail},
        };
        for (const FeatureRow& r : kRows) {
            const Feature f = QueryFeature(c.driver, r.feature);
            if (r.autoAvail) c.*r.autoAvail = f.autoMode;
            if (r.manualAvail) c.*r.manualAvail = f.manualMode;
            // Read back through autoAvail, so a row that sets autoOn must set autoAvail too.
            if (r.autoOn) c.*r.autoOn = c.*r.autoAvail;
            // On a camera with neither feature, sharpnessPct becomes 0 but saturationPct keeps its
            // value, because only the saturation row sets pctWhenPresent.
            if (r.pct && (f.present || !r.pctWhenPresent)) c.*r.pct = r.pctStart;
            if (r.max && f.present) c.*r.max = f.max;
            if (r.present) c.*r.present = f.present;
        }
    }

    // 8. Start from full exposure and a low gain (raw register values)
    static void StartExposureGain(MSW_Lensbox& c, const ExposureGain& f) {
        // present implies a control pointer and a maximum stored in step 5. The maximum goes out
        // unscaled: with 511 the register gets 511, while SetExposure at 100 percent writes 387.
        if (f.exposure.present) f.exposure.control->SetValue(static_cast<uint16_t>(c.exposureMax), 0);
        if (f.gain.present) f.gain.control->SetValue(10, 0);
    }

    // 9. Local parameter block (what an earlier probe found no longer
    // counts). False when the firmware word fails the gate.
    static bool ReadLocalBlock(MSW_Lensbox& c) {
        c.fwVersion = c.cameraVersion = c.kobuVersion = 0;
        // Cleared here because ProbeProcessor is skipped when the gate fails; the processor
        // setters would otherwise go on with the earlier camera's flag.
        c.kobuPresent = false;
        c.blackLevelAvail = c.yOffsetAvail = c.xOffsetAvail = c.frameDivAvail = c.rate50HzAvail = false;
        const uint32_t fw = c.ReadOrAbsent(REG_FW_VERSION);
        dcamMessage("[SetCam] FW firmware word: %08x", fw);
        if (!dcam::FirmwareGate(fw)) {
            dcamMessage("[SetCam] No local parameters");
            return false;
        }
        dcamMessage("[SetCam] Reading local parameters");
        ReadVersions(c, fw);
        ReadInversion(c, fw);
        ReadOffsets(c);
        ReadImagerSize(c);
        ReadFrameDiv(c);
        ReadRate50Hz(c);
        return true;
    }

    static void ReadVersions(MSW_Lensbox& c, uint32_t fw) {
        // The low 16 bits are the version: a word of 0x12340205 gives 0x0205. ReadQuadlet compares
        // this number to decide whether it reads while streaming.
        c.fwVersion = static_cast<int>(fw & 0xFFFFu);
        dcamMessage("[SetCam] FW firmware: %04x", c.fwVersion);
        c.cameraVersion = static_cast<int>(c.ReadOrAbsent(REG_CAMERA_TYPE) & 0xFFu);
        dcamMessage("[SetCam] Camera firmware: %d", c.cameraVersion);
        c.kobuVersion = static_cast<int>(dcam::KobuFirmware(c.ReadOrAbsent(REG_KOBU)));
        dcamMessage("[SetCam] KOBU firmware: %08x", c.kobuVersion);
    }

    static void ReadInversion(MSW_Lensbox& c, uint32_t fw) {
        const uint32_t camId = c.ReadOrAbsent(REG_CAMERA_ID);
        const uint32_t inversion = dcam::CameraIdInversion(camId);
        // Without firmware support, or with the no-inversion marker, the setting derived from the
        // unique id stays. Otherwise 0 means not inverted and any other value inverted.
        if (dcam::FirmwareHasInversion(fw) && inversion != CAMERA_ID_NO_INVERSION) {
            c.imageInverted = inversion != 0;
            dcamMessage("[SetCam] Image inverted: %d", static_cast<int>(inversion));
        } else {
            dcamMessage("[SetCam] No image inversion parameter");
        }
    }

    static void ReadOffsets(MSW_Lensbox& c) {
        // One row per register with a maximum and two values. found is itself the format string
        // and needs three %d, while missing is printed through %s.
        struct LocalParam {
            uint32_t reg;
            bool Lensbox::*avail;
            int Lensbox::*max;
            int Lensbox::*first;
            int Lensbox::*second;
            const char* found;
            const char* missing;
        };
        static const LocalParam kParams[] = {
            {REG_BLACK_LEVEL, &Lensbox::blackLevelAvail, &Lensbox::blackLevelMax, &Lensbox::blackLevel,
             &Lensbox::blackLevel2, "[SetCam] Camera black offset: %d (max), %d, %d",
             "[SetCam] No black offset parameter"},
            {REG_Y_OFFSET, &Lensbox::yOffsetAvail, &Lensbox::yOffsetMax, &Lensbox::yOffset, &Lensbox::yOffset2,
             "[SetCam] Camera y offset: %d (max), %d, %d", "[SetCam] No Y offset parameter"},
            {REG_X_OFFSET, &Lensbox::xOffsetAvail, &Lensbox::xOffsetMax, &Lensbox::xOffset, &Lensbox::xOffset2,
             "[SetCam] Camera X offset: %d (max), %d, %d", "[SetCam] No X offset parameter"},
        };
        for (const LocalParam& p : kParams) {
            const uint32_t w = c.ReadOrAbsent(p.reg);
            if (dcam::ParamPresent(w)) {
                c.*p.avail = true;
                c.*p.max = static_cast<int>(dcam::ParamMax(w));
                c.*p.first = static_cast<int>(dcam::ParamValue1(w));
                c.*p.second = static_cast<int>(dcam::ParamValue2(w));
                // The log shows the second value before the first: a maximum of 63 with first 5
                // and second 9 prints "63 (max), 9, 5".
                dcamMessage(p.found, c.*p.max, c.*p.second, c.*p.first);
            } else {
                c.*p.avail = false;
                dcamMessage("%s", p.missing);
            }
        }
    }

    static void ReadImagerSize(MSW_Lensbox& c) {
        const uint32_t sizeWord = c.ReadOrAbsent(REG_IMAGER_SIZE);
        const uint32_t iw = dcam::ImagerSizeWidth(sizeWord), ih = dcam::ImagerSizeHeight(sizeWord);
        // Width and height are taken together or not at all. A size of 1280 x 1024 is refused for
        // its height, and imagerMaxWidth and imagerMaxHeight then keep their earlier values.
        if (dcam::ImagerSizePresent(sizeWord) && iw >= 1 && ih >= 1 && iw <= kMaxImagerWidth &&
            ih <= kMaxImagerHeight) {
            c.imagerMaxWidth = static_cast<int>(iw);
            c.imagerMaxHeight = static_cast<int>(ih);
            dcamMessage("[SetCam] Camera imager max size: %d x %d", c.imagerMaxWidth, c.imagerMaxHeight);
        } else {
            dcamMessage("[SetCam] No imager size parameter");
        }
    }

    static void ReadFrameDiv(MSW_Lensbox& c) {
        const uint32_t div = c.ReadOrAbsent(REG_FRAME_DIV);
        if (!dcam::ParamPresent(div)) {
            c.frameDivAvail = false;
            dcamMessage("[SetCam] No frame div parameter");
            return;
        }
        c.frameDivAvail = true;
        c.frameDivMax = static_cast<int>(dcam::ParamMax(div));
        int cur = static_cast<int>(dcam::ParamValue1(div));
        if (cur < 1) cur = 1;  // a divisor of 0 means every frame
        // Brings the start value into the range SetFormat accepts: with a maximum of 8, a register
        // value of 12 gives 8 and 0 gives 1.
        if (cur > c.frameDivMax) cur = c.frameDivMax;
        c.frameDiv = cur;
        dcamMessage("[SetCam] Camera frame div: %d (max), %d", c.frameDivMax, c.frameDiv);
    }

    static void ReadRate50Hz(MSW_Lensbox& c) {
        const uint32_t rate = c.ReadOrAbsent(REG_RATE_50HZ);
        if (dcam::Rate50HzAvailable(rate)) {
            c.rate50HzAvail = true;
            c.rate50Hz = dcam::Rate50HzSet(rate);
            dcamMessage("[SetCam] Camera 50 Hz rate available, set to %d", c.rate50Hz ? 1 : 0);
        } else {
            c.rate50HzAvail = false;
            dcamMessage("[SetCam] No 50 Hz frame rate parameter");
        }
    }

    // 10. On-camera processor
    static void ProbeProcessor(MSW_Lensbox& c) {
        const uint32_t kobu = c.ReadOrAbsent(REG_KOBU);
        dcamMessage("[SetCam] KOBU firmware word: %08x", kobu);
        if (dcam::KobuPresentWord(kobu)) {
            c.WriteQuadlet(REG_COMMAND, KOBU_PROBE);
            c.kobuPresent = true;
            c.procMode = PROC_MODE_OFF;
            dcamMessage("[SetCam] On-chip processing available, default %d (%s)", 0, "off - no output");
        } else {
            c.kobuPresent = false;
            dcamMessage("[SetCam] No on-chip processing");
        }
    }

    // 11. Bad pixels
    static void ReadBadPixels(MSW_Lensbox& c) {
        // Emptied before the maker test, so a camera of another maker does not inherit the
        // previous camera's list.
        c.badPixelList = BadPixelList();
        if (!c.makerDevice) return;
        uint32_t flags = 0xFFFFFFFFu;
        const bool ok = c.ReadQuadlet(BADPIX_FLAGS, &flags);
        dcamMessage("[SetCam] Badpix value: %08x", flags);
        // flags still holds all ones after a failed read, and ok is tested as well. With a value
        // above BADPIX_MAX_FLAGS neither list is read.
        if (ok && flags <= BADPIX_MAX_FLAGS) {
            c.badPixelList.flags = flags;
            c.ReadBadPixelList(0, BADPIX_LIST1);
            c.ReadBadPixelList(1, BADPIX_LIST2);
        }
    }
};

// A bad bus or index is refused before anything changes. If the link check fails later, the stream
// has already been stopped but the old driver stays. Once the driver is replaced, no later step
// makes the probe fail.
bool MSW_Lensbox::SetCam(MSW_dSystem* bus, int idx) {
    if (!bus || idx < 0 || idx >= bus->numCameras) return false;
    // Has to come first: ReplaceDriver deletes the driver the stream uses, and ReadQuadlet refuses
    // to read older firmware while it streams.
    if (Running()) Stop();
    if (!Probe::ReplaceDriver(*this, bus, idx)) return false;
    Probe::IdentifyMaker(*this, Probe::ReadIdentity(*this, bus, idx));
    const Probe::ExposureGain exposureGain = Probe::QueryExposureGain(*this);
    Probe::QueryBalance(*this);
    Probe::QueryOtherFeatures(*this);
    Probe::StartExposureGain(*this, exposureGain);
    if (Probe::ReadLocalBlock(*this)) Probe::ProbeProcessor(*this);
    Probe::ReadBadPixels(*this);
    // 12.
    index = idx;
    // index and probed are set last, so a failed switch leaves index at the earlier camera.
    probed = true;
    return true;
}
