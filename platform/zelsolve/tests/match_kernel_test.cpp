// The band matcher's builds against each other: the scalar rules, the SSE2
// and the AVX2 build must write the same bytes for every setting that takes
// a different path through the vector code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "match_kernel.h"
#include "stereo_scene.h"
#include "thread.h"

namespace {

struct KernelCase {
    const char* name;
    int width, height, numDisp, minDisp, radius, confMean, uniqueness, subpixel, offsetY;
};

// Unit counts the vector code special-cases (1, 2, 3, 4, 6, 8), one it does
// not (5) and the largest (16: candidate bits over four words); the AVX2
// build's uniqueness test counts candidates up to 3 units and reads the
// lanes' two smallest costs from 4 on, the SSE2 build reads them at every
// width. Windows from the smallest to the largest, thresholds off, a
// negative horopter, a vertical offset and both ends of the sub-pixel scale.
const KernelCase kCases[] = {
    {"16 disparities, window 11", 160, 72, 16, 0, 5, 10, 10, 16, 0},
    {"32 disparities, window 5, tests off", 160, 72, 32, 0, 2, 0, 0, 16, 0},
    {"48 disparities, window 21, horopter -8", 200, 80, 48, -8, 10, 10, 15, 16, 0},
    {"64 disparities, strict uniqueness, row offset", 200, 80, 64, 0, 5, 4, 40, 16, 2},
    {"80 disparities, whole pixels", 240, 64, 80, 3, 3, 10, 10, 1, -1},
    {"96 disparities, loose uniqueness", 280, 64, 96, 0, 4, 6, 25, 16, 0},
    {"128 disparities, 1/64 px", 320, 64, 128, 0, 5, 10, 10, 64, 0},
    {"256 disparities, window 7", 400, 48, 256, 0, 3, 10, 10, 16, 0},
    // Rows of one and of two valid columns: the first pixel of a row is also
    // its last, or the one waiting to be finished is the row's last.
    {"16 disparities, one column", 26, 40, 16, 0, 5, 10, 10, 16, 0},
    {"64 disparities, two columns", 75, 40, 64, 0, 5, 10, 10, 16, 0},
    {"160 disparities, one column", 170, 40, 160, 0, 5, 4, 10, 16, 0},
};

class KernelBuilds : public ::testing::TestWithParam<int> {};

TEST_P(KernelBuilds, SameBytesAsTheScalarRules) {
    const KernelCase& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    // A slanted surface, with a flat patch for the texture test and a step
    // for the uniqueness test; rows of a few valid columns get the patch
    // across their whole width, so that their windows lose texture too.
    const bool narrow = c.width - 2 * c.radius - c.numDisp < 4;
    const zeltest::Pair pair = zeltest::MakePair(
        c.width, c.height,
        [&](double x, double) { return c.minDisp + 2 + (x < c.width / 2 ? x * 0.1 : c.numDisp * 0.6); },
        [&](double x, double y) {
            return (narrow || (x > c.width * 0.7 && x < c.width * 0.8)) && y > 10 && y < 40;
        });
    const size_t n = size_t(c.width) * c.height;
    std::vector<uint8_t> left(n), rightRev(n);
    zelmatch::Prefilter(pair.left.data(), c.width, c.height, left.data(), false, 0, c.height);
    zelmatch::Prefilter(pair.right.data(), c.width, c.height, rightRev.data(), true, 0, c.height);

    zelmatch::MatchSetup s;
    s.left = left.data();
    s.rightRev = rightRev.data();
    s.width = c.width;
    s.height = c.height;
    s.numDisp = c.numDisp;
    s.minDisp = c.minDisp;
    s.radius = c.radius;
    s.textureMin = c.confMean * (2 * c.radius + 1) * (2 * c.radius + 1);
    s.uniqueness = c.uniqueness;
    s.subpixel = c.subpixel;
    s.offsetY = c.offsetY;
    ASSERT_TRUE(zelmatch::ValidWindow(c.width, c.height, c.numDisp, c.minDisp, c.radius, 0, 0,
                                      c.offsetY, &s.xMin, &s.xMax, &s.yMin, &s.yMax));
    void* scratch = zos::AlignedAlloc(zelmatch::ScratchBytes(c.width, c.numDisp), 64);
    ASSERT_NE(scratch, nullptr);

    std::vector<int16_t> ref(n, 7);
    s.out = ref.data();
    zelmatch::MatchBandScalar(s, 0, c.height, scratch);
    int matched = 0, rejected = 0;
    for (int y = s.yMin; y <= s.yMax; ++y)
        for (int x = s.xMin; x <= s.xMax; ++x) (ref[size_t(y) * c.width + x] >= 0 ? matched : rejected)++;
    EXPECT_GT(matched, 0);
    if (c.confMean > 0 || c.uniqueness > 0) {
        EXPECT_GT(rejected, 0);
    }

    const zelmatch::MatchBandFn builds[] = {zelmatch::MatchBandSSE2, zelmatch::SelectMatchBand(true)};
    for (zelmatch::MatchBandFn band : builds) {
        SCOPED_TRACE(zelmatch::MatchBandName(band));
        std::vector<int16_t> out(n, 7);
        s.out = out.data();
        // In uneven bands, as the threads split a frame.
        const int cuts[] = {0, 5, c.height / 2, c.height / 2 + 1, c.height};
        for (int b = 0; b + 1 < 5; ++b) band(s, cuts[b], cuts[b + 1], scratch);
        int first = -1;
        for (size_t i = 0; i < n && first < 0; ++i)
            if (out[i] != ref[i]) first = int(i);
        EXPECT_EQ(first, -1) << "first difference at x " << first % c.width << " y " << first / c.width
                             << ": " << out[size_t(first)] << " against " << ref[size_t(first)];
    }
    // Each band with planes of only the rows its windows reach, as the
    // engine's workers keep them.
    const zelmatch::MatchBandFn all[] = {zelmatch::MatchBandScalar, zelmatch::MatchBandSSE2,
                                         zelmatch::SelectMatchBand(true)};
    for (zelmatch::MatchBandFn band : all) {
        SCOPED_TRACE(std::string(zelmatch::MatchBandName(band)) + ", planes of a band's rows");
        std::vector<int16_t> out(n, 7);
        const int cuts[] = {0, 9, c.height / 2, c.height};
        for (int b = 0; b + 1 < 4; ++b) {
            const int ya = std::max(cuts[b], s.yMin), yb = std::min(cuts[b + 1] - 1, s.yMax);
            zelmatch::MatchSetup sb = s;
            sb.out = out.data();
            std::vector<uint8_t> l, r;
            if (ya <= yb) {
                sb.leftRow0 = ya - c.radius;
                sb.rightRow0 = sb.leftRow0 + c.offsetY;
                const size_t rows = size_t(yb - ya + 1 + 2 * c.radius);
                l.assign(left.begin() + sb.leftRow0 * c.width, left.begin() + (sb.leftRow0 + rows) * c.width);
                r.assign(rightRev.begin() + sb.rightRow0 * c.width, rightRev.begin() + (sb.rightRow0 + rows) * c.width);
                sb.left = l.data();
                sb.rightRev = r.data();
            }
            band(sb, cuts[b], cuts[b + 1], scratch);
        }
        EXPECT_EQ(out, ref);
    }
    // Split while it runs, as a worker done with its own band takes the
    // second half of another's rows, and that half split once more.
    for (zelmatch::MatchBandFn band : all) {
        SCOPED_TRACE(std::string(zelmatch::MatchBandName(band)) + ", split into pieces");
        std::vector<int16_t> out(n, 7);
        zelmatch::RowClaim whole, half, quarter;
        whole.Reset(s.yMin, s.yMax + 1);
        int f1, t1, f2, t2;
        ASSERT_TRUE(whole.Split(4, &f1, &t1));
        half.Reset(f1, t1);
        ASSERT_TRUE(half.Split(4, &f2, &t2));
        quarter.Reset(f2, t2);
        EXPECT_EQ(t1, s.yMax + 1);
        EXPECT_EQ(t2, t1);
        EXPECT_FALSE(quarter.Split(t2 - f2 + 1, &f2, &t2)) << "fewer rows left than asked for";
        zelmatch::MatchSetup sp = s;
        sp.out = out.data();
        sp.claim = &whole;
        band(sp, 0, c.height, scratch);
        // The band stops where its rows were taken.
        EXPECT_TRUE(std::all_of(out.begin() + size_t(f1) * c.width, out.begin() + size_t(t1) * c.width,
                                [](int16_t v) { return v == 7; }));
        sp.claim = &half;
        band(sp, f1, t1, scratch);
        sp.claim = &quarter;
        band(sp, f2, t2, scratch);
        EXPECT_EQ(out, ref);
        EXPECT_EQ(whole.Left() + half.Left() + quarter.Left(), 0);
    }
    zos::AlignedFree(scratch);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelBuilds, ::testing::Range(0, int(sizeof kCases / sizeof kCases[0])));

// The prefilter's builds against the derivative written out, at widths
// around their 16- and 32-column steps (the edge columns repeat), both row
// orders.
TEST(Prefilter, VectorStepsKeepTheSobelRule) {
    for (int W : {1, 2, 3, 16, 17, 18, 19, 33, 34, 35, 50, 65, 66, 161}) {
        const int H = 5;
        std::vector<uint8_t> src(size_t(W) * H);
        uint32_t seed = 12345u + uint32_t(W);
        for (auto& v : src) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        // Steep steps too, so both ends of the clip are reached.
        for (int x = 0; x < W; x += 7) src[size_t(2) * W + x] = 255;
        for (bool rev : {false, true})
            for (zelmatch::PrefilterFn build : {zelmatch::SelectPrefilter(false), zelmatch::SelectPrefilter(true)}) {
                std::vector<uint8_t> out(src.size(), 0);
                build(src.data(), W, H, out.data(), rev, 0, H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        auto at = [&](int xx, int yy) {
                            xx = xx < 0 ? 0 : (xx >= W ? W - 1 : xx);
                            yy = yy < 0 ? 0 : (yy >= H ? H - 1 : yy);
                            return int(src[size_t(yy) * W + xx]);
                        };
                        int d = 0;
                        for (int k = -1; k <= 1; ++k) d += (k == 0 ? 2 : 1) * (at(x + 1, y + k) - at(x - 1, y + k));
                        d = d < -zelmatch::kCap ? -zelmatch::kCap : (d > zelmatch::kCap ? zelmatch::kCap : d);
                        const int got = out[size_t(y) * W + (rev ? W - 1 - x : x)];
                        ASSERT_EQ(got, d + zelmatch::kCap) << (build == zelmatch::PrefilterSSE2 ? "SSE2" : "AVX2")
                                                           << " width " << W << " x " << x << " y " << y << " rev " << rev;
                    }
            }
    }
}

}  // namespace
