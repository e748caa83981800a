// Removal of small disparity regions (speckles): pure kernels on the
// caller's work areas. Regions are 4-connected pixels with values >= 0 whose
// steps to a neighbour are at most diff; regions of fewer than size pixels
// are set to -1. Labelling is union-find over pixels, in bands of whole rows
// that can run in parallel, joined afterwards along the band edges.
#pragma once
#include <cstdint>

namespace zelspeckle {

// Pixels [p0, p1) of a plane with rows of width: labels them (parent holds
// each pixel's region root within the band, size each root's pixel count).
// Disjoint bands may run at the same time.
void LabelBand(const int16_t* disp, int width, int p0, int p1, int diff, int32_t* parent,
               int32_t* size);
// Joins the regions of neighbouring bands across the first row of each band
// but the first (bandStart[1 .. bands-1], pixel indices). Serial.
void JoinBands(const int16_t* disp, int width, int count, const int* bandStart, int bands,
               int diff, int32_t* parent, int32_t* size);
// Sets the pixels of [p0, p1) in regions under minSize to -1; returns how many.
// Bands may run at the same time (parent and size are only read).
int RemoveSmall(int16_t* disp, int p0, int p1, int minSize, const int32_t* parent,
                const int32_t* size);

// The whole filter on one thread: count values in rows of width (the last
// row may be short); parent and size hold count 32-bit words each.
int FilterSpeckles(int16_t* disp, int width, int count, int diff, int size, int32_t* parent,
                   int32_t* sizes);

}  // namespace zelspeckle
