#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image.h"

namespace {
Image* constant8(int w, int h, uint8_t v) {
    Image* im = newImage8(w, h);
    std::memset(im->data, v, size_t(w) * h);
    return im;
}
}  // namespace

TEST(ImageLib, ReduceSizesConstantsAndCorner) {
    const struct { int n, out; } sizes[] = {{5, 3}, {6, 3}, {7, 4}, {640, 320}};
    for (const auto& c : sizes) {
        Image* im = constant8(c.n, c.n, 77);
        Image* r = reduceImage8(im, nullptr, nullptr);
        ASSERT_EQ(r->width, c.out);
        ASSERT_EQ(r->height, c.out);
        for (int i = 0; i < c.out * c.out; ++i) ASSERT_EQ(pixels8(r)[i], 77);
        freeImage(r);
        freeImage(im);
    }
    Image* im = newImage8(5, 5);
    pixels8(im)[0] = 255;
    Image* r = reduceImage8(im, nullptr, nullptr);
    EXPECT_EQ(pixels8(r)[0], 99);
    freeImage(r);
    freeImage(im);
}

TEST(ImageLib, ReduceFloatMatchesByteWithoutRounding) {
    // Small, and wide enough for the byte reduction's runs of eight, odd and
    // even widths (the runs' last reads end at the row's end), with a band
    // of full white (the largest sums).
    const struct { int w, h; } sizes[] = {{9, 7}, {41, 9}, {58, 6}, {75, 5}};
    for (const auto& c : sizes) {
        Image* im = newImage8(c.w, c.h);
        for (int i = 0; i < c.w * c.h; ++i)
            pixels8(im)[i] = i % c.w > c.w / 2 && i % c.w < c.w / 2 + 12 ? 255 : uint8_t(i * 37 + i / c.w * 11);
        Image* f = imageToFloat(im, nullptr);
        Image* r8 = reduceImage8(im, nullptr, nullptr);
        Image* rf = reduceImageFloat(f, nullptr, nullptr);
        int mismatches = 0;
        for (int i = 0; i < r8->width * r8->height; ++i)
            mismatches += int(pixels8(r8)[i]) != int(std::floor(pixelsFloat(rf)[i]));
        EXPECT_EQ(mismatches, 0) << c.w << " x " << c.h;
        freeImage(im); freeImage(f); freeImage(r8); freeImage(rf);
    }
}

TEST(ImageLib, BlurKeepsConstantInPlace) {
    Image* im = constant8(16, 12, 200);
    EXPECT_EQ(blurBinomial8(im, im, nullptr), im);
    for (int i = 0; i < 16 * 12; ++i) ASSERT_EQ(pixels8(im)[i], 200);
    freeImage(im);
}

TEST(ImageLib, SmallBlursEqualTheBlurThroughAWorkImage) {
    // Without a work image small images take their own path (a vector
    // kernel where there is one); with one they take the general loops.
    // Both must give the same bytes, also in place, at every size the
    // small path takes and just past it.
    const int sizes[][2] = {{4, 4}, {5, 7}, {12, 12}, {13, 5}, {16, 16}, {16, 64}, {17, 9}, {16, 65}};
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        Image* src = newImage8(w, h);
        Image* work = newImage16(w, h);
        Image* want = newImage8(w, h);
        Image* got = newImage8(w, h);
        ASSERT_TRUE(src && work && want && got);
        for (int i = 0; i < w * h; ++i) pixels8(src)[i] = uint8_t(i % 7 == 0 ? 255 : (i * 89) % 256);
        blurBinomial8(src, want, work);
        blurBinomial8(src, got, nullptr);
        EXPECT_EQ(std::memcmp(want->data, got->data, size_t(w) * h), 0) << w << " x " << h;
        blurBinomial8(src, src, nullptr);
        EXPECT_EQ(std::memcmp(want->data, src->data, size_t(w) * h), 0) << w << " x " << h << " in place";
        freeImage(src);
        freeImage(work);
        freeImage(want);
        freeImage(got);
    }
}

TEST(ImageLib, PyramidLevels) {
    Image* im = constant8(640, 480, 9);
    Pyramid p = buildPyramid8(im, nullptr, nullptr, 4);
    EXPECT_EQ(p[3]->width, 80);
    EXPECT_EQ(p[3]->height, 60);
    EXPECT_EQ(pixels8(p[3])[0], 9);
    freePyramid(p, 4);
    Pyramid one = buildPyramid8(im, nullptr, nullptr, 1);
    EXPECT_EQ(0, std::memcmp(one[0]->data, im->data, 640 * 480));
    freePyramid(one, 1);
    Pyramid lap = buildLaplacianPyramid(im, 3);
    EXPECT_EQ(pixelsFloat(lap[2])[5], 0.0f);
    freePyramid(lap, 3);
    freeImage(im);
}

TEST(ImageLib, SamplingAndWarpBorders) {
    Image* im = newImage8(4, 3);
    for (int i = 0; i < 12; ++i) pixels8(im)[i] = uint8_t(10 * i);
    EXPECT_FLOAT_EQ(sampleBilinear8(im, 3, 1), 70);
    EXPECT_FLOAT_EQ(sampleBilinear8(im, 0.5f, 0), 5);

    Image* dst = newImage8(1, 1);
    Image* mask = newImage8(1, 1);
    Affine a;
    affineIdentity(&a);
    a.tx = -0.001f;
    warpAffine8(dst, mask, im, &a);
    EXPECT_EQ(pixels8(dst)[0], 0);
    EXPECT_EQ(pixels8(mask)[0], 0);
    a.tx = 3;
    a.ty = 2;
    warpAffine8(dst, mask, im, &a);
    EXPECT_EQ(pixels8(dst)[0], 110);
    EXPECT_EQ(pixels8(mask)[0], 255);
    a.tx = 3.5f;
    warpAffine8(dst, mask, im, &a);
    EXPECT_EQ(pixels8(mask)[0], 0);
    // A NaN map is outside, never a read.
    Homography h{NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(warpHomography8(dst, mask, im, &h), 1);
    EXPECT_EQ(pixels8(mask)[0], 0);
    freeImage(dst); freeImage(mask); freeImage(im);
}

TEST(ImageLib, GeometryRoundTrips) {
    Affine a{1.2f, 0.3f, -0.2f, 0.9f, 8, 8, 100, 50};
    Homography h;
    affineToHomography(&a, &h);
    float x1, y1, x2, y2;
    mapAffine(&x1, &y1, 3, 5, &a);
    mapHomography(&x2, &y2, 3, 5, &h);
    EXPECT_NEAR(x1, x2, 1e-4);
    EXPECT_NEAR(y1, y2, 1e-4);

    Affine inv;
    invertAffine(&inv, &a);
    float x3, y3;
    mapAffine(&x3, &y3, x1, y1, &inv);
    EXPECT_NEAR(x3, 3, 1e-4);
    EXPECT_NEAR(y3, 5, 1e-4);

    Homography g{1.1f, 0.1f, 12, -0.1f, 0.9f, 7, 0.001f, 0.002f, 1};
    Homography k = g;
    homographyToFiner(homographyToCoarser(&k));
    EXPECT_EQ(0, std::memcmp(&k, &g, sizeof g));
    Affine b = a;
    affineToCoarser(&b);
    affineToFiner(&b);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    // The finer map of a coarser pair describes the same correspondence.
    Homography c = g;
    homographyToFiner(&c);
    mapHomography(&x1, &y1, 4, 6, &g);
    mapHomography(&x2, &y2, 8, 12, &c);
    EXPECT_NEAR(x2, 2 * x1, 1e-3);
    EXPECT_NEAR(y2, 2 * y1, 1e-3);
}

TEST(ImageLib, RecordsAndBadSizes) {
    EXPECT_EQ(newImage8(0, 5), nullptr);
    EXPECT_EQ(newImage8(-1, 5), nullptr);
    EXPECT_EQ(newImageFloat(1 << 20, 1 << 20), nullptr);
    freeImage(nullptr);
    freePyramid(nullptr, 3);
    Image* im = constant8(7, 3, 5);
    Image* c = copyImage8(im, nullptr);
    EXPECT_EQ(0, std::memcmp(c->data, im->data, 21));
    uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
    Image* w = wrapImage8(3, 2, buf);
    EXPECT_EQ(w->stride, 3);
    freeIfSet(w);
    FloatArray f = newFloatArray(3, 2);
    f[2][1] = 4;
    FloatArray g = copyFloatArray(f, 3, 2);
    EXPECT_EQ(g[2][1], 4);
    EXPECT_EQ(g[0][0], 0);
    freeFloatArray(f, 3);
    freeFloatArray(g, 3);
    freeImage(c);
    freeImage(im);
}

TEST(ImageLib, HomographyWarpsEqualPointByPointSampling) {
    // A 24 x 16 warp (three runs of eight per row) under a perspective map
    // that reaches past the source's last column and row and outside it:
    // every value must be what mapping and sampling the point alone gives.
    Image* src = newImageFloat(20, 14);
    ASSERT_NE(src, nullptr);
    for (int i = 0; i < 20 * 14; ++i) pixelsFloat(src)[i] = float((i * 37) % 101) * 0.37f - 5.0f;
    const Homography cases[] = {
        {0.83f, 0.05f, 1.3f, -0.04f, 0.79f, 0.6f, 0.0011f, -0.0007f, 1},  // inside, then off the right edge
        {0.79f, 0, 0.0f, 0, 13.0f / 15.0f, 0, 0, 0, 1},                   // lands on the last row exactly
        {1, 0, -3.5f, 0, 1, 2.25f, 0, 0, 1},                                // partly left of the source
    };
    Image* dst = newImageFloat(24, 16);
    ASSERT_NE(dst, nullptr);
    for (const Homography& h : cases) {
        warpHomographyFloat(dst, nullptr, src, &h);
        int mismatches = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                float u, v;
                mapHomography(&u, &v, float(x), float(y), &h);
                const float want = sampleBilinearFloat(src, u, v);
                const float got = pixelsFloat(dst)[y * 24 + x];
                mismatches += std::memcmp(&want, &got, sizeof got) != 0;
            }
        EXPECT_EQ(mismatches, 0) << "h0 " << h.h0;
    }
    // The byte warp of the same maps (every square's score goes through it).
    Image* src8 = newImage8(20, 14);
    Image* dst8 = newImage8(24, 16);
    ASSERT_TRUE(src8 && dst8);
    for (int i = 0; i < 20 * 14; ++i) pixels8(src8)[i] = uint8_t((i * 53) % 256);
    for (const Homography& h : cases) {
        warpHomography8(dst8, nullptr, src8, &h);
        int mismatches = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                float u, v;
                mapHomography(&u, &v, float(x), float(y), &h);
                const bool in = u >= 0 && v >= 0 && u <= 19 && v <= 13;
                const uint8_t want = in ? uint8_t(sampleBilinear8(src8, u, v) + 0.5f) : 0;
                mismatches += pixels8(dst8)[y * 24 + x] != want;
            }
        EXPECT_EQ(mismatches, 0) << "byte warp, h0 " << h.h0;
    }
    freeImage(dst8);
    freeImage(src8);
    freeImage(dst);
    freeImage(src);
}

TEST(ImageLib, ByteWarpEqualsPointByPointSampling) {
    // Affine warps of an 8-bit image whose points reach the last row and
    // column (where the source buffer ends) and beyond it.
    Image* src = newImage8(20, 14);
    ASSERT_NE(src, nullptr);
    for (int i = 0; i < 20 * 14; ++i) pixels8(src)[i] = uint8_t((i * 53) % 256);
    const Affine cases[] = {
        {0.8f, 0.0f, 0.0f, 13.0f / 15.0f, 0, 0, 0, 0},      // the last row exactly
        {0.75f, 0.1f, -0.05f, 0.8f, 11.5f, 7.5f, 12.25f, 8.4f},  // rotated, off the right end
        {0.7f, 0.0f, 0.0f, 0.7f, 0, 0, 2.3f, 2.6f},          // the last pixels from inside
    };
    // 24 wide: three runs of eight a row; 12 (the corner patches): a last
    // run that overlaps the one before it.
    for (int dw : {24, 12}) {
        Image* dst = newImage8(dw, 16);
        ASSERT_NE(dst, nullptr);
        for (const Affine& a : cases) {
            warpAffine8(dst, nullptr, src, &a);
            int mismatches = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < dw; ++x) {
                    float u, v;
                    mapAffine(&u, &v, float(x), float(y), &a);
                    const bool in = u >= 0 && v >= 0 && u <= 19 && v <= 13;
                    const uint8_t want = in ? uint8_t(sampleBilinear8(src, u, v) + 0.5f) : 0;
                    mismatches += pixels8(dst)[y * dw + x] != want;
                }
            EXPECT_EQ(mismatches, 0) << "a00 " << a.a00 << ", " << dw << " wide";
        }
        freeImage(dst);
    }
    freeImage(src);
}
