// The 1394 grabber end to end over the simulated bus: the default colour head
// with its stereo processor, opened by index and by serial number.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "hopper.h"
#include "lensbox_testing.h"
#include "log_capture.h"
#include "sim_bus.h"
#include "zelHLMAcquireVideo.h"

namespace {

using zeltest::LogCapture;

// Every test starts from a shut-down camera library, a default simulated bus and an empty log. The
// bus and capDebug are globals that outlive a test, hence the reset at both ends. The grabbers are
// locals of the test bodies, so they are already destroyed when TearDown shuts the library down.
class LiveHead : public ::testing::Test {
protected:
    void SetUp() override {
        dcamShutdownForTests();
        sim1394::SimBus::instance().ConfigureDefault();
        LogCapture::Clear();
        capDebug = LogCapture::Hook;
    }
    void TearDown() override {
        capDebug = nullptr;
        dcamShutdownForTests();
    }
};

std::string allLines() { return LogCapture::Text(); }

// The simulator builds its ray maps when a mode sends its first frame; in a
// sanitizer build under load that can outlast the camera's first-frame wait.
// A second Start then finds the maps built.
bool startLive(zelVideoImages* v) {
    if (v->Start()) return true;
    // Stop comes between the two attempts so that the retry starts from a stopped grabber. There
    // is one retry only; a second failure goes back to the caller, which prints the error text.
    v->Stop();
    return v->Start();
}

bool logged(const std::string& line) { return LogCapture::Has(line); }

}  // namespace

TEST_F(LiveHead, OpensByIndexAndSerialAndDeliversAlternatingSets) {
    std::unique_ptr<zelVideoImages> vOwner(getVideoObject());
    zelVideoImages* v = vOwner.get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Enumerate(), 1);
    ASSERT_TRUE(v->Open(0)) << v->errorText;
    // The indexes are read through the derived type. The cast is unchecked, so it holds only while
    // the factory builds a zelHLMAcquireVideo.
    auto* g = static_cast<zelHLMAcquireVideo*>(v);
    EXPECT_TRUE(logged("[Open] Stereo processing on camera, mode 3"));
    EXPECT_EQ(v->procMode, PROC_MODE_RECTIFIED);
    EXPECT_TRUE(v->rectifiedOnDevice);
    EXPECT_TRUE(v->colorCapable);
    EXPECT_EQ(g->leftIndex, 0);
    // The head is a single bus device that delivers both views, so no second camera is opened and
    // the right index stays -1.
    EXPECT_EQ(g->rightIndex, -1);

    ASSERT_TRUE(v->SetProcMode(PROC_MODE_NONE));
    ASSERT_TRUE(v->SetSize(320, 240));
    ASSERT_TRUE(startLive(v)) << v->errorText << allLines();
    uchar* planes[3];
    for (int i = 0; i < 3; ++i) {
        zelStereoImage* f = v->GetImage(400);
        ASSERT_NE(f, nullptr) << "frame " << i;
        planes[i] = f->left;
        EXPECT_TRUE(f->haveImages);
    }
    // Two frame sets are filled in turn: frame 2 lands in the plane frame 0 used. A caller that
    // keeps a plane pointer therefore sees it reused two frames later.
    EXPECT_NE(planes[0], planes[1]);
    EXPECT_EQ(planes[0], planes[2]);
    EXPECT_TRUE(v->Stop());
    EXPECT_EQ(v->GetImage(0), nullptr);
    EXPECT_TRUE(v->Close());

    std::unique_ptr<zelVideoImages> sOwner(getVideoObject());
    zelVideoImages* s = sOwner.get();
    ASSERT_NE(s, nullptr);
    // The four-digit form leaves out the leading kind digit; "80123" in the next test includes it.
    // Neither object calls Enumerate before opening by serial.
    ASSERT_TRUE(s->Open("0123")) << s->errorText;
    EXPECT_TRUE(s->Close());
}

// Rectified with the calibration stored on the head and matched by the
// engine, the frames give the scene's disparities.
TEST_F(LiveHead, RectifiedFramesMatchTheScenesDisparity) {
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    std::unique_ptr<zelVideoImages> vOwner(getVideoObject());
    zelVideoImages* v = vOwner.get();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->Open("80123")) << v->errorText;
    EXPECT_TRUE(logged("[Open] Read in calibration from device"));
    // Open chose rectified frames from the device; processing is switched off here so that SetRect
    // makes the host rectify, using the calibration read from the head.
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_NONE));
    ASSERT_TRUE(v->SetSample(1, 1));
    ASSERT_TRUE(v->SetFrameDiv(0));
    ASSERT_TRUE(v->SetSize(640, 480));
    ASSERT_TRUE(v->SetRect(true));
    ASSERT_TRUE(startLive(v)) << v->errorText << allLines();
    // Pacing turns manual only after the start, because starting waits for a first frame that
    // nobody would push. From here on frames come from PushFrame.
    dev.SetPacing(sim1394::Pacing::Manual);
    zelStereoImage* f = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(dev.PushFrame());
        f = v->GetImage(400);
        ASSERT_NE(f, nullptr);
    }
    EXPECT_TRUE(f->ip.rectified);
    zelStereoProcess proc;
    ASSERT_TRUE(proc.CalcStereo(f));
    ASSERT_TRUE(f->haveDisparity);
    int checked = 0, close = 0;
    // The grid stays clear of the borders and gives 30 rows by 37 columns, 1110 points, of which
    // more than 300 must be usable.
    for (int y = 60; y < 420; y += 12)
        for (int x = 120; x < 560; x += 12) {
            double truth = dev.TrueDisparity(x, y);
            short d = f->disparity[y * 640 + x];
            // Points without a true disparity or with a negative result are left out, not counted
            // as errors. Hence the separate minimum on checked: a nearly empty disparity plane
            // must not pass.
            if (truth <= 0 || d < 0) continue;
            ++checked;
            // Disparities are fixed point: with a subpixel of 16, a stored 200 is 12.5 pixels,
            // which passes against a truth of 12.0.
            if (std::abs(d / static_cast<double>(f->dp.subpixel) - truth) < 1.0) ++close;
        }
    EXPECT_GT(checked, 300);
    EXPECT_GT(close, checked * 8 / 10) << close << " of " << checked;
    v->Stop();
    v->Close();
}

// The viewer's choice for a head with the processor: disparity computed on
// the device, unpacked into the frame's disparity plane.
TEST_F(LiveHead, OnDeviceDisparityReachesTheFrame) {
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    std::unique_ptr<zelVideoImages> vOwner(getVideoObject());
    zelVideoImages* v = vOwner.get();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->Open(0)) << v->errorText;
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_DISPARITY));
    ASSERT_TRUE(startLive(v)) << v->errorText << allLines();
    dev.SetPacing(sim1394::Pacing::Manual);
    zelStereoImage* f = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(dev.PushFrame());
        f = v->GetImage(400);
        ASSERT_NE(f, nullptr);
    }
    ASSERT_TRUE(f->haveDisparity);
    EXPECT_TRUE(f->ip.rectified);
    EXPECT_EQ(f->dp.numDisp, 32);
    const int w = f->ip.width;
    int checked = 0, close = 0;
    for (int y = f->dp.validTop + 4; y < f->dp.validTop + f->dp.validHeight - 4; y += 6)
        for (int x = f->dp.validLeft; x < f->dp.validLeft + f->dp.validWidth - 10; x += 6) {
            short d = f->disparity[y * w + x];
            // The frame is half the scene's size in each direction, so position and disparity both
            // scale. Frame point (50, 40) is looked up at (100, 80); a truth of 24 becomes 12,
            // which matches a stored 192 / 16.
            double truth = dev.TrueDisparity(2 * x, 2 * y) / 2.0;
            if (d < 0 || truth <= 0) continue;
            ++checked;
            if (std::abs(d / 16.0 - truth) < 1.0) ++close;
        }
    EXPECT_GT(checked, 200);
    EXPECT_GT(close, checked * 7 / 10) << close << " of " << checked;
    v->Stop();
}

namespace {
void hookA(const char*) {}
void hookB(const char*) {}
}  // namespace

TEST_F(LiveHead, FactoryCopiesTheHookAtCallTimeAndMakesIndependentObjects) {
    capDebug = hookA;
    std::unique_ptr<zelVideoImages> aOwner(getVideoObject());
    zelVideoImages* a = aOwner.get();
    // The factory hands capDebug's current value to the camera library; it is a copy, so a hook
    // set afterwards takes effect there only with the next getVideoObject call.
    EXPECT_EQ(dcamDebug, hookA);
    capDebug = hookB;
    EXPECT_EQ(dcamDebug, hookA) << "a later change does not reach the camera library";
    std::unique_ptr<zelVideoImages> bOwner(getVideoObject());
    zelVideoImages* b = bOwner.get();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NE(a->DeviceIDs(), b->DeviceIDs());
    EXPECT_STREQ(zelVideoIdent, "HLM Digital Stereo Interface");
    closeVideoObject();
    EXPECT_TRUE(a->Open(0)) << "still usable";
    // TearDown assigns only capDebug, so the library's copy of the hook is dropped here.
    dcamDebug = nullptr;
}

TEST_F(LiveHead, AHeadThatStopsSendingGivesNoFrameAndNoCrash) {
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    std::unique_ptr<zelVideoImages> vOwner(getVideoObject());
    zelVideoImages* v = vOwner.get();
    ASSERT_TRUE(v && v->Open(0));
    ASSERT_TRUE(startLive(v));
    ASSERT_NE(v->GetImage(400), nullptr);
    dev.NeverSend(true);
    dev.SetPacing(sim1394::Pacing::Manual);
    v->GetImage(400);  // a frame already on its way may still arrive
    // The time is noted after the possible late frame has been taken; noted earlier, that frame
    // would change it and fail the comparison below.
    uint32_t before = v->frameTime;
    EXPECT_EQ(v->GetImage(400), nullptr);
    EXPECT_EQ(v->frameTime, before);
    // Sending must be allowed again before the push. The grabber then delivers without a new
    // Start, so a timeout does not end the stream.
    dev.NeverSend(false);
    ASSERT_TRUE(dev.PushFrame());
    EXPECT_NE(v->GetImage(400), nullptr);
    v->Stop();
}
