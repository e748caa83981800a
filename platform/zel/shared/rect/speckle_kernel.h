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
// row may be short); parent and size hold count 32-bit words each. Labels
// every pixel: the reference the run labelling below must agree with.
int FilterSpeckles(int16_t* disp, int width, int count, int diff, int size, int32_t* parent,
                   int32_t* sizes);

// The same filter over runs: a run is a stretch of a row whose steps are all
// at most diff, so only runs are labelled and the work areas grow with the
// runs, not the pixels. Rows are [y * width, min((y + 1) * width, count)).

// 64-bit words of a row's link mask.
inline int LinkWords(int width) { return (width + 63) / 64; }

// Finds the runs of rows [y0, y1): span[i] = first x | last x << 16, in row
// order; runsTo[y - y0] counts the runs up to the end of row y; the bits of
// row y in linkUp (LinkWords(width) words a row, rows indexed from y0) mark
// the pixels joined to the pixel above. Rows of disjoint bands may be
// searched at the same time. Returns the number of runs, or -1 when more
// than capacity would be needed (nothing else is then valid).
// With linkFirst false the first row's links stay 0 (the row above may not
// be final yet); LinkRow sets them later.
int FindRuns(const int16_t* disp, int width, int count, int y0, int y1, int diff, uint32_t* span,
             int capacity, int32_t* runsTo, uint64_t* linkUp, bool linkFirst = true);
// The link bits of row y (> 0) to the row above, into its LinkWords(width)
// words of link.
void LinkRow(const int16_t* disp, int width, int count, int y, int diff, uint64_t* link);
// Labels the runs of rows [y0, y1): joins each row after y0 with row y - 1
// where a linked pixel touches both. rowStart[y] is the index of row y's
// first run; linkUp holds every row's mask, row 0 first. Only the runs of
// these rows are touched: afterwards root[i] names run i's region within the
// rows and size[root] its pixels. Disjoint row ranges may be labelled at the
// same time.
void JoinRuns(const uint32_t* span, const int32_t* rowStart, int y0, int y1, int width,
              const uint64_t* linkUp, int32_t* root, int32_t* size);
// Joins the runs of row y with those of row y - 1, both labelled already (the
// seam between two row ranges). Serial: it may change any root.
void JoinRunsAcross(const uint32_t* span, const int32_t* rowStart, int y, int width,
                    const uint64_t* linkUp, int32_t* root, int32_t* size);
// Clears the runs of rows [y0, y1) whose region has fewer than minSize
// pixels. root and size are only read, so bands may run at the same time.
// Returns the pixels cleared.
int ClearSmallRuns(int16_t* disp, int width, const uint32_t* span, const int32_t* rowStart, int y0,
                   int y1, int minSize, const int32_t* root, const int32_t* size);

}  // namespace zelspeckle
