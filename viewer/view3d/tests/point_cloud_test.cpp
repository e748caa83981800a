/*
 * Checks the gamma table, the palette rule, the gathering of points and the search for the centre
 * depth on small hand-made frames, with no window or GL needed. Frame lends its vectors to a
 * zelStereoImage, Cloud supplies the output arrays, and one shared palette and gamma table let a
 * stored colour be traced back to its source byte. Several tests change the same frame step by
 * step, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "point_cloud.h"

using namespace view3d;

namespace {
// A frame over planes the test owns.
struct Frame {
    zelStereoImage image;
    std::vector<zel3Dpoint> points;
    std::vector<short> disparity;
    std::vector<unsigned char> color;

    // Every record starts as not valid and every disparity as -1, so a test sees only the points
    // it sets. The colour plane has four bytes a pixel, matching the 4 * i step in gatherPoints.
    Frame(int w, int h) : points(size_t(w) * h, zel3Dpoint{0, 0, 0, 0}), disparity(size_t(w) * h, -1),
                          color(size_t(w) * h * 4, 0) {
        image.ip.width = w;
        image.ip.height = h;
        image.pts3D = points.data();
        image.numPts3D = w * h;
        image.disparity = disparity.data();
        image.color = color.data();
    }
    // Members are destroyed in reverse order, so image outlives the three vectors. Clearing its
    // pointers first keeps them from dangling while image itself is destroyed.
    ~Frame() {
        image.pts3D = nullptr;
        image.disparity = nullptr;
        image.color = nullptr;
    }
    zel3Dpoint& at(int x, int y) { return points[size_t(y) * image.ip.width + x]; }
    // The record's fields run valid, z, y, x, so depth comes second. Using the pixel position as x
    // and y lets a test tell from the output which record was stored.
    void set(int x, int y, float z) { at(x, y) = zel3Dpoint{1, z, float(y), float(x)}; }
};

struct Cloud {
    std::vector<float> x, y, z, r, g, b;
    explicit Cloud(int n) : x(n), y(n), z(n), r(n), g(n), b(n) {}
    // The arrays point into this Cloud, so it must outlive their use; its length becomes the
    // capacity.
    CloudArrays arrays() {
        return {x.data(), y.data(), z.data(), r.data(), g.data(), b.data(), int(x.size())};
    }
};

unsigned char testPalette[256][3];
float identity[256];
// The constructor of the one static object fills both tables before main runs the tests. Red
// equals the entry number and green its complement, so a stored red of 254 / 255 means palette
// entry 254.
struct Tables {
    Tables() {
        for (int i = 0; i < 256; ++i) {
            testPalette[i][0] = (unsigned char)i;
            testPalette[i][1] = (unsigned char)(255 - i);
            testPalette[i][2] = 7;
        }
        buildGammaTable(1.0, identity);
    }
} tables;
}  // namespace

TEST(View3DGamma, FrameGammaOnlyWhenStrictlyBetweenZeroAndOne) {
    EXPECT_DOUBLE_EQ(tableGamma(0.85), 0.85);
    // The limits themselves are excluded, and NaN takes the same path to 1.0.
    for (double g : {0.0, 1.0, 1.5, -0.3, std::nan("")}) EXPECT_DOUBLE_EQ(tableGamma(g), 1.0) << g;
    float t[256];
    buildGammaTable(tableGamma(0.85), t);
    EXPECT_FLOAT_EQ(t[0], 0.0f);
    EXPECT_FLOAT_EQ(t[255], 1.0f);
    EXPECT_NEAR(t[128], std::pow(128 / 255.0, 0.85), 1e-6);
    // Both values are replaced by 1.0, so the table must be the straight line i / 255.
    for (double g : {0.0, 1.5}) {
        buildGammaTable(tableGamma(g), t);
        for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(t[i], i / 255.0f) << g << " " << i;
    }
}

TEST(View3DPalette, SpansTopHalfKiloUnitsOfTheRange) {
    // For numDisp 64 the palette covers 512 to 1023: 511 falls to entry 0, 1023 gives 511 * 255 /
    // 512 = 254, and 1024 is the first to reach 255. The extreme short values check both clamps.
    struct Case { int d, numDisp, entry; } cases[] = {
        {0, 32, 0},      {511, 32, 254}, {256, 32, 127}, {-1, 32, 0},
        {511, 64, 0},    {0, 64, 0},     {1023, 64, 254}, {1024, 64, 255},
        {32767, 16, 255}, {-32768, 256, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(paletteEntry(c.d, c.numDisp), c.entry) << c.d << "/" << c.numDisp;
}

TEST(View3DGather, ValidRecordsInRowMajorOrderWithColourOrPalette) {
    Frame f(4, 3);
    f.set(3, 0, 2.0f);
    f.set(1, 2, 3.0f);
    f.at(2, 1).valid = 0;  // absent
    f.at(0, 1) = zel3Dpoint{-5, 9.0f, 9.0f, 9.0f};  // negative: absent
    // Index 3 is pixel (3, 0) and index 9 is pixel (1, 2), as 2 * 4 + 1 = 9. These are the two
    // valid records, so their entries are 254 and 0.
    f.disparity[3] = 511;
    f.disparity[9] = 0;
    f.image.dp.numDisp = 32;
    Cloud c(12);
    ASSERT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 2);
    EXPECT_FLOAT_EQ(c.x[0], 3.0f);
    EXPECT_FLOAT_EQ(c.y[0], 0.0f);
    EXPECT_FLOAT_EQ(c.z[0], 2.0f);
    EXPECT_FLOAT_EQ(c.x[1], 1.0f);
    EXPECT_FLOAT_EQ(c.z[1], 3.0f);
    EXPECT_FLOAT_EQ(c.r[0], 254 / 255.0f);
    EXPECT_FLOAT_EQ(c.g[0], 1 / 255.0f);
    EXPECT_FLOAT_EQ(c.b[0], 7 / 255.0f);
    EXPECT_FLOAT_EQ(c.r[1], 0.0f);

    // With a colour image the colour pixel of the same index is used.
    f.image.haveColor = true;
    unsigned char* px = &f.color[9 * 4];
    // 51 / 255 is exactly 0.2. The fourth byte is set to a value that must not show up in any
    // channel.
    px[0] = 255, px[1] = 51, px[2] = 0, px[3] = 200;
    ASSERT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 2);
    EXPECT_FLOAT_EQ(c.r[1], 1.0f);
    EXPECT_FLOAT_EQ(c.g[1], 0.2f);
    EXPECT_FLOAT_EQ(c.b[1], 0.0f);
}

TEST(View3DGather, NeverStoresMoreThanTheCapacity) {
    Frame f(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) f.set(x, y, 1.0f);
    Cloud c(5);
    EXPECT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 5);
    // The five stored points are the start of row 0, so the last one has x = 4: the scan stops
    // when full and does not skip ahead.
    EXPECT_FLOAT_EQ(c.x[4], 4.0f);
}

TEST(View3DGather, HostileFramesGiveWhatTheArraysHoldAndNoMore) {
    Frame f(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) f.set(x, y, 1.0f);
    Cloud c(64);

    // More records claimed than the frame's size: only width x height are read.
    f.image.numPts3D = 1 << 30;
    EXPECT_EQ(pointRecords(f.image), 16u);
    EXPECT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 16);

    // Fewer records than width x height: the array is only that long.
    f.image.numPts3D = 5;
    EXPECT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 5);

    // Negative counts, negative sizes, no array: nothing.
    f.image.numPts3D = -3;
    EXPECT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 0);
    f.image.numPts3D = 16;
    // A negative width counts as 0, which makes the record limit 0 although numPts3D is 16 again.
    f.image.ip.width = -4;
    EXPECT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 0);
    f.image.ip.width = 4;
    zel3Dpoint* keep = f.image.pts3D;
    f.image.pts3D = nullptr;
    EXPECT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 0);
    f.image.pts3D = keep;

    // No disparity plane and no colour plane: palette entry 0, no read.
    f.image.disparity = nullptr;
    f.image.haveColor = true;
    f.image.color = nullptr;
    // haveColor alone is not enough: with a null colour plane the palette is used, and entry 0 has
    // red 0 and green 255.
    ASSERT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 16);
    EXPECT_FLOAT_EQ(c.r[0], 0.0f);
    EXPECT_FLOAT_EQ(c.g[0], 1.0f);
}

TEST(View3DGather, NonFiniteCoordinatesAreLeftOut) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    Frame f(3, 2);
    f.set(0, 0, 1.0f);
    // One bad value in each of z, y and x in turn, all marked valid, so only the finite check can
    // reject them.
    f.at(1, 0) = zel3Dpoint{1, nan, 0, 0};
    f.at(2, 0) = zel3Dpoint{1, 1, inf, 0};
    f.at(0, 1) = zel3Dpoint{1, 1, 0, -inf};
    f.set(1, 1, 2.0f);
    Cloud c(6);
    ASSERT_EQ(gatherPoints(f.image, identity, testPalette, c.arrays()), 2);
    EXPECT_FLOAT_EQ(c.z[1], 2.0f);
}

TEST(View3DCenter, SearchesTheCentralSquareFirst) {
    Frame f(320, 240);
    // Just outside the a = 20 window (x 150..169, y 110..129) on every side.
    f.set(149, 120, 0.5f);
    f.set(170, 120, 0.5f);
    f.set(160, 109, 0.5f);
    f.set(160, 130, 0.5f);
    float z = -1;
    EXPECT_FALSE(findCenter(f.image, 20, &z));
    EXPECT_FLOAT_EQ(z, 0.0f);
    // Its corners are inside.
    f.set(150, 110, 3.0f);
    f.set(169, 129, 2.5f);
    EXPECT_TRUE(findCenter(f.image, 20, &z));
    // Both corners are usable, and the nearer one wins over the one scanned first.
    EXPECT_FLOAT_EQ(z, 2.5f);
    // The next window takes the nearer points around it.
    EXPECT_TRUE(findCenter(f.image, 30, &z));
    EXPECT_FLOAT_EQ(z, 0.5f);
}

TEST(View3DCenter, SearchFallsBackToOneAndLimitsToTen) {
    Frame f(320, 240);
    f.set(10, 10, 0.3f);  // far from the centre: outside every window
    f.set(300, 200, 0.3f);
    EXPECT_FLOAT_EQ(searchCenter(f.image), 1.0f);
    // x = 200 lies one past the 80 window, which ends at 199, and inside the 90 window, which ends
    // at 204. The depth of 25 is then cut to 10.
    f.set(160 + 40, 120, 25.0f);  // only the 90 x 90 window reaches it
    EXPECT_FLOAT_EQ(searchCenter(f.image), 10.0f);
    // This point is in the first window, so the search ends there without reaching the larger
    // ones.
    f.set(161, 121, 4.0f);
    EXPECT_FLOAT_EQ(searchCenter(f.image), 4.0f);

    Frame none(320, 240);
    EXPECT_FLOAT_EQ(searchCenter(none.image), 1.0f);
}

TEST(View3DCenter, SmallAndHostileFramesStayInsideTheArray) {
    // A 1 x 1 frame leaves a side of 1 - 0 - 1 = 0 and finds nothing, while 2 x 2 leaves a side of
    // 1. The 30 x 3 and 3 x 30 frames each cut the side to 2 through a different dimension.
    struct Case { int w, h, a; bool found; } cases[] = {
        {0, 0, 20, false}, {1, 1, 20, false}, {2, 2, 20, true}, {10, 10, 20, true},
        {30, 3, 20, true}, {3, 30, 90, true},
    };
    for (const Case& c : cases) {
        Frame f(c.w, c.h);
        for (auto& p : f.points) p = zel3Dpoint{1, 2.0f, 0, 0};
        float z = -1;
        EXPECT_EQ(findCenter(f.image, c.a, &z), c.found) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(z, c.found ? 2.0f : 0.0f);
    }
    // Records fewer than the window reaches: those past the end are not read.
    Frame f(40, 40);
    for (auto& p : f.points) p = zel3Dpoint{1, 2.0f, 0, 0};
    // The window's first index is 10 * 40 + 10 = 410, already past the 400 records, so every pixel
    // is skipped although the vector holds valid points there.
    f.image.numPts3D = 40 * 10;  // rows 0..9; the window starts at row 10
    float z = -1;
    EXPECT_FALSE(findCenter(f.image, 20, &z));
    // A NaN or -inf depth never becomes the centre.
    Frame g(40, 40);
    // All three points are inside the window. Without the finite check -inf would win the minimum,
    // so 1.5 shows that it was dropped.
    g.set(20, 20, -std::numeric_limits<float>::infinity());
    g.set(21, 20, std::nanf(""));
    g.set(22, 20, 1.5f);
    EXPECT_TRUE(findCenter(g.image, 20, &z));
    EXPECT_FLOAT_EQ(z, 1.5f);
}
