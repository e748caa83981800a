// The matcher as an object: per-worker prefiltered rows and scratch kept
// between frames (allocated when the size or range grows, never per frame),
// row bands spread over a thread pool.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "match_kernel.h"
#include "thread_pool.h"
#include "zelTypes.h"

namespace zelmatch {

// Matching settings taken from a frame's parameters, brought into range.
struct Settings {
    int numDisp = 64;     // 16 .. 256, multiple of 16
    int minDisp = 0;      // horopter
    int radius = 5;       // corrSize / 2, corrSize odd 5 .. 21
    int confThresh = 0;   // smallest mean |x-derivative| of a window
    int uniqueness = 0;   // percent
    int subpixel = 16;
    int offsetY = 0;
    int borderX = 0, borderY = 0;
    int speckleSize = 0, speckleDiff = 0;
};
Settings SettingsFrom(const zelDisparityParams& dp);

// The kernel's view of prefiltered planes (left, and right mirrored) of
// width x height matched under s into out; the valid window is left empty.
MatchSetup MatchSetupFrom(const Settings& s, const uint8_t* left, const uint8_t* rightRev, int width,
                          int height, int16_t* out);

struct Window {
    int xMin = 0, xMax = -1, yMin = 0, yMax = -1;
    bool Empty() const { return xMin > xMax || yMin > yMax; }
};

class MatchEngine {
public:
    MatchEngine() = default;
    ~MatchEngine();
    MatchEngine(const MatchEngine&) = delete;
    MatchEngine& operator=(const MatchEngine&) = delete;

    // Matches the grey pair into out (width x height, -1 where nothing
    // matched). pool NULL runs on the caller's thread. False when out of
    // memory (the plane then holds no result).
    // With removeSpeckles, the plane also loses its speckles as s gives them
    // (RemoveSpeckles): on the pool, the runs of the rows a worker matched
    // are found by it right after them, in the same pass.
    bool Match(const uint8_t* left, const uint8_t* right, int width, int height, const Settings& s,
               int16_t* out, ThreadPool* pool, bool simd, Window* window, bool removeSpeckles = false);

    // Speckle removal over a width x height plane with work areas kept here,
    // in row bands on pool when given. False, the plane untouched, when out
    // of memory.
    bool RemoveSpeckles(int16_t* disp, int width, int height, int diff, int size, ThreadPool* pool);

private:
    bool Reserve(int width, int numDisp, int workers, size_t planeBytes);
    // The speckle filter's steps: work areas for bands of rows, the runs of
    // a segment of rows [y0, y1) (found by worker into its own area), and
    // the labelling and clearing of the whole plane (on pool when given,
    // else on the caller).
    bool SpeckleBegin(int width, int height, int bands, int workers);
    bool FindSegmentRuns(const int16_t* disp, int width, int height, int worker, int y0, int y1, int diff,
                         bool linkFirst);
    bool SpeckleFinish(int16_t* disp, int width, int height, int bands, int diff, int size, ThreadPool* pool);
    bool ReserveClaims(int slots);
    RowClaim& Claim(int k) { return claims_[size_t(k) * kClaimStride]; }

    // Each worker's prefiltered rows of its band: left, then right.
    std::vector<std::vector<uint8_t>> planes_;
    std::vector<void*> scratch_;
    size_t scratchBytes_ = 0;
    // The rows of the bands and of the pieces split off them. The band that
    // owns a claim writes it at every row, and every worker looking for rows
    // reads them all: one claim a cache line, so that no band's row slows
    // down its neighbours'.
    static constexpr size_t kClaimStride = 64 / sizeof(RowClaim);
    std::unique_ptr<RowClaim[]> claims_;
    // Whether a claim's rows have a worker: a band's, once a worker has
    // picked up its task.
    std::unique_ptr<std::atomic<bool>[]> owned_;
    int claimSlots_ = 0;
    // Speckle runs: link masks, runs per row, the runs of each segment of
    // rows (a band's, or on the pool a few rows a claim matched) kept at its
    // first row, the runs of the frame and their regions.
    struct Segment {
        int y1 = 0;           // the row it stops before; not past its own row: none starts there
        int worker = 0;       // whose run area holds its runs
        int runs = 0;
        size_t offset = 0;    // of its first run there
        bool linked = false;  // its first row's links are set
        int dest = 0;         // of its first run in the frame's list
    };
    std::vector<uint64_t> link_;
    std::vector<int32_t> runsTo_, rowStart_, root_, regionSize_;
    std::vector<Segment> segments_;
    std::vector<int> bandY0_;
    struct WorkerRuns {
        std::vector<uint32_t> spans;
        size_t used = 0;
    };
    std::vector<WorkerRuns> workerRuns_;
    std::vector<uint32_t> spans_;
};

}  // namespace zelmatch
