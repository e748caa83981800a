// Checkerboard target detector: finds the inner corners of a checkerboard
// in one grey image and returns them as an ordered grid of sub-pixel points
// (row by row from a corner square of the patch). Module state (patch and
// serial counters, reusable work images): one detection at a time, on the
// GUI thread.
#ifndef ZELDETECT_DETECTOR_H
#define ZELDETECT_DETECTOR_H

#include <cstdint>

#include "image.h"

struct Square;

struct Corner {
    float x, y;            // full-resolution pixels, pixel centres at integers
    float angle1, angle2;  // the X-corner model's edge angles at the end of the fit
    int32_t parity;        // which diagonal pair of the X-corner is bright
    int32_t id;            // serial from nextCornerId
    float scores[15];      // NCC at the start of each fit iteration
    int32_t scoreCount;
    Square* squares[4];    // squares[k]: the square whose corner k this is
    int32_t group;         // patch number
};

struct Square {
    Corner* corners[4];     // cyclic: template top-left, top-right, bottom-right, bottom-left
    Square* neighbours[4];  // across side s (corners s and s+1)
    int32_t runs[4];        // squares beyond this one in direction s
    int32_t id;
    int32_t group;
    float centreX, centreY;
};

enum { kMaxSquares = 1000, kMaxCorners = 1000, kMaxCandidates = 100000, kMaxPoints = 1000 };

// Ordered points: count rows of {x, y}; null with count 0 on failure. The
// caller frees the result with freeFloatArray(result, count).
FloatArray detectCheckerboard(int* count, const Image* image, int patches);

// The parts of the detector the calibration may use on their own.
Square* newSquare(Corner* corners[4]);
bool sharesSide(const Square* parent, Corner* const corners[4], int side);
void linkSquares(Corner** corners, int count);
void propagateRuns(Square** squares, int count);
FloatArray orderCorners(int* count, Square** squares, int nSquares);
FloatArray walkGrid(int* count, Square* start, int d0, int d1);
void freePointerArray(void** array, int count);

// Adapter with the calibration object's finder shape: up to capacity (x, y)
// pairs into xy; returns the count (0 when none or on bad input).
extern "C" int zeldetectFindCorners(const uint8_t* pixels, int width, int height, int patches,
                                    float* xy, int capacity);

#endif
