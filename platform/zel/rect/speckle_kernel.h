// Removal of small disparity regions (speckles): pure kernel on the caller's
// work areas.
#pragma once
#include <cstdint>

namespace zelspeckle {

// Regions are 4-connected pixels with values >= 0 whose steps to a neighbour
// are at most diff; regions of fewer than size pixels are set to -1. disp
// holds count values in rows of width (the last row may be short). labels
// and stack hold count 32-bit words, regionSmall count bytes. Returns the
// number of pixels removed.
int FilterSpeckles(int16_t* disp, int width, int count, int diff, int size, int32_t* labels,
                   int32_t* stack, uint8_t* regionSmall);

}  // namespace zelspeckle
