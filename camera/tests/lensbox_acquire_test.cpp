// Acquisition: start/stop lifecycle, polling, pairing, auto exposure and
// bad-pixel repair on frames from simulated heads. Frames are pushed one by
// one so that virtual time and frame arrival stay in step.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "lensbox_fixture.h"

using sim1394::DeviceConfig;
using sim1394::Pacing;
using sim1394::SimDevice;

namespace {

// Long enough in virtual time for a pushed frame to reach the capture
// thread, which runs in real time.
constexpr int kFrameWait = 100000;

class AcquireTest : public LensboxTest {
protected:
    // Starts a camera on manually paced frames: the first frame is pushed as
    // soon as the device streams. Start's wait for that frame runs on real
    // time (rendering does, and virtual time would outrun it); afterwards
    // virtual time goes on from the real tick.
    bool StartPushed(Lensbox* cam, SimDevice& dev) {
        EverywhereClock::Install(nullptr);
        const bool ok = StartPushedNow(cam, dev);
        clock.Set(zos::clock().Ticks());
        EverywhereClock::Install(&clock);
        return ok;
    }
    static bool StartPushedNow(Lensbox* cam, SimDevice& dev) {
        dev.SetPacing(Pacing::Manual);
        Warm(dev);
        std::atomic<bool> done{false};
        const uint64_t before = dev.FramesProduced();
        std::thread pusher([&] {
            while (!done.load()) {
                if (dev.Streaming() && dev.FramesProduced() == before) dev.PushFrame();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const bool ok = cam->Start();
        done.store(true);
        pusher.join();
        return ok;
    }
    MSW_Lensbox* StartRaw(SimDevice** devOut, DeviceConfig cfg = DeviceConfig::StereoHead(),
                          dITYPE type = dITYPE_RAW) {
        SimDevice& dev = sim().Add(cfg);
        if (devOut) *devOut = &dev;
        MSW_Lensbox* cam = Open();
        if (!cam) return nullptr;
        if (!cam->SetFormat(dISIZE_640x480, type, dISPEED_30, 1, true)) return nullptr;
        if (!StartPushed(cam, dev)) return nullptr;
        return cam;
    }
    // Takes whatever frame is pending, then pushes a fresh one.
    static bool Next(MSW_Lensbox* cam, SimDevice& dev, uchar** img, uint32_t* tick = nullptr) {
        return dev.PushFrame() && cam->GetImage(img, kFrameWait, nullptr, tick);
    }
};

}  // namespace

TEST_F(AcquireTest, StartDeliversFramesAndStops) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->Running());
    EXPECT_TRUE(dev->Streaming());
    EXPECT_TRUE(cam->Start());  // already running
    // Raw format: sharpness was set on start.
    EXPECT_EQ(dev->Feature(FEATURE_SHARPNESS).value, dcam::scalePercent(20, cam->sharpnessMax));
    uchar* img = nullptr;
    uint32_t t1 = 0, t2 = 0;
    int seq = -1;
    ASSERT_TRUE(cam->GetImage(&img, kFrameWait, &seq, &t1));  // the first frame
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(seq, 0);
    std::vector<uchar> want(640 * 480);
    ASSERT_TRUE(Next(cam, *dev, &img, &t2));
    EXPECT_GT(static_cast<int32_t>(t2 - t1), 0);
    EXPECT_TRUE(cam->Stop());
    EXPECT_FALSE(cam->Running());
    EXPECT_FALSE(dev->Streaming());
    EXPECT_TRUE(cam->Stop());
    EXPECT_FALSE(cam->GetImage(&img, 500, nullptr, nullptr));
    // and again
    ASSERT_TRUE(StartPushed(cam, *dev));
    EXPECT_TRUE(Next(cam, *dev, &img));
    EXPECT_TRUE(cam->Stop());
}

TEST_F(AcquireTest, CameraThatNeverSends) {
    SimDevice& dev = sim().Add(DeviceConfig::StereoHead());
    dev.NeverSend(true);
    MSW_Lensbox* cam = Open();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(cam->Start());  // bounded wait, then everything is shut down
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(cam->Running());
    EXPECT_FALSE(dev.Streaming());
    EXPECT_TRUE(cam->Stop());
    dev.NeverSend(false);
    EXPECT_TRUE(StartPushed(cam, dev));
    EXPECT_TRUE(cam->Stop());
}

TEST_F(AcquireTest, PollingTimesOutAndRefusesBadArguments) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    uchar* img = nullptr;
    ASSERT_TRUE(cam->GetImage(&img, kFrameWait, nullptr, nullptr));
    const uint32_t t0 = clock.Ticks();
    EXPECT_FALSE(cam->GetImage(&img, 500, nullptr, nullptr));
    EXPECT_GE(clock.Ticks() - t0, 510u);  // 51 polls, 10 ms apart
    ASSERT_TRUE(dev->PushFrame());
    EXPECT_FALSE(cam->GetImage(&img, -1, nullptr, nullptr));
    uint32_t t = 0;
    EXPECT_TRUE(cam->GetImage(nullptr, kFrameWait, nullptr, &t));  // fetch only
    EXPECT_NE(t, 0u);
    EXPECT_TRUE(cam->Stop());
}

TEST_F(AcquireTest, ShortFramesAreDropped) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    uchar* img = nullptr;
    ASSERT_TRUE(cam->GetImage(&img, kFrameWait, nullptr, nullptr));
    dev->ShortFrames(1000);
    EXPECT_FALSE(Next(cam, *dev, &img));
    dev->ShortFrames(0);
    EXPECT_TRUE(Next(cam, *dev, &img));
    EXPECT_TRUE(cam->Stop());
}

TEST_F(AcquireTest, SetFormatRefusedWhileRunning) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->SetFormat(dISIZE_1280x960, dITYPE_RAW, dISPEED_15, 1, true));
    EXPECT_EQ(cam->Size(), dISIZE_640x480);
    uchar* img = nullptr;
    EXPECT_TRUE(Next(cam, *dev, &img));
    EXPECT_TRUE(cam->Stop());
}

TEST_F(AcquireTest, ReadyImageHoldsTheFrame) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    uchar* img = nullptr;
    ASSERT_TRUE(cam->GetImage(&img, kFrameWait, nullptr, nullptr));
    ASSERT_TRUE(dev->PushFrame());
    ASSERT_TRUE(cam->ReadyImage(kFrameWait));
    uint32_t t1 = 0, t2 = 0;
    ASSERT_TRUE(cam->GetImage(&img, 0, nullptr, &t1));  // no polling needed
    EXPECT_FALSE(cam->GetImage(&img, 0, nullptr, nullptr));  // nothing new
    // A held frame honours a NULL image too.
    ASSERT_TRUE(dev->PushFrame());
    ASSERT_TRUE(cam->ReadyImage(kFrameWait));
    EXPECT_TRUE(cam->GetImage(nullptr, 0, nullptr, &t2));
    EXPECT_NE(t1, t2);
    ASSERT_TRUE(dev->PushFrame());
    ASSERT_TRUE(cam->ReadyImage(kFrameWait));
    cam->FlushImages();
    EXPECT_FALSE(cam->GetImage(&img, 0, nullptr, nullptr));
    EXPECT_TRUE(cam->Stop());
    EXPECT_FALSE(cam->ReadyImage(0));
}

TEST_F(AcquireTest, SyncNeedsAnotherExistingCamera) {
    sim().Add(DeviceConfig::Pair(true, 0x3101));
    sim().Add(DeviceConfig::Pair(false, 0x3102));
    MSW_Lensbox* left = Open(0);
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(left->SetSync(0));  // itself
    EXPECT_FALSE(left->SetSync(1));  // not made yet
    EXPECT_FALSE(left->SetSync(7));
    EXPECT_TRUE(left->SetSync(-1));
    MSW_Lensbox* right = Open(1);
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(left->SetSync(1));
}

TEST_F(AcquireTest, PairedCamerasHandOutMatchingFrames) {
    // Capture ticks come from the capture threads: in virtual time the
    // polling client would move the clock between the two cameras' frames.
    EverywhereClock::Install(nullptr);
    SimDevice& dl = sim().Add(DeviceConfig::Pair(true, 0x3101));
    SimDevice& dr = sim().Add(DeviceConfig::Pair(false, 0x3102));
    MSW_Lensbox* left = Open(0);
    MSW_Lensbox* right = Open(1);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    ASSERT_TRUE(left->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    ASSERT_TRUE(right->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    ASSERT_TRUE(StartPushedNow(left, dl));
    ASSERT_TRUE(StartPushedNow(right, dr));
    ASSERT_TRUE(left->SetSync(1));
    ASSERT_TRUE(right->SetSync(0));
    // The window itself is checked by the pairing table; here the two
    // simulated cameras render one after the other, which under the thread
    // checker takes longer than 12 ms.
    bus->syncTolerance = 250;
    // Both cameras send at the same moments, a few milliseconds apart.
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        while (!done.load()) {
            dl.PushFrame();
            dr.PushFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uchar* img = nullptr;
    int paired = 0;
    for (int i = 0; i < 5; ++i) {
        uint32_t tl = 0, tr = 0;
        if (!left->GetImage(&img, 2000, nullptr, &tl)) continue;
        // The partner's frame was fetched and held: handed out at once.
        ASSERT_TRUE(right->GetImage(&img, 0, nullptr, &tr));
        EXPECT_LE(std::abs(static_cast<int32_t>(tl - tr)), bus->syncTolerance);
        ++paired;
    }
    EXPECT_GT(paired, 0);
    // A partner that no longer runs: a clean failure.
    right->Stop();
    EXPECT_FALSE(left->GetImage(&img, 100, nullptr, nullptr));
    // A partner gone from the bus after a rescan: a clean failure, at once.
    sim().Remove(1);
    bus->Reset();
    ASSERT_EQ(bus->NumCameras(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(left->GetImage(&img, 1500, nullptr, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    done.store(true);
    pusher.join();
    left->Stop();
}

TEST_F(AcquireTest, AutoExposureEveryFourthCall) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->SoftwareAE());
    dev->SetScene(sim1394::Scene());  // nothing in view: a dark frame
    uchar* img = nullptr;
    ASSERT_TRUE(cam->GetImage(&img, kFrameWait, nullptr, nullptr));  // the start frame
    cam->gainAuto = true;
    cam->exposureAuto = true;
    cam->exposurePct = 50;
    std::vector<int> pct;
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(Next(cam, *dev, &img));
        pct.push_back(cam->exposurePct);
    }
    // Calls 1..12 so far; 4, 8 and 12 evaluate (the start frame was call 1).
    const std::vector<int> want = {50, 50, 55, 55, 55, 55, 60, 60, 60, 60, 65};
    EXPECT_EQ(pct, want);
    EXPECT_EQ(dev->Feature(FEATURE_AUTO_EXPOSURE).value, dcam::scaleExposure(65, cam->exposureMax));
    // ReadyImage then GetImage counts twice.
    ASSERT_TRUE(dev->PushFrame());
    ASSERT_TRUE(cam->ReadyImage(kFrameWait));
    ASSERT_TRUE(cam->GetImage(&img, 0, nullptr, nullptr));
    EXPECT_EQ(cam->exposurePct, 65);
    ASSERT_TRUE(Next(cam, *dev, &img));
    EXPECT_EQ(cam->exposurePct, 65);
    ASSERT_TRUE(Next(cam, *dev, &img));
    EXPECT_EQ(cam->exposurePct, 70);  // call 16
    // Disparity bytes are not an exposure measure.
    cam->procMode = PROC_MODE_DISPARITY;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Next(cam, *dev, &img));
    EXPECT_EQ(cam->exposurePct, 70);
    EXPECT_TRUE(cam->Stop());
}

TEST_F(AcquireTest, BadPixelsRepairedAtTheirSize) {
    // A single head's frame in both kinds of 640 x 480 mode: one byte a pixel
    // (raw), and two bytes a pixel, the imagers interleaved (YUV422), whose
    // lower half lies beyond 640 x 480 bytes.
    struct Case {
        dITYPE type;
        std::vector<uint32_t> offsets;
    };
    const Case cases[] = {{dITYPE_RAW, {100001}}, {dITYPE_YUV422, {100001, 600001}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        sim().Clear();
        CloseBus();
        DeviceConfig cfg = DeviceConfig::StereoHead(false, false);
        cfg.badPixelFlags = 0x01;  // distance 2
        cfg.badPixels640 = c.offsets;
        SimDevice* dev = nullptr;
        MSW_Lensbox* cam = StartRaw(&dev, cfg, c.type);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->BadPixels().count[0], static_cast<int>(c.offsets.size()));
        dev->SetScene(sim1394::Scene());  // dark, so the stuck-bright pixel shows
        cam->SetExposure(10, false);
        cam->SetGain(0, false);
        uchar* img = nullptr;
        // The start frame was rendered before the dark scene: take it first,
        // so the frame examined is one rendered after the settings above.
        ASSERT_TRUE(cam->GetImage(&img, kFrameWait, nullptr, nullptr));
        ASSERT_TRUE(Next(cam, *dev, &img));
        for (uint32_t p : c.offsets) {
            EXPECT_EQ(img[p], (img[p - 2] + img[p + 2]) >> 1) << p;
            EXPECT_NE(img[p], 255) << p;  // the device sends it stuck bright
        }
        EXPECT_TRUE(cam->Stop());
    }
}

TEST_F(AcquireTest, DestructorStopsARunningCamera) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    CloseBus();  // deletes the camera while its capture thread runs
    EXPECT_FALSE(dev->Streaming());
}

TEST_F(AcquireTest, ReprobeStopsARunningCamera) {
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = StartRaw(&dev);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(bus->InitCamera(0), cam);
    EXPECT_FALSE(cam->Running());
    EXPECT_FALSE(dev->Streaming());
}
