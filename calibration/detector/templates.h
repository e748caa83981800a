// Synthetic patterns the detector compares the image with: the blurred
// 3 x 3 checker square template, anti-aliased half-planes and the X-corner
// model, and contrast stretching.
#ifndef ZELDETECT_TEMPLATES_H
#define ZELDETECT_TEMPLATES_H

#include "image.h"

// The detector writes the right angle as this value everywhere.
constexpr float kRightAngle = 1.57075f;

void makeSquareTemplate(Image* templ, int centreValue, float angle, float cornerX[4],
                        float cornerY[4]);
void drawEdgeRay(Image* image, float x0, float y0, float dx, float dy, int side);
void drawHalfPlane(Image* image, float angle, float offset, int side);
void makeXCornerTemplate(Image* out, const float angles[2], int blur);
void stretchContrast(Image* image);

#endif
