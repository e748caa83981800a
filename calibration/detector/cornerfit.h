// Sub-pixel corner fit: a 12 x 12 patch sampled around a predicted corner is
// matched by Gauss-Newton against the X-corner model (position and the two
// edge angles). Keeps reusable 12 x 12 work images between calls.
#ifndef ZELDETECT_CORNERFIT_H
#define ZELDETECT_CORNERFIT_H

#include "detector.h"

int refineSquareCorners(Corner* corners[4], int newFlags[4], const Affine* squareAffine,
                        const Homography* squareHomography, const float templX[4], const float templY[4],
                        int polarity, const Image* image, int level, Corner** list, int count);
int refineCorner(Affine* patchAffine, float angles[2], float scores[15], int patchSize, const Image* image);
float scoreCorner(const Affine* patchAffine, const float angles[2], int patchSize, const Image* image);
void cornerJacobians(Image* jac[4], const Image* model, const float angles[2]);
void solveCornerStep(float step[4], const Image* patch, const Image* model, Image* const jac[4], int n);
Corner* findNearbyCorner(float x, float y, Corner** list, int count, float radius);
Corner* newCorner(float x, float y, const float angles[2], int parity, const float* scores, int scoreCount);

#endif
