// Unpacking of the on-device stereo stream (processor modes 4 and 5): each
// pixel is a disparity byte (0 = none) and an image byte. The device packs
// its valid disparities against the bottom-right corner of the frame; the
// unpack moves them into the valid window of the disparity plane.
#pragma once
#include "bayer_math.h"

namespace hlm {

struct StereoWindow {
    int validLeft = 0, validTop = 0, validWidth = 0, validHeight = 0;
};

// The valid window for an output of w x h at binning 1 or 2 from the
// matching parameters, clamped so that every write of the unpack stays inside
// the w x h plane and every read inside the raw frame, whatever the
// parameters (an empty window is possible).
StereoWindow DeviceStereoWindow(int w, int h, int binning, int corrSize, int borderX, int borderY,
                                int horopter, int offsetY);

// Columns the data lands left of validLeft: 6 at binning 1, 3 at binning 2.
inline int DeviceStereoShift(int binning) { return binning == 2 ? 3 : 6; }

// Fills the w x h disparity plane with -1 and moves the valid disparities in:
// binning 1, byte d -> 4d; binning 2 (raw 2w x 2h), a 2 x 2 cell -> (s / n) x 2
// over its n non-zero bytes. 0 (or an empty cell) -> -1. Does nothing when the
// plane (capacity values) cannot hold w x h.
void UnpackDisparity(short* disparity, size_t capacity, const uchar* raw, int w, int h,
                     int binning, const StereoWindow& window);

// Image bytes of a binning-1 stream frame, w x h pixels.
void UnpackImageBytes(uchar* grey, const uchar* raw, int w, int h);

// Image bytes of a binning-2 stream frame (raw 2w x 2h, output w x h). With
// colour: the cell in the standard phase (G R / B G) gives (R, mean2 of the
// greens, B, 0) and the grey plane that green mean; without: grey is the
// cell's four samples summed and shifted right by 2.
void UnpackBinnedImage(uchar* grey, uchar* colour, const uchar* raw, int w, int h);

}  // namespace hlm
