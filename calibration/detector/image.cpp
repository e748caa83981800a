/*
 * Creates and frees plain C images, pyramids and float arrays, and filters, shrinks and warps
 * those images. Pixels lie in one packed block with no padding, so the loops index y * width + x
 * and rely on it. The filters return dst: a null dst is allocated, one of the wrong size comes
 * back untouched. Reduction and blur run a vertical pass into a wider work image, then a
 * horizontal pass. Warps walk the destination and ask an affine map or homography for each source
 * point. Where vectorKernels() gives a table, its kernels do the start of a row and the plain
 * loops finish it with equal results.
 */
#include "image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kernels.h"

namespace {

// The pixel block starts zeroed and its byte size is capped at the largest int32_t, so a float
// image may have at most 536870911 pixels. Dividing the limit by elem avoids a product that could
// overflow. A bad size or a failed allocation gives null with nothing left allocated.
Image* newImageOf(int width, int height, int elem) {
    if (width <= 0 || height <= 0) return nullptr;
    const size_t n = size_t(width) * size_t(height);
    if (n > std::numeric_limits<int32_t>::max() / size_t(elem)) return nullptr;
    Image* im = static_cast<Image*>(std::malloc(sizeof(Image)));
    if (!im) return nullptr;
    im->data = std::calloc(n, size_t(elem));
    if (!im->data) {
        std::free(im);
        return nullptr;
    }
    im->width = width;
    im->height = height;
    im->stride = width * elem;
    return im;
}

// The array is returned even when make gives null for a level, so an entry can be null while the
// pyramid is not. freePyramid accepts such entries.
Pyramid newPyramidOf(int width, int height, int n, Image* (*make)(int, int)) {
    if (n <= 0) return nullptr;
    Pyramid p = static_cast<Pyramid>(std::calloc(size_t(n), sizeof(Image*)));
    if (!p) return nullptr;
    for (int k = 0; k < n; ++k) {
        p[k] = make(width, height);
        // Halves rounding up, as the reductions size their output: 5 gives 3, then 2, then 1. The
        // two formulas must agree, or reduceImage8 and reduceImageFloat refuse the level as the
        // wrong size.
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    return p;
}

// Mirror about the border half-way between pixels: -1 -> 0, n -> n-1.
inline int mirror(int i, int n) {
    // One reflection is enough because the taps reach at most two pixels past an end. For n = 5,
    // -2 becomes 1 and 6 becomes 3.
    if (i < 0) i = -1 - i;
    if (i >= n) i = 2 * n - 1 - i;
    if (i < 0) i = 0;  // only for n < 2, outside the domain
    return i;
}

// The weights sum to 16, so a vertical and a horizontal pass together scale by 256. That is why
// the results are shifted right by 8 or multiplied by 0.00390625.
const int kKernel[5] = {1, 4, 6, 4, 1};

// A null image fails too, so this one test also tells whether an optional mask or work image was
// given. It can't see the pixel type: the caller must pass the right one.
bool sameSize(const Image* a, int w, int h) { return a && a->width == w && a->height == h; }

}  // namespace

Image* newImage8(int width, int height) { return newImageOf(width, height, 1); }
Image* newImage16(int width, int height) { return newImageOf(width, height, 2); }
Image* newImageFloat(int width, int height) { return newImageOf(width, height, 4); }

// Takes the caller's buffer without copying it. freeImage would call std::free on that buffer as
// well, so for a buffer that is owned elsewhere or did not come from malloc, release only the
// header, for example with freeIfSet.
Image* wrapImage8(int width, int height, uint8_t* buffer) {
    if (width <= 0 || height <= 0 || !buffer) return nullptr;
    Image* im = static_cast<Image*>(std::malloc(sizeof(Image)));
    if (!im) return nullptr;
    im->width = width;
    im->height = height;
    im->stride = width;
    im->data = buffer;
    return im;
}

// The bytes are copied as one block, not row by row, so rows line up only when both images have
// the same width.
Image* copyImage8(const Image* src, Image* dst) {
    if (!src) return dst;
    if (!dst) dst = newImage8(src->width, src->height);
    if (!dst) return nullptr;
    // Never copy more than the destination holds.
    const size_t srcBytes = size_t(src->stride) * src->height;
    const size_t dstBytes = size_t(dst->stride) * dst->height;
    std::memcpy(dst->data, src->data, srcBytes < dstBytes ? srcBytes : dstBytes);
    return dst;
}

int clearImage8(Image* image) {
    if (image) std::memset(image->data, 0, size_t(image->width) * image->height);
    return 0;
}

int clearImageFloat(Image* image) {
    if (image) {
        float* p = pixelsFloat(image);
        const size_t n = size_t(image->width) * image->height;
        for (size_t i = 0; i < n; ++i) p[i] = 0.0f;
    }
    return 0;
}

// Values keep their 0 to 255 range; nothing is rescaled.
Image* imageToFloat(const Image* src, Image* dst) {
    if (!src) return dst;
    if (!dst) dst = newImageFloat(src->width, src->height);
    if (!sameSize(dst, src->width, src->height)) return dst;
    const uint8_t* s = pixels8(src);
    float* d = pixelsFloat(dst);
    const size_t n = size_t(src->width) * src->height;
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

void freeImage(Image* image) {
    if (!image) return;
    std::free(image->data);
    std::free(image);
}

void freeIfSet(void* p) {
    if (p) std::free(p);
}

Pyramid newPyramid8(int width, int height, int n) { return newPyramidOf(width, height, n, newImage8); }
Pyramid newPyramid16(int width, int height, int n) { return newPyramidOf(width, height, n, newImage16); }
Pyramid newPyramidFloat(int width, int height, int n) {
    return newPyramidOf(width, height, n, newImageFloat);
}

// n must not exceed the count the pyramid was made with, since the array does not record its own
// length.
void freePyramid(Pyramid pyramid, int n) {
    if (!pyramid) return;
    for (int k = 0; k < n; ++k) freeImage(pyramid[k]);
    std::free(pyramid);
}

// work is optional: entry k - 1 serves as scratch when it is a 16-bit image of the size of level k
// - 1, otherwise reduceImage8 allocates its own. A level under 3 pixels in either direction is not
// reduced, so the levels after it keep what they held, which is zeros in a new pyramid.
Pyramid buildPyramid8(const Image* image, Pyramid pyramid, Pyramid work, int n) {
    if (!image) return pyramid;
    if (!pyramid) pyramid = newPyramid8(image->width, image->height, n);
    if (!pyramid || n <= 0) return pyramid;
    copyImage8(image, pyramid[0]);
    // Goes from fine to coarse because each level is computed from the one just written.
    for (int k = 1; k < n; ++k)
        reduceImage8(pyramid[k - 1], pyramid[k], work ? work[k - 1] : nullptr);
    return pyramid;
}

namespace {
// The interior of one Laplacian row with the border rule's operations in its
// order (left, right, up, down from a float zero), branch-free so that the
// row runs as vectors.
void laplacianFloatRow(float* __restrict d, const float* __restrict s, const float* __restrict up,
                       const float* __restrict down, int w) {
    for (int x = 1; x < w - 1; ++x) d[x] = (((0.0f + s[x - 1]) + s[x + 1]) + up[x]) + down[x] - 4.0f * s[x];
}
}  // namespace

// Sum of the existing neighbours minus their count times the centre, so a flat area gives 0 at the
// border too: a corner of value 10 gives 20 - 2 * 10. dst must not share pixels with src, because
// neighbours are read after earlier pixels are written and the row loop promises no aliasing.
Image* laplacianFloat(const Image* src, Image* dst) {
    if (!src) return dst;
    const int w = src->width, h = src->height;
    if (!dst) dst = newImageFloat(w, h);
    if (!sameSize(dst, w, h)) return dst;
    const float* s = pixelsFloat(src);
    float* d = pixelsFloat(dst);
    // A pixel with the neighbours it has (the border rule).
    auto pixel = [&](int x, int y) {
        const float c = s[y * w + x];
        float sum = 0.0f;
        int count = 0;
        if (x > 0) sum += s[y * w + x - 1], ++count;
        if (x < w - 1) sum += s[y * w + x + 1], ++count;
        if (y > 0) sum += s[(y - 1) * w + x], ++count;
        if (y < h - 1) sum += s[(y + 1) * w + x], ++count;
        d[y * w + x] = sum - float(count) * c;
    };
    for (int y = 0; y < h; ++y) {
        // The row loop reads above, below, left and right without checks, so the first and last
        // rows, and images with no interior column, go pixel by pixel.
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x) pixel(x, y);
            continue;
        }
        pixel(0, y);
        laplacianFloatRow(d + size_t(y) * w, s + size_t(y) * w, s + size_t(y - 1) * w, s + size_t(y + 1) * w, w);
        pixel(w - 1, y);
    }
    return dst;
}

// Builds a temporary float pyramid g, takes the Laplacian of each of its levels into l and frees
// g. The caller owns the result and releases it with freePyramid and the same n.
Pyramid buildLaplacianPyramid(const Image* image, int n) {
    if (!image || n <= 0) return nullptr;
    Pyramid g = newPyramidFloat(image->width, image->height, n);
    Pyramid l = newPyramidFloat(image->width, image->height, n);
    if (g && l) {
        imageToFloat(image, g[0]);
        for (int k = 1; k < n; ++k) reduceImageFloat(g[k - 1], g[k], nullptr);
        for (int k = 0; k < n; ++k) laplacianFloat(g[k], l[k]);
    }
    freePyramid(g, n);
    return l;
}

// Every row is its own zeroed allocation, so rows are not contiguous and must be copied one at a
// time, as copyFloatArray does.
FloatArray newFloatArray(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return nullptr;
    FloatArray a = static_cast<FloatArray>(std::calloc(size_t(rows), sizeof(float*)));
    if (!a) return nullptr;
    for (int i = 0; i < rows; ++i) {
        a[i] = static_cast<float*>(std::calloc(size_t(cols), sizeof(float)));
        if (!a[i]) {
            // Row i failed, so exactly the i rows before it exist and are released.
            freeFloatArray(a, i);
            return nullptr;
        }
    }
    return a;
}

void freeFloatArray(FloatArray array, int rows) {
    if (!array) return;
    for (int i = 0; i < rows; ++i) std::free(array[i]);
    std::free(array);
}

FloatArray copyFloatArray(FloatArray source, int rows, int cols) {
    if (!source) return nullptr;
    FloatArray a = newFloatArray(rows, cols);
    if (!a) return nullptr;
    for (int i = 0; i < rows; ++i) std::memcpy(a[i], source[i], size_t(cols) * sizeof(float));
    return a;
}

namespace {

// The vertical pass of the reduction and of the blur: exact 5-tap sums of
// the rows at step `step` (2 for the reduction, 1 for the blur). The five
// source rows are found once per output row; the taps are added in kernel
// order, so float sums come out the same as tap by tap.
template <typename In, typename Acc>
void verticalPass(const In* s, Acc* work, int w, int h, int step) {
    // Results go to row y of work, not to a packed row: with step 2, output row j is found at row
    // 2j and the odd rows stay unwritten. work therefore needs the full w by h size. For bytes a
    // sum is at most 16 * 255 = 4080, which fits uint16_t.
    for (int y = 0; y < h; y += step) {
        // At the bottom of a 5-row image, y = 4 reads rows 2, 3, 4, 4, 3.
        const In* r0 = s + size_t(mirror(y - 2, h)) * w;
        const In* r1 = s + size_t(mirror(y - 1, h)) * w;
        const In* r2 = s + size_t(mirror(y, h)) * w;
        const In* r3 = s + size_t(mirror(y + 1, h)) * w;
        const In* r4 = s + size_t(mirror(y + 2, h)) * w;
        Acc* out = work + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            Acc sum = 0;
            sum += Acc(kKernel[0]) * Acc(r0[x]);
            sum += Acc(kKernel[1]) * Acc(r1[x]);
            sum += Acc(kKernel[2]) * Acc(r2[x]);
            sum += Acc(kKernel[3]) * Acc(r3[x]);
            sum += Acc(kKernel[4]) * Acc(r4[x]);
            out[x] = sum;
        }
    }
}

// The horizontal 5-tap sum at column c of a row, mirrored at the ends.
template <typename Acc, typename Row>
inline Acc horizontalTap(const Row* row, int c, int w) {
    Acc sum = 0;
    // Both branches give the same sum; this one skips the mirroring where all taps are inside.
    // With w = 5 and c = 0 the other branch reads columns 1, 0, 0, 1, 2.
    if (c >= 2 && c + 2 < w) {
        for (int t = 0; t < 5; ++t) sum += Acc(kKernel[t]) * Acc(row[c + t - 2]);
    } else {
        for (int t = 0; t < 5; ++t) sum += Acc(kKernel[t]) * Acc(row[mirror(c + t - 2, w)]);
    }
    return sum;
}

bool reducible(const Image* src) { return src && src->width >= 3 && src->height >= 3; }

}  // namespace

// Output pixel (i, j) is centred on source pixel (2i, 2j). The shift by 8 truncates, and a flat
// area keeps its value: 255 * 256 >> 8 is 255.
Image* reduceImage8(const Image* src, Image* dst, Image* work) {
    if (!reducible(src)) return dst;
    const int w = src->width, h = src->height;
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    if (!dst) dst = newImage8(ow, oh);
    if (!sameSize(dst, ow, oh)) return dst;
    // own stays null when the caller's work image fits, so the freeImage at the end releases only
    // scratch made here.
    Image* own = sameSize(work, w, h) ? nullptr : newImage16(w, h);
    Image* wk = own ? own : work;
    if (!wk) return dst;
    uint16_t* v = pixels16(wk);
    // Looked up once, on the first call that gets here. A null table means the plain loops do all
    // the work.
    static const VectorKernels* const vk = vectorKernels();
    verticalPass(pixels8(src), v, w, h, 2);
    uint8_t* d = pixels8(dst);
    for (int j = 0; j < oh; ++j) {
        const uint16_t* row = v + size_t(2 * j) * w;
        uint8_t* out = d + size_t(j) * ow;
        // Centres 2i with all five taps inside (1 <= i <= (w - 3) / 2) run
        // straight, as vectors; the ends mirror.
        const int last = (w - 3) / 2;
        out[0] = uint8_t(horizontalTap<uint32_t>(row, 0, w) >> 8);
        // reduceRow returns the first index it did not write, and this loop goes on from there.
        // For w = 9, last is 3: i = 3 is centred on column 6 and reads columns 4 to 8, the last
        // one.
        for (int i = vk ? vk->reduceRow(out, row, 1, last) : 1; i <= last; ++i)
            out[i] = uint8_t((uint32_t(row[2 * i - 2]) + 4u * row[2 * i - 1] + 6u * row[2 * i] + 4u * row[2 * i + 1] +
                              row[2 * i + 2]) >> 8);
        // Starts no earlier than 1 because out[0] is already done. For w = 10 only i = 4 is left,
        // whose tap at column 10 mirrors to 9.
        for (int i = last + 1 > 1 ? last + 1 : 1; i < ow; ++i)
            out[i] = uint8_t(horizontalTap<uint32_t>(row, 2 * i, w) >> 8);
    }
    freeImage(own);
    return dst;
}

// The same two passes as reduceImage8 in float, with no vector kernel and no truncation; work must
// be a float image here.
Image* reduceImageFloat(const Image* src, Image* dst, Image* work) {
    if (!reducible(src)) return dst;
    const int w = src->width, h = src->height;
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    if (!dst) dst = newImageFloat(ow, oh);
    if (!sameSize(dst, ow, oh)) return dst;
    Image* own = sameSize(work, w, h) ? nullptr : newImageFloat(w, h);
    Image* wk = own ? own : work;
    if (!wk) return dst;
    float* v = pixelsFloat(wk);
    verticalPass(pixelsFloat(src), v, w, h, 2);
    float* d = pixelsFloat(dst);
    for (int j = 0; j < oh; ++j) {
        const float* row = v + size_t(2 * j) * w;
        for (int i = 0; i < ow; ++i) d[j * ow + i] = horizontalTap<float>(row, 2 * i, w) * 0.00390625f;
    }
    freeImage(own);
    return dst;
}

Image* blurBinomial8(const Image* src, Image* dst, Image* work) {
    if (!src || src->width < 4 || src->height < 4) return dst;
    const int w = src->width, h = src->height;
    if (!dst) dst = newImage8(w, h);
    if (!sameSize(dst, w, h)) return dst;
    static const VectorKernels* const vk = vectorKernels();
    // The limits are those of blurSmall: one 16-byte load per row and a table of 64 rows. It
    // copies the image before writing, so dst may be src on this path as well.
    if (vk && w <= 16 && h <= 64 && !sameSize(work, w, h)) {
        vk->blurSmall(pixels8(src), pixels8(dst), w, h);
        return dst;
    }
    // Templates and corner patches are blurred many times per detection: a
    // small image needs no work image from the heap.
    uint16_t local[1024];
    // 1024 sums hold a 32 by 32 image, for example. A fitting work image from the caller takes
    // precedence over the local array.
    const bool small = !sameSize(work, w, h) && size_t(w) * h <= sizeof local / sizeof local[0];
    Image* own = sameSize(work, w, h) || small ? nullptr : newImage16(w, h);
    Image* wk = own ? own : work;
    if (!wk && !small) return dst;
    uint16_t* v = small ? local : pixels16(wk);
    // The whole vertical pass ends before the first output byte: dst may be src.
    verticalPass(pixels8(src), v, w, h, 1);
    uint8_t* d = pixels8(dst);
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = v + size_t(y) * w;
        uint8_t* out = d + size_t(y) * w;
        // Integer sums: the interior runs straight, the two columns at each
        // end mirror.
        for (int x = 0; x < 2 && x < w; ++x) out[x] = uint8_t(horizontalTap<uint32_t>(row, x, w) >> 8);
        for (int x = 2; x < w - 2; ++x)
            out[x] = uint8_t((uint32_t(row[x - 2]) + 4u * row[x - 1] + 6u * row[x] + 4u * row[x + 1] + row[x + 2]) >> 8);
        for (int x = w - 2 > 2 ? w - 2 : 2; x < w; ++x) out[x] = uint8_t(horizontalTap<uint32_t>(row, x, w) >> 8);
    }
    freeImage(own);
    return dst;
}

Affine* affineIdentity(Affine* a) {
    *a = Affine{1, 0, 0, 1, 0, 0, 0, 0};
    return a;
}

// Pixel i of a level sits at 2i on the next finer one, so the positions double while the 2x2
// matrix, a ratio, stays. With an identity matrix, cx = 10 and tx = 12, x = 11 maps to 13; after
// the change 22 maps to 26.
void affineToFiner(Affine* a) {
    a->cx *= 2;
    a->cy *= 2;
    a->tx *= 2;
    a->ty *= 2;
}

void affineToCoarser(Affine* a) {
    a->cx *= 0.5f;
    a->cy *= 0.5f;
    a->tx *= 0.5f;
    a->ty *= 0.5f;
}

// The map is A(p - c) + t, so its inverse is A^-1(q - t) + c: the two points swap roles and only
// the matrix is inverted. The determinant must not be zero, as the division would give infinities
// or NaN.
Affine* invertAffine(Affine* dst, const Affine* src) {
    const Affine s = *src;  // dst may be src
    const float det = s.a00 * s.a11 - s.a01 * s.a10;
    dst->cx = s.tx;
    dst->cy = s.ty;
    dst->tx = s.cx;
    dst->ty = s.cy;
    dst->a00 = s.a11 / det;
    dst->a01 = -s.a01 / det;
    dst->a10 = -s.a10 / det;
    dst->a11 = s.a00 / det;
    return dst;
}

// The vector kernel warpAffineRow repeats these operations in this order to get the same bits, so
// a change here must be made there too.
void mapAffine(float* xo, float* yo, float x, float y, const Affine* a) {
    const float dx = x - a->cx, dy = y - a->cy;
    *xo = a->a00 * dx + a->a01 * dy + a->tx;
    *yo = a->a10 * dx + a->a11 * dy + a->ty;
}

// Multiplies out A(p - c) + t into Ap + (t - Ac). With a00 = 2, cx = 10, tx = 30 and the rest of
// the row zero, h2 is 10, and x = 11 gives 32 either way.
void affineToHomography(const Affine* a, Homography* h) {
    h->h0 = a->a00;
    h->h1 = a->a01;
    h->h2 = a->tx - a->a00 * a->cx - a->a01 * a->cy;
    h->h3 = a->a10;
    h->h4 = a->a11;
    h->h5 = a->ty - a->a10 * a->cx - a->a11 * a->cy;
    h->h6 = 0;
    h->h7 = 0;
    h->h8 = 1;
}

// A null dst is allocated with calloc and then belongs to the caller. With a null src it stays all
// zeros.
Homography* copyHomography(const Homography* src, Homography* dst) {
    if (!dst) dst = static_cast<Homography*>(std::calloc(1, sizeof(Homography)));
    if (dst && src) *dst = *src;
    return dst;
}

// Scales source and result coordinates by 2 together. The translation doubles, the perspective
// terms halve because they multiply coordinates twice as large, and the other entries cancel out.
Homography* homographyToFiner(Homography* h) {
    h->h2 *= 2;
    h->h5 *= 2;
    h->h6 *= 0.5f;
    h->h7 *= 0.5f;
    return h;
}

Homography* homographyToCoarser(Homography* h) {
    h->h2 *= 0.5f;
    h->h5 *= 0.5f;
    h->h6 *= 2;
    h->h7 *= 2;
    return h;
}

// The constant 1 stands in for h8, so the matrix must be scaled to h8 = 1. mapHomographyRow in the
// vector kernels follows the same operations and must change along with it.
void mapHomography(float* xo, float* yo, float x, float y, const Homography* h) {
    const float d = h->h6 * x + h->h7 * y + 1.0f;
    *xo = (h->h0 * x + h->h1 * y + h->h2) / d;
    *yo = (h->h3 * x + h->h4 * y + h->h5) / d;
}

namespace {

template <typename P>
inline __attribute__((always_inline)) float sampleBilinear(const P* p, int w, int h, float x, float y) {
    // Truncation equals floor only for non-negative values, and converting NaN to int is
    // undefined, so callers test inside() first.
    const int x0 = int(x), y0 = int(y);
    const float fx = x - float(x0), fy = y - float(y0);
    // On the last column or row the fraction is 0, since inside() stops at w - 1 and h - 1. The
    // skipped neighbour would have had weight 0, and reading it could leave the image.
    const bool right = x0 < w - 1, down = y0 < h - 1;
    float v = (1 - fx) * (1 - fy) * float(p[y0 * w + x0]);
    if (right) v += fx * (1 - fy) * float(p[y0 * w + x0 + 1]);
    if (down) v += (1 - fx) * fy * float(p[(y0 + 1) * w + x0]);
    if (right && down) v += fx * fy * float(p[(y0 + 1) * w + x0 + 1]);
    return v;
}

inline bool inside(float u, float v, const Image* src) {
    // NaN fails every comparison and so counts as outside.
    return u >= 0 && v >= 0 && u <= float(src->width - 1) && v <= float(src->height - 1);
}

// One walk over the destination; `map` gives the source point of (x, y).
template <typename Map>
int warp8(Image* dst, Image* mask, const Image* src, Map map) {
    if (!dst || !src) return 0;
    const int w = dst->width, h = dst->height;
    uint8_t* m = sameSize(mask, w, h) ? pixels8(mask) : nullptr;
    uint8_t* d = pixels8(dst);
    const uint8_t* s = pixels8(src);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float u, v;
            map(&u, &v, float(x), float(y));
            const size_t i = size_t(y) * w + x;
            if (inside(u, v, src)) {
                // Adding a half before truncating rounds to nearest: 99.6 becomes 100.1 and is
                // stored as 100.
                d[i] = uint8_t(sampleBilinear(s, src->width, src->height, u, v) + 0.5f);
                if (m) m[i] = 255;
            } else {
                d[i] = 0;
                if (m) m[i] = 0;
            }
        }
    return h;
}

}  // namespace

// A point outside reads as 0, which the caller can't tell from a black pixel.
float sampleBilinear8(const Image* image, float x, float y) {
    if (!image || !inside(x, y, image)) return 0.0f;
    return sampleBilinear(pixels8(image), image->width, image->height, x, y);
}

float sampleBilinearFloat(const Image* image, float x, float y) {
    if (!image || !inside(x, y, image)) return 0.0f;
    return sampleBilinear(pixelsFloat(image), image->width, image->height, x, y);
}


int warpAffine8(Image* dst, Image* mask, const Image* src, const Affine* a) {
    static const VectorKernels* const vk = vectorKernels();
    // The kernel writes no mask, so a usable one sends the call to warp8. The size bound keeps the
    // kernel's pixel offsets within its 32-bit lanes.
    if (dst && src && !sameSize(mask, dst->width, dst->height) && vk &&
        size_t(src->width) * src->height < (size_t(1) << 30)) {
        const int w = dst->width, h = dst->height;
        uint8_t* d = pixels8(dst);
        const uint8_t* s = pixels8(src);
        for (int y = 0; y < h; ++y) {
            // The kernel stops at its first run of eight that touches the source's edge, and the
            // loop below does the rest. On a 12-wide row a stop in the second run returns 4, so
            // pixels 4 to 7 are computed again with the same values.
            const int first = vk->warpAffineRow(d + size_t(y) * w, w, float(y), src, a);
            for (int x = first; x < w; ++x) {
                float u, v;
                mapAffine(&u, &v, float(x), float(y), a);
                d[size_t(y) * w + x] =
                    inside(u, v, src) ? uint8_t(sampleBilinear(s, src->width, src->height, u, v) + 0.5f) : 0;
            }
        }
        return h;
    }
    return warp8(dst, mask, src, [a](float* u, float* v, float x, float y) { mapAffine(u, v, x, y, a); });
}


int warpHomographyDistort8(Image* dst, Image* mask, const Image* src, const RadialDistortion* r,
                           const Homography* h) {
    return warp8(dst, mask, src, [h, r](float* u, float* v, float x, float y) {
        mapHomography(u, v, x, y, h);
        // The offsets are saved before *u and *v are overwritten. The factor is 1 + k1 * r2 + k2 *
        // r2^2: for r2 = 2, k1 = 0.1 and k2 = 0.01 it is 1.24. s scales the x offset both in the
        // radius and in the result.
        const float dx = *u - r->cx, dy = *v - r->cy;
        const float r2 = r->s * r->s * dx * dx + dy * dy;
        const float f = 1 + r2 * (r->k1 + r2 * r->k2);
        *u = r->cx + dx * r->s * f;
        *v = r->cy + dy * f;
    });
}

namespace {

// Source points of one destination row under the homography, with exactly
// the operations of mapHomography (so the same bits), eight at a time with
// the vector kernel where there is one.
void mapHomographyRowPlain(float* u, float* v, int first, int w, float y, const Homography* h) {
    for (int x = first; x < w; ++x) mapHomography(&u[x], &v[x], float(x), y, h);
}


void mapHomographyRow(float* u, float* v, int w, float y, const Homography* h) {
    static const VectorKernels* const vk = vectorKernels();
    // The kernel does whole groups of eight: for w = 20 it returns 16 and the plain loop maps
    // points 16 to 19.
    const int first = vk ? vk->mapHomographyRow(u, v, w, y, h) : 0;
    mapHomographyRowPlain(u, v, first, w, y, h);
}

}  // namespace

int warpHomography8(Image* dst, Image* mask, const Image* src, const Homography* h) {
    // 64 is the length of the stack arrays below, so the width test must change with them. Wider
    // rows and masked calls take warp8, with the same map and sampling.
    if (dst && src && dst->width <= 64 && !sameSize(mask, dst->width, dst->height)) {
        // Template-sized warps (every square's score): each row's points
        // mapped at once, then sampled.
        const int w = dst->width, hh = dst->height;
        uint8_t* d = pixels8(dst);
        const uint8_t* s = pixels8(src);
        float us[64], vs[64];
        for (int y = 0; y < hh; ++y) {
            mapHomographyRow(us, vs, w, float(y), h);
            for (int x = 0; x < w; ++x)
                d[size_t(y) * w + x] = inside(us[x], vs[x], src)
                                           ? uint8_t(sampleBilinear(s, src->width, src->height, us[x], vs[x]) + 0.5f)
                                           : 0;
        }
        return hh;
    }
    return warp8(dst, mask, src,
                 [h](float* u, float* v, float x, float y) { mapHomography(u, v, x, y, h); });
}

int warpHomographyFloat(Image* dst, Image* mask, const Image* src, const Homography* h) {
    if (!dst || !src) return 0;
    const int w = dst->width, hh = dst->height;
    uint8_t* m = sameSize(mask, w, hh) ? pixels8(mask) : nullptr;
    float* d = pixelsFloat(dst);
    static const VectorKernels* const vk = vectorKernels();
    // Rows of template-sized warps fit on the stack; wider ones go per pixel.
    float us[64], vs[64];
    for (int y = 0; y < hh; ++y) {
        const bool row = w <= 64;
        if (row) mapHomographyRow(us, vs, w, float(y), h);
        // The kernel needs the row's points already in us and vs and writes no mask, hence the
        // conditions. It returns how many pixels it finished, and the loop below starts there, or
        // at 0 when it was not used.
        const int first = row && !m && vk ? vk->sampleRowFloat(d + size_t(y) * w, us, vs, w, src) : 0;
        for (int x = first; x < w; ++x) {
            float u, v;
            if (row) u = us[x], v = vs[x];
            else mapHomography(&u, &v, float(x), float(y), h);
            const size_t i = size_t(y) * w + x;
            const bool in = inside(u, v, src);
            d[i] = in ? sampleBilinear(pixelsFloat(src), src->width, src->height, u, v) : 0.0f;
            if (m) m[i] = in ? 255 : 0;
        }
    }
    return hh;
}
