// Pure kernels of the image window: the reduction that fits an image into a
// window, the gamma table, and the rows FLTK's image drawing asks for.
#pragma once
#include <cstdint>

typedef unsigned char uchar;

// How an image of width x height is shown in a window: both axes are halved
// together until the image fits, so one pixel in 2^k of each row and column
// is drawn.
struct zelFit {
    int width, height;        // drawn size
    int xOffset, yOffset;     // window position, halved with the image
    int pixelStep, lineStride;
    int decimation;           // 2^k, the same on both axes
};
zelFit zelFitImage(int width, int height, int stride, int step, int x, int y, int winWidth,
                   int winHeight);

// table[i] = (int)((i / 255)^gamma * 255 + 0.5); only meaningful for 0 < gamma < 1.
void zelBuildGammaTable(double gamma, uchar table[256]);
inline bool zelGammaApplies(double gamma) { return gamma > 0.0 && gamma < 1.0; }

// What a row callback reads: the stored plane and how drawn pixels map onto it.
struct zelRowContext {
    const void* buffer;
    int dispRange;
    int pixelStep;
    int lineStride;
    const uchar* gammaTable;
};

// Drawn row y from drawn column x, w pixels, starting at element
// y * lineStride + x * pixelStep and stepping pixelStep elements.
void zelMonoRow(const zelRowContext& c, int x, int y, int w, uchar* out);       // 1 byte out
void zelColorRow(const zelRowContext& c, int x, int y, int w, uchar* out);      // 3 bytes out
void zelDisparityRow(const zelRowContext& c, int x, int y, int w, uchar* out);  // 3 bytes out
// Colour of one disparity value: black for "no match" (< 0), for a full
// scale <= 0, and at or above the full scale.
void zelDisparityColor(int d, int dispRange, uchar rgb[3]);
