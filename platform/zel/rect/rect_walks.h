// The vector table walks of the remap, one set per instruction set, each in
// a file built for it; rect_map.cpp picks a set after the CPU check. A walk
// does whole steps from b on and returns where it stopped; the plain walk
// finishes the row.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rect/rect_map.h"

namespace zelrect {

struct RemapWalks {
    int (*grey)(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end);
    // greenOut, when given, also receives the G byte of every output pixel.
    int (*colour)(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* greenOut, int b,
                  int end);
    // Leading pixels (a multiple of 32) whose grey byte is the G byte of the
    // colour pixel; NULL: the plain check does it all.
    size_t (*greyIsGreen)(const uint8_t* grey, const uint8_t* rgbx, size_t n);
};

extern const RemapWalks kRemapWalksSSE2;
extern const RemapWalks kRemapWalksAVX2;

}  // namespace zelrect
