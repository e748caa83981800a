// Sampling and format rules, start and stop, and the settings over a
// scripted camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "fake_camera.h"
#include "hopper.h"
#include "log_capture.h"
#include "sampling_rules.h"
#include "zelHLMAcquireVideo.h"

namespace {

using zeltest::LogCapture;
bool logged(const std::string& line) { return LogCapture::Has(line); }

// The fixture starts with nothing open, so a test can change the abilities of c before it calls
// open(). From then on the bus owns c and deletes it.
struct Opened : ::testing::Test {
    FakeBus bus;
    FakeCamera* c = new FakeCamera;
    zelHLMAcquireVideo* v = nullptr;
    // scoped takes the address of clock and so must be declared after it; it is then also
    // destroyed first.
    zos::ManualClock clock{0};
    zos::ScopedClock scoped{&clock};
    // A pair gets type digits 3 and 5 with one serial, which makes index 0 the left camera. A
    // single device gets type 8 and needs no partner. The log hook goes in before Open, so that
    // its lines are captured too.
    void open(bool pair = false, FakeCamera* right = nullptr) {
        LogCapture::Clear();
        capDebug = LogCapture::Hook;
        if (pair) {
            bus.Add(DeviceName('3', "4711"), c);
            bus.Add(DeviceName('5', "4711"), right ? right : new FakeCamera);
        } else {
            bus.Add(DeviceName('8', "0123"), c);
        }
        v = new zelHLMAcquireVideo;
        v->bus = &bus;
        v->Enumerate();
        ASSERT_TRUE(v->Open(0)) << v->errorText;
    }
    void TearDown() override {
        // The grabber goes before the bus member is destroyed, so it does not outlive its cameras,
        // and the hook is removed only after its destructor has run.
        delete v;
        capDebug = nullptr;
    }
};

}  // namespace

// Each case runs through both rules: what DeriveSampling yields is what ChooseCameraFormat is
// asked about. bin0 and dec0 are the values going in. frameDiv 0 keeps them, which is why the
// 1280x960 case with decimation 2 is refused by its table row.
TEST(SamplingRules, DeriveAndChoose) {
    struct Case {
        int imager, w, h, frameDiv, pref, bin0, dec0;
        bool derived;
        int bin, dec;
        bool ok;
        dISIZE size;
        int divisor;
        const char* log;
    };
    const Case cases[] = {
        {1280, 320, 240, 1, 2, 2, 1, true, 2, 2, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
        {1280, 640, 480, 1, 2, 2, 1, true, 1, 2, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
        {1280, 640, 480, 1, 1, 2, 1, true, 2, 1, true, dISIZE_1280x960, 1, "[SetSize] Input size 1280x960, fdiv 1"},
        {1280, 640, 480, 2, 2, 2, 1, true, 1, 1, true, dISIZE_640x480, 2, "[SetSize] Input size 640x480, fdiv 2"},
        {1280, 1280, 960, 1, 2, 2, 1, true, 1, 1, true, dISIZE_1280x960, 1, "[SetSize] Input size 1280x960, fdiv 1"},
        {1280, 1280, 960, 0, 2, 1, 2, true, 1, 2, false, dISIZE_640x480, 1, "[SetSize] *** Dec, bin > 1 for 1280x960 output"},
        {1280, 1280, 960, 2, 2, 1, 1, false, 1, 1, false, dISIZE_640x480, 1, nullptr},
        {1280, 512, 384, 1, 2, 2, 1, true, 1, 2, true, dISIZE_512x384, 1, "[SetSize] Input size 512x384, fdiv 1"},
        {1280, 400, 304, 1, 2, 2, 1, true, 1, 2, false, dISIZE_640x480, 1, "[SetSize] *** Image size not supported"},
        {640, 320, 240, 1, 2, 2, 1, true, 1, 2, true, dISIZE_320x240, 1, "[SetSize] Input size 320x240, fdiv 1"},
        {640, 320, 240, 1, 1, 2, 1, true, 2, 1, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
        {640, 640, 480, 1, 2, 2, 1, true, 1, 1, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
        // Any other output on a small imager has no camera size to read.
        {640, 400, 304, 1, 2, 2, 1, true, 1, 1, false, dISIZE_640x480, 1, "[SetSize] *** Image size not supported"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.imager) + " " + std::to_string(k.w) + " div " + std::to_string(k.frameDiv));
        int bin = k.bin0, dec = k.dec0;
        EXPECT_EQ(hlm::DeriveSampling(k.imager, k.frameDiv, k.w, k.pref, &bin, &dec), k.derived);
        // An underivable case has no format to look up, and its log is null, which the string
        // construction below could not take.
        if (!k.derived) continue;
        EXPECT_EQ(bin, k.bin);
        EXPECT_EQ(dec, k.dec);
        hlm::FormatChoice f = hlm::ChooseCameraFormat(k.imager, k.w, k.h, bin, dec);
        EXPECT_EQ(f.ok, k.ok);
        EXPECT_STREQ(f.log, k.log);
        // Size and divisor are compared only for accepted formats; a refusal is judged by its log
        // line and, for unlisted sizes, its text.
        if (k.ok) {
            EXPECT_EQ(f.size, k.size);
            EXPECT_EQ(f.divisor, k.divisor);
        } else if (std::string(k.log).find("not supported") != std::string::npos) {
            EXPECT_STREQ(f.errorText, "Image size not supported");
        }
    }
    // 10 is not an offered rate, so it has to come back as 15 in the variable as well as in the
    // speed.
    int rate = 10;
    EXPECT_EQ(hlm::SpeedForRate(&rate), dISPEED_15);
    EXPECT_EQ(rate, 15);
    rate = 7;
    EXPECT_EQ(hlm::SpeedForRate(&rate), dISPEED_7_5);
}

TEST_F(Opened, CheckParamsErrors) {
    open();
    // Written straight to the field, so that CheckParams is what refuses it and not SetFrameDiv.
    v->frameDiv = 3;
    EXPECT_FALSE(v->CheckParams());
    EXPECT_STREQ(v->errorText, "Sampling mode incorrect");
    EXPECT_EQ(v->decimation, 1);
    EXPECT_EQ(v->binning, 1);
    ASSERT_TRUE(v->SetSample(1, 2));
    ASSERT_TRUE(v->SetSize(640, 480));
    EXPECT_TRUE(v->CheckParams());
    // The parameters have just passed, so each failure from here on comes from windowWidth alone.
    // 641 is one pixel more than the output width.
    v->stereoImage->ip.windowWidth = 641;
    EXPECT_FALSE(v->CheckParams());
    EXPECT_STREQ(v->errorText, "Imager frame size exceeded");
    // 320 fits the frame, so the check gets past the frame size and must object to the subwindow
    // instead.
    v->stereoImage->ip.windowWidth = 320;
    EXPECT_FALSE(v->CheckParams());
    EXPECT_STREQ(v->errorText, "Subwindow too large");
}

TEST_F(Opened, StartChoosesTheFormatAndRateAndStopIsSafeBeforeStart) {
    c->gammaAvail = false;
    open();
    // Stopping before any Start must succeed and mark the source stopped.
    EXPECT_TRUE(v->Stop());
    EXPECT_TRUE(v->stopped);
    // SetRate would refuse 10, so the field is set directly to reach the fallback to 15 in
    // SpeedForRate.
    v->frameRate = 10;
    ASSERT_TRUE(v->Start()) << v->errorText;
    EXPECT_EQ(v->frameRate, 15);
    EXPECT_TRUE(logged("[SetSize] Speed is 15 fps"));
    EXPECT_EQ(c->count("SetFormat 0 2 2 1 1"), 1);  // 640x480 YUV422 15 fps div 1 raw
    EXPECT_EQ(c->count("Start"), 1);
    EXPECT_EQ(c->count("SetGamma"), 0) << "no gamma on this head";
    // A running source stays as it was: the planes of a grabbed frame are
    // not reallocated by a second Start.
    c->Push(std::vector<uchar>(640 * 480 * 2, 7), 100);
    // The queued frame has 640 x 480 x 2 = 614400 bytes, two per pixel. It must be grabbed first,
    // so that outLeft is a real plane whose address the second Start could change.
    ASSERT_NE(v->GetImage(0), nullptr);
    uchar* before = v->outLeft;
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(v->Start());
    // Still one call: the second Start reports success without starting the camera again.
    EXPECT_EQ(c->count("Start"), 1);
    EXPECT_EQ(v->outLeft, before);
    // The size is a valid one, so it is the running state that refuses it.
    EXPECT_FALSE(v->SetSize(640, 480));
    EXPECT_FALSE(v->SetRate(30));
    EXPECT_TRUE(v->Stop());
    // One and not two, because the Stop made before Start never reached the camera.
    EXPECT_EQ(c->count("Stop"), 1);
}

// Each setting is expected to go out twice, first with its switch reversed and then with the
// wanted value, so a camera that already holds the value still sees a change.
TEST_F(Opened, StartSendsSettingsInvertedFirst) {
    c->gammaAvail = true;
    open();
    v->gamma = 5;
    // Drops the calls made while opening, so that only those of Start are counted.
    c->calls.clear();
    ASSERT_TRUE(v->Start());
    std::vector<std::string> order;
    // Only exposure and gamma are kept, which leaves the order of the other settings free.
    for (auto& s : c->calls)
        if (s.rfind("SetExposure", 0) == 0 || s.rfind("SetGamma", 0) == 0) order.push_back(s);
    // Must be an ASSERT, since the lines below index four entries.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "SetExposure 100 0");  // auto inverted
    EXPECT_EQ(order[1], "SetGamma 0");          // gamma inverted
    EXPECT_EQ(order[2], "SetExposure 100 1");
    EXPECT_EQ(order[3], "SetGamma 1");
    // gamma went in as 5; Start is expected to leave it as 1, a plain on or off.
    EXPECT_EQ(v->gamma, 1);
}

TEST_F(Opened, ImagerType4WritesItsRegistersAfterTheWait) {
    // Has to be set before open(), while the grabber has not yet seen the camera.
    c->imagerType = 4;
    open();
    c->writes.clear();
    uint32_t t0 = clock.Ticks();
    ASSERT_TRUE(v->Start());
    // The clock is a manual one, so 500 ticks can pass without the test really sleeping.
    EXPECT_GE(clock.Ticks() - t0, 500u);
    // Command 04, register in bits 16-23, value below: 0x9A to 0x9D are registers 154 to 157, each
    // written with 0, and 0x1C is register 28 given 3, companding on. The comparison also fixes
    // their order.
    std::vector<uint32_t> expected = {0x049A0000, 0x049B0000, 0x049C0000, 0x049D0000, 0x041C0003};
    EXPECT_EQ(c->writes, expected);
}

TEST_F(Opened, RightCameraFailingToStartStopsTheLeft) {
    FakeCamera* r = new FakeCamera;
    // Only the right camera fails, so the left one is already streaming and has to be stopped
    // again.
    r->startOk = false;
    open(true, r);
    EXPECT_FALSE(v->Start());
    EXPECT_TRUE(logged("Cannot start right image acquisition"));
    EXPECT_FALSE(c->streaming) << "left camera left running";
    EXPECT_FALSE(v->running);
}

TEST_F(Opened, SmallImagerRefusesUnlistedOutputs) {
    // The imager limits are lowered before open(), and 640 selects the small table.
    c->imagerMaxWidth = 640;
    c->imagerMaxHeight = 480;
    open();
    // SetSize accepts 400x304 because it is within range; the refusal comes only at Start, when no
    // table row lists the size.
    ASSERT_TRUE(v->SetSize(400, 304));
    EXPECT_FALSE(v->Start());
    EXPECT_STREQ(v->errorText, "Image size not supported");
    // The format is refused before the camera is told to run.
    EXPECT_EQ(c->count("Start"), 0);
}

TEST_F(Opened, PairFormatsByColourFlags) {
    FakeCamera* r = new FakeCamera;
    r->colorImager = true;
    open(true, r);
    v->colorAlg = 2;
    ASSERT_TRUE(v->SetColor(true, false));
    ASSERT_TRUE(v->SetSample(1, 1));
    ASSERT_TRUE(v->SetSize(640, 480));
    // Divisor 0 implies nothing in DeriveSampling, so the sampling of 1 and 1 set above stays in
    // force.
    ASSERT_TRUE(v->SetFrameDiv(0));
    // Camera 640x480 at binning 1 and decimation 1 asks for divisor 2.
    v->maxFrameDiv = 2;
    ASSERT_TRUE(v->Start()) << v->errorText;
    // These prefixes pin only size and type, leaving speed, divisor and raw open. The two cameras
    // of a pair can thus run with different types.
    EXPECT_EQ(c->count("SetFormat 0 1"), 1);  // colour left
    EXPECT_EQ(r->count("SetFormat 0 0"), 1);  // mono right
    EXPECT_EQ(c->colorAlg, 2);
    EXPECT_EQ(r->colorAlg, 2);
}

TEST_F(Opened, RangeTable) {
    open();
    // 4 is accepted only together with 1, and 3 is not accepted at all.
    EXPECT_TRUE(v->SetSample(4, 1));
    EXPECT_FALSE(v->SetSample(4, 2));
    EXPECT_FALSE(v->SetSample(3, 1));
    EXPECT_FALSE(v->SetRate(10));
    EXPECT_TRUE(v->SetRate(7));
    EXPECT_FALSE(v->SetFrameDiv(-1));
    // maxFrameDiv itself is allowed; one below zero and one above the maximum are not.
    EXPECT_FALSE(v->SetFrameDiv(v->maxFrameDiv + 1));
    EXPECT_TRUE(v->SetFrameDiv(v->maxFrameDiv));
    EXPECT_TRUE(v->SetSize(1280, 960));
    // One pixel over the limit in either direction is enough to fail.
    EXPECT_FALSE(v->SetSize(1281, 960));
    EXPECT_FALSE(v->SetSize(1280, 961));
    // 324 x 240 lies well inside the limits and is still refused, so being within range is not
    // sufficient.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{4, 240}, std::pair{324, 240}, std::pair{-8, 240}})
        EXPECT_FALSE(v->SetSize(w, h)) << w << "x" << h;
    // Sample and size are each accepted on their own; only Start looks at them together and
    // refuses.
    EXPECT_TRUE(v->SetSample(4, 1));
    v->SetSize(320, 240);
    EXPECT_FALSE(v->Start());
    EXPECT_STREQ(v->errorText, "Sampling mode incorrect");
}

TEST_F(Opened, BalanceGainsAndWords) {
    open();
    struct Case { int red, blue; double gr, gb; int wr, wb; };
    // The gain is 1 + value / 100 and the word is the gain times 64: red 50 gives 1.5 and 96, blue
    // -50 gives 0.5 and 32. Values are first clamped to -50 to 50, so -200 and 400 act as -50 and
    // 50.
    for (Case k : {Case{50, -50, 1.5, 0.5, 96, 32}, Case{25, 0, 1.25, 1.0, 80, 64},
                   Case{-200, 400, 0.5, 1.5, 32, 96}}) {
        ASSERT_TRUE(v->SetBalance(false, k.red, k.blue));
        EXPECT_DOUBLE_EQ(v->gainRed, k.gr);
        EXPECT_DOUBLE_EQ(v->gainBlue, k.gb);
        EXPECT_EQ(gainWordRed, k.wr);
        EXPECT_EQ(gainWordBlue, k.wb);
    }
    // The clamped values are what is stored, not the -200 and 400 passed last.
    EXPECT_EQ(v->red, -50);
    EXPECT_EQ(v->blue, 50);
    c->balanceOnCamera = true;
    ASSERT_TRUE(v->SetBalance(true, 10, -20));
    // The camera takes blue first, and both values are shifted by 50: -20 becomes 30 and 10
    // becomes 60.
    EXPECT_EQ(c->count("SetWhiteBalance 30 60 1"), 1);
    EXPECT_DOUBLE_EQ(v->gainRed, 0.5) << "gains untouched when the camera balances";
}

TEST_F(Opened, CommandWords) {
    c->imagerType = 4;
    FakeCamera* r = new FakeCamera;
    open(true, r);
    c->writes.clear();
    r->writes.clear();
    ASSERT_TRUE(v->SetAutoExpFilter(20, -3, 7, 0, 15));
    // Registers 0x84, 0x89, 0x8E, 0x93 and 0x98 are 132 to 152 in steps of 5. Each argument is
    // clamped to 0 to 15 and placed in bits 4-7 above a fixed 4: 20 becomes 15 and gives 0xF4, -3
    // becomes 0 and gives 0x04, 7 gives 0x74.
    std::vector<uint32_t> filter = {0x048400F4, 0x04890004, 0x048E0074, 0x04930004, 0x049800F4};
    EXPECT_EQ(c->writes, filter);
    // A pair gets identical filter words on both cameras.
    EXPECT_EQ(r->writes, filter);
    c->writes.clear();
    EXPECT_TRUE(v->SetCompanding(true));
    EXPECT_EQ(c->writes, std::vector<uint32_t>{0x041C0003});
    c->writes.clear();
    c->readValue = 0x00000123;
    EXPECT_EQ(v->ReadImageReg(5, 2), 0x123);
    EXPECT_EQ(v->ReadImageReg(0x1234, 0x0E), 0x123);
    // Command 2 is within 8, so register 5 goes to bits 16-23. Command 0x0E is above 8, so the
    // 16-bit register 0x1234 goes to bits 8-23.
    EXPECT_EQ(c->writes, (std::vector<uint32_t>{0x02050000, 0x0E123400}));
    // Failures are reported, and a value never spills into the register field.
    c->readOk = false;
    EXPECT_EQ(v->ReadImageReg(5, 2), -1);
    // -1 and 0x10000 lie just outside the 16 value bits and are refused, not masked.
    EXPECT_FALSE(v->WriteImageReg(28, -1));
    EXPECT_FALSE(v->WriteImageReg(28, 0x10000));
    // The fake camera records the word even now, so only the return value shows the failure.
    c->writeOk = false;
    EXPECT_FALSE(v->WriteImageReg(28, 2));
    EXPECT_FALSE(v->SetCompanding(false));
    c->saveOk = false;
    EXPECT_FALSE(v->SaveLocalParams());
    EXPECT_TRUE(v->SetYOffset(3, 4));
    // Each camera of the pair gets its own offset as the first argument, with 0 as the second.
    EXPECT_EQ(c->count("SetYOffset 3 0"), 1);
    EXPECT_EQ(r->count("SetYOffset 4 0"), 1);
}

// With no device open the setters and register calls must fail cleanly, while Stop still succeeds.
TEST(Settings, WithoutCamera) {
    zelHLMAcquireVideo v;
    EXPECT_EQ(v.ReadImageReg(1, 2), -1);
    EXPECT_FALSE(v.WriteImageReg(1, 2));
    EXPECT_FALSE(v.SaveLocalParams());
    EXPECT_FALSE(v.SetExposure(10, 10, false, false));
    EXPECT_EQ(v.exposure, 10) << "stored for a later camera";
    EXPECT_FALSE(v.SetGamma(1));
    // Unlike exposure, a refused gamma is not kept.
    EXPECT_EQ(v.gamma, 0);
    // The chain goes on only while each call returns false, so all five are tried and one true
    // result fails the test.
    EXPECT_FALSE(v.SetCapture(1) || v.SetFormat(1) || v.SetChannel(1) || v.SetOffset(1, 1, 1) ||
                 v.SetLevel(1, 1));
    EXPECT_TRUE(v.Stop());
    EXPECT_FALSE(v.CheckParams());
    EXPECT_STREQ(v.errorText, "Device not opened");
}

TEST_F(Opened, ColourAndProcessorModes) {
    // Processor and offset abilities are given to the camera before open(), as the modes and the
    // horopter below depend on them.
    c->kobuPresent = true;
    c->xOffsetAvail = true;
    c->xOffsetMax = 30;
    open();
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_DISPARITY));
    EXPECT_TRUE(v->disparityOnDevice && v->rectifiedOnDevice);
    EXPECT_TRUE(logged("[SetProcMode] Conf: 12  Uniq: 10"));
    // Colour needs the raw variant of the disparity mode, so the grabber switches mode by itself
    // and gives up on-device rectification. Switching colour off goes back. The request for right
    // colour is dropped without failing the call.
    ASSERT_TRUE(v->SetColor(true, true));
    EXPECT_EQ(v->procMode, PROC_MODE_DISPARITY_RAW);
    EXPECT_TRUE(v->colorLeft);
    EXPECT_FALSE(v->colorRight);
    EXPECT_FALSE(v->rectifiedOnDevice);
    ASSERT_TRUE(v->SetColor(false, false));
    EXPECT_EQ(v->procMode, PROC_MODE_DISPARITY);
    // A failed switch keeps the flags.
    c->procOk = false;
    // Colour here requires a mode switch, and the camera refuses it, so neither the flag nor the
    // mode may change.
    EXPECT_FALSE(v->SetColor(true, false));
    EXPECT_FALSE(v->colorLeft);
    EXPECT_EQ(v->procMode, PROC_MODE_DISPARITY);
    c->procOk = true;
    // Modes with on-device disparity fit 640 x 480 only.
    EXPECT_FALSE(v->SetSize(1280, 960));
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_NONE));
    ASSERT_TRUE(v->SetSize(1280, 960));
    // The same rule from the other side: with 1280x960 already set, the disparity mode is what
    // gets refused.
    EXPECT_FALSE(v->SetProcMode(PROC_MODE_DISPARITY));
    ASSERT_TRUE(v->SetSize(320, 240));
    c->calls.clear();
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_OFF));
    EXPECT_EQ(c->count("SetProcMode 1"), 1);
    EXPECT_EQ(v->procMode, PROC_MODE_OFF);
    EXPECT_FALSE(v->deviceProcessing);
    // Horopter: clamped for the device, and the frame holds what was sent.
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_DISPARITY));
    c->calls.clear();
    v->SetHoropter(-5);
    // -5 is raised to 0, and 99 below is lowered to 30, the xOffsetMax given to the camera at the
    // start.
    EXPECT_EQ(c->count("SetXOffset 0"), 1);
    EXPECT_EQ(v->stereoImage->dp.horopter, 0);
    v->SetHoropter(99);
    EXPECT_EQ(v->stereoImage->dp.horopter, 30);
    // With no offset range nothing is sent to the camera, but the 7 is still stored in the frame
    // for the software side.
    v->maxHoropter = 0;
    c->calls.clear();
    v->SetHoropter(7);
    EXPECT_EQ(c->count("SetXOffset"), 0);
    EXPECT_EQ(v->stereoImage->dp.horopter, 7);
}

TEST_F(Opened, ColourOnAMonoDeviceIsRefused) {
    c->colorImager = false;
    open();
    EXPECT_FALSE(v->SetColor(true, false));
    EXPECT_FALSE(v->colorLeft);
    // Asking for no colour remains valid on a mono device.
    EXPECT_TRUE(v->SetColor(false, false));
}
