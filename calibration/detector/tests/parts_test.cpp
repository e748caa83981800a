// Measures, templates, registration and the corner fit on small cases whose
// results are known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "cornerfit.h"
#include "kernels.h"
#include "measures.h"
#include "numerics.h"
#include "replace_file.h"
#include "registration.h"
#include "temp_dir.h"
#include "templates.h"

namespace {
// Frees its image at the end of the scope, also when an ASSERT leaves the test early. Keep one
// Owned per image, since each destructor frees the pointer it holds. at() takes column then row
// and checks no bounds.
struct Owned {
    Image* im;
    explicit Owned(Image* i) : im(i) {}
    ~Owned() { freeImage(im); }
    uint8_t& at(int x, int y) { return pixels8(im)[y * im->width + x]; }
};

// A 40 x 40 image holding the 12 x 12 corner model at these angles, sampled
// 1:1 with its centre at (19.5, 19.5).
Image* modelCornerImage(const float angles[2]) {
    // The model's middle is at 5.5 in its own pixels, and copying it to offset 14 puts it at 19.5.
    // The caller owns the returned image; the model is freed here.
    Owned model(newImage8(12, 12));
    Image* img = newImage8(40, 40);
    makeXCornerTemplate(model.im, angles, 1);
    stretchContrast(model.im);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) pixels8(img)[(y + 14) * 40 + x + 14] = model.at(x, y);
    return img;
}
}  // namespace

TEST(Measures, ExtremesAndNcc) {
    Owned a(newImage8(5, 4));
    // Two equal maxima: the one met first in row order, (3, 1), must be reported. In an all-zero
    // image no pixel counts as a maximum, so x comes back as -1.
    a.at(3, 1) = 200;
    a.at(1, 2) = 200;
    int x, y;
    EXPECT_EQ(imageMax8(&x, &y, a.im), 200);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1);
    Owned zero(newImage8(3, 3));
    EXPECT_EQ(imageMax8(&x, &y, zero.im), 0);
    EXPECT_EQ(x, -1);

    Owned b(newImage8(5, 4)), neg(newImage8(5, 4));
    for (int i = 0; i < 20; ++i) {
        // The values run from 0 to 209 without repeating, and neg is their exact mirror, so the
        // scores must be 1 and -1. A flat image has no variance to divide by and gives 1e10 in
        // place of a score.
        pixels8(b.im)[i] = uint8_t(i * 11 % 256);
        pixels8(neg.im)[i] = uint8_t(255 - pixels8(b.im)[i]);
    }
    EXPECT_NEAR(nccScore(b.im, b.im), 1, 1e-4);
    EXPECT_NEAR(nccScore(b.im, neg.im), -1, 1e-4);
    Owned flat(newImage8(5, 4));
    EXPECT_EQ(nccScore(b.im, flat.im), 1e10f);
}

TEST(Measures, NccMapWindowsAndCentres) {
    Owned img(newImage8(20, 20)), t(newImage8(16, 16)), map(newImage8(20, 20)), work(newImage16(20, 20));
    for (int i = 0; i < 400; ++i) pixels8(img.im)[i] = uint8_t((i * 37) % 251);
    // The template is cut from the image at (2, 3). A window's score is stored at its top left
    // plus 8, so the perfect match shows at (10, 11) as 128 + 127 = 255. A 16-pixel window fits a
    // 20-pixel side in 5 places, hence 25 centres; the rest keep the neutral 128.
    for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx) t.at(xx, yy) = img.at(xx + 2, yy + 3);
    nccMap(map.im, img.im, t.im, work.im);
    int written = 0;
    for (int yy = 0; yy < 20; ++yy)
        for (int xx = 0; xx < 20; ++xx) {
            const bool centre = xx >= 8 && xx <= 12 && yy >= 8 && yy <= 12;
            if (!centre) {
                EXPECT_EQ(map.at(xx, yy), 128);
            }
            written += centre;
        }
    EXPECT_EQ(written, 25);
    EXPECT_EQ(map.at(10, 11), 255);
}

// The map value of the window at (i, j), straight from its definition.
uint8_t directNcc(const Image* img, const Image* t, int i, int j) {
    const int W = img->width, w = t->width, h = t->height, n = w * h;
    int nt;
    float meanT, stdT;
    imageMeanStd(t, &nt, &meanT, &stdT);
    uint64_t sTI = 0, sI = 0, sI2 = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = pixels8(img)[(j + y) * W + i + x];
            sTI += pixels8(t)[y * w + x] * v;
            sI += v;
            sI2 += v * v;
        }
    // The results are compared byte for byte, so the places where doubles are cut to float are
    // part of the formula. Changing them can move a value across an integer border.
    const float meanI = float(double(sI) / n);
    const float var = float(double(sI2) / n) - meanI * meanI;
    // Rounding can make the variance of a nearly flat window slightly negative, and the square
    // root would then be NaN.
    const float stdI = std::sqrt(var > 0 ? var : 0.0f);
    if (stdI == 0.0f || stdT == 0.0f) return 128;
    const float c = std::max(-1.0f, std::min(1.0f, (float(double(sTI) / n) - meanT * meanI) / (stdT * stdI)));
    // The cast to int cuts toward zero, so scores from -1 to 1 map to 1 through 255, and small
    // scores of either sign land on 128.
    return uint8_t(128 + int(127.0f * c));
}

TEST(Measures, NccMapsEqualTheDirectFormulaEverywhere) {
    // Wide enough for the sixteen-at-a-time path, with a ragged right end,
    // a flat patch (no contrast: the neutral 128) and saturated stripes.
    const int W = 101, H = 45;
    Owned img(newImage8(W, H)), work(newImage16(W, H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t v = uint8_t((x * 73 + y * 151 + x * y * 7) % 256);
            if (x < 24 && y < 20) v = 77;
            if (x > 80 && (y / 3) % 2 == 0) v = 255;
            img.at(x, y) = v;
        }
    Owned square(newImage8(16, 16)), diagonal(newImage8(16, 16));
    float cx[4], cy[4];
    makeSquareTemplate(square.im, 255, 0.0f, cx, cy);
    makeSquareTemplate(diagonal.im, 0, 0.785375f, cx, cy);
    Owned one(newImage8(W, H)), both0(newImage8(W, H)), both1(newImage8(W, H));
    // The square template is scored twice, once alone and once together with the diagonal one, so
    // that both entry points must agree with the direct formula.
    nccMap(one.im, img.im, square.im, work.im);
    Image* maps[2] = {both0.im, both1.im};
    const Image* templs[2] = {square.im, diagonal.im};
    nccMaps(maps, img.im, templs, 2);
    int mismatches = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // A centre has a window only if the 16 pixels from x - 8 to x + 7 fit in the image,
            // and likewise for y. For W = 101 the last such x is 93.
            const bool window = x >= 8 && y >= 8 && x + 8 <= W && y + 8 <= H;
            const uint8_t want0 = window ? directNcc(img.im, square.im, x - 8, y - 8) : 128;
            const uint8_t want1 = window ? directNcc(img.im, diagonal.im, x - 8, y - 8) : 128;
            mismatches += one.at(x, y) != want0;
            mismatches += both0.at(x, y) != want0;
            mismatches += both1.at(x, y) != want1;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(one.at(12, 12), 128);  // inside the flat patch
    // The work image holds the squares of the image.
    EXPECT_EQ(pixels16(work.im)[5], uint16_t(img.at(5, 0) * img.at(5, 0)));
}

TEST(Measures, PolygonFill) {
    Owned im(newImage8(6, 6));
    // Right and bottom borders are left out: the square from 0 to 2 sets pixels 0 and 1 in each
    // direction, four in all. The one from -1 to 1 is clipped by the image and keeps just (0, 0).
    const float xs[4] = {0, 2, 2, 0}, ys[4] = {0, 0, 2, 2};
    fillPolygon(im.im, 4, xs, ys, 9, -1, -1, -1, -1);
    int n = 0;
    for (int i = 0; i < 36; ++i) n += pixels8(im.im)[i] == 9;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(im.at(1, 1), 9);
    clearImage8(im.im);
    const float xm[4] = {-1, 1, 1, -1}, ym[4] = {-1, -1, 1, 1};
    fillPolygon(im.im, 4, xm, ym, 9, -1, -1, -1, -1);
    n = 0;
    for (int i = 0; i < 36; ++i) n += pixels8(im.im)[i] == 9;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(im.at(0, 0), 9);
    // Far outside, non-finite or empty: nothing drawn, nothing read out of bounds.
    clearImage8(im.im);
    const float big[4] = {-1e6f, 1e6f, 1e6f, -1e6f}, nan[4] = {NAN, 1, 1, 0};
    fillPolygon(im.im, 4, nan, ys, 9, -1, -1, -1, -1);
    fillPolygon(im.im, 0, xs, ys, 9, -1, -1, -1, -1);
    n = 0;
    for (int i = 0; i < 36; ++i) n += pixels8(im.im)[i] == 9;
    EXPECT_EQ(n, 0);
    // Nothing is expected of the pixels here; with corners a million pixels away the call only has
    // to return.
    fillPolygon(im.im, 4, big, big, 9, -1, -1, -1, -1);
}

TEST(Measures, GreyBmpLayout) {
    Owned im(newImage8(3, 2));
    im.at(0, 1) = 77;
    char path[] = "/tmp/zeldetect-bmp-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeBmp8(im.im, path, nullptr, nullptr, nullptr), 0);
    std::FILE* f = std::fopen(path, "rb");
    std::vector<uint8_t> bytes(2000);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::remove(path);
    // 54 bytes of headers and 256 palette entries of 4 bytes put the pixels at 1078. Each row of 3
    // pixels is padded to 4 bytes, so two rows end the file at 1086, the size also stored low byte
    // first from byte 2.
    EXPECT_EQ(n, 1086u);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 1086);
    EXPECT_EQ(bytes[1078], 77);  // the bottom row first
    // Palette entry 200 must hold the grey 200, so that pixel values are shown unchanged.
    EXPECT_EQ(bytes[54 + 4 * 200], 200);
    EXPECT_EQ(writeBmp8(im.im, "/nonexistent-dir/x.bmp", nullptr, nullptr, nullptr), -1);
}

TEST(Measures, FailedBmpWriteKeepsTheOldFile) {
    zeltest::TempDir dir("zeldetect-keep");
    const std::string path = dir.Path("pair.bmp");
    Owned small(newImage8(3, 2)), big(newImage8(64, 64));
    ASSERT_EQ(writeBmp8(small.im, path.c_str(), nullptr, nullptr, nullptr), 0);
    auto slurp = [&] {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // The buffer is larger than either picture's file, so a comparison covers whole files. A
        // file that cannot be opened reads as empty and would differ from the saved bytes.
        std::vector<uint8_t> b(10000);
        b.resize(f ? std::fread(b.data(), 1, b.size(), f) : 0);
        if (f) std::fclose(f);
        return b;
    };
    const std::vector<uint8_t> before = slurp();
    // The 64 x 64 picture takes 1078 + 4096 = 5174 bytes, so a limit of 2000 is reached in
    // mid-write. The setting outlives the call and must be put back to -1 before other tests write
    // files.
    zos::FailReplaceWritesAfter(2000);
    EXPECT_EQ(writeBmp8(big.im, path.c_str(), nullptr, nullptr, nullptr), -1);
    zos::FailReplaceWritesAfter(-1);
    EXPECT_EQ(slurp(), before);
    std::remove(path.c_str());
    // rmdir succeeds only on an empty directory, so with the picture removed it fails if the
    // broken write left another file there.
    EXPECT_EQ(rmdir(dir.dir().c_str()), 0) << "temporary file left behind";
}

TEST(Templates, SquareTemplateCorners) {
    for (int centre : {255, 0}) {
        Owned t(newImage8(16, 16));
        float cx[4], cy[4];
        makeSquareTemplate(t.im, centre, 0, cx, cy);
        // The corners lie on pixel borders: 3.5 to 11.5 covers pixels 4 to 11, eight each way,
        // around the middle 7.5. Inside and outside swap their grey values with centre.
        const float ex[4] = {3.5f, 11.5f, 11.5f, 3.5f}, ey[4] = {3.5f, 3.5f, 11.5f, 11.5f};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(cx[k], ex[k], 1e-5);
            EXPECT_NEAR(cy[k], ey[k], 1e-5);
        }
        EXPECT_EQ(t.at(7, 7), centre);
        EXPECT_EQ(t.at(7, 1), 255 - centre);
    }
}

TEST(Templates, HalfPlaneAndStretch) {
    Owned im(newImage8(12, 12));
    drawHalfPlane(im.im, 0, 0, -1);
    // For a height of 12 the edge passes through y = 5.5, exactly between rows 5 and 6. No pixel
    // is cut by it, so only 0 and 255 appear.
    for (int y = 0; y < 12; ++y) EXPECT_EQ(im.at(4, y), y >= 6 ? 255 : 0) << y;
    Owned s(newImage8(2, 1));
    s.at(0, 0) = 40;
    s.at(1, 0) = 60;
    stretchContrast(s.im);
    EXPECT_EQ(s.at(0, 0), 0);
    EXPECT_EQ(s.at(1, 0), 255);
    // A ray from outside, or with a non-finite direction, draws nothing.
    clearImage8(im.im);
    drawEdgeRay(im.im, -5, -5, -1, -1, 1);
    drawEdgeRay(im.im, 5, 5, NAN, 1, 1);
    for (int i = 0; i < 144; ++i) ASSERT_EQ(pixels8(im.im)[i], 0);
    // One too small for its steps to be finite ends instead of staying put.
    drawEdgeRay(im.im, 5.5f, 5.5f, 1e-45f, -1e-45f, 1);
    drawEdgeRay(im.im, 5.5f, 5.5f, -1e-45f, 1e-45f, -1);
}

// The ray pixel by pixel, polygon by polygon, as first written: the drawn
// ray must give these bytes.
namespace {
void plainEdgeRay(Image* image, float x0, float y0, float dx, float dy, int side) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(dx) || !std::isfinite(dy)) return;
    const int w = image->width, h = image->height;
    // Far outside starts cannot be converted to pixel indices; they draw nothing.
    if (std::fabs(x0) > 1e6f || std::fabs(y0) > 1e6f) return;
    // Pixels are centred on whole numbers. From x0 = 5.5, moving right picks pixel 6, which spans
    // 5.5 to 6.5, and moving left picks pixel 5, which spans 4.5 to 5.5.
    int i = dx > 0 ? int(std::ceil(x0)) : int(std::floor(x0));
    int j = dy > 0 ? int(std::ceil(y0)) : int(std::floor(y0));
    float px = x0, py = y0;
    const float sg = float(side);
    uint8_t* p = pixels8(image);
    while (i >= 0 && i < w && j >= 0 && j < h) {
        float tc, tr;
        // tc and tr are the distances along the ray to the next column and row border. From px =
        // 5.5 with dx = 1 that is (6 + 0.5 - 5.5) / 1 = 1. A ray parallel to an axis never meets
        // that border, and the large constant lets the other distance win.
        if (dx == 0) tc = 100000.0f;
        else if (dx > 0) tc = (std::floor(px + 0.5f) + 0.5f - px) / dx;
        else tc = (std::ceil(px - 0.5f) - 0.5f - px) / dx;
        if (dy == 0) tr = 100000.0f;
        else if (dy > 0) tr = (std::floor(py + 0.5f) + 0.5f - py) / dy;
        else tr = (std::ceil(py - 0.5f) - 0.5f - py) / dy;
        const float t = tc < tr ? tc : tr;
        const float qx = px + t * dx, qy = py + t * dy;
        const float kx[4] = {i - 0.5f, i + 0.5f, i + 0.5f, i - 0.5f};
        const float ky[4] = {j - 0.5f, j - 0.5f, j + 0.5f, j + 0.5f};
        float polyX[6], polyY[6];
        int n = 0;
        bool inserted = false;
        for (int k = 0; k < 4; ++k) {
            // The sign of the cross product tells which side of the ray the corner is on. A corner
            // exactly on the line counts as outside.
            const bool in = sg * ((ky[k] - py) * (qx - px) - (kx[k] - px) * (qy - py)) < 0;
            // The first outside corner is replaced by the two points where the ray enters and
            // leaves the pixel; further outside corners are dropped. Their order depends on side
            // so that the outline does not cross itself. At most three corners stay when this
            // happens, so six places are enough.
            if (!in && !inserted) {
                if (side > 0) {
                    polyX[n] = qx, polyY[n++] = qy;
                    polyX[n] = px, polyY[n++] = py;
                } else {
                    polyX[n] = px, polyY[n++] = py;
                    polyX[n] = qx, polyY[n++] = qy;
                }
                inserted = true;
            }
            if (in) polyX[n] = kx[k], polyY[n++] = ky[k];
        }
        // The sum is twice the polygon's area, so 127.5 turns a full pixel into 255 and a half
        // pixel into 127.5, rounded to 128. If no corner is inside, the polygon is just the two
        // ray points and the area is 0.
        double area = 0;
        for (int k = 0; k < n; ++k) {
            const int k1 = (k + 1) % n;
            area += double(polyX[k]) * polyY[k1] - double(polyX[k1]) * polyY[k];
        }
        int64_t v = nearestInt(std::fabs(area) * 127.5);
        if (v > 255) v = 255;
        p[j * w + i] = uint8_t(v);
        px = qx;
        py = qy;
        // Equal distances mean the ray leaves through a pixel corner. Both indices then move, and
        // the pixel beside the corner is not visited.
        const bool col = tc <= tr, row = tr <= tc;
        if (col) i += dx > 0 ? 1 : -1;
        if (row) j += dy > 0 ? 1 : -1;
    }
}
}  // namespace

TEST(Templates, EdgeRayIsThePolygonArea) {
    uint32_t seed = 12345;
    auto uniform = [&](float lo, float hi) {
        // A fixed seed and unsigned wrap-around give the same cases on each run. The top 24 bits
        // are kept because a float holds them exactly, so the fraction stays below 1.
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    };
    const float axes[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1e-30f, -1}, {-0.6f, -0.8f}};
    for (int size : {12, 7, 1})
        for (int k = 0; k < 600; ++k)
            for (int side : {-1, 1}) {
                Owned got(newImage8(size, size)), want(newImage8(size, size));
                clearImage8(got.im);
                clearImage8(want.im);
                // Starts on pixel corners, centres and anywhere, inside and
                // just outside; directions along the axes and anywhere.
                float x0 = uniform(-1.5f, size + 0.5f), y0 = uniform(-1.5f, size + 0.5f);
                // Adding 0.5 to a whole number gives a pixel corner and the whole number itself a
                // pixel centre, which are the starts where distances tie or a corner falls on the
                // line.
                if (k % 5 == 0) x0 = std::floor(x0) + 0.5f, y0 = std::floor(y0) + 0.5f;
                if (k % 5 == 1) x0 = std::floor(x0), y0 = std::floor(y0);
                const float a = uniform(-3.2f, 3.2f);
                float dx = std::cos(a), dy = std::sin(a);
                if (k % 7 == 0) dx = axes[k % 6][0], dy = axes[k % 6][1];
                drawEdgeRay(got.im, x0, y0, dx, dy, side);
                plainEdgeRay(want.im, x0, y0, dx, dy, side);
                ASSERT_EQ(std::memcmp(got.im->data, want.im->data, size_t(size) * size), 0)
                    << "size " << size << " from " << x0 << "," << y0 << " along " << dx << "," << dy << " side "
                    << side;
            }
}

// The fill finds each row's run by bisection: it must set exactly the pixels
// the test written out sets, on any angle (exact axes, both signs of zero,
// NaN), offset, side and size.
TEST(Templates, HalfPlaneFillIsThePixelTest) {
    std::vector<float> angles = {0.0f, -0.0f, kRightAngle, -kRightAngle, 3.14159265f, 2 * kRightAngle, NAN};
    // These steps run from -7 to about 7.02, more than a full turn in both directions.
    for (int k = 0; k < 470; ++k) angles.push_back(-7.0f + 0.0299f * float(k));
    const int sizes[][2] = {{12, 12}, {13, 7}, {5, 9}, {1, 1}, {2, 12}, {21, 19}, {6, 6}};
    for (const auto& size : sizes)
        for (float angle : angles)
            for (float offset : {0.0f, 1.3f, -2.7f})
                for (int side : {-1, 1}) {
                    const int w = size[0], h = size[1];
                    Owned got(newImage8(w, h)), want(newImage8(w, h));
                    drawHalfPlane(got.im, angle, offset, side);
                    const float c = std::cos(angle), s = std::sin(angle), sg = float(side);
                    // The edge passes through the middle, moved by offset at right angles to its
                    // direction, with side choosing the way. w / 2 is an integer division, so a
                    // width of 13 gives 5.5 and not 6.
                    const float x0 = w / 2 - 0.5f - sg * s * offset, y0 = h / 2 - 0.5f + sg * c * offset;
                    clearImage8(want.im);
                    drawEdgeRay(want.im, x0, y0, c, s, side);
                    // The second ray runs backwards from the same point, which swaps its left and
                    // right. Its side is flipped so that both halves of the edge shade the same
                    // half plane.
                    drawEdgeRay(want.im, x0, y0, -c, -s, side == 1 ? -1 : 1);
                    // The fill comes after the rays and touches only pixels still at 0, so the
                    // partial greys along the edge survive. With a NaN angle the rays draw nothing
                    // and the comparison is false, leaving the image black.
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            if (want.at(x, y) == 0 && sg * ((x - x0) * s - (y - y0) * c) > 0) want.at(x, y) = 255;
                    ASSERT_EQ(std::memcmp(got.im->data, want.im->data, size_t(w) * h), 0)
                        << w << "x" << h << " angle " << angle << " offset " << offset << " side " << side;
                }
}

TEST(Registration, LaplacianAndGradients) {
    Image* f = newImageFloat(2, 2);
    float* p = pixelsFloat(f);
    p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;
    Image* l = laplacianFloat(f, nullptr);
    // Each value is the sum of the neighbours that exist minus their count times the pixel itself.
    // The first is 2 + 3 - 2 * 1 = 3 and the last 2 + 3 - 2 * 4 = -3.
    const float want[4] = {3, 1, -1, -3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pixelsFloat(l)[i], want[i]);
    float T[6] = {0, 2, 6, 1, 1, 1}, gx[6], gy[6], e[6];
    // The same image is passed twice, so the difference must be 0 everywhere. At a border the
    // missing neighbour is replaced by the pixel itself while the factor 0.5 stays: gx[0] = 0.5 *
    // (2 - 0) and gy[0] = 0.5 * (1 - 0).
    gradientsAndDifference(gx, gy, e, T, T, 6, 3, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e[i], 0);
    EXPECT_EQ(gx[0], 1.0f);   // one-sided at the first column
    EXPECT_EQ(gx[1], 3.0f);   // 0.5 x (6 - 0)
    EXPECT_EQ(gy[0], 0.5f);
    freeImage(f);
    freeImage(l);
}

// The interior runs branch-free: it must give the border rule's floats on
// fractional values and negative zeros too.
TEST(Registration, FloatLaplacianInteriorIsTheNeighbourRule) {
    const int w = 9, h = 6;
    Image* f = newImageFloat(w, h);
    float* p = pixelsFloat(f);
    for (int i = 0; i < w * h; ++i) p[i] = i % 7 == 3 ? -0.0f : 0.1f * float((i * 37) % 23) - 1.03f;
    Image* l = laplacianFloat(f, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            int count = 0;
            // The order left, right, above, below is part of the rule, because float sums round
            // differently in another order. memcmp is used below since == would accept 0 for -0.
            if (x > 0) sum += p[y * w + x - 1], ++count;
            if (x < w - 1) sum += p[y * w + x + 1], ++count;
            if (y > 0) sum += p[(y - 1) * w + x], ++count;
            if (y < h - 1) sum += p[(y + 1) * w + x], ++count;
            const float want = sum - float(count) * p[y * w + x];
            const float got = pixelsFloat(l)[y * w + x];
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << "," << y;
        }
    freeImage(f);
    freeImage(l);
}

TEST(Registration, IdentityStaysAndEmptyMask) {
    Owned t(newImage8(16, 16)), full(newImage8(16, 16)), none(newImage8(16, 16));
    float cx[4], cy[4];
    makeSquareTemplate(t.im, 255, 0.3f, cx, cy);
    std::memset(full.im->data, 255, 256);
    Affine a{1, 0, 0, 1, 8, 8, 8, 8};
    registerAffine(t.im, &a, t.im, full.im, 1);
    EXPECT_NEAR(a.tx, 8, 1e-3);
    EXPECT_NEAR(a.a00, 1, 1e-3);
    Homography h{1, 0, 0, 0, 1, 0, 0, 0, 1}, h0 = h;
    // Fitting an image to itself must return an error of exactly 0 and leave the matrix bytes
    // alone. With a mask of zeros there is no pixel to compare, so the result is 1e10 and the
    // matrix again stays as it was.
    EXPECT_EQ(registerHomography(&h, t.im, t.im, full.im, 1, 0), 0.0f);
    EXPECT_EQ(0, std::memcmp(&h, &h0, sizeof h));
    EXPECT_EQ(registerHomography(&h, t.im, t.im, none.im, 1, 0), 1e10f);
    EXPECT_EQ(0, std::memcmp(&h, &h0, sizeof h));
}

TEST(Registration, RecoversAShift) {
    // A 48 x 48 image holding the template pattern shifted by (1.5, -1).
    Owned t(newImage8(16, 16)), img(newImage8(48, 48)), full(newImage8(16, 16));
    float cx[4], cy[4];
    makeSquareTemplate(t.im, 255, 0.2f, cx, cy);
    std::memset(full.im->data, 255, 256);
    Owned big(newImage8(16, 16));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Template point (0, 0) lies at image point (17.5, 15), so the point (8, 8) lies at
            // (25.5, 23). The fit starts at (24, 24) and has to find that.
            const float u = x - 16 - 1.5f, v = y - 16 + 1.0f;
            img.at(x, y) = (u >= 0 && v >= 0 && u <= 15 && v <= 15) ? uint8_t(sampleBilinear8(t.im, u, v) + 0.5f) : 255;
        }
    Affine a{1, 0, 0, 1, 8, 8, 24, 24};
    registerAffine(img.im, &a, t.im, full.im, 1);
    EXPECT_NEAR(a.tx, 25.5, 0.3);
    EXPECT_NEAR(a.ty, 23, 0.3);
}

TEST(CornerFit, NearbyCornerRadiusIsStrict) {
    const float ang[2] = {0, kRightAngle};
    Corner* c = newCorner(10, 10, ang, 0, nullptr, 0);
    Corner* list[1] = {c};
    // The distance 1.9 is within the radius, while exactly 2 is already too far.
    EXPECT_EQ(findNearbyCorner(11.9f, 10, list, 1, 2.0f), c);
    EXPECT_EQ(findNearbyCorner(12.0f, 10, list, 1, 2.0f), nullptr);
    Corner* d = newCorner(0, 0, ang, 1, nullptr, 0);
    // Ids count up by one with each new corner, so no other corner may be created between c and d.
    EXPECT_EQ(d->id, c->id + 1);
    std::free(c);
    std::free(d);
}

TEST(CornerFit, ExactModelNeedsOneIteration) {
    // An image that is the model itself around (20, 20), sampled 1:1.
    const float ang[2] = {0, kRightAngle};
    Owned img(modelCornerImage(ang));
    // The model's middle 5.5 is laid on the image's 19.5, the exact answer. The first score is
    // taken before any step and must therefore be high already.
    Affine a{1, 0, 0, 1, 5.5f, 5.5f, 19.5f, 19.5f};
    float angles[2] = {0, kRightAngle}, scores[15];
    const int n = refineCorner(&a, angles, scores, 12, img.im);
    EXPECT_LE(n, 2);
    EXPECT_GT(scores[0], 0.95f);
    EXPECT_NEAR(a.tx, 19.5, 0.1);
}

TEST(CornerFit, FitsFromTheStartingAnglesRepeatTheirFirstStepExactly) {
    // The model and Jacobians at a fit's starting angles are kept between
    // fits: the second iteration's score, which follows from the first
    // step, must be what drawing everything afresh gives, in every fit.
    const float start[2] = {0, kRightAngle};
    Owned img(modelCornerImage(start));
    // Starting 0.6 left of and 0.7 below the true middle makes the first step a real one, so the
    // second score depends on it.
    const Affine a0{1, 0, 0, 1, 5.5f, 5.5f, 18.9f, 20.2f};

    Owned patch(newImage8(12, 12)), m(newImage8(12, 12));
    Image* jac[4];
    for (auto& j : jac) j = newImageFloat(12, 12);
    // This repeats one iteration by hand: cut out the patch, stretch it, draw the model, take its
    // derivatives and solve. The patch has to be stretched before solving, as the model is drawn
    // with full contrast.
    warpAffine8(patch.im, nullptr, img.im, &a0);
    stretchContrast(patch.im);
    makeXCornerTemplate(m.im, start, 1);
    cornerJacobians(jac, m.im, start);
    float s[4];
    solveCornerStep(s, patch.im, m.im, jac, 4);
    Affine a1 = a0;
    // The shift is subtracted from the position, but the angle changes are added. Both signs must
    // match those in refineCorner or the scores differ.
    a1.tx -= s[0];
    a1.ty -= s[1];
    const float moved[2] = {start[0] + s[2], start[1] + s[3]};
    const float want = scoreCorner(&a1, moved, 12, img.im);
    for (auto& j : jac) freeImage(j);

    // The first pass may still have to fill what is kept; the later ones can reuse it. At least
    // two iterations are required because scores[1] is not written otherwise.
    for (int fit = 0; fit < 3; ++fit) {
        Affine a = a0;
        float angles[2] = {start[0], start[1]}, scores[15];
        ASSERT_GE(refineCorner(&a, angles, scores, 12, img.im), 2);
        EXPECT_EQ(std::memcmp(&scores[1], &want, sizeof want), 0) << "fit " << fit;
    }
}

TEST(Kernels, PeakSkipStopsAtTheFirstValueOutsideTheThresholds) {
    // The vector skip of the peak search against a plain scan: values on
    // and just past both thresholds, before, across and after a 32-byte run
    // and at the end of the range.
    const VectorKernels* vk = vectorKernels();
    if (!vk) GTEST_SKIP() << "no vector kernels on this processor";
    struct Case {
        int at;
        uint8_t value;
    };
    // The thresholds 55 and 200 themselves count as inside, 54 and 201 as outside. The search
    // covers positions up to 70, so the value placed at 71 must not be read as a hit; 71 is also
    // the answer when nothing is found.
    const Case cases[] = {{0, 54}, {5, 201}, {31, 55}, {31, 200}, {32, 54}, {40, 0}, {63, 255}, {70, 201}, {71, 54}};
    for (const Case& c : cases)
        for (int from : {0, 1, 33}) {
            std::vector<uint8_t> row(72, 128);
            row[size_t(c.at)] = c.value;
            int want = 71;
            for (int x = from; x < 71; ++x)
                if (row[size_t(x)] > 200 || row[size_t(x)] < 55) {
                    want = x;
                    break;
                }
            EXPECT_EQ(vk->nextOutside(row.data(), from, 71, 55, 200), want)
                << "value " << int(c.value) << " at " << c.at << " from " << from;
        }
}

TEST(Kernels, NormalEquationSumsAreThePixelOrderSums) {
    // The vector sums of the homography's normal equations against each
    // element summed pixel by pixel: blocks of eight pixels, a tail, and
    // masked-out pixels inside a block and in the tail.
    const VectorKernels* vk = vectorKernels();
    if (!vk) GTEST_SKIP() << "no vector kernels on this processor";
    const int count = 45;
    std::vector<float> terms(size_t(9) * count), e(count);
    std::vector<uint8_t> m(count, 255);
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(int(seed >> 9) % 20001 - 10000) * 0.0137f;
    };
    for (float& t : terms) t = next();
    for (float& v : e) v = next();
    // 45 pixels make five blocks of eight and a tail of five. Pixels 3 and 17 fall inside blocks,
    // pixel 40 in the tail.
    m[3] = m[17] = m[40] = 0;
    float* J[9] = {nullptr};
    // Indices run from 1 to 8 as in the solver's matrices, so row 0 of terms and J[0] stay unused.
    for (int i = 1; i <= 8; ++i) J[i] = terms.data() + size_t(i) * count;
    float N[9][9] = {{0}}, r[9] = {0};
    vk->accumulateNormalEquations(N, r, J, e.data(), m.data(), count);
    for (int i = 1; i <= 8; ++i) {
        float want = 0;
        for (int p = 0; p < count; ++p)
            if (m[size_t(p)]) want -= 2 * e[size_t(p)] * J[i][p];
        EXPECT_EQ(std::memcmp(&r[i], &want, sizeof want), 0) << "r " << i;
        // Only the upper triangle, k >= i, is compared, since the matrix is symmetric. The bytes
        // must match, so the kernel has to add the pixels of each element in this same order.
        for (int k = i; k <= 8; ++k) {
            float sum = 0;
            for (int p = 0; p < count; ++p)
                if (m[size_t(p)]) sum += J[i][p] * J[k][p];
            EXPECT_EQ(std::memcmp(&N[i][k], &sum, sizeof sum), 0) << "N " << i << "," << k;
        }
    }
}

TEST(Kernels, AffineSumsAreThePixelOrderSums) {
    // The affine fit's vector sums against each element summed pixel by
    // pixel, with a partial mask and negative zeros among the gradients.
    const VectorKernels* vk = vectorKernels();
    if (!vk) GTEST_SKIP() << "no vector kernels on this processor";
    const int w = 7, h = 5, count = w * h;
    std::vector<float> gx(count), gy(count), e(count);
    std::vector<uint8_t> mask(count);
    for (int p = 0; p < count; ++p) {
        gx[size_t(p)] = p % 9 == 4 ? -0.0f : 0.37f * float((p * 29) % 17) - 2.9f;
        gy[size_t(p)] = 0.21f * float((p * 13) % 19) - 1.7f;
        e[size_t(p)] = 0.5f * float((p * 7) % 11) - 2.4f;
        mask[size_t(p)] = uint8_t((p * 53) % 256);
    }
    const float cx = 3.25f, cy = 1.5f;
    float rows[7][7] = {{0}}, r[7] = {0};
    float* N[7];
    for (int i = 0; i < 7; ++i) N[i] = rows[i];
    vk->affineSums(N, r, gx.data(), gy.data(), e.data(), mask.data(), w, h, cx, cy);
    float wantN[7][7] = {{0}}, wantR[7] = {0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            // A mask value is a weight here, 0 to 255 scaled to 0 to 1, and not just on or off.
            // The product is formed in double and then cut to float.
            const float m = float(mask[size_t(p)] * (1.0 / 255.0));
            const float u = x - cx, v = y - cy;
            const float gxp = gx[size_t(p)], gyp = gy[size_t(p)];
            const float J[7] = {0, gxp, u * gxp, v * gxp, gyp, u * gyp, v * gyp};
            for (int i = 1; i <= 6; ++i) {
                // The brackets matter: the weight multiplies the second factor first. Regrouping
                // the product can change the last bit and fail the byte comparison.
                for (int k = i; k <= 6; ++k) wantN[i][k] += J[i] * (m * J[k]);
                wantR[i] -= J[i] * (m * e[size_t(p)]);
            }
        }
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(std::memcmp(&r[i], &wantR[i], sizeof r[i]), 0) << "r " << i;
        for (int k = i; k <= 6; ++k) EXPECT_EQ(std::memcmp(&N[i][k], &wantN[i][k], sizeof r[i]), 0) << i << "," << k;
    }
}

TEST(Templates, StretchIsTheIntegerFormulaForEveryRange) {
    // Every darkest/brightest pair with every value between them: each pixel
    // must become (v - lo) * 255 / (hi - lo), cut down.
    Owned im(newImage8(16, 16));
    int wrong = 0;
    for (int lo = 0; lo < 255; ++lo)
        for (int hi = lo + 1; hi <= 255; ++hi) {
            // A range holds at most 256 values, so the 256 pixels contain each of them, including
            // both ends. The brightest is above the darkest in each pair, which keeps the divisor
            // from being 0.
            for (int i = 0; i < 256; ++i) pixels8(im.im)[i] = uint8_t(lo + i % (hi - lo + 1));
            stretchContrast(im.im);
            for (int i = 0; i < 256; ++i) {
                const int v = lo + i % (hi - lo + 1);
                // For lo = 10 and hi = 12, the value 11 becomes 1 * 255 / 2 = 127, with the half
                // cut off.
                wrong += pixels8(im.im)[i] != (v - lo) * 255 / (hi - lo);
            }
        }
    EXPECT_EQ(wrong, 0);
}
