// Image registration: aligns a small template with a region of a larger
// image, affine (Gauss-Newton) and homography (Levenberg-Marquardt), both on
// Laplacian-filtered images, mask-weighted and coarse to fine. Transforms map
// template pixels to image pixels and come back in level-0 coordinates.
#ifndef ZELDETECT_REGISTRATION_H
#define ZELDETECT_REGISTRATION_H

#include "image.h"

struct LmState {
    Image* warped;
    float error;
    bool equationsValid;
    float** normalMatrix;  // 1..8 x 1..8
    float* normalVector;   // 1..8
};

void laplacian8(const Image* src, Image* dst);
float* laplacianWindow(int* count, const Image* src, int x0, int y0, int w, int h);
void gradientsAndDifference(float* gx, float* gy, float* e, const float* T, const float* W, int count,
                            int width, int height);
void affineStep(Affine* step, const float* warpedLap, const float* templLap, const uint8_t* mask,
                int count, int width, int height, const Affine* current);
void registerAffineLevel(const Image* image, Affine* a, const Image* templ, const Image* mask);
// The same with the template's laplacian8 pixels given: a template registered
// again and again keeps its Laplacian.
void registerAffineLevelWith(const Image* image, Affine* a, const Image* templ, const float* templLaplacian,
                             const Image* mask);
void registerAffine(const Image* image, Affine* a, const Image* templ, const Image* mask, int levels);
void homographyNormalEquations(float** N, float* r, const Homography* h, const Image* warped,
                               const Image* templ, const Image* mask);
void lmStep(Homography* out, const Homography* current, float** N, const float* r, float lambda);
float maskedMse(const Image* a, const Image* b, const Image* mask);
float registerHomographyPyramid(Homography* h, Pyramid image, Pyramid templ, Pyramid mask, int levels,
                                int finest);
float registerHomography(Homography* h, const Image* image, const Image* templ, const Image* mask,
                         int levels, int finest);
void freeLmState(LmState* s);

#endif
