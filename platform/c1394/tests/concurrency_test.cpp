// The capture thread's acquisition calls run beside the client thread's
// register and control calls on the same camera object (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "1394Camera.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "sync.h"

using namespace sim1394;

// The main thread works registers and controls while a second thread takes frames from the same
// camera, until 20 frames have come through.
TEST(Concurrency, RegisterCallsDuringStreaming) {
    SimBus::instance().Clear();
    SimDevice& d = SimBus::instance().Add(DeviceConfig::StereoHead(true, true));
    C1394Camera cam;
    ASSERT_EQ(cam.SelectCamera(0), 0);
    ASSERT_EQ(cam.SetVideoFormat(0), 0);
    ASSERT_EQ(cam.SetVideoMode(1), 0);     // 320 x 240 keeps the test quick
    ASSERT_EQ(cam.SetVideoFrameRate(5), 0);  // 60 fps
    ASSERT_EQ(cam.StartImageAcquisition(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // Only this thread touches sum, and frames and stop are atomic, so the test adds no
    // unsynchronised sharing of its own.
    std::thread capture([&] {
        unsigned sum = 0;
        while (!stop) {
            // The 100 ms limit lets the loop look at stop again even when no frame comes.
            if (!cam.GetFrameEvent()->Wait(100)) continue;
            if (cam.AcquireImageEx(0, nullptr) != 0) continue;
            uint32_t len = 0;
            const unsigned char* p = cam.GetRawData(&len);
            // Reading every 257th byte touches the whole buffer cheaply while the other thread is
            // busy.
            for (uint32_t i = 0; p && i < len; i += 257) sum += p[i];
            ++frames;
        }
        EXPECT_NE(sum, 0u);
    });
    int reads = 0;
    while (frames < 20) {
        uint32_t v;
        ASSERT_EQ(cam.ReadQuadlet(REG_FW_VERSION, &v), 0);
        ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(reads % 2 ? 4 : 1)), 0);
        cam.ReadQuadlet(REG_COMMAND, &v);
        cam.GetCameraControl(FEATURE_GAIN)->SetValue(uint16_t(reads % 200));
        d.Peek(REG_KOBU);
        ++reads;
    }
    // The capture thread is joined before acquisition stops, so no acquire is under way during the
    // stop.
    stop = true;
    capture.join();
    EXPECT_EQ(cam.StopImageAcquisition(), 0);
    EXPECT_GT(reads, 20);
    SimBus::instance().Clear();
}
