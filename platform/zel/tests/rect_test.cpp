// Rectification: point maps both ways, epipolar rows of a distorted rig,
// scaled image sizes, the per-frame remap and its buffer rules, the warp
// table, and the speckle filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "rect/rect_geometry.h"
#include "match_engine.h"
#include "rect/rect_map.h"
#include "rect/speckle_kernel.h"
#include "zel.h"

namespace {

// A rig with real distortion, a slight vergence and a vertical offset.
zelSP DistortedRig(int w = 640, int h = 480) {
    zelSP sp;
    const double k[2][11] = {{0, 322.5, 236.0, 530.0, 528.0, 0, -0.24, 0.07, -0.004, 0.0012, -0.0008},
                             {0, 316.0, 244.5, 524.0, 523.0, 0, -0.20, 0.05, 0.0, -0.0009, 0.0011}};
    for (int c = 0; c < 2; ++c) {
        zelCamParams& cam = c ? sp.right : sp.left;
        cam.width = w;
        cam.height = h;
        for (int i = 0; i < 11; ++i) cam.intrinsics[i] = k[c][i];
    }
    sp.Tx = 89.0;
    sp.Ty = 1.2;
    sp.Tz = -0.8;
    sp.Rx = 0.004;
    sp.Ry = -0.012;
    sp.Rz = 0.003;
    EXPECT_TRUE(zelStereoRectify(&sp));
    return sp;
}

class Source : public zelAcquireImages {
public:
    bool Rect(zelStereoImage* f) { return RectifyFrame(f); }
};

TEST(RectPoints, RoundTripOverTheImageAtEverySize) {
    zelSP sp = DistortedRig();
    for (int scale : {1, 2}) {
        Source src;
        zelSP applied = sp;
        applied.leftImageWidth = applied.rightImageWidth = 640 / scale;
        applied.leftImageHeight = applied.rightImageHeight = 480 / scale;
        src.SetRectParams(&applied);
        src.ip.width = 640 / scale;
        src.ip.height = 480 / scale;
        ASSERT_TRUE(src.SetRect(true));
        zelWarpProcess warp;
        double worst = 0;
        for (int cam : {100, 101})
            for (int y = 0; y < 480 / scale; y += 7)
                for (int x = 0; x < 640 / scale; x += 7) {
                    float rx = 0, ry = 0, ux = 0, uy = 0;
                    ASSERT_TRUE(warp.rectAddr(&rx, &ry, float(x), float(y), &applied, cam));
                    ASSERT_TRUE(src.UnrectImagePoint(&ux, &uy, rx, ry, cam));
                    worst = std::max(worst, std::hypot(double(ux) - x, double(uy) - y));
                }
        EXPECT_LT(worst, 0.05) << "scale " << scale;
    }
    // A half-size image reuses the calibration: its rectified points are
    // the full-size ones halved.
    zelSP half = sp;
    half.leftImageWidth = half.rightImageWidth = 320;
    half.leftImageHeight = half.rightImageHeight = 240;
    zelWarpProcess warp;
    for (int cam : {100, 101})
        for (float y : {10.f, 120.f, 235.f})
            for (float x : {5.f, 160.f, 318.f}) {
                float fx = 0, fy = 0, hx = 0, hy = 0;
                ASSERT_TRUE(warp.rectAddr(&fx, &fy, 2 * x, 2 * y, &sp, cam));
                ASSERT_TRUE(warp.rectAddr(&hx, &hy, x, y, &half, cam));
                EXPECT_NEAR(hx, fx / 2, 0.01);
                EXPECT_NEAR(hy, fy / 2, 0.01);
            }
}

TEST(RectPoints, EpipolarLinesBecomeRows) {
    const zelSP sp = DistortedRig();
    zelrect::CameraModel L, R;
    ASSERT_TRUE(zelrect::CameraFromSP(sp, 0, 0, 0, &L));
    ASSERT_TRUE(zelrect::CameraFromSP(sp, 1, 0, 0, &R));
    double Rot[9];
    zelrect::RotationFromVector(sp.Rx, sp.Ry, sp.Rz, Rot);
    zelWarpProcess warp;
    double worst = 0;
    int seen = 0;
    // Points 0.8 .. 5 m in front of the rig, projected through each raw camera.
    for (double z : {800.0, 1500.0, 5000.0})
        for (double y = -0.35; y <= 0.35; y += 0.07)
            for (double x = -0.45; x <= 0.45; x += 0.06) {
                const double P[3] = {x * z, y * z, z};
                const double d[3] = {P[0] - sp.Tx, P[1] - sp.Ty, P[2] - sp.Tz};
                // Right camera frame: R^T (P - T).
                const double Pr[3] = {Rot[0] * d[0] + Rot[3] * d[1] + Rot[6] * d[2],
                                      Rot[1] * d[0] + Rot[4] * d[1] + Rot[7] * d[2],
                                      Rot[2] * d[0] + Rot[5] * d[1] + Rot[8] * d[2]};
                double xl, yl, xr, yr;
                zelrect::Distort(L, P[0] / P[2], P[1] / P[2], &xl, &yl);
                zelrect::Distort(R, Pr[0] / Pr[2], Pr[1] / Pr[2], &xr, &yr);
                xl = L.fx * xl + L.cx, yl = L.fy * yl + L.cy;
                xr = R.fx * xr + R.cx, yr = R.fy * yr + R.cy;
                if (xl < 0 || xl > 639 || yl < 0 || yl > 479 || xr < 0 || xr > 639 || yr < 0 || yr > 479)
                    continue;
                float a = 0, b = 0, c = 0, e = 0;
                ASSERT_TRUE(warp.rectAddr(&a, &b, float(xl), float(yl), &sp, 100));
                ASSERT_TRUE(warp.rectAddr(&c, &e, float(xr), float(yr), &sp, 101));
                worst = std::max(worst, std::fabs(double(b) - e));
                EXPECT_GT(a - c, 0) << "disparity must be positive";
                ++seen;
            }
    EXPECT_GT(seen, 200);
    EXPECT_LT(worst, 0.1);
}

// Terms are kept as floats: a block whose pose or cameras give terms that
// are not finite floats gets none, and stays exactly as it was.
TEST(RectPoints, BlocksWithoutFiniteTermsAreRefusedUntouched) {
    static const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
    struct Case {
        const char* what;
        void (*spoil)(zelSP&);
    };
    const Case cases[] = {
        {"rotation NaN", [](zelSP& s) { s.Ry = nan; }},
        {"rotation infinite", [](zelSP& s) { s.Rx = inf; }},
        {"principal point NaN", [](zelSP& s) { s.right.intrinsics[2] = nan; }},
        {"focal length infinite", [](zelSP& s) { s.left.intrinsics[4] = inf; }},
        {"focal length beyond a float", [](zelSP& s) { s.left.intrinsics[4] = 1e200; }},
        {"baseline beyond a float", [](zelSP& s) { s.Tx = 1e40; }},
    };
    for (const Case& c : cases) {
        zelSP sp = DistortedRig();
        std::memset(sp.left.rectTerms, 0, sizeof sp.left.rectTerms);
        std::memset(sp.right.rectTerms, 0, sizeof sp.right.rectTerms);
        sp.haveRect = 0;
        c.spoil(sp);
        const zelSP before = sp;
        EXPECT_FALSE(zelStereoRectify(&sp)) << c.what;
        EXPECT_EQ(0, memcmp(&sp, &before, sizeof sp)) << c.what;
    }
}

// Terms that are no rotation (not finite, or finite but not orthonormal,
// even with determinant 1) would map a point one way and back somewhere
// else: the terms are derived from the block's pose instead, as for a
// block without terms.
TEST(RectPoints, TermsThatAreNoRotationGiveWayToThePose) {
    const zelSP good = DistortedRig();
    zelWarpProcess warp;
    float gx = 0, gy = 0;
    ASSERT_TRUE(warp.rectAddr(&gx, &gy, 100, 100, &good, 100));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        int index[2];
        float value[2];
    } cases[] = {
        {"shear of determinant 1", {0, 4}, {2.0f, 0.5f}},
        {"NaN in the rotation", {3, 3}, {nan, nan}},
        {"NaN principal row", {15, 15}, {nan, nan}},
    };
    for (const auto& c : cases) {
        zelSP sp = good;
        for (int k = 0; k < 2; ++k) sp.left.rectTerms[c.index[k]] = c.value[k];
        Source src;
        src.SetRectParams(&sp);
        src.ip.width = 640;
        src.ip.height = 480;
        ASSERT_TRUE(src.SetRect(true)) << c.what;
        float rx = 0, ry = 0, ux = 0, uy = 0;
        ASSERT_TRUE(warp.rectAddr(&rx, &ry, 100, 100, &sp, 100)) << c.what;
        EXPECT_FLOAT_EQ(rx, gx) << c.what;
        EXPECT_FLOAT_EQ(ry, gy) << c.what;
        ASSERT_TRUE(src.UnrectImagePoint(&ux, &uy, rx, ry, 100)) << c.what;
        EXPECT_NEAR(ux, 100, 0.05) << c.what;
        EXPECT_NEAR(uy, 100, 0.05) << c.what;
    }
}

// Points far outside the image whose maps leave a float's range are no
// points (the rectified focal length here is 1.2 times the raw one).
TEST(RectPoints, PointsBeyondAFloatAreRefused) {
    zelSP sp;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->width = 640;
        c->height = 480;
        c->intrinsics[1] = 320;
        c->intrinsics[2] = 240;
        c->intrinsics[3] = c->intrinsics[4] = c == &sp.left ? 500 : 700;
    }
    sp.Tx = 90;
    ASSERT_TRUE(zelStereoRectify(&sp));
    Source src;
    src.SetRectParams(&sp);
    src.ip.width = 640;
    src.ip.height = 480;
    ASSERT_TRUE(src.SetRect(true));
    zelWarpProcess warp;
    const float big = std::numeric_limits<float>::max();
    float x = 1, y = 1;
    EXPECT_FALSE(warp.rectAddr(&x, &y, big, 100, &sp, 100));
    EXPECT_FALSE(src.UnrectImagePoint(&x, &y, 100, big, 101));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    EXPECT_TRUE(warp.rectAddr(&x, &y, big / 4, 100, &sp, 100));
    EXPECT_TRUE(std::isfinite(x));
}

TEST(RectSwitch, NeedsParametersAndReportsItsState) {
    Source src;
    EXPECT_FALSE(src.HaveRect());
    EXPECT_FALSE(src.SetRect(true));
    EXPECT_FALSE(src.GetRect());
    float ux = 0, uy = 0;
    EXPECT_FALSE(src.UnrectImagePoint(&ux, &uy, 10, 10, 101));
    EXPECT_EQ(ux, 0.0f);
    uchar buf[64];
    EXPECT_LE(src.GenIncWarpTable(buf, 100), 0);
    zelSP sp = DistortedRig();
    src.SetRectParams(&sp);
    EXPECT_TRUE(src.HaveRect());
    EXPECT_TRUE(src.SetRect(true));
    EXPECT_TRUE(src.GetRect());
    EXPECT_FALSE(src.SetRect(false));
    // A block whose cameras have no focal length does not rectify.
    zelSP broken = sp;
    broken.left.intrinsics[3] = 0;
    src.SetRectParams(&broken);
    EXPECT_FALSE(src.HaveRect());
    EXPECT_FALSE(src.SetRect(true));
}

TEST(RectFrames, RemapAlternatesOutputSetsAndLeavesCallerPlanes) {
    const int W = 160, H = 120;
    // Rig without distortion or rotation: rectification is the identity.
    zelSP sp;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->width = W;
        c->height = H;
        c->intrinsics[1] = 80;
        c->intrinsics[2] = 60;
        c->intrinsics[3] = 150;
        c->intrinsics[4] = 150;
    }
    sp.Tx = 60;
    ASSERT_TRUE(zelStereoRectify(&sp));
    Source src;
    src.SetRectParams(&sp);
    ASSERT_TRUE(src.SetRect(true));
    std::vector<uchar> l(W * H), r(W * H), c(W * H * 4);
    for (int i = 0; i < W * H; ++i) {
        l[i] = uchar(i * 7), r[i] = uchar(i * 13);
        for (int k = 0; k < 4; ++k) c[4 * i + k] = uchar(i * 3 + k);
    }
    const std::vector<uchar> l0 = l, c0 = c;
    zelStereoImage f;
    f.ip.width = W;
    f.ip.height = H;
    const uchar* seen[3];
    for (int n = 0; n < 3; ++n) {
        f.SetImages(l.data(), r.data(), c.data(), nullptr, nullptr, nullptr, false, false);
        f.haveImages = f.haveColor = true;
        ASSERT_TRUE(src.Rect(&f));
        EXPECT_TRUE(f.ip.rectified);
        seen[n] = f.left;
        EXPECT_NE(f.left, l.data());
        // Exact copies but for the last row and column, which blend in
        // 1/32 of their inner neighbour.
        for (int y = 0; y < H - 1; ++y) {
            EXPECT_EQ(0, memcmp(f.left + y * W, l.data() + y * W, W - 1));
            EXPECT_EQ(0, memcmp(f.color + y * W * 4, c.data() + y * W * 4, (W - 1) * 4));
        }
        EXPECT_EQ(f.colorRight, nullptr);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(c, c0);
    // A frame marked rectified is left alone.
    f.SetImages(l.data(), r.data(), nullptr, nullptr, nullptr, nullptr, true, false);
    f.haveImages = true;
    EXPECT_TRUE(src.Rect(&f));
    EXPECT_EQ(f.left, l.data());
    // The frame now carries the block for its 3D points.
    EXPECT_EQ(f.sp.haveRect, 1);
    EXPECT_EQ(f.sp.leftImageWidth, W);
}

TEST(RectFrames, DistortedPairSamplesTheRightPlaces) {
    const zelSP sp = DistortedRig(320, 240);
    Source src;
    src.SetRectParams(&sp);
    ASSERT_TRUE(src.SetRect(true));
    // The raw image encodes its own coordinates: x in left, y in right plane.
    const int W = 320, H = 240;
    std::vector<uchar> xs(W * H), ys(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) xs[y * W + x] = uchar(x * 255 / (W - 1)), ys[y * W + x] = uchar(y * 255 / (H - 1));
    zelStereoImage f;
    f.ip.width = W;
    f.ip.height = H;
    f.SetImages(xs.data(), ys.data(), nullptr, nullptr, nullptr, nullptr, false, false);
    f.haveImages = true;
    ASSERT_TRUE(src.Rect(&f));
    zelrect::CameraModel m;
    ASSERT_TRUE(zelrect::CameraFromSP(sp, 0, W, H, &m));
    for (int v = 20; v < H - 20; v += 13)
        for (int u = 20; u < W - 20; u += 17) {
            double x, y;
            ASSERT_TRUE(zelrect::RectToRaw(m, u, v, &x, &y));
            if (x < 1 || y < 1 || x > W - 2 || y > H - 2) continue;
            EXPECT_NEAR(f.left[v * W + u], x * 255 / (W - 1), 1.5);
        }
    // With a colour plane whose G is the grey plane, the grey result comes
    // from the colour walk and matches the grey walk.
    const std::vector<uchar> greyWalk(f.left, f.left + W * H);
    std::vector<uchar> colour(W * H * 4);
    for (int i = 0; i < W * H; ++i) colour[4 * i] = 9, colour[4 * i + 1] = xs[i], colour[4 * i + 2] = ys[i];
    f.SetImages(xs.data(), ys.data(), colour.data(), nullptr, nullptr, nullptr, false, false);
    f.haveImages = f.haveColor = true;
    ASSERT_TRUE(src.Rect(&f));
    int worst = 0;
    for (int i = 0; i < W * H; ++i) {
        worst = std::max(worst, std::abs(int(f.left[i]) - int(greyWalk[i])));
        ASSERT_EQ(f.left[i], f.color[4 * i + 1]);
    }
    EXPECT_LE(worst, 1);
}

// A model that cannot give an image (its rectified view sees nothing of
// the source, or a lens term is not a number) fails the frame and leaves it
// as it came, at the smallest, an odd and the largest size.
TEST(RectFrames, ModelsThatGiveNoImageFailAndLeaveTheFrame) {
    const struct {
        const char* what;
        int intrinsic;
        double value;
    } cases[] = {
        {"principal point far outside", 1, 1e6},
        {"radial term NaN", 6, std::numeric_limits<double>::quiet_NaN()},
        {"tangential term infinite", 10, HUGE_VAL},
    };
    for (auto [W, H] : {std::pair{16, 16}, {17, 13}, {1280, 960}})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << W << " x " << H);
            zelSP sp = DistortedRig();
            sp.left.intrinsics[c.intrinsic] = c.value;
            Source src;
            src.SetRectParams(&sp);
            src.SetRect(true);
            std::vector<uchar> l(W * H, 7), r(W * H, 9), col(W * H * 4, 3);
            zelStereoImage f;
            f.ip.width = W;
            f.ip.height = H;
            f.SetImages(l.data(), r.data(), col.data(), nullptr, nullptr, nullptr, false, false);
            f.haveImages = f.haveColor = true;
            EXPECT_FALSE(src.Rect(&f));
            EXPECT_FALSE(f.ip.rectified);
            EXPECT_EQ(f.left, l.data());
            EXPECT_EQ(f.right, r.data());
            EXPECT_EQ(f.color, col.data());
        }
}

// Every SIMD walk gives the plain walk's bytes: grey, colour, and the grey
// plane taken from the rectified colour's G. Tables from a distorted rig at
// its own and at an odd size (row lengths that are no multiple of the SIMD
// step), and a table whose every cell is the image's last one (loads that
// end exactly at the end of the planes, which are sized to the byte).
TEST(RectKernels, SimdWalksMatchThePlainWalk) {
    const zelSP sp = DistortedRig();
    std::vector<zelrect::RemapTable> tables;
    for (int size : {0, 203}) {
        zelrect::CameraModel m;
        ASSERT_TRUE(zelrect::CameraFromSP(sp, 1, size, size ? 131 : 0, &m));
        tables.emplace_back();
        ASSERT_TRUE(zelrect::BuildRemapTable(m, &tables.back()));
    }
    zelrect::RemapTable corner;
    corner.width = 37;
    corner.height = 5;
    for (int i = 0; i < 37 * 5; ++i)
        corner.entries.push_back(zelrect::PackEntry(3 * 37 + 35, (i * 7) % 32, (i * 11) % 32));
    corner.spanBegin.assign(5, 0);
    corner.spanEnd.assign(5, 37);
    corner.spanBegin[2] = 3, corner.spanEnd[2] = 30;
    tables.push_back(corner);
    uint32_t seed = 12345;
    auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 23); };
    for (const zelrect::RemapTable& t : tables) {
        const size_t n = size_t(t.width) * t.height;
        std::vector<uint8_t> grey(n), colour(n * 4);
        for (auto& b : grey) b = next();
        for (auto& b : colour) b = next();
        struct Out {
            std::vector<uint8_t> grey, colour, green;
        };
        auto walk = [&](zelrect::RemapKernel k) {
            Out o{std::vector<uint8_t>(n, 0xAA), std::vector<uint8_t>(n * 4, 0xAA),
                  std::vector<uint8_t>(n, 0xAA)};
            zelrect::RemapRowsWith(k, t, grey.data(), o.grey.data(), colour.data(), o.colour.data(), 0,
                                   t.height);
            std::vector<uint8_t> colour2(n * 4);
            zelrect::RemapRowsWith(k, t, nullptr, o.green.data(), colour.data(), colour2.data(), 0,
                                   t.height);
            EXPECT_EQ(colour2, o.colour);
            return o;
        };
        const Out plain = walk(zelrect::RemapKernel::Plain);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(plain.green[i], plain.colour[4 * i + 1]);
        for (auto k : {zelrect::RemapKernel::Sse2, zelrect::RemapKernel::Avx2}) {
            if (!zelrect::RemapKernelRuns(k)) continue;
            const Out o = walk(k);
            EXPECT_EQ(o.grey, plain.grey) << "kernel " << int(k) << ", " << t.width << " wide";
            EXPECT_EQ(o.colour, plain.colour) << "kernel " << int(k) << ", " << t.width << " wide";
            EXPECT_EQ(o.green, plain.green) << "kernel " << int(k) << ", " << t.width << " wide";
        }
    }
}

// The grey-equals-green test must see a single differing pixel anywhere:
// in a full SIMD block, in the last block and in the tail.
TEST(RectKernels, GreyIsGreenSeesEveryPixel) {
    const size_t n = 1000;
    std::vector<uint8_t> grey(n), colour(n * 4);
    for (size_t i = 0; i < n; ++i) {
        grey[i] = uint8_t(i * 13);
        colour[4 * i] = uint8_t(i), colour[4 * i + 1] = grey[i], colour[4 * i + 2] = 7, colour[4 * i + 3] = 255;
    }
    EXPECT_TRUE(zelrect::GreyIsGreen(grey.data(), colour.data(), n));
    for (size_t at : {size_t(0), size_t(33), size_t(959), size_t(970), n - 1}) {
        std::vector<uint8_t> g = grey;
        g[at] ^= 1;
        EXPECT_FALSE(zelrect::GreyIsGreen(g.data(), colour.data(), n)) << "pixel " << at;
    }
}

TEST(WarpTable, FitsTheProcessorRegionAndDescribesTheCamera) {
    for (int size : {640, 1280}) {
        const zelSP sp = DistortedRig(size, size * 3 / 4);
        Source src;
        src.SetRectParams(&sp);
        std::vector<uchar> buf(zelAcquireImages::kWarpTableCapacity, 0xEE);
        const int n = src.GenIncWarpTable(buf.data(), 101);
        ASSERT_GT(n, 16);
        EXPECT_LE(n, 63 * 4096);
        EXPECT_EQ(0, memcmp(buf.data(), "ZWT1", 4));
        EXPECT_EQ(buf[4] | buf[5] << 8, size);
        EXPECT_EQ(buf[10], 1);
        EXPECT_EQ(buf[n], 0xEE) << "nothing written past the table";
        // The first node is the raw position of rectified pixel (0, 0).
        zelrect::CameraModel m;
        ASSERT_TRUE(zelrect::CameraFromSP(sp, 1, 0, 0, &m));
        double x, y;
        ASSERT_TRUE(zelrect::RectToRaw(m, 0, 0, &x, &y));
        const int32_t qx = int32_t(buf[16] | buf[17] << 8 | buf[18] << 16 | uint32_t(buf[19]) << 24);
        EXPECT_NEAR(qx / 64.0, x, 0.02);
    }
    Source src;
    EXPECT_LE(src.GenIncWarpTable(nullptr, 100), 0);
}

// Hand-made regions: a few small blobs inside a big plane, and steps that
// split or join regions by speckleDiff.
TEST(Speckle, RemovesSmallRegionsOnly) {
    struct Case {
        const char* what;
        int blob;   // blob side in pixels
        int step;   // blob value minus plane value
        int diff, size;
        bool blobRemoved;
    };
    const Case cases[] = {
        {"small blob with a jump", 3, 50, 10, 20, true},
        {"small blob within diff joins the plane", 3, 8, 10, 20, false},
        {"blob of exactly size pixels stays", 5, 50, 10, 25, false},
        {"blob one pixel short goes", 5, 50, 10, 26, true},
        {"filter off", 3, 50, 10, 0, false},
    };
    const int W = 40, H = 30;
    std::vector<int32_t> w1(W * H), w3(W * H);
    std::vector<uint8_t> w2(W * H);
    for (const Case& c : cases) {
        std::vector<short> d(W * H, 100);
        for (int y = 10; y < 10 + c.blob; ++y)
            for (int x = 10; x < 10 + c.blob; ++x) d[y * W + x] = short(100 + c.step);
        d[0] = -1;  // holes stay holes and split nothing
        do_speckle_filter(d.data(), w1.data(), w2.data(), w3.data(), W, W * H, c.diff, c.size);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d[11 * W + 11] == -1, c.blobRemoved);
        EXPECT_EQ(d[25 * W + 30], 100);
        EXPECT_EQ(d[0], -1);
    }
    // More pixels than the grabber's work areas hold: left as it is.
    std::vector<short> big(641 * 480, 5);
    big[1000] = 90;
    do_speckle_filter(big.data(), w1.data(), w2.data(), w3.data(), 641, 641 * 480, 1, 10);
    EXPECT_EQ(big[1000], 90);
}

// Labelling by runs against labelling pixel by pixel, on planes that make
// many short runs and regions that meet only through one pixel, in widths
// around the 64-pixel words, with a short last row and in bands.
TEST(Speckle, RunsAgreeWithPixelLabelling) {
    std::mt19937 rng(11);
    struct Case {
        int width, count, diff, size;
        bool extreme = false;  // values at both ends of 16 bits, any negative one invalid
    };
    const Case cases[] = {{1, 50, 2, 3},        {63, 63 * 20, 3, 8},     {64, 64 * 20, 3, 8},
                          {65, 65 * 20 - 7, 3, 8}, {200, 200 * 90, 8, 40}, {130, 130 * 40, 0, 5},
                          {128, 128 * 60, -1, 2}, {128, 128 * 60, -40000, 2}, {640, 640 * 480, 4, 30},
                          {200, 200 * 40, 1, 3, true}, {200, 200 * 40, 32767, 3, true},
                          {200, 200 * 40, 40000, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.count << " pixels, diff " << c.diff);
        std::vector<short> d(size_t(c.count));
        // Patches of a few values with holes: runs break on steps and holes.
        for (size_t i = 0; i < d.size(); ++i) {
            const int x = int(i % size_t(c.width)), y = int(i / size_t(c.width));
            const int patch = ((x / 7) * 31 + (y / 5) * 17) % 4;
            d[i] = short(rng() % 9 == 0 ? -1 : 100 * patch + int(rng() % 5));
            if (c.extreme) {
                const short ends[] = {-32768, -2, -1, 0, 1, 32766, 32767};
                d[i] = ends[(patch + (rng() % 5 == 0 ? int(rng() % 7) : 0)) % 7];
            }
        }
        std::vector<short> ref = d, byRuns = d, engine = d;
        std::vector<int32_t> parent(d.size()), sizes(d.size());
        zelspeckle::FilterSpeckles(ref.data(), c.width, c.count, c.diff, c.size, parent.data(), sizes.data());
        EXPECT_NE(ref, d);
        std::vector<int32_t> w1(d.size()), w3(d.size());
        std::vector<uint64_t> w2(d.size() / 8 + 1);
        do_speckle_filter(byRuns.data(), w1.data(), w2.data(), w3.data(), c.width, c.count, c.diff, c.size);
        EXPECT_EQ(ref, byRuns);
        if (c.count % c.width == 0) {
            zelmatch::MatchEngine e;
            zelmatch::ThreadPool pool(5);
            e.RemoveSpeckles(engine.data(), c.width, c.count / c.width, c.diff, c.size, &pool);
            EXPECT_EQ(ref, engine);
        }
    }
}

// The engine labels row bands in parallel and joins them along their seams:
// a region that crosses one or more seams must count as one, though each of
// its parts is under the size.
TEST(Speckle, RegionsAcrossBandsStayWhole) {
    const int W = 640, H = 480;
    std::vector<short> d(size_t(W) * H, -1);
    auto line = [&](int x, int yTop, int yBottom, short v) {
        for (int y = yTop; y < yBottom; ++y) d[size_t(y) * W + x] = v;
    };
    line(10, 0, H, 50);       // every seam
    line(20, 60, 300, 50);    // one or two seams, 240 pixels
    line(30, 100, 140, 50);   // 40 pixels: goes
    line(40, 0, H, 50);       // a wavy line, joined sideways near the seams
    for (int y = 0; y < H; y += 7) d[size_t(y) * W + 41] = 52;
    std::vector<short> ref = d, engine = d;
    std::vector<int32_t> parent(d.size()), sizes(d.size());
    zelspeckle::FilterSpeckles(ref.data(), W, W * H, 2, 200, parent.data(), sizes.data());
    ASSERT_EQ(ref[size_t(H - 1) * W + 10], 50);
    ASSERT_EQ(ref[size_t(250) * W + 20], 50);
    ASSERT_EQ(ref[size_t(120) * W + 30], -1);
    for (int threads : {2, 4, 15}) {
        SCOPED_TRACE(threads);
        std::vector<short> got = engine;
        zelmatch::MatchEngine e;
        zelmatch::ThreadPool pool(threads);
        e.RemoveSpeckles(got.data(), W, H, 2, 200, &pool);
        EXPECT_EQ(ref, got);
    }
}

}  // namespace
