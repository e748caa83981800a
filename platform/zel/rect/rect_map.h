// Fixed-point remap tables of a rectification and the kernels that walk
// them. A table is built once per camera model and image size; per frame the
// kernels do a table walk with bilinear interpolation, no arithmetic on the
// camera model and no allocation.
#pragma once
#include <cstdint>
#include <vector>

#include "rect/rect_geometry.h"

namespace zelrect {

// Output pixel -> top-left source pixel of its 2 x 2 cell and the weights of
// the cell, packed in 32 bits: offset (22 bits) | fx (5 bits) | fy (5 bits).
constexpr int kFracBits = 5;
constexpr int kFracOne = 1 << kFracBits;

struct RemapTable {
    int width = 0, height = 0;       // output = source size
    std::vector<uint32_t> entries;   // width x height
    std::vector<int32_t> spanBegin;  // per row: first pixel whose source lies inside
    std::vector<int32_t> spanEnd;    // per row: one past the last one
    bool Empty() const { return width == 0; }
};

inline uint32_t PackEntry(uint32_t offset, uint32_t fx, uint32_t fy) {
    return (offset << (2 * kFracBits)) | (fx << kFracBits) | fy;
}

// Builds the table that rectifies images of m's size. False for images
// smaller than 2 x 2 or larger than the 22-bit offset range, and for a model
// whose rectified image samples no pixel of its source.
bool BuildRemapTable(const CameraModel& m, RemapTable* t);

// The table walks: the plain one is the reference the others must match
// byte for byte; SSE2 is the x86-64 baseline, AVX2 is used when the CPU has it.
enum class RemapKernel { Plain, Sse2, Avx2 };
RemapKernel BestRemapKernel();
bool RemapKernelRuns(RemapKernel k);  // built in and supported by this CPU

// Rows [row0, row1) of the rectified image; pixels whose source lies outside
// the image become 0. Either plane may be NULL; with greyOut but no grey,
// greyOut receives the G channel of the rectified colour plane.
void RemapRows(const RemapTable& t, const uint8_t* grey, uint8_t* greyOut, const uint8_t* rgbx,
               uint8_t* rgbxOut, int row0, int row1);
void RemapRowsWith(RemapKernel k, const RemapTable& t, const uint8_t* grey, uint8_t* greyOut,
                   const uint8_t* rgbx, uint8_t* rgbxOut, int row0, int row1);

// True when every grey pixel equals the G byte of its colour pixel (the
// grabber's colour planes are made so); the rectified grey plane is then the
// G channel of the rectified colour plane, with no walk of its own.
bool GreyIsGreen(const uint8_t* grey, const uint8_t* rgbx, size_t n);

}  // namespace zelrect
