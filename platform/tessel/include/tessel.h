// The calibration solver as the viewer calls it: a small real-valued array
// type in place of the numeric runtime's arrays, and the solver's entry
// points. The solver keeps one calibration for the life of the process:
// set up, add left and right views, calibrate each camera, then the pair,
// and read the 75-value parameter vector.
#pragma once
#include <cstddef>

#include "zelExport.h"

// A real double matrix, column-major.
struct mxArray;

extern "C" {
ZEL_API mxArray* mxCreateDoubleScalar(double value);
// A zeroed rows x cols real matrix; complexity must be 0 (real).
ZEL_API mxArray* mclCreateDoubleMatrix(size_t rows, size_t cols, int complexity);
ZEL_API double* mclGetPr(mxArray* array);
ZEL_API size_t mxGetM(const mxArray* array);
ZEL_API size_t mxGetN(const mxArray* array);
ZEL_API void mxDestroyArray(mxArray* array);

typedef int (*tesselPrintHandler)(const char* text);

// Makes the solver usable; true when it is.
ZEL_API bool tesselInitialize();
// The solver's console text arrives here, one text per call (NULL: none).
ZEL_API void mlfSetPrintHandler(tesselPrintHandler handler);

// Starts a new calibration: pair count, image width and height, squares
// between the outer corners in x and y (corners per row = value + 1), square
// size in x and y, the 5 x 1 distortion mask (k1, k2, t1, t2, k3; 1 =
// estimate), the aspect argument (1 = estimate fy apart from fx, 0 = fy =
// fx) and zero disparity at infinity (0 or 1). Returns a 1 x 1 status (1 set
// up, 0 refused); the caller may ignore it and must destroy it.
ZEL_API mxArray* mlfZel_setup(mxArray* pairs, mxArray* width, mxArray* height, mxArray* squaresX,
                              mxArray* squaresY, mxArray* squareSizeX, mxArray* squareSizeY,
                              mxArray* distortionMask, mxArray* aspect, mxArray* zeroDisparity);
// One view: an H x W image matrix (grey values, column-major) and a 2 x N
// point matrix of its corners in image pixels. The solver copies what it
// needs during the call. Returns a 1 x 1 status (1 taken, 0 refused).
ZEL_API mxArray* mlfZel_add_left(mxArray* image, mxArray* points);
ZEL_API mxArray* mlfZel_add_right(mxArray* image, mxArray* points);
// Calibrations of the views added so far; each returns a 1 x 1 status.
ZEL_API mxArray* mlfZel_calib_left();
ZEL_API mxArray* mlfZel_calib_right();
ZEL_API mxArray* mlfZel_calib_stereo();
// 2 x 1 standard deviations (x, y) of the reprojection errors of the last
// camera calibration, pixels; 1 x 1 when there is none.
ZEL_API mxArray* mlfZel_get_pixel_errors();
// The 1 x 75 parameter vector of the current calibration (layout in
// solver.cpp), 1 x 1 when there is none.
ZEL_API mxArray* mlfZel_set_params();
}
