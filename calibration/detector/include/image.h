// The calibration's plain image and geometry records: 8/16-bit and float
// images, pyramids, 2-D float arrays, affine and homography maps, bilinear
// sampling, warps, the binomial pyramid step and blur. Pure computation on
// heap memory; no I/O, no global state.
#ifndef ZELDETECT_IMAGE_H
#define ZELDETECT_IMAGE_H

#include <cstdint>

struct Image {
    int32_t width;
    int32_t height;
    int32_t stride;  // bytes per row; always width x element size here
    void* data;
};

typedef Image** Pyramid;
typedef float** FloatArray;

struct Affine {
    float a00, a01, a10, a11, cx, cy, tx, ty;
};

struct Homography {
    float h0, h1, h2, h3, h4, h5, h6, h7, h8;
};

struct RadialDistortion {
    float s, k1, k2, cx, cy;
};

// Images. Creation returns null only when the size is not positive or the
// pixel block cannot be had; every operation accepts that null.
Image* newImage8(int width, int height);
Image* newImage16(int width, int height);
Image* newImageFloat(int width, int height);
Image* wrapImage8(int width, int height, uint8_t* buffer);
Image* copyImage8(const Image* src, Image* dst);
int clearImage8(Image* image);
int clearImageFloat(Image* image);
Image* imageToFloat(const Image* src, Image* dst);
void freeImage(Image* image);
void freeIfSet(void* p);

inline uint8_t* pixels8(const Image* im) { return static_cast<uint8_t*>(im->data); }
inline uint16_t* pixels16(const Image* im) { return static_cast<uint16_t*>(im->data); }
inline float* pixelsFloat(const Image* im) { return static_cast<float*>(im->data); }

// Pyramids: level k+1 is ((w+1)/2) x ((h+1)/2) of level k.
Pyramid newPyramid8(int width, int height, int n);
Pyramid newPyramid16(int width, int height, int n);
Pyramid newPyramidFloat(int width, int height, int n);
void freePyramid(Pyramid pyramid, int n);
Pyramid buildPyramid8(const Image* image, Pyramid pyramid, Pyramid work, int n);
Pyramid buildLaplacianPyramid(const Image* image, int n);
Image* laplacianFloat(const Image* src, Image* dst);

// Float arrays: rows separate zeroed blocks of cols floats, 0-based.
FloatArray newFloatArray(int rows, int cols);
void freeFloatArray(FloatArray array, int rows);
FloatArray copyFloatArray(FloatArray source, int rows, int cols);

// Pyramid step and blur (kernel 1 4 6 4 1, mirrored border).
Image* reduceImage8(const Image* src, Image* dst, Image* work);
Image* reduceImageFloat(const Image* src, Image* dst, Image* work);
Image* blurBinomial8(const Image* src, Image* dst, Image* work);

// Geometry.
Affine* affineIdentity(Affine* a);
void affineToFiner(Affine* a);
void affineToCoarser(Affine* a);
Affine* invertAffine(Affine* dst, const Affine* src);
void mapAffine(float* xo, float* yo, float x, float y, const Affine* a);
void affineToHomography(const Affine* a, Homography* h);
Homography* copyHomography(const Homography* src, Homography* dst);
Homography* homographyToFiner(Homography* h);
Homography* homographyToCoarser(Homography* h);
void mapHomography(float* xo, float* yo, float x, float y, const Homography* h);

// Sampling and warps; the mask, when given, has the destination's size.
float sampleBilinear8(const Image* image, float x, float y);
float sampleBilinearFloat(const Image* image, float x, float y);
int warpAffine8(Image* dst, Image* mask, const Image* src, const Affine* a);
int warpHomography8(Image* dst, Image* mask, const Image* src, const Homography* h);
int warpHomographyDistort8(Image* dst, Image* mask, const Image* src,
                           const RadialDistortion* d, const Homography* h);
int warpHomographyFloat(Image* dst, Image* mask, const Image* src, const Homography* h);

#endif
