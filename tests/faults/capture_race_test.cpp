// The camera library's capture threads against everything the client thread
// does while they run: taking frames, changing settings, reading and writing
// registers, starting and stopping, destroying a running source. Written for
// the ThreadSanitizer run (.ci/tsan.sh); in the other builds it checks that
// the same sequences deliver frames and leave nothing streaming.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Lensbox.h"
#include "dcam_protocol.h"
#include "hopper.h"
#include "lensbox_testing.h"
#include "sim_bus.h"
#include "zelHLMAcquireVideo.h"

namespace {

using sim1394::DeviceConfig;
using sim1394::SimBus;

// Renders one frame of a device so that the costly one-time set-up of the
// simulated scene is done before any camera is started.
void WarmRenderer() {
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    std::vector<uint8_t> frame(dev.FrameBytes() ? dev.FrameBytes() : 1);
    dev.Render(frame.data(), static_cast<uint32_t>(frame.size()), 0);
}

enum class Heads { Single, Pair };

class CaptureRace : public ::testing::TestWithParam<Heads> {
protected:
    zelVideoImages* video = nullptr;

    void SetUp() override {
        dcamShutdownForTests();
        SimBus& bus = SimBus::instance();
        bus.Clear();
        if (GetParam() == Heads::Pair) {
            bus.Add(DeviceConfig::Pair(true, 0x0456));
            bus.Add(DeviceConfig::Pair(false, 0x0456));
        } else {
            bus.Add(DeviceConfig::StereoHead(true, false));
        }
        video = getVideoObject();
        // The scene's textures are made on the first render of the process;
        // in a sanitizer build that alone can outlast a camera's wait for
        // its first frame. Make them now.
        WarmRenderer();
        ASSERT_NE(video, nullptr);
        ASSERT_TRUE(video->Open(0)) << video->errorText;
        video->SetProcMode(PROC_MODE_NONE);
        ASSERT_TRUE(video->SetSize(320, 240)) << video->errorText;
    }
    void TearDown() override {
        delete video;  // stops a source that still runs
        closeVideoObject();
        EXPECT_FALSE(AnyStreaming());
        dcamShutdownForTests();
        SimBus::instance().Clear();
    }

    zelHLMAcquireVideo* grabber() { return static_cast<zelHLMAcquireVideo*>(video); }
    static bool AnyStreaming() {
        SimBus& bus = SimBus::instance();
        for (int i = 0; i < bus.Count(); ++i)
            if (bus.Device(i).Streaming()) return true;
        return false;
    }
    int Frames(int tries) {
        int got = 0;
        for (int i = 0; i < tries; ++i)
            if (video->GetImage(400)) ++got;
        return got;
    }
};

TEST_P(CaptureRace, SettingsAndRegisterAccessWhileFramesArrive) {
    ASSERT_TRUE(video->Start()) << video->errorText;
    zelHLMAcquireVideo* g = grabber();
    Lensbox* cam = g->leftCamera;
    ASSERT_NE(cam, nullptr);
    int frames = 0;
    for (int i = 0; i < 24; ++i) {
        if (video->GetImage(400)) ++frames;
        switch (i % 6) {
        case 0: video->SetExposure(40 + i, 10, false, false); break;
        case 1: video->SetBrightness(false, 20 + i); break;
        case 2: video->SetGamma(i % 2); break;
        case 3: {
            uint32_t fw = 0;
            cam->ReadQuadlet(REG_FW_VERSION, &fw);
            break;
        }
        case 4: g->WriteImageReg(0x0D, i); break;
        case 5: g->ReadImageReg(0x0D, CMD_IMAGER_READ); break;
        }
    }
    EXPECT_GT(frames, 12);
    EXPECT_TRUE(video->Stop());
    EXPECT_FALSE(AnyStreaming());
}

TEST_P(CaptureRace, StartAndStopWhileStreaming) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(video->Start()) << "cycle " << cycle << ": " << video->errorText;
        EXPECT_TRUE(video->Start());  // again while running: nothing changes
        EXPECT_GT(Frames(4), 0) << "cycle " << cycle;
        EXPECT_TRUE(video->Stop());
        EXPECT_FALSE(AnyStreaming());
        EXPECT_EQ(video->GetImage(0), nullptr);
    }
    // A size change between runs picks a new format for the next start.
    ASSERT_TRUE(video->SetSize(640, 480)) << video->errorText;
    ASSERT_TRUE(video->Start()) << video->errorText;
    EXPECT_GT(Frames(4), 0);
    // Left running: the destructor (TearDown) stops the capture threads.
}

INSTANTIATE_TEST_SUITE_P(Heads, CaptureRace, ::testing::Values(Heads::Single, Heads::Pair),
                         [](const ::testing::TestParamInfo<Heads>& i) {
                             return i.param == Heads::Pair ? std::string("Pair")
                                                           : std::string("Single");
                         });

}  // namespace
