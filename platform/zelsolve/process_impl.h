// State behind zelStereoProcess and zelMultiProcess: the matchers of the two
// levels, the worker pool and the coarse level's planes.
#pragma once
#include <memory>
#include <vector>

#include "match_engine.h"
#include "thread_pool.h"
#include "zel.h"

struct zelStereoProcess::Impl {
    int threads = 0;  // 0: all cores
    std::unique_ptr<zelmatch::ThreadPool> pool;
    int poolWant = 0;  // workers the pool was made for
    zelmatch::MatchEngine full, coarse;
    // Multi-scale planes: the half-size pair and its disparities.
    std::vector<uint8_t> halfLeft, halfRight;
    std::vector<int16_t> halfDisp;
    // Calc3D: metres per disparity value (depth, and X and Y per pixel
    // from the principal point).
    struct DepthEntry {
        double z = 0, sx = 0, sy = 0;
        bool ok = false;
    };
    std::vector<DepthEntry> depth;

    zelmatch::ThreadPool* Pool();
};

namespace zelsolve {
// Frame checks shared by both processes: a frame with a sane pair of planes.
bool FrameMatchable(const zelStereoImage* f);
// Stores the result's bookkeeping in the frame.
void FinishFrame(zelStereoImage* f, const zelmatch::Settings& s, const zelmatch::Window& w);
}  // namespace zelsolve
