// The window's pure kernels: fitting, gamma, palette and row production.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "disparityPalette.h"
#include "imageRows.h"

// These tests call the fitting, gamma, palette and row kernels directly on small arrays, with no
// window, so a failure points at the arithmetic and not at FLTK. The row test takes its pixel step
// and line stride from zelFitImage, so a broken fit shows up there too. Expected values are
// written out, recomputed from the power law, or looked up in disparityPalette.
TEST(Fit, BothAxesShrinkTogetherByPowersOfTwo) {
    struct Case {
        int w, h;
        // step is the distance in elements between drawn pixels, stride the distance between drawn
        // rows, decimation the factor from window to image coordinates.
        int drawnW, drawnH, step, stride, decimation;
    };
    // 321 x 240 is one pixel too wide, so both axes halve: 321 / 2 drops to 160 and the stride
    // becomes 321 * 2 = 642. 640 x 240 already fits in height but still halves to 120, which keeps
    // its proportions. 100 x 50 is not enlarged.
    const Case cases[] = {
        {640, 480, 320, 240, 2, 1280, 2},
        {321, 240, 160, 120, 2, 642, 2},
        {1280, 960, 320, 240, 4, 5120, 4},
        {320, 240, 320, 240, 1, 320, 1},
        {640, 240, 320, 120, 2, 1280, 2},
        {100, 50, 100, 50, 1, 100, 1},
    };
    for (const Case& c : cases) {
        // The rows are packed, so the source stride equals the width; after the source step of 1
        // come the offsets and then the window size.
        const zelFit f = zelFitImage(c.w, c.h, c.w, 1, 0, 0, 320, 240);
        EXPECT_EQ(f.width, c.drawnW) << c.w << "x" << c.h;
        EXPECT_EQ(f.height, c.drawnH) << c.w << "x" << c.h;
        EXPECT_EQ(f.pixelStep, c.step) << c.w << "x" << c.h;
        EXPECT_EQ(f.lineStride, c.stride) << c.w << "x" << c.h;
        EXPECT_EQ(f.decimation, c.decimation) << c.w << "x" << c.h;
    }
    // Offsets halve with the image, toward zero.
    const zelFit f = zelFitImage(640, 480, 640, 1, 11, -5, 320, 240);
    // Integer division gives 11 / 2 = 5 and -5 / 2 = -2; an arithmetic right shift would turn the
    // second into -3.
    EXPECT_EQ(f.xOffset, 5);
    EXPECT_EQ(f.yOffset, -2);
    // A degenerate window ends the loop instead of spinning.
    const zelFit g = zelFitImage(640, 480, 640, 1, 0, 0, -1, -1);
    EXPECT_EQ(g.width, 0);
}

TEST(Gamma, TableMatchesThePowerLaw) {
    uchar t[256];
    zelBuildGammaTable(0.85, t);
    // The + 0.5 rounds to the nearest value before the cast cuts. An exponent below 1 brightens
    // the middle: 128 becomes 142.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], (int)(std::pow(i / 255.0, 0.85) * 255 + 0.5)) << i;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    // 1.0 would map each value to itself and 0.0 is the gamma a new window starts with, so neither
    // calls for the table; 1.5 shows that an exponent above 1 is ignored as well.
    EXPECT_TRUE(zelGammaApplies(0.85));
    EXPECT_FALSE(zelGammaApplies(1.0));
    EXPECT_FALSE(zelGammaApplies(0.0));
    EXPECT_FALSE(zelGammaApplies(1.5));
}

// The smoothness loop first compares entry 2 with entry 1 and stops at 253. From 0 to 1 blue rises
// by 12, and from 253 to 254 the colour drops from (255, 12, 0) to black; both steps exceed the
// limit of 7.
TEST(Palette, TellingRows) {
    struct Row {
        int i, r, g, b;
    };
    // The rows sit on both sides of each hand-over between ramps (84/85, 127/128, 169/170,
    // 212/213), where a table shifted by one entry would show.
    const Row rows[] = {{0, 108, 0, 0},    {1, 107, 0, 12},   {42, 55, 0, 255},
                        {84, 1, 0, 255},   {85, 0, 4, 255},   {127, 0, 255, 255},
                        {128, 0, 255, 249}, {169, 0, 255, 4}, {170, 2, 255, 0},
                        {212, 253, 255, 0}, {213, 255, 251, 0}, {253, 255, 12, 0},
                        {254, 0, 0, 0},    {255, 0, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(disparityPalette[r.i][0], r.r) << r.i;
        EXPECT_EQ(disparityPalette[r.i][1], r.g) << r.i;
        EXPECT_EQ(disparityPalette[r.i][2], r.b) << r.i;
    }
    // The ramps move by about 6 an entry and never jump.
    for (int i = 2; i < 254; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(disparityPalette[i][c] - disparityPalette[i - 1][c]), 7)
                << i << "/" << c;
}

TEST(Disparity, ColoursOfValues) {
    struct Case {
        int d, range, entry;  // entry -1: black
    };
    // The entries agree with d * 255 / range cut to a whole number: 509 * 255 / 512 = 253.5 gives
    // 253, and 511 gives 254, itself a black entry. Negative values, values at or above the range,
    // and ranges of 0 or less are black.
    const Case cases[] = {{-1, 512, -1}, {-16, 512, -1}, {0, 512, 0},   {509, 512, 253},
                          {511, 512, 254}, {512, 512, -1}, {4000, 512, -1}, {100, 0, -1},
                          {100, -5, -1}, {32767, 1024, -1}};
    for (const Case& c : cases) {
        // The bytes start non-zero, so a black result must have been written and cannot be left
        // over.
        uchar rgb[3] = {1, 2, 3};
        zelDisparityColor(c.d, c.range, rgb);
        if (c.entry < 0) {
            EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << c.d << "/" << c.range;
        } else {
            EXPECT_EQ(rgb[0], disparityPalette[c.entry][0]) << c.d;
            EXPECT_EQ(rgb[1], disparityPalette[c.entry][1]) << c.d;
            EXPECT_EQ(rgb[2], disparityPalette[c.entry][2]) << c.d;
        }
    }
}

TEST(Rows, DecimatedIndexingReadsTheRightElements) {
    // Each element encodes its own position, so a wrong index shows.
    const int W = 16, H = 8;
    std::vector<uint8_t> grey(W * H);
    std::vector<uint8_t> colour(W * H * 4);
    std::vector<int16_t> disp(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            grey[y * W + x] = (uint8_t)(y * 16 + x);
            uint8_t* p = &colour[(y * W + x) * 4];
            // The 99 in the fourth byte would turn up in the output if a kernel failed to skip it.
            p[0] = (uint8_t)x, p[1] = (uint8_t)y, p[2] = (uint8_t)(x + y), p[3] = 99;
            disp[y * W + x] = (int16_t)(y * W + x);
        }
    uchar identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = (uchar)i;
    // Step 2 and stride 32 put drawn pixel (x, y) at element y * 32 + x * 2.
    const zelFit f = zelFitImage(W, H, W, 1, 0, 0, 8, 4);  // decimation 2
    ASSERT_EQ(f.decimation, 2);

    uchar out[64];
    zelRowContext g{grey.data(), 0, f.pixelStep, f.lineStride, identity};
    // The arguments are start column, row and pixel count. The first pixel is element 3 * 32 + 1 *
    // 2 = 98, which holds 98.
    zelMonoRow(g, 1, 3, 3, out);  // drawn (1..3, 3) = image (2,4,6 ; 6)
    EXPECT_EQ(out[0], 6 * 16 + 2);
    EXPECT_EQ(out[1], 6 * 16 + 4);
    EXPECT_EQ(out[2], 6 * 16 + 6);

    zelRowContext c{colour.data(), 0, f.pixelStep, f.lineStride, identity};
    // Reads elements 1 * 32 + 2 * 2 = 36 and 38. Step and stride count whole pixels, not bytes, so
    // the same fit serves planes of one, two and four bytes a pixel.
    zelColorRow(c, 2, 1, 2, out);  // image (4,2), (6,2)
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 6);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(out[4], 2);
    EXPECT_EQ(out[5], 8);

    // A range of 255 makes the palette entry equal to the disparity, so the value 70 leads
    // straight to entry 70.
    zelRowContext d{disp.data(), 255, f.pixelStep, f.lineStride, identity};
    zelDisparityRow(d, 3, 2, 1, out);  // image (6,4) = value 70, entry 70
    EXPECT_EQ(out[0], disparityPalette[70][0]);
    EXPECT_EQ(out[1], disparityPalette[70][1]);
    EXPECT_EQ(out[2], disparityPalette[70][2]);

    // The gamma table is applied to grey and to each colour byte.
    uchar half[256];
    for (int i = 0; i < 256; ++i) half[i] = (uchar)(i / 2);
    // Step 1 and stride W read the plane unreduced: (5, 1) holds 21, which the halving table turns
    // into 10.
    zelRowContext gh{grey.data(), 0, 1, W, half};
    zelMonoRow(gh, 5, 1, 1, out);
    EXPECT_EQ(out[0], (16 + 5) / 2);
}
