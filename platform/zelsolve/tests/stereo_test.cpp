// The matcher on generated scenes with ground truth, the flag rules of the
// frame, and 3D reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "match_engine.h"
#include "stereo_scene.h"
#include "zel.h"

namespace {

using zeltest::Pair;

struct Frame {
    zelStereoImage img;
    Pair pair;
    explicit Frame(Pair p) : pair(std::move(p)) { zeltest::LoadPair(&img, pair, 64); }
    zeltest::Score Score(int margin = 2) const {
        const zelDisparityParams& d = img.dp;
        return zeltest::Evaluate(pair, img.disparity, d.subpixel, d.horopter, d.validLeft, d.validTop,
                                 d.validLeft + d.validWidth - 1, d.validTop + d.validHeight - 1, margin);
    }
};

// The sub-pixel test needs the true sub-pixel error, not the rounding of the
// scene; the others allow one pixel.
struct SceneCase {
    const char* name;
    std::function<double(double, double)> disparity;
    int horopter;
    double maxMeanError;
};

class SceneAccuracy : public ::testing::TestWithParam<int> {};

const std::vector<SceneCase>& Scenes() {
    static const std::vector<SceneCase> cases = {
        {"fronto-parallel plane", [](double, double) { return 23.4; }, 0, 0.25},
        {"slanted plane", [](double x, double y) { return 12.0 + 0.04 * x + 0.02 * y; }, 0, 0.35},
        {"depth step", [](double x, double) { return x < 300 ? 14.0 : 38.0; }, 0, 0.35},
        {"random-dot ramp with horopter", [](double x, double) { return -6.0 + x * 0.05; }, -10, 0.35},
    };
    return cases;
}

TEST_P(SceneAccuracy, FewBadMatchesAndDense) {
    const SceneCase& c = Scenes()[GetParam()];
    for (int mode = 0; mode < 2; ++mode) {
        Frame f(zeltest::MakePair(640, 480, c.disparity));
        f.img.dp.horopter = c.horopter;
        zelStereoProcess single;
        zelMultiProcess multi;
        single.SetThreads(1);
        zelStereoProcess& p = mode ? multi : single;
        ASSERT_TRUE(p.CalcStereo(&f.img, false));
        ASSERT_TRUE(f.img.haveDisparity);
        const zeltest::Score s = f.Score();
        SCOPED_TRACE(std::string(c.name) + (mode ? " (multi-scale)" : ""));
        std::printf("%-34s %-12s bad %.4f density %.3f mean error %.3f px\n", c.name,
                    mode ? "multi-scale" : "single", s.bad, s.density, s.meanError);
        EXPECT_LE(s.bad, 0.05) << "matched " << s.matched << " of " << s.counted;
        EXPECT_GE(s.density, 0.70);
        EXPECT_LT(s.meanError, c.maxMeanError);
        for (int i = 0; i < 640 * 480; ++i) {
            const short d = f.img.disparity[i];
            ASSERT_TRUE(d == -1 || (d >= 0 && d < 64 * 16)) << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneAccuracy, ::testing::Range(0, 4));

TEST(Matcher, NoMatchesOnUntexturedSurface) {
    auto flat = [](double x, double y) { return x > 200 && x < 440 && y > 120 && y < 360; };
    Frame f(zeltest::MakePair(640, 480, [](double, double) { return 20.0; }, flat, 2.0));
    zelStereoProcess p;
    ASSERT_TRUE(p.CalcStereo(&f.img, false));
    int inFlat = 0;
    // Well inside the flat patch (the window reaches texture near its edge).
    for (int y = 140; y < 340; ++y)
        for (int x = 220; x < 420; ++x) inFlat += f.img.disparity[y * 640 + x] >= 0;
    EXPECT_EQ(inFlat, 0);
    EXPECT_GE(f.Score().density, 0.70);
}

TEST(Matcher, SameResultOnEveryKernelAndThreadCount) {
    Frame a(zeltest::MakePair(320, 240, [](double x, double) { return 5 + x * 0.06; }));
    zelmatch::Settings s = zelmatch::SettingsFrom(a.img.dp);
    std::vector<int16_t> ref(320 * 240), out(320 * 240);
    zelmatch::MatchEngine e;
    zelmatch::Window w;
    zelmatch::ThreadPool pool(4);
    // Every unit count the kernels special-case, odd ones (not a multiple of
    // the AVX2 width) and one they do not.
    for (int nd : {16, 32, 48, 64, 96, 128, 160}) {
        s.numDisp = nd;
        ASSERT_TRUE(e.Match(a.pair.left.data(), a.pair.right.data(), 320, 240, s, ref.data(), nullptr, false, &w));
        ASSERT_TRUE(e.Match(a.pair.left.data(), a.pair.right.data(), 320, 240, s, out.data(), &pool, true, &w));
        EXPECT_EQ(ref, out) << nd << " disparities";
        EXPECT_EQ(w.xMin, s.radius + s.numDisp - 1);
        EXPECT_GT(std::count_if(ref.begin(), ref.end(), [](int16_t d) { return d >= 0; }), 0);
    }
    // Workers that finish early take over the last rows of slower bands,
    // which depends on timing: frames repeated on many workers.
    {
        Frame big(zeltest::MakePair(640, 480, [](double x, double) { return 5 + x * 0.05; }));
        s.numDisp = 64;
        std::vector<int16_t> one(640 * 480), many(640 * 480);
        zelmatch::ThreadPool wide(12);
        ASSERT_TRUE(e.Match(big.pair.left.data(), big.pair.right.data(), 640, 480, s, one.data(), nullptr, true, &w));
        for (int k = 0; k < 6; ++k) {
            std::fill(many.begin(), many.end(), int16_t(7));
            ASSERT_TRUE(e.Match(big.pair.left.data(), big.pair.right.data(), 640, 480, s, many.data(), &wide, true, &w));
            EXPECT_EQ(one, many) << "frame " << k;
        }
    }
    // Speckle removal in bands joins regions across band edges exactly (a
    // plane large enough to be split).
    std::vector<int16_t> noisy(640 * 480);
    std::mt19937 rng(3);
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = int16_t(rng() % 7 == 0 ? -1 : (i / 640 < 240 ? 40 : 300) + rng() % 40);
    std::vector<int16_t> one = noisy, many = noisy;
    e.RemoveSpeckles(one.data(), 640, 480, 8, 60, nullptr);
    e.RemoveSpeckles(many.data(), 640, 480, 8, 60, &pool);
    EXPECT_EQ(one, many);
    EXPECT_NE(one, noisy);
}

// On the pool, the speckle filter's runs are found band by band in the
// matching pass and the bands' first rows linked after it: the plane must
// be the one matching and then filtering on one thread gives. Noise and
// flat patches leave speckles; regions cross the bands' seams.
TEST(Matcher, SpecklesRemovedInThePassAsAfterIt) {
    zelmatch::Settings s;
    s.numDisp = 64;
    s.radius = 3;
    s.uniqueness = 5;
    s.speckleSize = 100;
    s.speckleDiff = 16;
    // The larger plane's bands label and clear on the pool, the smaller one's
    // on the caller.
    for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{320, 240}}) {
        const int W = size.first, H = size.second;
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        const zeltest::Pair p = zeltest::MakePair(
            W, H, [&](double x, double y) { return 8 + x * 0.04 + (y > H * 0.4 && y < H * 0.7 ? 12 : 0); },
            [](double x, double y) { return int(x / 37 + y / 29) % 5 == 0; }, 6.0);
        zelmatch::MatchEngine one, many;
        zelmatch::Window w;
        std::vector<int16_t> raw(size_t(W) * H), ref(raw.size()), got(raw.size());
        ASSERT_TRUE(one.Match(p.left.data(), p.right.data(), W, H, s, raw.data(), nullptr, true, &w));
        ref = raw;
        one.RemoveSpeckles(ref.data(), W, H, s.speckleDiff, s.speckleSize, nullptr);
        ASSERT_NE(ref, raw) << "the scene leaves no speckles";
        for (int threads : {2, 5, 12}) {
            zelmatch::ThreadPool pool(threads);
            for (int k = 0; k < 3; ++k) {
                std::fill(got.begin(), got.end(), int16_t(7));
                ASSERT_TRUE(many.Match(p.left.data(), p.right.data(), W, H, s, got.data(), &pool, true, &w, true));
                EXPECT_EQ(got, ref) << threads << " threads, frame " << k;
            }
        }
        // Off, the pass leaves the speckles in.
        zelmatch::ThreadPool pool(4);
        ASSERT_TRUE(many.Match(p.left.data(), p.right.data(), W, H, s, got.data(), &pool, true, &w, false));
        EXPECT_EQ(got, raw);
    }
}

// Workers held up on a busy machine: a band whose worker comes late is
// taken over whole by another, the late worker then only sets its rows
// outside the valid window, and the held-up owners of pieces lose their
// rows to the others. Threads that keep every core busy make all of that
// likely; the plane must stay the one-thread plane.
TEST(Matcher, SameResultWhenWorkersComeLate) {
    zelmatch::Settings s;
    s.numDisp = 64;
    s.uniqueness = 10;
    s.speckleSize = 100;
    s.speckleDiff = 16;
    s.borderY = 20;
    const int W = 640, H = 480;
    const zeltest::Pair p = zeltest::MakePair(
        W, H, [&](double x, double y) { return 8 + x * 0.04 + (y > H * 0.4 && y < H * 0.7 ? 12 : 0); },
        [](double x, double y) { return int(x / 37 + y / 29) % 5 == 0; }, 6.0);
    zelmatch::MatchEngine one, many;
    zelmatch::Window w;
    std::vector<int16_t> ref(size_t(W) * H), got(ref.size());
    ASSERT_TRUE(one.Match(p.left.data(), p.right.data(), W, H, s, ref.data(), nullptr, true, &w, true));
    std::atomic<bool> stop{false};
    std::vector<std::thread> hogs;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        hogs.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    zelmatch::ThreadPool pool(8);
    for (int k = 0; k < 20; ++k) {
        std::fill(got.begin(), got.end(), int16_t(7));
        ASSERT_TRUE(many.Match(p.left.data(), p.right.data(), W, H, s, got.data(), &pool, true, &w, true));
        EXPECT_EQ(got, ref) << "frame " << k;
    }
    stop = true;
    for (auto& t : hogs) t.join();
}

// One engine on frames that change size, disparity count and window
// between calls, on pools of 1 to 16 threads: odd sizes, windows that miss
// whole bands, and noise whose random matches leave a run at nearly every
// pixel (each worker's run area grows in the pass). Every plane must be the
// one a fresh engine gives on one thread, speckle filter included.
TEST(Matcher, SameResultOnOneEngineAcrossSizesAndWindows) {
    struct Case {
        int width, height, numDisp, radius, borderY, offsetY, horopter, threads;
        bool noise;
    };
    const Case cases[] = {
        {16, 16, 16, 2, 0, 0, 0, 3, false},      {641, 479, 64, 3, 0, 0, 0, 16, true},
        {333, 247, 32, 5, 100, 0, 0, 7, false},  {1280, 960, 64, 4, 0, 0, 0, 9, false},
        {17, 19, 16, 2, 0, 0, 0, 16, true},      {640, 480, 48, 3, 0, -60, 10, 5, false},
        {1279, 97, 96, 2, 0, 0, -20, 13, true},  {100, 900, 16, 3, 300, 25, 0, 11, true},
        {752, 480, 64, 5, 0, 0, 0, 1, false},    {640, 480, 64, 2, 0, 0, 0, 16, true},
    };
    zelmatch::MatchEngine many;
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.numDisp << " disparities, "
                                        << c.threads << " threads" << (c.noise ? ", noise" : ""));
        const int W = c.width, H = c.height;
        zeltest::Pair p;
        if (c.noise) {
            p.left.resize(size_t(W) * H);
            p.right.resize(p.left.size());
            for (auto& v : p.left) v = uint8_t(rng());
            for (auto& v : p.right) v = uint8_t(rng());
        } else {
            p = zeltest::MakePair(
                W, H, [&](double x, double y) { return 8 + x * 0.04 + (y > H * 0.4 && y < H * 0.7 ? 12 : 0); },
                [](double x, double y) { return int(x / 37 + y / 29) % 5 == 0; }, 6.0);
        }
        zelmatch::Settings s;
        s.numDisp = c.numDisp;
        s.radius = c.radius;
        s.borderY = c.borderY;
        s.offsetY = c.offsetY;
        s.minDisp = c.horopter;
        s.uniqueness = c.noise ? 0 : 10;
        s.speckleSize = 60;
        s.speckleDiff = c.noise ? 2 : 16;
        zelmatch::MatchEngine one;
        zelmatch::ThreadPool pool(c.threads);
        zelmatch::Window w;
        std::vector<int16_t> ref(size_t(W) * H), got(ref.size());
        ASSERT_TRUE(one.Match(p.left.data(), p.right.data(), W, H, s, ref.data(), nullptr, true, &w, true));
        for (int k = 0; k < 2; ++k) {
            std::fill(got.begin(), got.end(), int16_t(7));
            ASSERT_TRUE(many.Match(p.left.data(), p.right.data(), W, H, s, got.data(), &pool, true, &w, true));
            ASSERT_EQ(got, ref) << "frame " << k;
        }
    }
}

TEST(Matcher, TooSmallOrMissingImagesFailWithoutTouchingTheFrame) {
    zelStereoImage empty;
    zelStereoProcess p;
    EXPECT_FALSE(p.CalcStereo(&empty, false));
    EXPECT_FALSE(empty.haveDisparity);
    EXPECT_FALSE(p.CalcStereo(nullptr, false));
    // A window that leaves nothing to match gives an all -1 plane.
    Frame f(zeltest::MakePair(64, 48, [](double, double) { return 3.0; }));
    f.img.dp.numDisp = 256;
    ASSERT_TRUE(p.CalcStereo(&f.img, false));
    for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(f.img.disparity[i], -1);
    EXPECT_EQ(f.img.dp.validWidth, 0);
}

// Borders, the right image's row offset and the horopter narrow the valid
// window by what they ask for, up to eating the frame; outside the window
// the plane holds -1.
TEST(Matcher, WindowsOfWideBordersOffsetsAndHoropters) {
    struct Case {
        int width, height, numDisp, horopter, borderX, borderY, offsetY;
        int left, top, w, h;  // the valid window the frame records
    };
    const Case cases[] = {
        {640, 480, 64, 0, 300, 0, 0, 305, 5, 30, 470},   {640, 480, 64, 0, 0, 250, 0, 0, 0, 0, 0},
        {640, 480, 64, 0, 0, 0, 150, 68, 5, 567, 320},   {640, 480, 64, 0, 0, 0, -150, 68, 155, 567, 320},
        {640, 480, 64, 0, 0, 0, 470, 0, 0, 0, 0},        {1280, 48, 16, 1100, 0, 0, 0, 1120, 5, 155, 38},
        {1280, 48, 16, -1100, 0, 0, 0, 5, 5, 170, 38},
    };
    zelStereoProcess p;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " horopter " << c.horopter << " borders "
                                        << c.borderX << ", " << c.borderY << " offset " << c.offsetY);
        Frame f(zeltest::MakePair(c.width, c.height, [](double, double) { return 8.0; }));
        f.img.dp.numDisp = c.numDisp;
        f.img.dp.horopter = c.horopter;
        f.img.dp.borderX = c.borderX;
        f.img.dp.borderY = c.borderY;
        f.img.dp.offsetY = c.offsetY;
        ASSERT_TRUE(p.CalcStereo(&f.img, false));
        const zelDisparityParams& d = f.img.dp;
        EXPECT_EQ(d.validWidth, c.w);
        EXPECT_EQ(d.validHeight, c.h);
        if (c.w > 0 && c.h > 0) {
            EXPECT_EQ(d.validLeft, c.left);
            EXPECT_EQ(d.validTop, c.top);
        }
        int outside = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool in = x >= c.left && x < c.left + c.w && y >= c.top && y < c.top + c.h;
                outside += !in && f.img.disparity[size_t(y) * c.width + x] != -1;
            }
        EXPECT_EQ(outside, 0);
    }
}

// Flag rules of the frame as the viewer and the grabber rely on them.
TEST(FrameFlags, RulesOfDisparityAnd3D) {
    Frame f(zeltest::MakePair(160, 120, [](double, double) { return 8.0; }));
    zelStereoProcess p;
    std::vector<short> device(160 * 120, 77);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool haveDisparity, have3D;
        short sample;  // disparity at (80, 60) afterwards, 0 = do not check
    };
    const std::vector<Step> steps = {
        {"device disparity survives CalcStereo",
         [&] { f.img.SetDisparity(device.data()); p.CalcStereo(&f.img, false); }, true, false, 77},
        {"clearing the flag forces a new match",
         [&] { f.img.haveDisparity = false; p.CalcStereo(&f.img, false); }, true, false, 8 * 16},
        {"Calc3D sets have3D", [&] { p.Calc3D(&f.img, 0, 0, 0, 0); }, true, true, 0},
        {"a new match clears have3D",
         [&] { f.img.haveDisparity = false; p.CalcStereo(&f.img, false); }, true, false, 0},
        {"SetImages clears both",
         [&] { p.Calc3D(&f.img, 0, 0, 0, 0); f.img.SetImages(f.pair.left.data(), f.pair.right.data(), nullptr, nullptr, nullptr, nullptr, true, false); },
         false, false, 0},
    };
    for (const Step& s : steps) {
        s.act();
        SCOPED_TRACE(s.what);
        EXPECT_EQ(f.img.haveDisparity, s.haveDisparity);
        EXPECT_EQ(f.img.have3D, s.have3D);
        if (s.sample) {
            EXPECT_NEAR(f.img.disparity[60 * 160 + 80], s.sample, 4);
        }
    }
}

zelSP PlaneRig() {
    zelSP sp;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->width = 640;
        c->height = 480;
        c->intrinsics[1] = 320;
        c->intrinsics[2] = 240;
        c->intrinsics[3] = 500;
        c->intrinsics[4] = 500;
    }
    sp.Tx = 90;  // mm
    zelStereoRectify(&sp);
    sp.leftImageWidth = sp.rightImageWidth = 640;
    sp.leftImageHeight = sp.rightImageHeight = 480;
    return sp;
}

TEST(Calc3D, PlaneDepthAndAgreementWithReconstruct3D) {
    // Z = f B / d: 500 * 90 mm / 22.5 px = 2 m.
    for (int horopter : {0, 10}) {
        Frame f(zeltest::MakePair(640, 480, [](double, double) { return 22.5; }));
        f.img.sp = PlaneRig();
        f.img.dp.horopter = horopter;
        zelStereoProcess p;
        ASSERT_TRUE(p.CalcStereo(&f.img, false));
        float zmin = -1, zmax = -1;
        ASSERT_TRUE(p.Calc3D(&f.img, 200, 150, 100, 80, nullptr, nullptr, 0, &zmin, &zmax));
        EXPECT_EQ(f.img.numPts3D, 640 * 480);
        EXPECT_NEAR(zmin, 2.0, 0.05);
        EXPECT_NEAR(zmax, 2.0, 0.05);
        int valid = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const zel3Dpoint& q = f.img.pts3D[y * 640 + x];
                const bool inside = x >= 200 && x < 300 && y >= 150 && y < 230;
                if (!inside) {
                    ASSERT_EQ(q.valid, 0);
                    continue;
                }
                if (q.valid <= 0) continue;
                ++valid;
                float X = 0, Y = 0, Z = 0;
                ASSERT_TRUE(zelReconstruct3D(&X, &Y, &Z, float(x), float(y), f.img.disparity[y * 640 + x],
                                             &f.img.sp, f.img.transform));
                EXPECT_FLOAT_EQ(Z, q.z);
                EXPECT_FLOAT_EQ(X, q.x);
                EXPECT_FLOAT_EQ(Y, q.y);
            }
        EXPECT_GT(valid, 100 * 80 * 0.9);
        // X grows to the right, Y downwards, in metres.
        const zel3Dpoint& a = f.img.pts3D[190 * 640 + 290];
        EXPECT_NEAR(a.x, (290 - 320) * 2.0 / 500, 0.01);
        EXPECT_NEAR(a.y, (190 - 240) * 2.0 / 500, 0.01);
    }
}

// Settings out of the matcher's range (a parameter file allows sub-pixel
// steps up to 256 and disparity counts that are no multiple of 16) are
// brought into range, and the frame records the range its plane holds: its
// values read as depth, and as saved or shown planes, by these numbers.
TEST(Calc3D, DepthOfPlanesMatchedWithSettingsBroughtIntoRange) {
    struct Case {
        int numDisp, subpixel, usedNumDisp, usedSubpixel;
    };
    const Case cases[] = {{17, 16, 32, 16}, {1000, 8, 256, 8}, {64, 100, 64, 16}, {64, 0, 64, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numDisp << " disparities, sub-pixel " << c.subpixel);
        for (bool multi : {false, true}) {
            Frame f(zeltest::MakePair(640, 480, [](double, double) { return 22.5; }));
            f.img.sp = PlaneRig();
            f.img.dp.numDisp = c.numDisp;
            f.img.dp.subpixel = c.subpixel;
            zelMultiProcess m;
            zelStereoProcess s;
            zelStereoProcess& p = multi ? m : s;
            ASSERT_TRUE(p.CalcStereo(&f.img, false));
            EXPECT_EQ(f.img.dp.numDisp, c.usedNumDisp);
            EXPECT_EQ(f.img.dp.subpixel, c.usedSubpixel);
            float zmin = -1, zmax = -1;
            ASSERT_TRUE(p.Calc3D(&f.img, 300, 150, 100, 80, nullptr, nullptr, 0, &zmin, &zmax));
            EXPECT_NEAR(zmin, 2.0, 0.05);
            EXPECT_NEAR(zmax, 2.0, 0.05);
        }
    }
}

// A region is clamped to the image whatever its ends; a negative size
// reaches left or up from x or y.
TEST(Calc3D, RegionsClampedToTheImageAtAnySize) {
    Frame f(zeltest::MakePair(640, 480, [](double, double) { return 22.5; }));
    f.img.sp = PlaneRig();
    zelStereoProcess p;
    ASSERT_TRUE(p.CalcStereo(&f.img, false));
    ASSERT_TRUE(p.Calc3D(&f.img, 0, 0, 0, 0));
    std::vector<int> whole(640 * 480);
    for (int i = 0; i < 640 * 480; ++i) whole[i] = f.img.pts3D[i].valid;
    struct Case {
        int x, y, w, h;
        int x0, y0, x1, y1;  // the region it means
    };
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    const Case cases[] = {
        {200, 150, 100, 80, 200, 150, 300, 230},  {300, 230, -100, -80, 200, 150, 300, 230},
        {-50, -50, 1000, 1000, 0, 0, 640, 480},   {200, 150, big, big, 200, 150, 640, 480},
        {300, 230, small, small, 0, 0, 300, 230}, {big, big, small, small, 0, 0, 640, 480},
        {small, small, big, big, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.w << " x " << c.h);
        f.img.have3D = false;
        ASSERT_TRUE(p.Calc3D(&f.img, c.x, c.y, c.w, c.h));
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                wrong += f.img.pts3D[y * 640 + x].valid != (inside ? whole[y * 640 + x] : 0);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Calc3D, RecordsForEveryPixelEvenWithoutDisparity) {
    zelStereoImage f;
    f.ip.width = 32;
    f.ip.height = 24;
    zelStereoProcess p;
    ASSERT_TRUE(p.Calc3D(&f, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
    ASSERT_NE(f.pts3D, nullptr);
    EXPECT_EQ(f.numPts3D, 32 * 24);
    for (int i = 0; i < 32 * 24; ++i) EXPECT_EQ(f.pts3D[i].valid, 0);
    EXPECT_TRUE(f.have3D);
    // A region reaching outside the image is clamped.
    f.have3D = false;
    EXPECT_TRUE(p.Calc3D(&f, -50, -50, 1000, 1000));
}

TEST(Calc3D, FramesOutsideTheSizeRuleGetNoPoints) {
    for (auto [w, h] : {std::pair{5120, 240}, {1281, 960}, {0, 0}, {-4, 8}}) {
        zelStereoImage f;
        f.ip.width = w;
        f.ip.height = h;
        zelStereoProcess p;
        EXPECT_FALSE(p.Calc3D(&f, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr)) << w;
        EXPECT_FALSE(f.have3D) << w;
        EXPECT_EQ(f.numPts3D, 0) << w;
        EXPECT_FALSE(f.Save3DPointArray("/dev/null")) << w;
    }
}

TEST(Reconstruct3D, NoGeometryNoPoint) {
    zelSP none;
    float X = 5, Y = 5, Z = 5;
    EXPECT_FALSE(zelReconstruct3D(&X, &Y, &Z, 10, 10, 160, &none, nullptr));
    EXPECT_EQ(Z, 5);
    zelSP sp = PlaneRig();
    ASSERT_TRUE(zelReconstruct3D(&X, &Y, &Z, 320, 240, 16 * 45, &sp, nullptr));
    EXPECT_NEAR(Z, 1.0, 1e-4);
    // A transform moves the point (here 1 m along z).
    double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
    ASSERT_TRUE(zelReconstruct3D(&X, &Y, &Z, 320, 240, 16 * 45, &sp, t));
    EXPECT_NEAR(Z, 2.0, 1e-4);
}

// Nothing that is not a finite float is reported as a point: a transform
// with a NaN or one that scales beyond a float gives no point (false,
// outputs untouched; in Calc3D the record stays invalid), and a point the
// plain transform keeps finite is still there.
TEST(Reconstruct3D, NoPointThatIsNotAFiniteFloat) {
    const zelSP sp = PlaneRig();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        double t[16];
        bool point;
    } cases[] = {
        {"NaN term", {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
        {"scale beyond a float", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e300, 0, 0, 0, 0, 1}, false},
        {"projective, finite", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}, true},
    };
    Frame f(zeltest::MakePair(640, 480, [](double, double) { return 22.5; }));
    f.img.sp = PlaneRig();
    zelStereoProcess p;
    ASSERT_TRUE(p.CalcStereo(&f.img, false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float X = 5, Y = 5, Z = 5;
        EXPECT_EQ(zelReconstruct3D(&X, &Y, &Z, 100, 100, 16 * 45, &sp, c.t), c.point);
        if (!c.point) {
            EXPECT_EQ(X + Y + Z, 15);
        }
        double t[16];
        std::copy(c.t, c.t + 16, t);
        f.img.have3D = false;
        ASSERT_TRUE(p.Calc3D(&f.img, 0, 0, 0, 0, nullptr, t));
        int valid = 0, notFinite = 0;
        for (int i = 0; i < 640 * 480; ++i) {
            const zel3Dpoint& q = f.img.pts3D[i];
            if (q.valid <= 0) continue;
            ++valid;
            notFinite += !(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
        }
        EXPECT_EQ(notFinite, 0);
        EXPECT_EQ(valid > 0, c.point);
    }
}

}  // namespace
