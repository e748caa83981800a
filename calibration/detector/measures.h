// Image measures, normalised cross-correlation, polygon fill and the grey
// BMP writer of the calibration's image library.
#ifndef ZELDETECT_MEASURES_H
#define ZELDETECT_MEASURES_H

#include <cstdint>

#include "image.h"

void imageMeanStd(const Image* image, int* n, float* mean, float* stdDev);
int imageMax8(int* x, int* y, const Image* image);
int imageMin8(int* x, int* y, const Image* image);
void nccMap(Image* map, const Image* image, const Image* templ, Image* work);
// The maps of several templates of one size over one image, sharing the
// image's window sums: maps[t] is what nccMap gives for templs[t].
void nccMaps(Image* const maps[], const Image* image, const Image* const templs[], int count);
float nccScore(const Image* a, const Image* b);
void fillPolygon(Image* image, int n, const float* xs, const float* ys, int value, int x0, int x1,
                 int y0, int y1);
int writeBmp8(const Image* image, const char* path, const uint8_t* red, const uint8_t* green,
              const uint8_t* blue);

#endif
