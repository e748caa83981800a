// Turning a frame's 3D point records into a coloured cloud: gamma table,
// disparity colouring, point gathering and the search for the depth to turn
// about. Pure functions over the frame's planes; no windows, no globals.
#pragma once
#include <cstddef>

#include "zel.h"

namespace view3d {

// The gamma the colour table is built for: the frame's own when strictly
// between 0 and 1, else 1 (a plain linear table).
double tableGamma(double imageGamma);
// entry i := (i / 255) ^ g.
void buildGammaTable(double g, float table[256]);

// Palette entry of disparity d (1/16 pixel units) with numDisp disparities:
// the palette spans the top 512 units of the range, everything below it
// takes entry 0.
int paletteEntry(int d, int numDisp);

// Point records of the frame that may be read: width x height, but never
// more than the frame says it holds (numPts3D), none without an array.
size_t pointRecords(const zelStereoImage& image);

// A record that is present and has finite coordinates. Records with NaN or
// infinite coordinates would turn the whole view matrix into NaN (through the
// centre) or draw nothing sensible, so they count as absent.
bool usablePoint(const zel3Dpoint& p);

// Destination of gatherPoints: six arrays of capacity floats each.
struct CloudArrays {
    float* x;
    float* y;
    float* z;
    float* red;
    float* green;
    float* blue;
    int capacity;
};

// Copies the usable records in row-major order into out, at most
// out.capacity of them, coloured from the left colour image when the frame
// has one, else from the palette by disparity, both through gamma. Returns
// the number stored.
int gatherPoints(const zelStereoImage& image, const float gamma[256],
                 const unsigned char palette[256][3], const CloudArrays& out);

// Nearest depth over the a x a window about the image centre, limited to at
// most 10. *centerZ := 0 when the window is empty or holds no usable record
// (then false).
bool findCenter(const zelStereoImage& image, int a, float* centerZ);

// Windows of 20, 30, ... 90 pixels until one holds a point; 1.0 when none.
float searchCenter(const zelStereoImage& image);

}  // namespace view3d
