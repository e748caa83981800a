// The 1394 grabber over simulated heads, once for every fault the driver
// layer can inject. Each row says where the fault bites and what the user
// must get there: a false result with a clear error text or log line, or
// NULL frames; never a crash, a hang or a camera left streaming. After the
// fault is cleared, the next Open/Start must work again and deliver frames.
//
// Runs on the real clock: camera start-up waits for a first frame rendered by
// the device's own thread, which virtual time would outrun.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Lensbox.h"
#include "dcam_protocol.h"
#include "hopper.h"
#include "lensbox_testing.h"
#include "log_capture.h"
#include "sim_bus.h"
#include "zelHLMAcquireVideo.h"

namespace {

using sim1394::DeviceConfig;
using sim1394::SimBus;
using sim1394::SimDevice;

// --- log capture (capDebug also reaches the camera library's log) -----------

using zeltest::LogCapture;
bool loggedPrefix(const std::string& prefix) { return LogCapture::HasPrefix(prefix); }
std::string allLines() { return LogCapture::Text("  "); }

// --- the rig ----------------------------------------------------------------

// Renders one frame of a device so that the costly one-time set-up of the
// simulated scene is done before any camera is started.
void WarmRenderer() {
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    std::vector<uint8_t> frame(dev.FrameBytes() ? dev.FrameBytes() : 1);
    dev.Render(frame.data(), static_cast<uint32_t>(frame.size()), 0);
}

enum class Heads { Single, Pair };

struct Rig {
    Heads heads = Heads::Single;
    zelVideoImages* video = nullptr;

    SimDevice& device(int node) { return SimBus::instance().Device(node); }
    zelHLMAcquireVideo* grabber() { return static_cast<zelHLMAcquireVideo*>(video); }

    static DeviceConfig Config(Heads h, int node) {
        if (h == Heads::Pair) return DeviceConfig::Pair(node == 0, 0x0456);
        return DeviceConfig::StereoHead(true, false);
    }
    void AddDevices() {
        const int n = heads == Heads::Pair ? 2 : 1;
        for (int i = 0; i < n; ++i) SimBus::instance().Add(Config(heads, i));
    }
    // A node that left the bus comes back as the same device at the same node.
    void Replug(int node) {
        SimBus& bus = SimBus::instance();
        std::vector<DeviceConfig> configs;
        for (int i = 0; i < bus.Count(); ++i) configs.push_back(bus.Device(i).Config());
        configs.insert(configs.begin() + node, Config(heads, node));
        while (bus.Count() > 0) bus.Remove(0);
        for (const DeviceConfig& c : configs) bus.Add(c);
    }
    bool AnyStreaming() {
        SimBus& bus = SimBus::instance();
        for (int i = 0; i < bus.Count(); ++i)
            if (bus.Device(i).Streaming()) return true;
        return false;
    }
    bool AnyCaptureRunning() {
        zelHLMAcquireVideo* g = grabber();
        if (!g) return false;
        auto running = [](Lensbox* cam) {
            return cam && static_cast<MSW_Lensbox*>(cam)->Running();
        };
        return running(g->leftCamera) || running(g->rightCamera);
    }
};

// Where the fault shows.
enum class Bites {
    Open,      // Open is refused
    Start,     // Open works, Start is refused
    Frames,    // Start works, frames never come (GetImage gives NULL)
    Stream,    // injected while streaming: frames stop
    Commands,  // streaming works; the command register reports the fault
    Degrades   // Open and streaming work; the log says what is missing
};

struct FaultCase {
    const char* name;
    Heads heads;
    Bites bites;
    void (*inject)(Rig&);
    void (*clear)(Rig&);
    const char* errorText;  // what errorText must hold after the refusal (nullptr: not checked)
    const char* logLine;    // the start of a line the fault must log (nullptr: none)
    bool beforeObject;      // injected before the video object scans the bus
    bool wholeProcess;      // lasts for the process: recovery needs a fresh bus object
    bool fullSize = false;  // the faulty run asks for the imager's full size
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

void refuseAllModes(Rig& r, bool on) {
    for (int m = 0; m < 8; ++m) r.device(0).RefuseMode(m, on);
}
void refuseAllRates(Rig& r, bool on) {
    for (int m = 0; m < 8; ++m) r.device(0).RefuseRate(m, on);
}

const FaultCase kCases[] = {
    {"NoBus", Heads::Single, Bites::Open,
     [](Rig&) { SimBus::instance().SetBusPresent(false); },
     [](Rig&) { SimBus::instance().SetBusPresent(true); },
     "Can't initialize IEEE 1394 system", nullptr, true, true},
    {"CheckLinkFails", Heads::Single, Bites::Open,
     [](Rig& r) { r.device(0).FailLink(true); },
     [](Rig& r) { r.device(0).FailLink(false); },
     "Can't initialize stereo camera", "[SetCam] Camera link not available", false, false},
    {"NodeGoneBeforeOpen", Heads::Single, Bites::Open,
     [](Rig&) { SimBus::instance().Remove(0); },
     [](Rig& r) { r.Replug(0); },
     "Can't initialize stereo camera", nullptr, false, false},
    {"RightCameraLinkFails", Heads::Pair, Bites::Open,
     [](Rig& r) { r.device(1).FailLink(true); },
     [](Rig& r) { r.device(1).FailLink(false); },
     "Can't initialize stereo camera", "[SetCam] Camera link not available", false, false},
    // The driver's format answer is not telling: the camera keeps its old
    // format, and the frames of the wrong size it sends are never handed out.
    {"FormatRefused", Heads::Single, Bites::Frames,
     [](Rig& r) { r.device(0).RefuseFormat(2, true); },
     [](Rig& r) { r.device(0).RefuseFormat(2, false); }, nullptr, nullptr, false, false, true},
    {"ModeRefused", Heads::Single, Bites::Start,
     [](Rig& r) { refuseAllModes(r, true); }, [](Rig& r) { refuseAllModes(r, false); },
     "Image format not supported", "[SetFormat] Unsupported video mode", false, false},
    {"RateRefused", Heads::Single, Bites::Start,
     [](Rig& r) { refuseAllRates(r, true); }, [](Rig& r) { refuseAllRates(r, false); },
     "Image format not supported", "[SetFormat] Unsupported video rate", false, false},
    {"FrameDivisorWriteFails", Heads::Single, Bites::Start,
     [](Rig& r) { r.device(0).FailWriteAt(REG_FRAME_DIV, true); },
     [](Rig& r) { r.device(0).FailWriteAt(REG_FRAME_DIV, false); },
     "Image format not supported", "Cannot set image format and speed on stereo camera", false,
     false},
    // Gone between opening and starting: every driver call is refused.
    {"NodeGoneBeforeStart", Heads::Single, Bites::Start,
     [](Rig&) { SimBus::instance().Remove(0); }, [](Rig& r) { r.Replug(0); },
     "Image format not supported", "Cannot set image format and speed on stereo camera", false,
     false},
    {"RightNodeGoneBeforeStart", Heads::Pair, Bites::Start,
     [](Rig&) { SimBus::instance().Remove(1); }, [](Rig& r) { r.Replug(1); },
     "Image format not supported", "Cannot set image format and speed on right camera", false,
     false},
    {"CommandWriteFails", Heads::Single, Bites::Commands,
     [](Rig& r) { r.device(0).FailWriteAt(REG_COMMAND, true); },
     [](Rig& r) { r.device(0).FailWriteAt(REG_COMMAND, false); }, nullptr, nullptr, false, false},
    {"CommandReadFails", Heads::Single, Bites::Commands,
     [](Rig& r) { r.device(0).FailReadAt(REG_COMMAND, true); },
     [](Rig& r) { r.device(0).FailReadAt(REG_COMMAND, false); }, nullptr, nullptr, false, false},
    {"BusyReplies", Heads::Single, Bites::Commands,
     [](Rig& r) { r.device(0).SetBusyReplies(1000); },
     [](Rig& r) { r.device(0).SetBusyReplies(0); }, nullptr, nullptr, false, false},
    {"FirmwareWordReadFails", Heads::Single, Bites::Degrades,
     [](Rig& r) { r.device(0).FailReadAt(REG_FW_VERSION, true); },
     [](Rig& r) { r.device(0).FailReadAt(REG_FW_VERSION, false); }, nullptr,
     "[SetCam] No local parameters", false, false},
    {"CalibrationReadFails", Heads::Single, Bites::Degrades,
     [](Rig& r) { r.device(0).FailReadAt(FLASH_CALIB, true); },
     [](Rig& r) { r.device(0).FailReadAt(FLASH_CALIB, false); }, nullptr,
     "[Open] Device has no stored calibration", false, false},
    {"SilentCamera", Heads::Single, Bites::Start,
     [](Rig& r) { r.device(0).NeverSend(true); }, [](Rig& r) { r.device(0).NeverSend(false); },
     nullptr, "Cannot start image acquisition", false, false},
    {"SilentRightCamera", Heads::Pair, Bites::Start,
     [](Rig& r) { r.device(1).NeverSend(true); }, [](Rig& r) { r.device(1).NeverSend(false); },
     nullptr, "Cannot start right image acquisition", false, false},
    {"ShortFrames", Heads::Single, Bites::Frames,
     [](Rig& r) { r.device(0).ShortFrames(64); }, [](Rig& r) { r.device(0).ShortFrames(0); },
     nullptr, nullptr, false, false},
    {"FallsSilentWhileStreaming", Heads::Single, Bites::Stream,
     [](Rig& r) { r.device(0).NeverSend(true); }, [](Rig& r) { r.device(0).NeverSend(false); },
     nullptr, nullptr, false, false},
    {"ShortFramesWhileStreaming", Heads::Single, Bites::Stream,
     [](Rig& r) { r.device(0).ShortFrames(1); }, [](Rig& r) { r.device(0).ShortFrames(0); },
     nullptr, nullptr, false, false},
    {"NodeVanishesWhileStreaming", Heads::Single, Bites::Stream,
     [](Rig&) { SimBus::instance().Remove(0); }, [](Rig& r) { r.Replug(0); }, nullptr, nullptr,
     false, false},
    {"RightNodeVanishesWhileStreaming", Heads::Pair, Bites::Stream,
     [](Rig&) { SimBus::instance().Remove(1); }, [](Rig& r) { r.Replug(1); }, nullptr, nullptr,
     false, false},
};

class FaultTable : public ::testing::TestWithParam<FaultCase> {
protected:
    Rig rig;

    void SetUp() override {
        dcamShutdownForTests();
        SimBus::instance().Clear();
        LogCapture::Clear();
        capDebug = LogCapture::Hook;
        rig.heads = GetParam().heads;
        rig.AddDevices();
        // The scene's textures are made on the first render of the process;
        // in a sanitizer build that alone can outlast a camera's wait for
        // its first frame. Make them now.
        WarmRenderer();
    }
    void TearDown() override {
        if (rig.video) {
            rig.video->Close();
            delete rig.video;
        }
        rig.video = nullptr;
        closeVideoObject();
        capDebug = nullptr;
        dcamShutdownForTests();
        SimBus::instance().Clear();
    }

    void MakeVideo() {
        rig.video = getVideoObject();
        ASSERT_NE(rig.video, nullptr);
    }
    // What every client does before streaming: plain images, a small size
    // (frames are rendered in real time, also in the sanitizer builds), or
    // the imager's full size, which needs the largest format.
    void Configure(bool fullSize = false) {
        zelVideoImages* v = rig.video;
        v->SetProcMode(PROC_MODE_NONE);
        if (fullSize) {
            ASSERT_TRUE(v->SetSample(1, 1)) << v->errorText;
            ASSERT_TRUE(v->SetSize(1280, 960)) << v->errorText;
        } else {
            // A head's own sampling for the small size (binned 2 x 2).
            if (rig.heads == Heads::Single) {
                ASSERT_TRUE(v->SetSample(2, 2)) << v->errorText;
            }
            ASSERT_TRUE(v->SetSize(320, 240)) << v->errorText;
        }
    }
    // A few frames: on the real clock the first may take a little while.
    zelStereoImage* FirstFrame() {
        for (int i = 0; i < 6; ++i)
            if (zelStereoImage* f = rig.video->GetImage(400)) return f;
        return nullptr;
    }
    void ExpectNoFrames(const char* when) {
        // Frames already taken or on their way when the fault came (one in
        // the driver, one being rendered, one the capture thread holds) may
        // still be handed out; after them nothing more.
        int inFlight = 0;
        while (inFlight < 6 && rig.video->GetImage(400)) ++inFlight;
        EXPECT_LE(inFlight, 3) << when;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.video->GetImage(400), nullptr) << when;
    }
    void ExpectStoppedCleanly() {
        EXPECT_TRUE(rig.video->Stop());
        EXPECT_FALSE(rig.AnyCaptureRunning()) << "a capture thread outlived Stop";
        EXPECT_FALSE(rig.AnyStreaming()) << "a camera was left streaming";
        EXPECT_EQ(rig.video->GetImage(0), nullptr);
    }
    void ExpectRefusal(const FaultCase& c) {
        if (c.errorText) {
            EXPECT_STREQ(rig.video->errorText, c.errorText);
        }
        if (!c.errorText && !c.logLine) ADD_FAILURE() << "a refusal must say why";
        if (c.logLine) {
            EXPECT_TRUE(loggedPrefix(c.logLine)) << c.logLine << "\n" << allLines();
        }
    }
};

TEST_P(FaultTable, FailsCleanlyAndRecovers) {
    const FaultCase& c = GetParam();
    if (c.beforeObject) c.inject(rig);
    MakeVideo();
    zelVideoImages* v = rig.video;
    if (!c.beforeObject && c.bites == Bites::Open) c.inject(rig);

    // --- the fault ---------------------------------------------------------
    switch (c.bites) {
    case Bites::Open:
        EXPECT_FALSE(v->Open(0));
        ExpectRefusal(c);
        EXPECT_FALSE(v->Start());
        EXPECT_EQ(v->GetImage(400), nullptr);
        EXPECT_FALSE(rig.AnyStreaming());
        break;
    case Bites::Start:
        ASSERT_TRUE(v->Open(0)) << v->errorText;
        Configure();
        c.inject(rig);
        v->errorText[0] = '\0';
        EXPECT_FALSE(v->Start());
        ExpectRefusal(c);
        EXPECT_EQ(v->GetImage(400), nullptr);
        EXPECT_FALSE(rig.AnyCaptureRunning());
        EXPECT_FALSE(rig.AnyStreaming()) << "a refused start left a camera streaming";
        break;
    case Bites::Frames:
        ASSERT_TRUE(v->Open(0)) << v->errorText;
        Configure(c.fullSize);
        c.inject(rig);
        if (v->Start()) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(v->GetImage(400), nullptr);
        }
        ExpectStoppedCleanly();
        break;
    case Bites::Stream:
        ASSERT_TRUE(v->Open(0)) << v->errorText;
        Configure();
        ASSERT_TRUE(v->Start()) << v->errorText << allLines();
        ASSERT_NE(FirstFrame(), nullptr);
        c.inject(rig);
        ExpectNoFrames("after the fault");
        ExpectStoppedCleanly();
        break;
    case Bites::Commands: {
        ASSERT_TRUE(v->Open(0)) << v->errorText;
        Configure();
        ASSERT_TRUE(v->Start()) << v->errorText << allLines();
        ASSERT_NE(FirstFrame(), nullptr);
        c.inject(rig);
        zelHLMAcquireVideo* g = rig.grabber();
        const int reply = g->ReadImageReg(0x0D, CMD_IMAGER_READ);
        // Either no reply at all, or one whose top byte says "busy".
        EXPECT_TRUE(reply == -1 || (static_cast<uint32_t>(reply) >> 24) != 0) << std::hex << reply;
        if (std::string(c.name) == "CommandWriteFails") {
            EXPECT_FALSE(g->WriteImageReg(0x0D, 1));
        }
        // Frames do not go through the command register.
        EXPECT_NE(FirstFrame(), nullptr);
        ExpectStoppedCleanly();
        break;
    }
    case Bites::Degrades:
        c.inject(rig);
        ASSERT_TRUE(v->Open(0)) << v->errorText << allLines();
        if (c.logLine) {
            EXPECT_TRUE(loggedPrefix(c.logLine)) << c.logLine << "\n" << allLines();
        }
        Configure();
        ASSERT_TRUE(v->Start()) << v->errorText << allLines();
        EXPECT_NE(FirstFrame(), nullptr);
        ExpectStoppedCleanly();
        break;
    }
    EXPECT_TRUE(v->Close());
    EXPECT_FALSE(rig.AnyStreaming());

    // --- cleared: the same user goes on -------------------------------------
    c.clear(rig);
    if (c.wholeProcess) {
        // The bus is looked for once per process; a new process finds it.
        delete rig.video;
        rig.video = nullptr;
        closeVideoObject();
        dcamShutdownForTests();
        MakeVideo();
        v = rig.video;
    }
    ASSERT_TRUE(v->Open(0)) << v->errorText << allLines();
    Configure();
    ASSERT_TRUE(v->Start()) << v->errorText << allLines();
    zelStereoImage* f = FirstFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->haveImages);
    if (c.bites == Bites::Commands) {
        const int reply = rig.grabber()->ReadImageReg(0x0D, CMD_IMAGER_READ);
        EXPECT_NE(reply, -1);
        EXPECT_EQ(static_cast<uint32_t>(reply) >> 24, 0u);
    }
    ExpectStoppedCleanly();
    EXPECT_TRUE(v->Close());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
