// Device opening over a scripted bus: the kind table, serial look-up, the
// processor set-up and the stored parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "device_names.h"
#include "fake_camera.h"
#include "hopper.h"
#include "log_capture.h"
#include "zelHLMAcquireVideo.h"

namespace {

using zeltest::LogCapture;
bool logged(const std::string& line) { return LogCapture::Has(line); }

// Runs a grabber on a scripted bus with a hand-driven clock. Member order matters: scoped holds a
// pointer to clock, so clock is declared first and destroyed last. The grabber is deleted in
// TearDown, while the bus it points to still exists.
struct Grabber : ::testing::Test {
    FakeBus bus;
    zelHLMAcquireVideo* v = nullptr;
    zos::ManualClock clock{0};
    zos::ScopedClock scoped{&clock};
    void SetUp() override {
        LogCapture::Clear();
        capDebug = LogCapture::Hook;
        v = new zelHLMAcquireVideo;
        // The fake bus has to be in place before Enumerate or Open, since both work through this
        // pointer.
        v->bus = &bus;
    }
    void TearDown() override {
        delete v;
        capDebug = nullptr;
    }
    FakeCamera* cam(int i) { return bus.cameras[i]; }
};

}  // namespace

// PlanDevice needs only the list of names and an index, so the choice of devices is tested without
// a bus or a camera.
TEST(DeviceNames, KindTable) {
    struct Case {
        std::vector<std::string> names;
        int index;
        bool ok;
        // Compared only when ok is true; in the failing rows these values are not checked.
        int left, right;
        // Null, or a text containing "@", skips the log comparison.
        const char* lastLog;
        // Null is itself an expectation here: errorText must then be null, even in rows where the
        // plan fails.
        const char* error;
    };
    // The first argument is the kind character, the second the serial. Kinds 8, 0, f and F stand
    // alone as stereo heads, 3 and 5 are the left and right half of a pair sharing one serial, 1
    // belongs to a fixed pair with two serials, and 7 is refused.
    const std::string head8 = DeviceName('8', "0123"), head0 = DeviceName('0', "0123"),
                      headf = DeviceName('f', "0123"), headF = DeviceName('F', "0123"),
                      l3 = DeviceName('3', "4711"), r5 = DeviceName('5', "4711"),
                      other3 = DeviceName('3', "4711"), mono8 = DeviceName('8', "4711"),
                      p1 = DeviceName('1', "2201"), p2 = DeviceName('1', "2202"),
                      lone1 = DeviceName('1', "2203"), bad = DeviceName('7', "0123");
    // Left and right follow the device, not its place in the list or the index asked for. With
    // {p2, p1} and index 0, the requested p2 becomes the right camera, so left is 1 and right is
    // 0.
    const Case cases[] = {
        {{head8}, 0, true, 0, -1, "[Open] using stereo dev 0 name " "@", nullptr},
        {{head0}, 0, true, 0, -1, nullptr, nullptr},
        {{headf}, 0, true, 0, -1, nullptr, nullptr},
        {{headF}, 0, true, 0, -1, nullptr, nullptr},
        {{p1, p2}, 0, true, 0, 1, "[Open] Found a stereo pair with serial # 2201, 2202", nullptr},
        {{p1, p2}, 1, true, 0, 1, nullptr, nullptr},
        {{p2, p1}, 0, true, 1, 0, nullptr, nullptr},
        // The fixed pair's partner is found wherever it is listed.
        {{head8, p2, p1}, 1, true, 2, 1, nullptr, nullptr},
        {{lone1}, 0, false, 0, -1, "[Open] Single camera is not part of a stereo pair", nullptr},
        {{l3, r5}, 0, true, 0, 1, "[Open] Found a stereo pair, devices 0 and 1", nullptr},
        {{l3, r5}, 1, true, 0, 1, "[Open] Found a stereo pair, devices 0 and 1", nullptr},
        {{r5, l3}, 0, true, 1, 0, "[Open] Found a stereo pair, devices 1 and 0", nullptr},
        {{l3}, 0, false, 0, -1, "[Open] Failed to find stereo pair", "Can't initialize stereo camera"},
        // Two left cameras, or a head with the same serial, are no pair.
        {{l3, other3, mono8}, 0, false, 0, -1, "[Open] Failed to find stereo pair",
         "Can't initialize stereo camera"},
        {{bad}, 0, false, 0, -1, "[Open] Not a stereo device", nullptr},
        {{"short"}, 0, false, 0, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<char*> ptrs;
        // The pointers borrow the strings' storage in the case table, which outlives the call.
        for (auto& n : c.names) ptrs.push_back(const_cast<char*>(n.c_str()));
        hlm::DevicePlan p = hlm::PlanDevice(ptrs.data(), static_cast<int>(ptrs.size()),
                                            static_cast<int>(ptrs.size()), c.index);
        SCOPED_TRACE(c.names[c.index]);
        EXPECT_EQ(p.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(p.leftIndex, c.left);
            EXPECT_EQ(p.rightIndex, c.right);
        }
        if (c.lastLog && std::string(c.lastLog).find("@") == std::string::npos) {
            // The assertion must stop the test first, because back() on an empty log is undefined.
            ASSERT_FALSE(p.log.empty());
            EXPECT_EQ(p.log.back(), c.lastLog);
        }
        if (c.error) EXPECT_STREQ(p.errorText, c.error);
        else EXPECT_EQ(p.errorText, nullptr);
    }
}

// The left half is device 0, ten heads take 1 to 10, and the right half is device 11. Enumerate
// keeps the first ten, so the partner is on the bus but not in the list, and opening the left half
// fails.
TEST_F(Grabber, TwelveDevicesListTenAndThePartnerBeyondIsNotFound) {
    bus.Add(DeviceName('3', "4711"));
    // A single digit after "000" keeps each serial at four digits.
    for (int i = 0; i < 10; ++i) bus.Add(DeviceName('8', ("000" + std::to_string(i)).c_str()));
    bus.Add(DeviceName('5', "4711"));
    EXPECT_EQ(v->Enumerate(), 10);
    EXPECT_STREQ(v->DeviceIDs()[9], bus.names[9].c_str());
    EXPECT_FALSE(v->Open(0));
    EXPECT_TRUE(logged("[Open] Failed to find stereo pair"));
    EXPECT_STREQ(v->errorText, "Can't initialize stereo camera");
}

TEST_F(Grabber, SerialLookUp) {
    bus.Add(DeviceName('8', "7777"));
    bus.Add(DeviceName('8', "0123"));
    v->Enumerate();
    // The length is checked before any matching, so a short number gets its own message instead of
    // "did not match".
    EXPECT_FALSE(v->Open("123"));
    EXPECT_TRUE(logged("[Open] Serial number >123< is not 4 or 5 digits"));
    // The serial 0123 exists, but with five digits the leading kind digit must match too, and 4 is
    // not 8.
    EXPECT_FALSE(v->Open("40123"));
    EXPECT_TRUE(logged("[Open] Serial number >40123< did not match a device"));
    ASSERT_TRUE(v->Open("80123"));
    EXPECT_EQ(v->leftIndex, 1);
    EXPECT_TRUE(logged("[Open] Matched serial number >80123< to device 1 >" + bus.names[1] + "<"));
    // A second open keeps the first device.
    EXPECT_TRUE(v->Open("7777"));
    EXPECT_EQ(v->leftIndex, 1);
}

TEST_F(Grabber, IndexZeroOneAndNullAreTheFirstDeviceNegativeIsRefused) {
    bus.Add(DeviceName('8', "0123"));
    v->Enumerate();
    EXPECT_FALSE(v->Open(-1));
    EXPECT_STREQ(v->errorText, "[Open] Device index is too large");
    // With one device, 0 and 1 both mean the first, so 2 is the first index past the end.
    EXPECT_FALSE(v->Open(2));
    EXPECT_STREQ(v->errorText, "[Open] Device index is too large");
    for (int how = 0; how < 3; ++how) {
        ASSERT_TRUE(how == 0 ? v->Open(0) : how == 1 ? v->Open(1) : v->Open(static_cast<const char*>(nullptr)));
        EXPECT_EQ(v->leftIndex, 0);
        // Closing in each round is essential: an open grabber keeps its device and returns true,
        // so the next way of opening would not be exercised.
        EXPECT_TRUE(v->Close());
        EXPECT_FALSE(v->opened);
    }
}

// An empty list is reported as a missing device, not as an index that is too large.
TEST_F(Grabber, NoDevices) {
    v->Enumerate();
    EXPECT_FALSE(v->Open(0));
    EXPECT_STREQ(v->errorText, "[Open] Can't find a stereo HLM device");
}

TEST_F(Grabber, ProcessorHeadWithoutStoredParameters) {
    FakeCamera* c = new FakeCamera;
    c->kobuPresent = true;
    c->xOffsetAvail = true;
    c->xOffsetMax = 40;
    c->imagerType = 4;
    bus.Add(DeviceName('8', "0123"), c);
    v->Enumerate();
    ASSERT_TRUE(v->Open(0));
    zelDisparityParams& dp = v->stereoImage->dp;
    EXPECT_EQ(v->procMode, PROC_MODE_RECTIFIED);
    EXPECT_TRUE(v->deviceProcessing);
    EXPECT_TRUE(v->rectifiedOnDevice) << "mode 3 frames are rectified by the device";
    // The constructor sets 2; opening a head with the processor lowers it to 1.
    EXPECT_EQ(v->samplePreference, 1);
    // The horopter limit comes from the camera's largest x offset, set to 40 above.
    EXPECT_EQ(v->maxHoropter, 40);
    EXPECT_EQ(dp.numDisp, 64);
    EXPECT_EQ(dp.subpixel, 16);
    EXPECT_EQ(dp.corrSize, 15);
    EXPECT_EQ(dp.borderX, 9);
    EXPECT_EQ(dp.borderY, 9);
    EXPECT_EQ(dp.confThresh, 12);
    EXPECT_EQ(dp.uniqueThresh, 10);
    EXPECT_EQ(dp.horopter, 0);
    // The counts show that each setting is sent exactly once during Open. The thresholds 12 and 10
    // are the grabber's constructor defaults, used because the device stores none.
    EXPECT_EQ(c->count("SetProcMode 3"), 1);
    EXPECT_EQ(c->count("SetConfThresh 12"), 1);
    EXPECT_EQ(c->count("SetUniqThresh 10"), 1);
    EXPECT_EQ(c->count("SetXOffset 0"), 1);
    EXPECT_TRUE(logged("[Open] Device has no stored calibration"));
    EXPECT_TRUE(logged("[Open] Conf: 12  Uniq: 10"));
    EXPECT_TRUE(logged("[Open] MT9V022 Imager"));
    EXPECT_EQ(v->colorAlg, 0);
    EXPECT_STREQ(v->errorText, "") << "a device without stored parameters opens cleanly";
}

// Types 3, 5 and 8 end with algorithm 2, the constructor's default; the other types tried end with
// 0, including 9, which is reported as unknown.
TEST_F(Grabber, ImagerTableSetsColourChoice) {
    struct Case { int type; const char* line; int alg; };
    for (Case k : {Case{0, "[Open] KAC1310 Imager", 0}, Case{3, "[Open] MT9M001 Imager", 2},
                   Case{5, "[Open] MT9T001 Imager", 2}, Case{8, "[Open] BumbleBee Imager", 2},
                   Case{1, "[Open] LM96x8 Imager", 0}, Case{9, "[Open] Unknown Imager", 0}}) {
        // Each round has its own bus and grabber, so no device stays open from the previous type.
        // The bus is declared first and therefore outlives the grabber that points to it.
        FakeBus b;
        FakeCamera* c = new FakeCamera;
        c->imagerType = k.type;
        b.Add(DeviceName('8', "0123"), c);
        zelHLMAcquireVideo g;
        g.bus = &b;
        g.Enumerate();
        // Cleared so that the imager line found below can only come from this round's Open.
        LogCapture::Clear();
        ASSERT_TRUE(g.Open(0));
        EXPECT_TRUE(logged(k.line)) << k.type;
        EXPECT_EQ(g.colorAlg, k.alg) << k.type;
    }
}

TEST_F(Grabber, PairTakesColourFromTheRightCamera) {
    FakeCamera* l = new FakeCamera;
    FakeCamera* r = new FakeCamera;
    // The two halves disagree on purpose: if the left camera decided, colorCapable would be true.
    l->colorImager = true;
    r->colorImager = false;
    bus.Add(DeviceName('3', "4711"), l);
    bus.Add(DeviceName('5', "4711"), r);
    v->Enumerate();
    // Open counts devices from 1, with 0 as another name for the first, so 2 is the right half.
    // The pair is still put in left, right order.
    ASSERT_TRUE(v->Open(2));
    EXPECT_EQ(v->leftCamera, l);
    EXPECT_EQ(v->rightCamera, r);
    EXPECT_FALSE(v->colorCapable);
    EXPECT_TRUE(logged("[Open] Right device initialized"));
}

TEST(GrabberObject, ConstructorDefaults) {
    zelHLMAcquireVideo v;
    EXPECT_TRUE(v.FrameStoreReady());
    EXPECT_EQ(v.imagerWidth, 1280);
    EXPECT_EQ(v.imagerHeight, 960);
    EXPECT_EQ(v.samplePreference, 2);
    EXPECT_EQ(v.colorAlg, 2);
    EXPECT_EQ(v.frameRate, 30);
    EXPECT_EQ(v.gain, 14);
    EXPECT_EQ(v.exposure, 100);
    EXPECT_EQ(v.brightness, 30);
    EXPECT_EQ(v.saturation, 23);
    EXPECT_EQ(v.sharpness, 20);
    EXPECT_EQ(v.decimation, 1);
    EXPECT_EQ(v.binning, 2);
    EXPECT_EQ(v.frameDiv, 1);
    EXPECT_EQ(v.procMode, PROC_MODE_NONE);
    EXPECT_TRUE(v.autoExposure && v.autoGain && v.autoBrightness);
    EXPECT_FALSE(v.autoBalance);
    EXPECT_TRUE(v.gainAutoAvail && v.exposureManualAvail && v.balanceManualAvail);
    EXPECT_FALSE(v.balanceAutoAvail || v.brightnessManualAvail || v.sharpnessAvail || v.gammaAvail);
    EXPECT_EQ(v.uniqueThresh, 10);
    EXPECT_EQ(v.confThresh, 12);
    EXPECT_EQ(v.leftIndex, -1);
    EXPECT_EQ(v.rightIndex, -1);
    EXPECT_TRUE(v.stopped);
    EXPECT_FALSE(v.running || v.opened || v.frameReady);
    for (int i = 0; i < HLM_MAX_DEVICES; ++i) EXPECT_EQ(v.deviceIDs[i], nullptr);
    // The grabber's own parameters and those of its stereo image are separate copies and must
    // start out equal.
    for (const zelImageParams* p : {&v.ip, &v.stereoImage->ip}) {
        EXPECT_EQ(p->width, 320);
        EXPECT_EQ(p->height, 240);
        EXPECT_EQ(p->windowWidth, 320);
        EXPECT_DOUBLE_EQ(p->gamma, 0.85);
    }
    EXPECT_EQ(v.stereoImage->dp.speckleSize, 100);
    EXPECT_EQ(v.stereoImage->dp.speckleDiff, 10);
    // The planes of the two sets do not overlap.
    const uchar* a = v.sets[0].left;
    const uchar* b = v.sets[1].left;
    // One byte per pixel at the full 1280 x 960 is 1,228,800 bytes, the least distance between the
    // two left planes. The test also expects the second set to lie above the first.
    EXPECT_GE(b - a, 1280 * 960);
    // A colour plane takes four bytes per pixel, so the disparity plane must start at least
    // 4,915,200 bytes after colorRight. The cast makes the difference count bytes, not disparity
    // elements.
    EXPECT_GE(reinterpret_cast<const uchar*>(v.sets[0].disparity) - v.sets[0].colorRight,
              4 * 1280 * 960);
}
