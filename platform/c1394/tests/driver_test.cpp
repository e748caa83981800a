// Contract of the driver operations as the camera library relies on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "1394Camera.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "sync.h"

using namespace sim1394;

namespace {

// The bus is one object shared by the whole process, so each test clears it before and after and
// adds its own devices. Tests then drive a camera object on one side and the simulated device on
// the other, and compare what the two report.
class Driver : public ::testing::Test {
protected:
    void SetUp() override { SimBus::instance().Clear(); }
    void TearDown() override { SimBus::instance().Clear(); }

    // A camera object selected on node n, as the probe makes one.
    static std::unique_ptr<C1394Camera> Open(int node) {
        auto cam = std::make_unique<C1394Camera>();
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed selection is
        // recorded and the camera is still handed back.
        EXPECT_EQ(cam->SelectCamera(node), 0);
        EXPECT_EQ(cam->InitCamera(0), 0);
        return cam;
    }

    // Head streaming 640 x 480 interleaved at 30 fps, frames pushed by the test.
    SimDevice& StreamingHead(C1394Camera& cam) {
        // Device 0 is taken whatever node the camera is on, so the caller must have opened node 0.
        SimDevice& d = SimBus::instance().Device(0);
        // Manual pacing is set before streaming starts, so the only frames a test sees are those
        // it pushes.
        d.SetPacing(Pacing::Manual);
        EXPECT_EQ(cam.SetVideoFormat(0), 0);
        EXPECT_EQ(cam.SetVideoMode(3), 0);
        EXPECT_EQ(cam.SetVideoFrameRate(4), 0);
        EXPECT_EQ(cam.StartImageAcquisition(), 0);
        return d;
    }
};

// An empty bus refreshes with 0 and an absent one with -1. The camera count is 0 in both cases, so
// only the return code tells them apart.
TEST_F(Driver, NoBusAndEmptyBus) {
    C1394Camera cam;
    EXPECT_EQ(cam.RefreshCameraList(), 0);
    EXPECT_EQ(cam.GetNumberCameras(), 0);
    SimBus::instance().SetBusPresent(false);
    EXPECT_EQ(cam.RefreshCameraList(), -1);
    EXPECT_EQ(cam.GetNumberCameras(), 0);
    EXPECT_NE(cam.SelectCamera(0), 0);
    EXPECT_NE(cam.CheckLink(), 0);
    uint32_t v = 0;
    EXPECT_GT(cam.ReadQuadlet(REG_FW_VERSION, &v), 0);
}

TEST_F(Driver, DescriptionsAreTheScanFormAndAlwaysTerminated) {
    SimBus& bus = SimBus::instance();
    SimDevice& head = bus.Add(DeviceConfig::StereoHead(true, true));
    bus.Add(DeviceConfig::Malformed(std::string(2000, 'O')));
    bus.Add(DeviceConfig::Malformed(""));
    C1394Camera cam;
    ASSERT_EQ(cam.RefreshCameraList(), 0);
    ASSERT_EQ(cam.GetNumberCameras(), 3);

    char buf[C1394_DESCRIPTION_MAX];
    ASSERT_EQ(cam.GetNodeDescription(0, buf, sizeof buf), 0);
    // "OSTREL model (hex)": the hex text is the chip id with its byte order reversed.
    std::string text = buf;
    ASSERT_EQ(text.rfind("OSTREL MHLM2-C (", 0), 0u) << text;
    // The 16 hex digits after the bracket are 8 bytes, and the loop joins the pairs from last to
    // first. A chip id ending in 0123 therefore starts the text with 2301.
    std::string hex = text.substr(text.find('(') + 1, 16);
    std::string chip;
    for (int p = 7; p >= 0; --p) chip += hex.substr(p * 2, 2);
    EXPECT_EQ(chip, head.ChipId());
    EXPECT_EQ(chip.substr(11), "80123");  // type 8, serial 0123

    // Filling the buffer with X first proves that the terminator comes from this call and not from
    // the one before.
    std::memset(buf, 'X', sizeof buf);
    ASSERT_EQ(cam.GetNodeDescription(1, buf, sizeof buf), 0);
    // The 2000-character description is cut to 1023 characters plus the terminator, and the call
    // still returns 0.
    EXPECT_EQ(std::strlen(buf), 1023u);
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(cam.GetNodeDescription(2, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    std::memset(buf, 'X', sizeof buf);
    // Node 7 does not exist: the call fails, yet it must leave an empty string behind.
    EXPECT_GT(cam.GetNodeDescription(7, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    // Five bytes hold four characters and the terminator, so a short buffer gives a cut text
    // rather than an error.
    char small[5];
    EXPECT_EQ(cam.GetNodeDescription(0, small, sizeof small), 0);
    EXPECT_STREQ(small, "OSTR");
}

TEST_F(Driver, ManyNodes) {
    SimBus& bus = SimBus::instance();
    for (int i = 0; i < 25; ++i) {
        DeviceConfig c = DeviceConfig::StereoHead(i % 2 == 0, i % 3 == 0);
        // Ids 0x1000 to 0x1018 make each description different, so comparing with the previous one
        // catches a node reported twice in a row.
        c.deviceId = uint16_t(0x1000 + i);
        bus.Add(c);
    }
    C1394Camera cam;
    ASSERT_EQ(cam.RefreshCameraList(), 0);
    ASSERT_EQ(cam.GetNumberCameras(), 25);
    char buf[C1394_DESCRIPTION_MAX];
    std::string previous;
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(cam.GetNodeDescription(i, buf, sizeof buf), 0);
        EXPECT_NE(previous, buf);
        previous = buf;
        char serial[8];
        std::snprintf(serial, sizeof serial, "%04X", 0x1000 + i);
        // The last four of the chip id's 16 digits are the device id, which also proves that nodes
        // keep the order in which they were added.
        EXPECT_EQ(bus.Device(i).ChipId().substr(12), serial);  // serial digits
    }
}

TEST_F(Driver, EveryObjectSeesTheSameNodesAndTheUniqueId) {
    SimBus& bus = SimBus::instance();
    // The foreign camera takes node 0, so the head under test is node 1.
    bus.Add(DeviceConfig::Foreign());
    DeviceConfig inv = DeviceConfig::StereoHead(false, false);
    inv.inverted = true;
    inv.deviceId = 0x4321;
    bus.Add(inv);
    C1394Camera scanner;
    ASSERT_EQ(scanner.RefreshCameraList(), 0);
    // A fresh object selects a node without a refresh of its own.
    C1394Camera cam;
    ASSERT_EQ(cam.SelectCamera(1), 0);
    EXPECT_EQ(cam.CheckLink(), 0);
    LARGE_INTEGER id;
    // All bits are set beforehand, so a call that returned 0 without writing the id would fail the
    // checks below.
    id.QuadPart = ~0ull;
    ASSERT_EQ(cam.GetCameraUniqueID(&id), 0);
    EXPECT_EQ(id.u.HighPart, 3u << 24 | MAKER_COMPANY_ID);
    // The device id and type are read from the byte-reversed low word, but the inverted flag is
    // tested on the word as it arrived.
    const uint32_t uniqueIdLow = dcam::ByteReverse(id.u.LowPart);
    EXPECT_EQ(dcam::UidDeviceId(uniqueIdLow), 0x4321u);
    EXPECT_EQ(dcam::UidDeviceType(uniqueIdLow), 8u);
    EXPECT_TRUE(dcam::UidInverted(id.u.LowPart));

    C1394Camera other;
    ASSERT_EQ(other.SelectCamera(0), 0);
    ASSERT_EQ(other.GetCameraUniqueID(&id), 0);
    EXPECT_FALSE(dcam::UidMaker(id.u.HighPart));
    uint32_t v = 0;
    EXPECT_GT(other.ReadQuadlet(REG_FW_VERSION, &v), 0);  // no local block on another maker's camera
}

TEST_F(Driver, FailedLinkAndVanishedNode) {
    SimBus& bus = SimBus::instance();
    SimDevice& d = bus.Add(DeviceConfig::StereoHead());
    auto cam = Open(0);
    d.FailLink(true);
    EXPECT_NE(cam->CheckLink(), 0);
    d.FailLink(false);
    EXPECT_EQ(cam->CheckLink(), 0);
    StreamingHead(*cam);
    // This frame is left waiting, so the acquire below has to fail because the node is gone and
    // not for want of a frame.
    ASSERT_TRUE(d.PushFrame());
    bus.Remove(0);
    EXPECT_EQ(bus.Count(), 0);
    EXPECT_GT(cam->CheckLink(), 0);
    EXPECT_GT(cam->AcquireImageEx(0, nullptr), 0);
    uint32_t v;
    EXPECT_GT(cam->ReadQuadlet(REG_FW_VERSION, &v), 0);
    // The device is still used after its removal, so the bus must keep the object alive; it just
    // takes no more frames.
    EXPECT_FALSE(d.PushFrame());
    // Stopping succeeds even without the node, so clean-up need not treat a lost camera specially.
    EXPECT_EQ(cam->StopImageAcquisition(), 0);
}

TEST_F(Driver, RefusedSettingsArePositiveAndCounted) {
    SimDevice& d = SimBus::instance().Add(DeviceConfig::StereoHead());
    auto cam = Open(0);
    struct Case {
        int format, mode, rate;
        bool ok;
    } cases[] = {
        {0, 3, 4, true},   // 640 x 480 YUV422 at 30 fps
        {2, 0, 4, true},   // 1280 x 960 YUV422
        {0, 4, 4, false},  // RGB is not offered by the head
        {3, 0, 4, false},  // no such format
        {0, 3, 6, false},  // no such rate
    };
    for (const Case& c : cases) {
        // Each step runs only if the one before was accepted, so r keeps the first refusal. Case
        // {0, 3, 6} passes format and mode, as {0, 3, 4} does, and is refused at the rate.
        int r = cam->SetVideoFormat(c.format);
        if (r == 0) r = cam->SetVideoMode(c.mode);
        if (r == 0) r = cam->SetVideoFrameRate(c.rate);
        EXPECT_EQ(r == 0, c.ok) << c.format << "/" << c.mode << "/" << c.rate;
        // Refusals must be positive; a negative code would fail here even for a case expected to
        // be refused.
        EXPECT_GE(r, 0);
    }
    const int before = d.ModeCalls();
    d.RefuseMode(3);
    EXPECT_EQ(cam->SetVideoFormat(0), 0);
    EXPECT_GT(cam->SetVideoMode(3), 0);
    // The refused call counts too, so the counter shows attempts and not successes.
    EXPECT_EQ(d.ModeCalls(), before + 1);
    // The mode refusal is lifted first, so that the next failure can only come from the rate.
    d.RefuseMode(3, false);
    d.RefuseRate(4);
    EXPECT_EQ(cam->SetVideoMode(3), 0);
    EXPECT_GT(cam->SetVideoFrameRate(4), 0);
    d.RefuseFormat(0);
    EXPECT_GT(cam->SetVideoFormat(0), 0);
}

TEST_F(Driver, EventOncePerFrameAndStalePointerPoisoned) {
    SimBus::instance().Add(DeviceConfig::StereoHead());
    auto cam = Open(0);
    SimDevice& d = StreamingHead(*cam);
    zos::Event* ev = cam->GetFrameEvent();
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(ev->Wait(0));
    EXPECT_GT(cam->AcquireImageEx(0, nullptr), 0);  // nothing yet
    // The length starts at 1 to show that the call itself writes 0 when there is no frame.
    uint32_t len = 1;
    EXPECT_EQ(cam->GetRawData(&len), nullptr);
    EXPECT_EQ(len, 0u);

    ASSERT_TRUE(d.PushFrame());
    EXPECT_TRUE(ev->Wait(0));
    EXPECT_FALSE(ev->Wait(0));  // auto-reset: one signal for one frame
    ASSERT_EQ(cam->AcquireImageEx(0, nullptr), 0);
    unsigned char* first = cam->GetRawData(&len);
    ASSERT_NE(first, nullptr);
    // Two bytes a pixel make 614400 bytes.
    EXPECT_EQ(len, 640u * 480u * 2u);
    EXPECT_GT(cam->AcquireImageEx(0, nullptr), 0);  // no second frame without a new one

    // Keep a copy of the first frame, then take the next one.
    std::string copy(reinterpret_cast<char*>(first), len);
    int distinct = 0;
    // Counts the neighbouring bytes that differ; more than 153600 of the 614399 pairs must do so.
    for (size_t i = 1; i < copy.size(); ++i) distinct += copy[i] != copy[i - 1];
    EXPECT_GT(distinct, int(len / 4));  // a textured picture, not a fill
    ASSERT_TRUE(d.PushFrame());
    ASSERT_TRUE(ev->Wait(0));
    ASSERT_EQ(cam->AcquireImageEx(0, nullptr), 0);
    unsigned char* second = cam->GetRawData(&len);
    EXPECT_NE(second, first);
    // The first pointer is read on purpose after the second acquire: the old buffer must still be
    // readable but filled with 0xA5, so code that holds on to a frame too long sees a plain
    // pattern instead of a plausible picture.
    for (uint32_t i = 0; i < len; i += 997) ASSERT_EQ(first[i], 0xA5) << i;

    // Two frames before an acquire: one event, the newer frame, one dropped.
    ASSERT_TRUE(d.PushFrame());
    ASSERT_TRUE(d.PushFrame());
    EXPECT_TRUE(ev->Wait(0));
    EXPECT_FALSE(ev->Wait(0));
    int dropped = -1;
    EXPECT_EQ(cam->AcquireImageEx(0, &dropped), 0);
    // Two frames were pushed and one was taken, which leaves one dropped.
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(cam->StopImageAcquisition(), 0);
    EXPECT_EQ(cam->GetRawData(&len), nullptr);
}

TEST_F(Driver, ShortFramesAndSilentCamera) {
    SimBus::instance().Add(DeviceConfig::StereoHead());
    auto cam = Open(0);
    SimDevice& d = StreamingHead(*cam);
    d.ShortFrames(1000);
    ASSERT_TRUE(d.PushFrame());
    ASSERT_TRUE(cam->GetFrameEvent()->Wait(0));
    ASSERT_EQ(cam->AcquireImageEx(0, nullptr), 0);
    uint32_t len = 0;
    ASSERT_NE(cam->GetRawData(&len), nullptr);
    // A short frame is still acquired with 0, and only the length, here 613400, shows that bytes
    // are lacking.
    EXPECT_EQ(len, 640u * 480u * 2u - 1000u);
    // Full length is restored first, so the checks below depend on the silence alone.
    d.ShortFrames(0);
    d.NeverSend(true);
    EXPECT_FALSE(d.PushFrame());
    EXPECT_FALSE(cam->GetFrameEvent()->Wait(0));
    EXPECT_GT(cam->AcquireImageEx(0, nullptr), 0);
}

TEST_F(Driver, TimedFramesFollowTheInjectedClock) {
    zos::ManualClock clock(1000);
    // Declared after the clock it points to, so it is destroyed first and the clock outlives its
    // use.
    zos::ScopedClock use(&clock);
    SimBus::instance().Add(DeviceConfig::StereoHead());
    // Pacing is not set to manual here, so frames come as the clock advances and not from
    // PushFrame.
    auto cam = Open(0);
    ASSERT_EQ(cam->SetVideoFormat(0), 0);
    ASSERT_EQ(cam->SetVideoMode(3), 0);
    ASSERT_EQ(cam->SetVideoFrameRate(3), 0);  // 15 fps
    ASSERT_EQ(cam->StartImageAcquisition(), 0);
    EXPECT_GT(cam->SetVideoMode(5), 0);  // the format is fixed while streaming
    EXPECT_EQ(cam->GetVideoMode(), 3);
    const uint32_t start = zos::GetTickCount();
    int frames = 0;
    uint32_t last = 0;
    // The 5000 ms limit is clock time too, and ends the loop if frames fail to come.
    while (frames < 15 && zos::ElapsedSince(start) < 5000) {
        if (cam->GetFrameEvent()->Wait(1000) && cam->AcquireImageEx(0, nullptr) == 0) {
            const uint32_t t = SimBus::instance().Device(0).TakenFrameTime();
            if (frames > 0) {
                // The period is 66.7 ms and the stamps are whole milliseconds, so gaps of 66 and
                // 67 both pass.
                EXPECT_NEAR(double(t - last), 1000.0 / 15, 1.0);  // time stamps at the rate
            }
            last = t;
            ++frames;
        }
    }
    EXPECT_EQ(frames, 15);
    // 15 frames at 15 fps take about one second of clock time, whatever real time it took.
    EXPECT_NEAR(double(zos::ElapsedSince(start)), 1000.0, 120.0);
    EXPECT_EQ(cam->StopImageAcquisition(), 0);

    // The same camera is started again after a stop, now silent, so the wait has to run out.
    SimBus::instance().Device(0).NeverSend(true);
    ASSERT_EQ(cam->StartImageAcquisition(), 0);
    EXPECT_FALSE(cam->GetFrameEvent()->Wait(300));
    EXPECT_EQ(cam->StopImageAcquisition(), 0);
}

TEST_F(Driver, ControlsReportAndRecord) {
    SimBus& bus = SimBus::instance();
    SimDevice& colour = bus.Add(DeviceConfig::StereoHead(true, false));
    bus.Add(DeviceConfig::StereoHead(false, false));
    auto cam = Open(0);
    C1394CameraControl* wb = cam->GetCameraControl(FEATURE_WHITE_BALANCE);
    ASSERT_NE(wb, nullptr);
    EXPECT_TRUE(wb->HasPresence());
    EXPECT_TRUE(wb->HasAutoMode());
    // Both limits start at 7, a value neither should end with, so an output left unwritten shows
    // up.
    uint16_t lo = 7, hi = 7;
    EXPECT_EQ(wb->GetRange(&lo, &hi), 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    EXPECT_EQ(wb->SetAutoMode(0), 0);
    // Auto mode is switched off before the two values are set, and the device must record each in
    // its own field.
    EXPECT_EQ(wb->SetValue(40, 200), 0);
    FeatureState s = colour.Feature(FEATURE_WHITE_BALANCE);
    EXPECT_FALSE(s.autoOn);
    EXPECT_EQ(s.value, 40);
    EXPECT_EQ(s.value2, 200);
    EXPECT_EQ(cam->GetCameraControl(FEATURE_AUTO_EXPOSURE)->SetAutoMode(1), 0);
    EXPECT_TRUE(colour.Feature(FEATURE_AUTO_EXPOSURE).autoOn);
    // An unknown feature number gives a null pointer, whereas a known feature the camera lacks
    // gives an object whose HasPresence is false, as the mono head shows below.
    EXPECT_EQ(cam->GetCameraControl(CAMERA_FEATURE(42)), nullptr);

    auto mono = Open(1);
    C1394CameraControl* mwb = mono->GetCameraControl(FEATURE_WHITE_BALANCE);
    EXPECT_FALSE(mwb->HasPresence());
    lo = hi = 7;
    EXPECT_GT(mwb->GetRange(&lo, &hi), 0);
    EXPECT_EQ(lo, 0);  // both outputs written even for an absent feature
    EXPECT_EQ(hi, 0);
}

}  // namespace
