// The bus, the probe, the command protocol, formats and settings against
// simulated heads.
#include <cstring>

#include "lensbox_fixture.h"

using sim1394::DeviceConfig;
using sim1394::SimDevice;

// --- bus ---------------------------------------------------------------------------

TEST_F(LensboxTest, ScanNamesMakerDevicesOnly) {
    // Of the five devices added here the scan keeps one. The malformed descriptions try a missing
    // closing bracket, 1023 letters with no structure at all, and the maker's name in lower case.
    SimDevice& head = sim().Add(DeviceConfig::StereoHead());
    sim().Add(DeviceConfig::Foreign());
    sim().Add(DeviceConfig::Malformed("OSTREL MHLM2 (0123456789ABCDEF"));
    sim().Add(DeviceConfig::Malformed(std::string(1023, 'O')));
    sim().Add(DeviceConfig::Malformed("ostrel"));
    MSW_dSystem b;
    ASSERT_TRUE(b.busAvailable);
    ASSERT_EQ(b.NumCameras(), 1);
    EXPECT_STREQ(b.ChipIDs()[0], head.ChipId().c_str());
    // The display name is put together from the fixed maker text, the model and the chip ID, so it
    // differs between two heads of the same model.
    EXPECT_EQ(std::string(b.Names()[0]), "Ostrel Design " + head.Config().model + " #" + head.ChipId());
    EXPECT_EQ(b.busNode[0], 0);
    EXPECT_EQ(b.syncTolerance, 12);
    EXPECT_TRUE(Logged("[dSystem] Finding cameras on the bus"));
    EXPECT_TRUE(Logged("[Reset] 5 cameras on the bus"));
    EXPECT_TRUE(Logged("[Reset] Found 1 Ostrel cameras"));
    EXPECT_TRUE(Logged("[Reset] Device string: " + head.Description()));
    // acceptAll also takes another maker's camera with a six-letter vendor word
    DeviceConfig other = DeviceConfig::Foreign();
    // The same system object scans again, so the head found first keeps index 0 and this camera is
    // appended at index 1.
    other.description = "FOREIG FWCAM (0011223344556677)";
    sim().Add(other);
    b.Reset(true);
    EXPECT_EQ(b.NumCameras(), 2);
    // The expected ID is the description's 0011223344556677 read backwards. Both digits of a byte
    // are equal here, so this value does not tell a swap of bytes from a swap of single digits.
    EXPECT_STREQ(b.ChipIDs()[1], "7766554433221100");
}

// The list of cameras is capped: 21 heads are attached and 20 are kept. Valid indices therefore
// run from 0 to 19, and index 20 is the first one that must be refused, just like -1.
TEST_F(LensboxTest, ScanKeepsTwentyDevices) {
    for (int i = 0; i < 21; ++i) {
        DeviceConfig c = DeviceConfig::StereoHead();
        // Different device IDs make the 21 heads distinct from one another.
        c.deviceId = static_cast<uint16_t>(0x100 + i);
        sim().Add(c);
    }
    MSW_dSystem b;
    EXPECT_EQ(b.NumCameras(), 20);
    EXPECT_EQ(b.InitCamera(20), nullptr);
    EXPECT_EQ(b.InitCamera(-1), nullptr);
}

// A camera can be asked for by index or by chip ID, and both ways lead to one cached object. An
// index past the end, an unknown ID and a null ID are answered with a null pointer.
TEST_F(LensboxTest, InitCameraByIndexAndChipId) {
    sim().Add(DeviceConfig::StereoHead());
    MSW_dSystem b;
    Lensbox* cam = b.InitCamera(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->initialized);
    EXPECT_EQ(cam->Index(), 0);
    EXPECT_EQ(b.InitCamera(b.ChipIDs()[0]), cam);  // the cached object, probed again
    EXPECT_EQ(b.InitCamera(1), nullptr);
    EXPECT_EQ(b.InitCamera("nomatch"), nullptr);
    EXPECT_EQ(b.InitCamera(static_cast<const char*>(nullptr)), nullptr);
}

// A rescan matches the cameras it finds with the objects already handed out, not with their old
// positions. Callers may hold on to a Lensbox pointer or a name across Reset().
TEST_F(LensboxTest, RescanKeepsCachedCamerasAndNames) {
    DeviceConfig a = DeviceConfig::StereoHead();
    a.deviceId = 0x1111;
    DeviceConfig c = DeviceConfig::StereoHead();
    c.deviceId = 0x2222;
    sim().Add(a);
    sim().Add(c);
    MSW_dSystem b;
    ASSERT_EQ(b.NumCameras(), 2);
    // The second camera is opened before the rescan, so that a cached object exists whose index
    // has to change from 1 to 0.
    Lensbox* second = b.InitCamera(1);
    ASSERT_NE(second, nullptr);
    const char* heldName = b.Names()[1];
    // The text is copied as well as the pointer, because the check at the end compares what the
    // held pointer shows after the rescan with what it showed before.
    const std::string nameCopy = heldName;
    sim().Remove(0);
    b.Reset();
    ASSERT_EQ(b.NumCameras(), 1);
    EXPECT_EQ(b.cameras[0], second);      // same object, now at index 0
    EXPECT_EQ(second->Index(), 0);
    EXPECT_EQ(b.InitCamera(0), second);
    EXPECT_EQ(std::string(heldName), nameCopy);  // a name handed out stays valid
}

// The outcome of the first dSysInit() is remembered: once it has found no bus, later calls return
// null even though a bus and a head have appeared since.
TEST_F(LensboxTest, NoBusIsForGood) {
    sim().SetBusPresent(false);
    // The shared system is shut down first, so that the next dSysInit() really looks for a bus
    // instead of answering from an earlier call.
    dcamShutdownForTests();
    EXPECT_EQ(dSysInit(), nullptr);
    EXPECT_TRUE(Logged("[dSystem] No bus available"));
    sim().SetBusPresent(true);
    sim().Add(DeviceConfig::StereoHead());
    EXPECT_EQ(dSysInit(), nullptr);
    // The global object exists although dSysInit() returned null. It acts as a bus with no
    // cameras, so callers have to test the returned pointer and not dSys.
    ASSERT_NE(dSys, nullptr);
    EXPECT_EQ(dSys->NumCameras(), 0);
    EXPECT_EQ(dSys->InitCamera(0), nullptr);
    EXPECT_FALSE(dSys->Start());
}

// Repeated calls hand back the same object, which is also the one in the global dSys, so no caller
// gets a private bus.
TEST_F(LensboxTest, DsysInitOpensTheBusOnce) {
    sim().Add(DeviceConfig::StereoHead());
    dSystem* first = dSysInit();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dSysInit(), first);
    EXPECT_EQ(dSys, first);
    EXPECT_TRUE(first->Start());
    EXPECT_TRUE(first->Stop());
    EXPECT_STREQ(dcamVersion, "3.0e");
}

// --- probe ------------------------------------------------------------------------

TEST_F(LensboxTest, ImagerTable) {
    // Each row gives an imager code and the processing that the probe must choose for it. Code 9
    // stands for a code without a log line of its own: it gets colour algorithm 0 and balance on
    // the camera.
    struct Case {
        uint32_t code;
        const char* line;
        int colorAlg;
        bool balanceOnCamera, cameraAE;
    } cases[] = {
        {1, "[SetCam] Imager type LM9638/48", 0, false, false},
        {2, "[SetCam] Imager type MT9V403", 0, false, false},
        {3, "[SetCam] Imager type MT9M001", 2, true, false},
        {4, "[SetCam] Imager type MT9V032", 2, false, true},
        {5, "[SetCam] Imager type MT9T001", 2, true, false},
        {9, nullptr, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The simulated devices, the log and the open bus are all dropped between rows. Otherwise
        // Open() could return the camera of the row before, or an old log line could satisfy the
        // check.
        sim().Clear();
        logLines().clear();
        CloseBus();
        DeviceConfig cfg = DeviceConfig::StereoHead();
        cfg.imagerCode = c.code;
        sim().Add(cfg);
        MSW_Lensbox* cam = Open();
        ASSERT_NE(cam, nullptr);
        EXPECT_TRUE(cam->makerDevice);
        EXPECT_EQ(cam->imagerType, static_cast<int>(c.code));
        EXPECT_EQ(cam->colorAlg, c.colorAlg);
        EXPECT_EQ(cam->balanceOnCamera, c.balanceOnCamera);
        EXPECT_EQ(cam->CameraAE(), c.cameraAE);
        // A null line means that no log text is checked for this row.
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        }
        // Manual exposure is present on the maker's heads: the library runs
        // the exposure itself unless the imager does.
        EXPECT_EQ(cam->SoftwareAE(), !c.cameraAE);
        EXPECT_FALSE(cam->bayerBGGR);
    }
}

// The probe both reads the head and changes it. The feature states are fetched after Open(), so
// their values are the ones the probe wrote, while the limits are compared with what the camera
// object stored.
TEST_F(LensboxTest, ProbeReadsFeaturesAndLocalBlock) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead(true, true));
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    const sim1394::FeatureState exp = dev.Feature(FEATURE_AUTO_EXPOSURE);
    const sim1394::FeatureState gain = dev.Feature(FEATURE_GAIN);
    EXPECT_EQ(cam->exposureMax, exp.max);
    EXPECT_EQ(exp.value, exp.max);   // probe starts at full exposure
    EXPECT_EQ(gain.value, 10);       // and raw gain 10
    EXPECT_EQ(cam->gainPct, 10);
    EXPECT_EQ(cam->exposurePct, 100);
    EXPECT_TRUE(cam->colorImager);
    EXPECT_TRUE(Logged("[SetCam] COLOR imager"));
    // Only the low 16 bits of the firmware word are kept as the version.
    EXPECT_EQ(cam->fwVersion, static_cast<int>(dev.Config().fwVersion & 0xFFFF));
    EXPECT_TRUE(cam->kobuPresent);
    EXPECT_EQ(cam->procMode, PROC_MODE_OFF);
    EXPECT_EQ(cam->kobuVersion, static_cast<int>(dev.Config().kobuVersion));
    EXPECT_TRUE(Logged("[SetCam] On-chip processing available, default 0 (off - no output)"));
    const std::vector<uint32_t> trace = dev.CommandTrace();
    ASSERT_FALSE(trace.empty());
    // The probe command has to be the last one sent. The trace is asserted non-empty just before,
    // because back() on an empty vector is undefined.
    EXPECT_EQ(trace.back(), KOBU_PROBE);
    EXPECT_TRUE(cam->xOffsetAvail);
    EXPECT_TRUE(cam->yOffsetAvail);
    EXPECT_TRUE(cam->blackLevelAvail);
    EXPECT_TRUE(cam->frameDivAvail);
    EXPECT_EQ(cam->imagerMaxWidth, dev.Config().imagerWidth);
    EXPECT_EQ(cam->uniqueIdLow & 0xFFFF, dev.Config().deviceId);
    uint32_t lo, hi;
    dev.UniqueId(&lo, &hi);
    // The two halves of the unique ID are also stored by the bus, under the camera's index, and
    // must agree with the device.
    EXPECT_EQ(bus->uidLow[0], lo);
    EXPECT_EQ(bus->uidHigh[0], hi);
}

// A camera of another maker can be opened, but nothing specific to the maker's heads is assumed:
// there is no local block, no processor and no bad pixel list, and white balance is left to the
// camera.
TEST_F(LensboxTest, NonMakerCamera) {
    DeviceConfig cfg = DeviceConfig::Foreign();
    cfg.description = "FOREIG FWCAM (0011223344556677)";
    SimDevice& dev = sim().Add(cfg);
    // The bus is made here and not by Open(), because the scan has to be repeated with acceptAll
    // set before this camera is listed.
    bus = new MSW_dSystem();
    bus->Reset(true);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->makerDevice);
    EXPECT_TRUE(cam->balanceOnCamera);
    EXPECT_EQ(cam->colorAlg, 0);
    EXPECT_TRUE(Logged("[SetCam] No local parameters"));
    // A word of all ones must not be reported as bad pixel flags when the camera has no local
    // parameters.
    EXPECT_FALSE(Logged("[SetCam] Badpix value: ffffffff"));
    EXPECT_EQ(cam->BadPixels().count[0], 0);
    EXPECT_FALSE(cam->kobuPresent);
    (void)dev;
}

// The table fixes which register words count as a processor. Bits 16 to 23 must be neither 00 nor
// FF, and bits 8 to 15 must not be FF: 0x00020300 passes, while 0x00000300, 0x00FF0300 and
// 0x0002FF00 each break one of these rules.
TEST_F(LensboxTest, ProcessorWordTable) {
    struct Case {
        uint32_t word;
        bool present;
    } cases[] = {
        {0x00020300u, true}, {0x00000300u, false}, {0x00FF0300u, false}, {0x0002FF00u, false}, {0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        sim().Clear();
        CloseBus();
        // This head is built without a processor, so the word poked into REG_KOBU is what decides
        // the result.
        SimDevice& dev = sim().Add(DeviceConfig::StereoHead(true, false));
        dev.Poke(REG_KOBU, c.word);
        // The trace is cleared before the probe runs, so that it holds only what the probe itself
        // sends.
        dev.ClearCommandTrace();
        MSW_Lensbox* cam = Open();
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->kobuPresent, c.present);
        const std::vector<uint32_t> trace = dev.CommandTrace();
        // The emptiness test comes first because back() may not be called on an empty trace, which
        // is a valid result for the rows without a processor.
        EXPECT_EQ(!trace.empty() && trace.back() == KOBU_PROBE, c.present);
        EXPECT_EQ(cam->procMode, c.present ? PROC_MODE_OFF : PROC_MODE_NONE);
    }
}

// Firmware 0x010A is too old for the local block. The probe logs the word it read but leaves
// fwVersion at 0, and it sends no command, although this head is configured with a processor.
TEST_F(LensboxTest, FirmwareGateSkipsLocalBlockAndProcessor) {
    DeviceConfig cfg = DeviceConfig::StereoHead(true, true);
    cfg.fwVersion = 0x010A;
    SimDevice& dev = sim().Add(cfg);
    dev.ClearCommandTrace();
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(Logged("[SetCam] FW firmware word: 0000010a"));
    EXPECT_TRUE(Logged("[SetCam] No local parameters"));
    EXPECT_EQ(cam->fwVersion, 0);
    EXPECT_FALSE(cam->kobuPresent);
    EXPECT_FALSE(cam->xOffsetAvail);
    EXPECT_TRUE(dev.CommandTrace().empty());
}

// A register that cannot be read is handled like one the head does not have. The camera still
// opens, the feature is marked as not available, and the imager width falls back to 1280.
TEST_F(LensboxTest, FailedReadsCountAsAbsent) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead(true, true));
    dev.FailReadAt(REG_X_OFFSET);
    dev.FailReadAt(REG_KOBU);
    dev.FailReadAt(REG_IMAGER_SIZE);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->xOffsetAvail);
    EXPECT_TRUE(Logged("[SetCam] No X offset parameter"));
    EXPECT_FALSE(cam->kobuPresent);
    EXPECT_EQ(cam->imagerMaxWidth, 1280);
    EXPECT_TRUE(Logged("[SetCam] No imager size parameter"));
}

// Register contents are not taken over blindly. The pokes come before Open() because it is the
// probe that reads and checks these registers.
TEST_F(LensboxTest, DeviceValuesAreCheckedBeforeUse) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    // 65535 x 65535 is no believable imager size, so the default 1280 x 960 is used instead.
    dev.Poke(REG_IMAGER_SIZE, dcam::ImagerSizeWord(65535, 65535));
    dev.Poke(REG_FRAME_DIV, 0x00040000u);  // max 4, current 0
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->imagerMaxWidth, 1280);
    EXPECT_EQ(cam->imagerMaxHeight, 960);
    EXPECT_EQ(cam->frameDivMax, 4);
    // The maximum of 4 is kept but the current divisor of 0 is raised to 1, so a later division or
    // comparison does not meet a zero.
    EXPECT_EQ(cam->frameDiv, 1);
}

// Inversion can come from the unique ID or from the top byte of the camera ID register. The
// register wins when the firmware's low version byte is at least 2 and the byte is not FF;
// otherwise the unique ID decides. Version 0x0301 fails this test although it is higher as a whole
// number, since its low byte is 1.
TEST_F(LensboxTest, InversionPrecedence) {
    struct Case {
        bool uidInverted;
        uint32_t fw;
        uint32_t cameraIdTop;  // top byte of REG_CAMERA_ID
        bool inverted;
        const char* line;
    } cases[] = {
        {true, 0x0202, 0x00, false, "[SetCam] Image inverted: 0"},  // the local register wins
        {false, 0x0202, 0x01, true, "[SetCam] Image inverted: 1"},
        {true, 0x0202, 0xFF, true, "[SetCam] No image inversion parameter"},
        {true, 0x0301, 0x00, true, "[SetCam] No image inversion parameter"},  // minor < 2: field ignored
        {false, 0x0301, 0x01, false, "[SetCam] No image inversion parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uidInverted << " " << c.fw << " " << c.cameraIdTop);
        sim().Clear();
        // Three rows expect the same log line, so a line left over from the row before would hide
        // a failure.
        logLines().clear();
        CloseBus();
        DeviceConfig cfg = DeviceConfig::StereoHead();
        cfg.inverted = c.uidInverted;
        cfg.fwVersion = c.fw;
        SimDevice& dev = sim().Add(cfg);
        // The shift binds tighter than the OR: a top byte of 01 gives 0x01000000 with the device
        // ID still in the low bits.
        dev.Poke(REG_CAMERA_ID, c.cameraIdTop << 24 | cfg.deviceId);
        MSW_Lensbox* cam = Open();
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->imageInverted, c.inverted);
        EXPECT_TRUE(Logged(c.line));
    }
}

TEST_F(LensboxTest, BadPixelLists) {
    // flags above 200: no list is read
    {
        DeviceConfig cfg = DeviceConfig::StereoHead();
        // 201 is the first value above the limit. The lists on the device are filled all the same,
        // which shows that the flags alone stop them from being read, and the flags are then
        // reported as 0.
        cfg.badPixelFlags = 201;
        cfg.badPixels640 = {1000, 2000};
        sim().Add(cfg);
        MSW_Lensbox* cam = Open();
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->BadPixels().count[0], 0);
        EXPECT_EQ(cam->BadPixels().flags, 0u);
    }
    sim().Clear();
    CloseBus();
    // early end marker, every listed entry kept (the repair bounds them by
    // the frame it works on), a failing read ends the list
    DeviceConfig cfg = DeviceConfig::StereoHead();
    cfg.badPixelFlags = 0x11;  // distance 4
    cfg.badPixels640 = {1000, 2, 640 * 480 - 2, 3000};
    cfg.badPixels1280 = {5000, 6000, 7000};
    SimDevice& dev = sim().Add(cfg);
    // Entries are four bytes wide, so offset 8 is the third one. The second list keeps 5000 and
    // 6000 and loses 7000, and the camera still opens.
    dev.FailReadAt(BADPIX_LIST2 + 8);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    const BadPixelList& l = cam->BadPixels();
    EXPECT_EQ(l.flags, 0x11u);
    ASSERT_EQ(l.count[0], 4);
    // The entries must come back in the order of the device: 2 stays behind 1000, so the list is
    // not sorted.
    const uint32_t want[] = {1000, 2, 640 * 480 - 2, 3000};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.offsets[0][i], want[i]);
    ASSERT_EQ(l.count[1], 2);
    EXPECT_TRUE(Logged("[SetCam] Badpix value: 00000011"));
}

// Without an end marker the reading has to stop by itself. Of 256 entries the first 198 are taken,
// so the last one kept has index 197 and the value 1000 + 197 = 1197.
TEST_F(LensboxTest, BadPixelListWithoutEndStopsAt198) {
    DeviceConfig cfg = DeviceConfig::StereoHead();
    cfg.badPixelFlags = 0;
    SimDevice& dev = sim().Add(cfg);
    // The pokes follow Add() because they overwrite the list area that the configuration has set
    // up, its end included.
    for (uint32_t i = 0; i < 256; ++i) dev.Poke(BADPIX_LIST1 + 4 * i, 1000 + i);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->BadPixels().count[0], 198);
    EXPECT_EQ(cam->BadPixels().offsets[0][197], 1197u);
}

// A failed probe gives the caller a null pointer in both cases, for a camera that was not opened
// yet and for a cached one. The cached object survives with its old values and works again as soon
// as the link does.
TEST_F(LensboxTest, LinkFailureReportsFailureAndKeepsTheCamera) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    // The bus is scanned while the link still works, so the camera is listed and only the probe
    // can fail.
    bus = new MSW_dSystem();
    dev.FailLink(true);
    EXPECT_EQ(bus->InitCamera(0), nullptr);  // a new camera that cannot be probed
    dev.FailLink(false);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    const int fw = cam->fwVersion;
    dev.FailLink(true);
    EXPECT_EQ(bus->InitCamera(0), nullptr);
    EXPECT_EQ(cam->fwVersion, fw);  // old values and driver stay
    uint32_t v = 0;
    dev.FailLink(false);
    // The read goes through the old pointer, without a new InitCamera(), to show that the failed
    // probe did not take the driver away from it.
    EXPECT_TRUE(cam->ReadQuadlet(REG_FW_VERSION, &v));
    EXPECT_EQ(bus->InitCamera(0), cam);
}

TEST_F(LensboxTest, ResetWritesInitialize) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->Reset());
    // With the write to the initialize register failing, Reset() has to report it, which also
    // shows that this is the register it writes.
    dev.FailWriteAt(DCAM_BASE + DCAM_INITIALIZE);
    EXPECT_FALSE(cam->Reset());
}

// --- quadlets and commands ------------------------------------------------------------

TEST_F(LensboxTest, QuadletAddressMapping) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    uint32_t v = 0;
    ASSERT_TRUE(cam->ReadQuadlet(REG_FW_VERSION, &v));
    EXPECT_EQ(v, dev.Config().fwVersion);
    uint32_t full = 0;
    // The full address and the bare offset 0x004 must read the same register: a small address is
    // taken relative to DCAM_BASE, while REG_FW_VERSION is passed as it is.
    ASSERT_TRUE(cam->ReadQuadlet(DCAM_BASE + 0x004, &full));
    ASSERT_TRUE(cam->ReadQuadlet(0x004, &v));
    EXPECT_EQ(v, full);
    dev.FailReadAt(REG_CAMERA_TYPE);
    v = 0xABCD;
    EXPECT_FALSE(cam->ReadQuadlet(REG_CAMERA_TYPE, &v));
    EXPECT_EQ(v, 0xABCDu);  // untouched on failure
}

// A command's reply is read at most five times. Four busy replies leave the fifth read to succeed;
// with five busy replies the limit is reached and the command fails.
TEST_F(LensboxTest, BusyPoll) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    uint32_t reply = 0;
    dev.SetBusyReplies(4);
    // The counter runs on from the probe, so only the difference between two readings is
    // meaningful.
    const int before = dev.CommandReplyReads();
    EXPECT_TRUE(cam->SendCommand(dcam::ImagerRead(0x10), &reply));
    EXPECT_EQ(dev.CommandReplyReads() - before, 5);
    // The top byte of the reply is zero once the head is no longer busy.
    EXPECT_EQ(reply >> 24, 0u);
    dev.SetBusyReplies(5);
    const int before5 = dev.CommandReplyReads();
    EXPECT_FALSE(cam->SendCommand(dcam::ImagerRead(0x10), &reply));
    EXPECT_EQ(dev.CommandReplyReads() - before5, 5);
}

// --- formats ----------------------------------------------------------------------------

TEST_F(LensboxTest, SetFormatSequenceAndRefusals) {
    // The rows run on one camera without reopening it, so each refusal is tested against the state
    // left by the last accepted format.
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    struct Case {
        dISIZE size;
        dITYPE type;
        dISPEED speed;
        bool raw;
        const char* error;  // nullptr: accepted
        // These are the numbers expected in the device after an accepted call. The refused rows
        // leave the loop before they are compared, so their zeros mean nothing.
        int format, mode, rate;
    } cases[] = {
        {dISIZE_640x480, dITYPE_RAW, dISPEED_30, true, nullptr, 0, 5, 4},
        {dISIZE_1280x960, dITYPE_RAW, dISPEED_15, true, nullptr, 2, 2, 3},
        {dISIZE_1024x768, dITYPE_COLOR, dISPEED_7_5, false, nullptr, 1, 5, 2},
        {dISIZE_640x480, dITYPE_MONO, dISPEED_60, false, nullptr, 0, 5, 5},
        {dISIZE_512x384, dITYPE_RAW, dISPEED_30, true, "Unsupported video size", 0, 0, 0},
        {dISIZE_320x240, dITYPE_RAW, dISPEED_30, true, "Unsupported video type", 0, 0, 0},
        {dISIZE_640x480, dITYPE_RAW, static_cast<dISPEED>(3), true, "Unsupported video speed", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.type << " " << c.speed);
        const dISIZE oldSize = cam->Size();
        const dITYPE oldType = cam->Type();
        const int f0 = dev.FormatCalls(), m0 = dev.ModeCalls(), r0 = dev.RateCalls();
        // The error is cleared before the call, so that the text checked below comes from this
        // row.
        cam->lastError = nullptr;
        const bool ok = cam->SetFormat(c.size, c.type, c.speed, 1, c.raw);
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error) {
            EXPECT_STREQ(cam->lastError, c.error);
            EXPECT_EQ(cam->Size(), oldSize);
            EXPECT_EQ(cam->Type(), oldType);
            EXPECT_EQ(dev.FormatCalls(), f0);  // nothing reached the device
            EXPECT_EQ(dev.ModeCalls(), m0);
            continue;
        }
        // An accepted call sets format, mode and rate twice each; the counters pin that sequence
        // down.
        EXPECT_EQ(dev.FormatCalls() - f0, 2);
        EXPECT_EQ(dev.ModeCalls() - m0, 2);
        EXPECT_EQ(dev.RateCalls() - r0, 2);
        EXPECT_EQ(dev.Format(), c.format);
        EXPECT_EQ(dev.Mode(), c.mode);
        EXPECT_EQ(dev.Rate(), c.rate);
        EXPECT_EQ(cam->Size(), c.size);
        EXPECT_EQ(cam->Type(), c.type);
        EXPECT_EQ(cam->Speed(), c.speed);
    }
    EXPECT_TRUE(Logged("[SetFormat] Unsupported video size (3)"));
    // For a refused speed the log speaks of the rate while lastError speaks of the speed, so the
    // two texts are checked separately.
    EXPECT_TRUE(Logged("[SetFormat] Unsupported video rate"));
    EXPECT_TRUE(Logged("[SetFormat] Image size: 1024 x 768"));
    EXPECT_TRUE(Logged("[SetFormat] Setting format with size=5, type=4, speed=2, fdiv=1, raw=1"));

    // Device refusals
    dev.RefuseMode(5);
    EXPECT_FALSE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    EXPECT_STREQ(cam->lastError, "Unsupported video mode");
    EXPECT_TRUE(Logged("[SetFormat] Unsupported video mode: 5"));
    // Mode 5 is allowed again, so that the next call gets past the mode and is stopped by the
    // rate.
    dev.RefuseMode(5, false);
    dev.RefuseRate(4);
    EXPECT_FALSE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    EXPECT_STREQ(cam->lastError, "Unsupported video rate");
    // The speed is still that of the last accepted row, not the 30 just asked for.
    EXPECT_EQ(cam->Speed(), dISPEED_60);
}

// The register holds the maximum above bit 16 and the current divisor in the low byte, so
// 0x00020001 allows 2 and starts at 1. Asking for 3 fails before any format call, and the caller
// sees only the false result because lastError stays null.
TEST_F(LensboxTest, FrameDivisor) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    dev.Poke(REG_FRAME_DIV, 0x00020001u);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->frameDivAvail);
    ASSERT_EQ(cam->frameDivMax, 2);
    cam->lastError = nullptr;
    const int f0 = dev.FormatCalls();
    EXPECT_FALSE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 3, true));
    EXPECT_EQ(cam->lastError, nullptr);
    EXPECT_EQ(cam->frameDiv, 1);  // a refused divisor is not kept
    EXPECT_EQ(dev.FormatCalls(), f0);
    EXPECT_TRUE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 2, true));
    EXPECT_EQ(cam->frameDiv, 2);
    EXPECT_EQ(dev.Peek(REG_FRAME_DIV) & 0xFF, 2u);
}

// Calls that need the device check the initialized flag first. The flag is cleared by hand here,
// which leaves the rest of the camera in working order.
TEST_F(LensboxTest, SetFormatNeedsInitializedCamera) {
    sim().Add(DeviceConfig::StereoHead());
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    cam->initialized = false;
    EXPECT_FALSE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    EXPECT_STREQ(cam->lastError, "Camera not initialized");
    EXPECT_TRUE(Logged("[SetFormat] Camera not initialized"));
    EXPECT_FALSE(cam->Start());
    EXPECT_FALSE(cam->SaveLocalParams());
    cam->initialized = true;
    EXPECT_FALSE(cam->Start());  // no format yet
}

// --- settings -----------------------------------------------------------------------------

TEST_F(LensboxTest, ExposureAndGainModes) {
    // Exposure and gain each carry an automatic flag, and the library's own exposure control runs
    // while at least one of them is set. It stops only when both are manual.
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_FALSE(cam->CameraAE());
    cam->SetExposure(50, false);
    cam->SetGain(40, false);
    EXPECT_FALSE(cam->SoftwareAE());
    // The percentages are scaled to the limits that the probe read, with one function for gain and
    // another for exposure.
    EXPECT_EQ(dev.Feature(FEATURE_GAIN).value, dcam::scalePercent(40, cam->gainMax));
    EXPECT_EQ(dev.Feature(FEATURE_AUTO_EXPOSURE).value, dcam::scaleExposure(50, cam->exposureMax));
    // Percentages are clamped to 0 to 100: 140 is stored as 100, and the -5 further down as 0.
    cam->SetGain(140, true);
    EXPECT_EQ(cam->gainPct, 100);
    EXPECT_TRUE(cam->SoftwareAE());
    cam->SetExposure(20, false);  // gain still automatic: the library keeps running it
    EXPECT_TRUE(cam->SoftwareAE());
    cam->SetGain(20, false);
    EXPECT_FALSE(cam->SoftwareAE());
    cam->SetExposure(-5, true);
    EXPECT_EQ(cam->exposurePct, 0);
    EXPECT_TRUE(cam->SoftwareAE());
    EXPECT_TRUE(cam->exposureAuto);
}

// Imager code 4 controls its own exposure. The automatic flags then go to the device's feature
// registers, and the library's control stays off even with exposure set to automatic.
TEST_F(LensboxTest, ExposureOnTheCamera) {
    DeviceConfig cfg = DeviceConfig::StereoHead();
    cfg.imagerCode = 4;
    SimDevice& dev = sim().Add(cfg);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->CameraAE());
    cam->SetExposure(50, true);
    EXPECT_FALSE(cam->SoftwareAE());
    EXPECT_TRUE(dev.Feature(FEATURE_AUTO_EXPOSURE).autoOn);
    cam->SetGain(30, true);
    EXPECT_TRUE(dev.Feature(FEATURE_GAIN).autoOn);
    cam->SetGain(30, false);
    EXPECT_FALSE(dev.Feature(FEATURE_GAIN).autoOn);
    cam->SetExposure(30, false);
    EXPECT_FALSE(dev.Feature(FEATURE_AUTO_EXPOSURE).autoOn);
}

TEST_F(LensboxTest, WhiteBalanceOnCameraOrHost) {
    DeviceConfig cfg = DeviceConfig::StereoHead();
    cfg.imagerCode = 1;  // balanced by the host
    sim().Add(cfg);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_FALSE(cam->balanceOnCamera);
    // Host gains follow the percentages around a neutral middle: 50 gives 1.0, 0 gives 0.6 and 100
    // gives 1.4, so the points checked lie on 0.6 + 0.008 * percent.
    cam->SetWhiteBalance(50, 50, false);
    EXPECT_DOUBLE_EQ(cam->HostGainA(), 1.0);
    EXPECT_DOUBLE_EQ(cam->HostGainB(), 1.0);
    cam->SetWhiteBalance(0, 100, false);
    EXPECT_DOUBLE_EQ(cam->HostGainB(), 1.4);
    EXPECT_DOUBLE_EQ(cam->HostGainA(), 0.6);

    sim().Clear();
    CloseBus();
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());  // imager 3: on the camera
    // The pointer from the first half belongs to the bus just closed and must be replaced before
    // it is used again.
    cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->balanceOnCamera);
    // Both values lie outside the range and are clamped: -10 becomes 0 and 150 becomes the
    // device's maximum.
    cam->SetWhiteBalance(-10, 150, false);
    const sim1394::FeatureState wb = dev.Feature(FEATURE_WHITE_BALANCE);
    EXPECT_EQ(wb.value, 0);
    EXPECT_EQ(wb.value2, cam->balanceMax);
    EXPECT_FALSE(wb.autoOn);
}

// Settings reach the head in two ways, as local registers and as command words to the processor.
// The words are compared as literals, so a change of the encoding is noticed here.
TEST_F(LensboxTest, LocalRegistersAndProcessorWords) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead(true, true));
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->kobuPresent);
    dev.ClearCommandTrace();
    EXPECT_TRUE(cam->SetConfThresh(70));
    EXPECT_TRUE(cam->SetUniqThresh(-3));
    std::vector<uint32_t> t = dev.CommandTrace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], 0x087F0000u);
    // The negative threshold is sent as zero; its sign bits must not spill into the command.
    EXPECT_EQ(t[1], 0x08000000u);

    dev.ClearCommandTrace();
    cam->SetXOffset(cam->xOffsetMax + 50);
    t = dev.CommandTrace();
    ASSERT_EQ(t.size(), 1u);
    // The clamped offset has to reach both places, the processor as a single command and the
    // register as its low byte.
    EXPECT_EQ(t[0], dcam::KOBU_HOROPTER(cam->xOffsetMax));
    EXPECT_EQ(dev.Peek(REG_X_OFFSET) & 0xFF, static_cast<uint32_t>(cam->xOffsetMax));

    cam->SetYOffset(3, 500);
    // Both Y values share one register: the first argument is the low byte and the second, clamped
    // to its maximum, the byte above it.
    EXPECT_EQ(dev.Peek(REG_Y_OFFSET) & 0xFFFF, static_cast<uint32_t>(cam->yOffsetMax) << 8 | 3);

    // A fixed version makes the logged words predictable. In 01020304 the middle digits are this
    // 0203 and the last byte follows the mode: the rectified mode in the next test ends in 03.
    cam->kobuVersion = 0x0203;
    dev.ClearCommandTrace();
    EXPECT_TRUE(cam->SetProcMode(PROC_MODE_DISPARITY));
    EXPECT_TRUE(Logged("[SetProcMode] Local register set to 01020304"));
    EXPECT_TRUE(Logged("[SetProcMode] Proc firmware version is 0203"));
    t = dev.CommandTrace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], 0x08940000u);
    EXPECT_EQ(cam->procMode, PROC_MODE_DISPARITY);

    const int saves = dev.SaveCount();
    EXPECT_TRUE(cam->SaveLocalParams());
    EXPECT_EQ(dev.SaveCount(), saves + 1);
}

// Without a processor the calls meant for it return false, send nothing and leave the mode at
// PROC_MODE_NONE.
TEST_F(LensboxTest, ProcessorCallsWithoutProcessor) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead(true, false));
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_FALSE(cam->kobuPresent);
    dev.ClearCommandTrace();
    EXPECT_FALSE(cam->SetConfThresh(10));
    EXPECT_FALSE(cam->SetUniqThresh(10));
    cam->kobuVersion = 0x0203;
    EXPECT_FALSE(cam->SetProcMode(PROC_MODE_RECTIFIED));  // REG_KOBU may still be written
    EXPECT_TRUE(Logged("[SetProcMode] Local register set to 01020303"));
    EXPECT_TRUE(dev.CommandTrace().empty());
    EXPECT_EQ(cam->procMode, PROC_MODE_NONE);
}
