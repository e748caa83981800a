// Block-matching kernels: the prefilter and the SAD correlation of a band of
// rows, with texture and uniqueness tests and sub-pixel interpolation. Pure
// functions over caller-owned planes and scratch; one build per instruction
// set, chosen at run time.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelmatch {

// The rows of a band, handed to its kernel one at a time so that another
// thread can take over the band's last rows: the next row and the row the
// band stops before, in one word. Out of line: the vector builds must not
// provide the copy the baseline runs.
class RowClaim {
public:
    void Reset(int next, int stop);
    // The band's own kernel, before it matches row y (its next row): false
    // once the row belongs to whoever split the band.
    bool Take(int y);
    // Another thread: takes the second half of the rows left when at least
    // minRows are left, as [*from, *to).
    bool Split(int minRows, int* from, int* to);
    // Another thread: takes all the rows left, as [*from, *to), when the
    // band's next row is still next (it has not moved on since).
    bool TakeRest(int next, int* from, int* to);
    int Left() const;
    // The row after the last one taken (the first one for a fresh claim).
    int Next() const;

private:
    std::atomic<uint64_t> word_{0};
};

// A pixel's costs record: one spare vector ahead of the window costs and
// one after (the neighbours of candidates 0 and D-1 read as a cost above
// any threshold), then the lanes' smallest and second smallest costs. A row
// alternates two records, so that pixel x's choice is finished while pixel
// x + 1's costs are summed: the decision's chain of dependent steps (its
// costs' neighbours, the threshold, the test) overlaps the next pixel's sums
// instead of following them.
constexpr int RecordLength(int D) { return D + 64; }

// Prefiltered planes hold the clipped x-derivative plus kCap (0 .. 2 kCap);
// the vector builds rely on that range (differences fit a signed byte).
constexpr int kCap = 31;

// What a band of rows needs. Planes have rows of width bytes; they may hold
// only the rows a band reads, from leftRow0 / rightRow0 on.
struct MatchSetup {
    const uint8_t* left = nullptr;       // prefiltered left image
    const uint8_t* rightRev = nullptr;   // prefiltered right image, each row reversed
    int leftRow0 = 0, rightRow0 = 0;     // the image rows the planes' first rows are
    int width = 0, height = 0;
    int numDisp = 64;                    // multiple of 16
    int minDisp = 0;                     // disparity of the first candidate (horopter)
    int radius = 5;                      // half the correlation window
    int textureMin = 0;                  // smallest window texture sum kept (0: no test)
    int uniqueness = 0;                  // percent, 0: no test
    int subpixel = 16;                   // output units per pixel
    int offsetY = 0;                     // right row = left row + offsetY
    // Pixels with results; everything else is -1.
    int xMin = 0, xMax = -1, yMin = 0, yMax = -1;  // inclusive
    int16_t* out = nullptr;
    // When set, each row of the valid window is taken from it first; the
    // band ends at the first row it does not get.
    RowClaim* claim = nullptr;
    // When set, called with each row of the valid window the band matched,
    // once the row's results are all written.
    void (*rowDone)(void* ctx, int y) = nullptr;
    void* rowDoneCtx = nullptr;
};

// Per-thread work areas, sized by ScratchBytes.
size_t ScratchBytes(int width, int numDisp);

// Writes rows [y0, y1) of setup.out (rows outside the valid window are set
// to -1). scratch must hold ScratchBytes bytes, 64-byte aligned.
using MatchBandFn = void (*)(const MatchSetup& setup, int y0, int y1, void* scratch);

void MatchBandSSE2(const MatchSetup& setup, int y0, int y1, void* scratch);
void MatchBandAVX2(const MatchSetup& setup, int y0, int y1, void* scratch);
// The rules written out candidate by candidate: the reference the vector
// builds must match byte for byte (slow; needs no scratch).
void MatchBandScalar(const MatchSetup& setup, int y0, int y1, void* scratch);

// The kernel for this CPU (AVX2 when present, else SSE2); simd false forces
// the SSE2 baseline.
MatchBandFn SelectMatchBand(bool simd = true);
const char* MatchBandName(MatchBandFn fn);

// Clipped x-derivative (3 x 3 Sobel) of rows [y0, y1) of a height-row image
// into dst, row y0 first; rev writes each row mirrored (for the right image).
// Prefilter runs the build for this CPU; SelectPrefilter(false) gives the
// SSE2 baseline, as SelectMatchBand does.
using PrefilterFn = void (*)(const uint8_t* src, int width, int height, uint8_t* dst, bool rev, int y0, int y1);
void Prefilter(const uint8_t* src, int width, int height, uint8_t* dst, bool rev, int y0, int y1);
void PrefilterSSE2(const uint8_t* src, int width, int height, uint8_t* dst, bool rev, int y0, int y1);
void PrefilterAVX2(const uint8_t* src, int width, int height, uint8_t* dst, bool rev, int y0, int y1);
PrefilterFn SelectPrefilter(bool simd = true);

// Valid window of a frame under the matching settings (inclusive bounds);
// false when nothing can be matched.
bool ValidWindow(int width, int height, int numDisp, int minDisp, int radius, int borderX,
                 int borderY, int offsetY, int* xMin, int* xMax, int* yMin, int* yMax);

}  // namespace zelmatch
