// Frames per second the simulated heads render on one core, per frame
// layout, against the rate they must keep up with (30 fps at 1280 x 960, 60
// fps at 640 x 480); a capture loop as the camera library runs it on the real
// clock; and the cost of one command-register transaction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "1394Camera.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "sync.h"

using namespace sim1394;
using Clock = std::chrono::steady_clock;

namespace {

// Time elapsed from a until this call, so it must be called right after the work being timed.
double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

struct Layout {
    const char* name;
    bool color, processor;
    int format, mode, procMode;
    double target;  // fps it must sustain
    bool board = false;  // the checkerboard tour in front of the boxes
};

void RenderSpeed() {
    const Layout layouts[] = {
        {"head 1280x960 colour pair", true, false, 2, 0, 1, 30},
        {"head 640x480 colour pair", true, false, 0, 3, 1, 60},
        {"head 640x480 disparity+rect (mode 4)", true, true, 0, 3, 4, 60},
        {"head 640x480 disparity+raw (mode 5)", true, true, 0, 3, 5, 60},
        {"head 1280x960 rectified pair (mode 3)", false, true, 2, 0, 3, 30},
        {"board: head 1280x960 colour pair", true, false, 2, 0, 1, 30, true},
        {"board: head 640x480 colour pair", true, false, 0, 3, 1, 60, true},
    };
    std::printf("%-40s %10s %10s %8s\n", "layout", "ms/frame", "fps", "x target");
    for (const Layout& l : layouts) {
        // Each layout gets a bus with just its own head, which makes camera 0 the one added here.
        SimBus::instance().Clear();
        DeviceConfig c = DeviceConfig::StereoHead(l.color, l.processor);
        // The scene belongs to the configuration, so it has to be chosen before Add receives it.
        if (l.board) c.scene = Scene::Target();
        SimDevice& d = SimBus::instance().Add(c);
        C1394Camera cam;
        cam.SelectCamera(0);
        cam.SetVideoFormat(l.format);
        cam.SetVideoMode(l.mode);
        // Only heads with a processor get this command; for the other rows procMode has no effect.
        if (l.processor) cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(l.procMode));
        // Sized after format, mode and processor mode are set, because FrameBytes is asked for the
        // layout now selected.
        std::vector<uint8_t> frame(d.FrameBytes());
        d.Render(frame.data(), uint32_t(frame.size()), 0);  // ray maps, caches
        std::vector<double> t;
        for (int i = 0; i < 40; ++i) {
            // The board scene is timed over its whole tour, near and far poses alike.
            const uint32_t at = l.board ? d.TargetPoseTime(i % int(d.TargetTour().size())) : uint32_t(i * 33);
            const auto a = Clock::now();
            d.Render(frame.data(), uint32_t(frame.size()), at);
            t.push_back(Ms(a));
        }
        std::sort(t.begin(), t.end());
        // The upper of the two middle values of 40 sorted times, so a few slow frames don't move
        // it.
        const double ms = t[t.size() / 2];
        // The last column is the margin over the goal: 10 ms a frame is 100 fps, and against a
        // target of 30 that prints 3.33.
        std::printf("%-40s %10.2f %10.1f %8.2f\n", l.name, ms, 1000.0 / ms, 1000.0 / ms / l.target);
    }
}

void CaptureLoop() {
    SimBus::instance().Clear();
    SimBus::instance().Add(DeviceConfig::StereoHead(true, true));
    C1394Camera cam;
    cam.SelectCamera(0);
    cam.SetVideoFormat(2);
    cam.SetVideoMode(0);
    cam.SetVideoFrameRate(4);
    // Started only once format, mode and rate are chosen.
    cam.StartImageAcquisition();
    int frames = 0;
    unsigned sum = 0;
    const auto a = Clock::now();
    while (Ms(a) < 3000) {
        // A wait or an acquire that fails goes back to the time check, so a stalled stream can't
        // keep the loop going. One wait may run past the 3000 ms, hence the elapsed time is
        // measured again for the rate.
        if (!cam.GetFrameEvent()->Wait(1000)) continue;
        if (cam.AcquireImageEx(0, nullptr) != 0) continue;
        uint32_t len = 0;
        const unsigned char* p = cam.GetRawData(&len);
        // Reads one byte from the middle of the frame; printing a bit of the sum keeps the
        // compiler from removing the read.
        if (p) sum += p[len / 2];
        ++frames;
    }
    const double s = Ms(a) / 1000.0;
    cam.StopImageAcquisition();
    std::printf("\ncapture loop, 1280x960 raw pair at 30 fps for %.1f s: %d frames, %.1f fps (x%.2f of 30) [%u]\n", s,
                frames, frames / s, frames / s / 30.0, sum & 1);
}

void CommandPath() {
    SimBus::instance().Clear();
    SimBus::instance().Add(DeviceConfig::StereoHead(true, true));
    C1394Camera cam;
    cam.SelectCamera(0);
    // Sent once before the timed loop, ahead of the block commands that follow.
    cam.WriteQuadlet(REG_COMMAND, dcam::Control(CONTROL_FLASH_ON));
    const int n = 200000;
    const auto a = Clock::now();
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        // The block number is split into low and high byte: i = 300 gives 44 and 1. Past 65535 the
        // numbers start again, as only 16 bits are passed.
        cam.WriteQuadlet(REG_COMMAND, dcam::FlashWriteBlock(uint8_t(i), uint8_t(i >> 8)));
        cam.ReadQuadlet(REG_COMMAND, &v);
    }
    const double ms = Ms(a);
    // n counts write and read pairs: 200000 pairs in 400 ms print as 500000 a second.
    std::printf("command path: %.0f write+read transactions per second (a 512000-byte image is ~290k)\n",
                n / ms * 1000.0);
}

}  // namespace

int main() {
    RenderSpeed();
    CaptureLoop();
    CommandPath();
    // Removes the last simulated head before the program ends.
    SimBus::instance().Clear();
    return 0;
}
