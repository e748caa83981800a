// Time of one viewer frame step without stereo matching: take a 640 x 480
// frame, reduce it into the two 320 x 240 windows, and (recording) copy it
// into the buffer ring. Peak ring memory is reported after a recording run.
#include <benchmark/benchmark.h>

#include <FL/Fl.H>
#include <sys/resource.h>
#include <vector>

#include "clock.h"
#include "main_loop.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// A live source that hands out the same 640 x 480 frame at once.
class SteadySource : public zelVideoImages {
public:
    SteadySource() {
        left_.resize(640 * 480);
        right_.resize(640 * 480);
        for (size_t i = 0; i < left_.size(); i++) {
            left_[i] = uchar(i * 7);
            right_[i] = uchar(i * 11);
        }
        frame_.ip.width = frame_.ip.windowWidth = 640;
        frame_.ip.height = frame_.ip.windowHeight = 480;
        frame_.SetImages(left_.data(), right_.data(), nullptr, nullptr);
        frame_.haveImages = true;
    }
    zelStereoImage* GetImage(int) override { return &frame_; }

private:
    std::vector<uchar> left_, right_;
    zelStereoImage frame_;
};

// The viewer's globals around one source, without a display connection.
struct Viewer {
    Viewer() {
        resetViewerState();
        mainUI = new ViewerUI();
        videoObject = &source;
        currentSource = &source;
        inputKind = INPUT_VIDEO;
        acqState = ACQ_CONTINUOUS;
        initBuffer(kDefaultBufferSize);
    }
    ~Viewer() {
        releaseBuffer();
        resetViewerState();
    }
    SteadySource source;
};

void BM_FrameStep(benchmark::State& state) {
    zos::ManualClock clock;
    zos::ScopedClock scoped(&clock);
    Viewer viewer;
    for (auto _ : state) frameStep();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameStep);

void BM_FrameStepRecording(benchmark::State& state) {
    zos::ManualClock clock;
    zos::ScopedClock scoped(&clock);
    Viewer viewer;
    for (auto _ : state) {
        if (bufferPos + 1 >= bufferSize) bufferPos = 0;   // keep the ring recording
        bufferRecord = true;
        frameStep();
    }
    state.SetItemsProcessed(state.iterations());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FrameStepRecording);

}  // namespace

BENCHMARK_MAIN();
