// The detector's vector kernels. Each is built for AVX2 in its own source
// file (zel_isa_sources, cmake/ZelIsa.cmake) and reached through the table
// vectorKernels() gives: null when the processor lacks the set (asked once
// through zos::IsaRuns), or when ZELDETECT_PORTABLE asks for the plain loops
// only. Every kernel gives its plain loop's bits: it does the same IEEE
// operations in the same order, and its file is built without contraction
// into fused multiply-adds.
#ifndef ZELDETECT_KERNELS_H
#define ZELDETECT_KERNELS_H

#include <cstdint>

#include "image.h"

struct VectorKernels {
    // Image warps (image_avx2.cpp). Each does runs of eight from the row's
    // start and returns the first column it left to the plain loop.
    int (*warpAffineRow)(uint8_t* out, int w, float y, const Image* src, const Affine* a);
    int (*mapHomographyRow)(float* u, float* v, int w, float y, const Homography* h);
    int (*sampleRowFloat)(float* out, const float* us, const float* vs, int w, const Image* src);
    // The horizontal half of reduceImage8 on one row of vertical sums (each
    // at most 16 * 255): out[i] = (v[2i - 2] + 4 v[2i - 1] + 6 v[2i] +
    // 4 v[2i + 1] + v[2i + 2]) >> 8 for i from first (>= 1) in runs of
    // eight ending before last = (w - 3) / 2; returns the first i left.
    int (*reduceRow)(uint8_t* out, const uint16_t* v, int first, int last);
    // blurBinomial8 of a small image (4 <= w <= 16, 4 <= h <= 64, packed
    // rows) from s into d, which may be s.
    void (*blurSmall)(const uint8_t* s, uint8_t* d, int w, int h);

    // Correlation map rows (measures_avx2.cpp). correlateRow16 is
    // correlateRow for templates 16 wide.
    int (*correlateRow)(double* out, int count, const uint32_t* const* rows, int W,
                        const int32_t* const* tapRows, int w, int h);
    int (*correlateRow16)(double* out, int count, const uint32_t* const* rows, int W,
                          const int32_t* const* tapRows, int w, int h);
    int (*nccRow)(uint8_t* out, int count, const double* sI, const double* sI2, const double* sTI,
                  int n, float meanT, float stdT);
    // The first x in [from, to) whose value lies outside [low, high], or to:
    // the peak search's skip over a map row.
    int (*nextOutside)(const uint8_t* row, int from, int to, int low, int high);
    // out[x] = the sum of rows[0..nRows)[x] (nRows >= 1), and the running
    // column sums of the image and of its squares moved down one row
    // (enter: the row coming in, leave: the row going out): integer sums.
    void (*sumRows)(uint32_t* out, const uint32_t* const* rows, int nRows, int n);
    void (*moveColumnSums)(uint32_t* sum, uint32_t* sumSq, const uint8_t* enter, const uint8_t* leave, int n);
    // The window sums of one map row from the column sums c1, c2 (W long)
    // of windows w wide, out[i] = c[i] + ... + c[i + w - 1] for i in
    // [0, W - w], as doubles; pre1, pre2 (W + 1 long) take the prefix sums.
    // For windows whose sums stay below 2^31.
    void (*windowSums)(double* o1, double* o2, uint32_t* pre1, uint32_t* pre2, const uint32_t* c1,
                       const uint32_t* c2, int W, int w);

    // Registration sums (registration_avx2.cpp). jacobianRows takes widths
    // that are a multiple of 8.
    void (*affineSums)(float** N, float* r, const float* gx, const float* gy, const float* e,
                       const uint8_t* mask, int width, int height, float cx, float cy);
    void (*jacobianRows)(float* const J[9], const float* gx, const float* gy, const Homography* h,
                         int w, int ht);
    void (*accumulateNormalEquations)(float N[9][9], float r[9], float* const J[9], const float* e,
                                      const uint8_t* m, int count);
};

// The AVX2 table, or null: the plain loops then do all the work.
const VectorKernels* vectorKernels();

// The AVX2 builds, for the table.
namespace avx2 {
int warpAffineRow(uint8_t* out, int w, float y, const Image* src, const Affine* a);
int mapHomographyRow(float* u, float* v, int w, float y, const Homography* h);
int sampleRowFloat(float* out, const float* us, const float* vs, int w, const Image* src);
void blurSmall(const uint8_t* s, uint8_t* d, int w, int h);
int reduceRow(uint8_t* out, const uint16_t* v, int first, int last);
int correlateRow(double* out, int count, const uint32_t* const* rows, int W,
                 const int32_t* const* tapRows, int w, int h);
int correlateRow16(double* out, int count, const uint32_t* const* rows, int W,
                   const int32_t* const* tapRows, int w, int h);
int nccRow(uint8_t* out, int count, const double* sI, const double* sI2, const double* sTI, int n,
           float meanT, float stdT);
int nextOutside(const uint8_t* row, int from, int to, int low, int high);
void sumRows(uint32_t* out, const uint32_t* const* rows, int nRows, int n);
void moveColumnSums(uint32_t* sum, uint32_t* sumSq, const uint8_t* enter, const uint8_t* leave, int n);
void windowSums(double* o1, double* o2, uint32_t* pre1, uint32_t* pre2, const uint32_t* c1, const uint32_t* c2,
                int W, int w);
void affineSums(float** N, float* r, const float* gx, const float* gy, const float* e,
                const uint8_t* mask, int width, int height, float cx, float cy);
void jacobianRows(float* const J[9], const float* gx, const float* gy, const Homography* h, int w,
                  int ht);
void accumulateNormalEquations(float N[9][9], float r[9], float* const J[9], const float* e,
                               const uint8_t* m, int count);
}  // namespace avx2

#endif
