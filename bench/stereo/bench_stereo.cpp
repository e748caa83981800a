// The stereo engine beside OpenCV, in one run on the same planes: CalcStereo
// (one thread and all cores) against StereoBM, the speckle filter against
// cv::filterSpeckles, the peak extra memory of both matchers, Rectify against
// cv::remap with the same fixed-point maps, and Calc3D against
// cv::reprojectImageTo3D, and the speed-up all threads give a compute-only
// loop and whole frames matched side by side on this machine now (what the
// matcher's threads are to be read against). Every figure is the min and the
// median of several runs. The engine's results are also checked against its
// reference kernel (the scalar rules and pixel-by-pixel speckle labelling).
//
// Usage: zel_bench_stereo [runs] [rectify]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "match_engine.h"
#include "match_kernel.h"
#include "rect/rect_geometry.h"
#include "rect/rect_map.h"
#include "rect/speckle_kernel.h"
#include "stereo_scene.h"
#include "thread.h"
#include "thread_pool.h"
#include "zel.h"

#ifdef ZEL_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Stat {
    std::vector<double> t;
    void Add(double ms) { t.push_back(ms); }
    double Min() const { return *std::min_element(t.begin(), t.end()); }
    double Median() const {
        std::vector<double> s = t;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

// Runs the contenders in turn, each once a round, so both see the same load
// on a shared machine; a warm-up round first (buffers, pools, caches).
std::vector<Stat> Rounds(const std::vector<std::function<void()>>& fns, int runs) {
    std::vector<Stat> st(fns.size());
    for (auto& f : fns) f();
    for (int i = 0; i < runs; ++i)
        for (size_t k = 0; k < fns.size(); ++k) {
            const auto a = Clock::now();
            fns[k]();
            st[k].Add(Ms(a, Clock::now()));
        }
    return st;
}

void PrintStat(const char* what, const Stat& s) { std::printf("  %-44s min %8.3f ms  median %8.3f ms\n", what, s.Min(), s.Median()); }
// goal 0: a figure shown beside the others, with no goal of its own.
void PrintRatio(const char* what, const Stat& a, const Stat& b, double goal) {
    std::printf("  %-44s min %6.3f  median %6.3f   ", what, a.Min() / b.Min(), a.Median() / b.Median());
    if (goal > 0) std::printf("(goal <= %.2f)\n", goal);
    else std::printf("(no goal at this size)\n");
}

struct Config {
    const char* name;
    int width, height, numDisp;
    double goal;  // one-thread time against StereoBM's (0: none at this size)
};

// The benchmark's scenes: a ramp, a depth step and a slanted plane with an
// untextured patch.
zeltest::Pair Scene(int k, int W, int H, int D) {
    switch (k) {
        case 0: return zeltest::MakePair(W, H, [&](double x, double) { return 4 + x * (D - 10) / W; });
        case 1: return zeltest::MakePair(W, H, [&](double x, double) { return x < W / 2 ? 0.2 * D : 0.7 * D; });
        default:
            return zeltest::MakePair(
                W, H, [&](double x, double y) { return 0.15 * D + 0.5 * D * (0.6 * x / W + 0.4 * y / H); },
                [&](double x, double y) { return x > 0.3 * W && x < 0.5 * W && y > 0.3 * H && y < 0.6 * H; });
    }
}
const char* kSceneNames[] = {"ramp", "depth step", "slanted plane with a flat patch"};

// Today's engine written out plainly: the scalar kernel on one band and
// pixel-by-pixel speckle labelling.
std::vector<int16_t> Reference(const zeltest::Pair& p, const zelDisparityParams& dp, zelmatch::Window* w) {
    const int W = p.width, H = p.height;
    const zelmatch::Settings s = zelmatch::SettingsFrom(dp);
    std::vector<uint8_t> l(size_t(W) * H), r(size_t(W) * H);
    zelmatch::Prefilter(p.left.data(), W, H, l.data(), false, 0, H);
    zelmatch::Prefilter(p.right.data(), W, H, r.data(), true, 0, H);
    std::vector<int16_t> out(size_t(W) * H, -1);
    zelmatch::MatchSetup m = zelmatch::MatchSetupFrom(s, l.data(), r.data(), W, H, out.data());
    if (zelmatch::ValidWindow(W, H, s.numDisp, s.minDisp, s.radius, s.borderX, s.borderY, s.offsetY,
                              &m.xMin, &m.xMax, &m.yMin, &m.yMax)) {
        zelmatch::MatchBandScalar(m, 0, H, nullptr);
        std::vector<int32_t> a(out.size()), b(out.size());
        zelspeckle::FilterSpeckles(out.data(), W, int(out.size()), s.speckleDiff, s.speckleSize, a.data(), b.data());
    }
    *w = zelmatch::Window{m.xMin, m.xMax, m.yMin, m.yMax};
    return out;
}

zeltest::Score ScoreOf(const zeltest::Pair& p, const int16_t* d, const zelmatch::Window& w) {
    return zeltest::Evaluate(p, d, 16, 0, w.xMin, w.yMin, w.xMax, w.yMax, 2);
}

#ifdef ZEL_BENCH_OPENCV
// StereoBM set to the engine's meanings of its parameters (the engine's own
// parameters and defaults stay as they are).
cv::Ptr<cv::StereoBM> MatchingBM(const zelDisparityParams& dp) {
    const int win = dp.corrSize;
    auto bm = cv::StereoBM::create(dp.numDisp, win);
    bm->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
    bm->setPreFilterCap(31);
    bm->setMinDisparity(dp.horopter);
    bm->setTextureThreshold(dp.confThresh * win * win);  // a sum, the engine's a mean
    bm->setUniquenessRatio(dp.uniqueThresh);
    bm->setSpeckleWindowSize(dp.speckleSize - 1);  // "at most", the engine's "fewer than"
    bm->setSpeckleRange(dp.speckleDiff);           // both in 1/16 px
    return bm;
}
#endif

void BenchStereo(const Config& c, int runs) {
    std::printf("\n%s: %dx%d, %d disparities, window 11, texture 10, uniqueness 10, speckles < 100 px "
                "within 1 px; kernel %s\n",
                c.name, c.width, c.height, c.numDisp, zelmatch::MatchBandName(zelmatch::SelectMatchBand(true)));
    zeltest::Pair pair = Scene(0, c.width, c.height, c.numDisp);
    zelStereoImage f;
    zeltest::LoadPair(&f, pair, c.numDisp);
    zelStereoProcess one, all;
    one.SetThreads(1);
    all.SetThreads(0);
    auto run = [&](zelStereoProcess& p) {
        return [&] {
            f.haveDisparity = false;
            p.CalcStereo(&f, false);
        };
    };
    std::vector<std::function<void()>> fns = {run(one), run(all)};
#ifdef ZEL_BENCH_OPENCV
    cv::setNumThreads(1);
    cv::Mat l(c.height, c.width, CV_8U, pair.left.data()), r(c.height, c.width, CV_8U, pair.right.data()), d;
    auto bm = MatchingBM(f.dp);
    fns.push_back([&] { bm->compute(l, r, d); });
#endif
    const std::vector<Stat> st = Rounds(fns, runs);
    PrintStat("zel CalcStereo, 1 thread", st[0]);
    char what[96];
    std::snprintf(what, sizeof what, "zel CalcStereo, %d threads", zelmatch::DefaultWorkers());
    PrintStat(what, st[1]);
    std::printf("  %-44s min %6.2fx median %6.2fx  (goal: >= 1 at every size; >= 8 at C on an idle machine)\n",
                "speed-up of the threads over one", st[0].Min() / st[1].Min(), st[0].Median() / st[1].Median());
    // The rounds above leave the workers idle for a whole one-thread match
    // and a StereoBM run before each frame on all threads, as frames that
    // arrive tens of milliseconds apart do: that figure includes waking the
    // workers (and, on a virtual machine, their cores). Frames back to back,
    // as when frames queue up faster than they are matched, show what the
    // threads do once awake.
    Stat burst;
    for (int i = 0; i < 3 * runs; ++i) {
        const auto a = Clock::now();
        run(all)();
        burst.Add(Ms(a, Clock::now()));
    }
    PrintStat("zel CalcStereo, all threads, back to back", burst);
    std::printf("  %-44s min %6.2fx median %6.2fx\n", "speed-up of those over one thread", st[0].Min() / burst.Min(),
                st[0].Median() / burst.Median());
#ifdef ZEL_BENCH_OPENCV
    PrintStat("OpenCV StereoBM, 1 thread", st[2]);
    PrintRatio("time zel 1 thread / StereoBM", st[0], st[2], c.goal);
    cv::setNumThreads(-1);
#else
    std::printf("  OpenCV not installed: no StereoBM comparison\n");
#endif

    // Results against the reference, on every scene.
    for (int k = 0; k < 3; ++k) {
        zeltest::Pair p = Scene(k, c.width, c.height, c.numDisp);
        zelStereoImage g;
        zeltest::LoadPair(&g, p, c.numDisp);
        all.CalcStereo(&g, false);
        zelmatch::Window w;
        const std::vector<int16_t> ref = Reference(p, g.dp, &w);
        const size_t n = ref.size();
        size_t differ = 0;
        for (size_t i = 0; i < n; ++i) differ += ref[i] != g.disparity[i];
        const zeltest::Score a = ScoreOf(p, g.disparity, w), b = ScoreOf(p, ref.data(), w);
        std::printf("  scene %-32s %zu pixels differ from the reference; bad %.3f%% (ref %.3f%%), "
                    "coverage %.2f%% (ref %.2f%%)\n",
                    kSceneNames[k], differ, 100 * a.bad, 100 * b.bad, 100 * a.density, 100 * b.density);
    }
}

// The speckle filter alone on the matcher's raw plane of the ramp scene.
void BenchSpeckle(const Config& c, int runs) {
    zeltest::Pair pair = Scene(0, c.width, c.height, c.numDisp);
    zelStereoImage f;
    zeltest::LoadPair(&f, pair, c.numDisp);
    const int diff = f.dp.speckleDiff, size = f.dp.speckleSize;
    f.dp.speckleSize = 0;
    zelStereoProcess one;
    one.SetThreads(1);
    one.CalcStereo(&f, false);
    const size_t n = size_t(c.width) * c.height;
    const std::vector<int16_t> raw(f.disparity, f.disparity + n);
    std::vector<int16_t> mine = raw;
    zelmatch::MatchEngine e;
    std::vector<std::function<void()>> fns = {[&] {
        std::copy(raw.begin(), raw.end(), mine.begin());
        e.RemoveSpeckles(mine.data(), c.width, c.height, diff, size, nullptr);
    }};
#ifdef ZEL_BENCH_OPENCV
    cv::Mat theirs(c.height, c.width, CV_16S), buf;
    fns.push_back([&] {
        std::copy(raw.begin(), raw.end(), theirs.ptr<int16_t>());
        cv::filterSpeckles(theirs, -1, size - 1, diff, buf);
    });
    // The copy back of the raw plane, timed alone, comes off both.
    fns.push_back([&] { std::copy(raw.begin(), raw.end(), mine.begin()); });
#endif
    const std::vector<Stat> st = Rounds(fns, runs);
    std::printf("\nSpeckle filter on the %s raw plane (%dx%d), regions < %d px within %d/16 px, 1 thread\n", c.name,
                c.width, c.height, size, diff);
    PrintStat("zel (copy of the plane included)", st[0]);
#ifdef ZEL_BENCH_OPENCV
    PrintStat("cv::filterSpeckles (copy included)", st[1]);
    PrintStat("copy of the plane alone", st[2]);
    std::printf("  %-44s min %6.3f  median %6.3f   (goal <= 0.50)\n", "time zel / filterSpeckles, copy taken off",
                (st[0].Min() - st[2].Min()) / (st[1].Min() - st[2].Min()),
                (st[0].Median() - st[2].Median()) / (st[1].Median() - st[2].Median()));
    // The last timed call put the raw plane back into mine: filter both
    // once more before they are compared.
    fns[0]();
    fns[1]();
    size_t differ = 0, removed = 0;
    for (size_t i = 0; i < n; ++i) {
        differ += mine[i] != theirs.ptr<int16_t>()[i];
        removed += mine[i] != raw[i];
    }
    std::printf("  planes after both filters differ in %zu pixels (%zu pixels removed)\n", differ, removed);
#endif
}

// Peak resident memory a child process adds while it matches C once; the
// high-water mark is reset after the inputs are made. Both sides count
// their output plane.
// A "Vm...:" figure of this process's status, in kB; -1 when unreadable.
long StatusKb(const char* field) {
    FILE* fp = std::fopen("/proc/self/status", "r");
    if (!fp) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, fp))
        if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
    std::fclose(fp);
    return kb;
}
long HighWaterKb() { return StatusKb("VmHWM:"); }
long RssKb() { return StatusKb("VmRSS:"); }

double ExtraMemoryMb(const Config& c, int which) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        zeltest::Pair pair = Scene(0, c.width, c.height, c.numDisp);
        zelStereoImage f;
        zeltest::LoadPair(&f, pair, c.numDisp);
        // Freed work of the scene maker stays in the heap, where the match
        // would reuse it unseen.
        malloc_trim(0);
        double mb = -1;
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear) {
            std::fputs("5", clear);
            std::fclose(clear);
            const long before = RssKb();
            if (which < 2) {
                zelStereoProcess p;
                p.SetThreads(which == 0 ? 1 : 0);
                p.CalcStereo(&f, false);
            } else {
#ifdef ZEL_BENCH_OPENCV
                cv::setNumThreads(1);
                cv::Mat l(c.height, c.width, CV_8U, pair.left.data()), r(c.height, c.width, CV_8U, pair.right.data()), d;
                MatchingBM(f.dp)->compute(l, r, d);
#endif
            }
            mb = (HighWaterKb() - before) / 1024.0;
        }
        if (write(fds[1], &mb, sizeof mb) != sizeof mb) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double mb = -1;
    if (pid < 0 || read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return mb;
}

void BenchMemory(const Config& c) {
    std::printf("\nPeak extra memory matching %s (%dx%d, %d disparities), from the RSS high-water mark of a child:\n",
                c.name, c.width, c.height, c.numDisp);
    std::printf("  zel 1 thread %.1f MB; zel %d threads %.1f MB", ExtraMemoryMb(c, 0), zelmatch::DefaultWorkers(),
                ExtraMemoryMb(c, 1));
#ifdef ZEL_BENCH_OPENCV
    std::printf("; StereoBM 1 thread %.1f MB (goal: zel <= StereoBM)", ExtraMemoryMb(c, 2));
#endif
    std::printf("\n");
}

zelSP BenchBlock(int W, int H) {
    zelSP sp;
    for (zelCamParams* cam : {&sp.left, &sp.right}) {
        cam->width = W;
        cam->height = H;
        cam->intrinsics[1] = W / 2 + 2;
        cam->intrinsics[2] = H / 2 - 2;
        cam->intrinsics[3] = 520;
        cam->intrinsics[4] = 518;
        cam->intrinsics[6] = -0.21;
        cam->intrinsics[7] = 0.05;
        cam->intrinsics[9] = 0.001;
    }
    sp.Tx = 90;
    sp.Ry = 0.01;
    zelStereoRectify(&sp);
    return sp;
}

void BenchRectify(int runs) {
    const int W = 640, H = 480;
    const zeltest::Pair pair = zeltest::MakePair(W, H, [](double, double) { return 10.0; });
    // Colour planes as the grabber makes them (G is the grey value) and,
    // for a second figure, with a grey plane of its own.
    std::vector<uint8_t> colour[2], otherGrey[2];
    for (int c = 0; c < 2; ++c) {
        const auto& g = c ? pair.right : pair.left;
        colour[c].resize(size_t(W) * H * 4);
        otherGrey[c].resize(g.size());
        for (size_t i = 0; i < g.size(); ++i) {
            colour[c][4 * i] = uint8_t(g[i] / 2 + 40);
            colour[c][4 * i + 1] = g[i];
            colour[c][4 * i + 2] = uint8_t(255 - g[i]);
            colour[c][4 * i + 3] = 0;
            otherGrey[c][i] = uint8_t(g[i] ^ 0x55);
        }
    }
    zelSP sp = BenchBlock(W, H);
    struct Source : zelAcquireImages {
        bool Run(zelStereoImage* f) { return RectifyFrame(f); }
    } src;
    src.SetRectParams(&sp);
    src.SetRect(true);
    zelStereoImage f;
    f.ip.width = W;
    f.ip.height = H;
    auto rectify = [&](const std::vector<uint8_t>* grey) {
        return [&, grey] {
            f.SetImages(const_cast<uchar*>(grey[0].data()), const_cast<uchar*>(grey[1].data()), colour[0].data(),
                        colour[1].data(), nullptr, nullptr, false, false);
            f.haveImages = f.haveColor = f.haveColorRight = true;
            f.ip.rectified = false;
            src.Run(&f);
        };
    };
    const std::vector<uint8_t> greyOf[2] = {pair.left, pair.right};
    std::vector<std::function<void()>> fns = {rectify(greyOf), rectify(otherGrey)};
#ifdef ZEL_BENCH_OPENCV
    // The engine's own tables as OpenCV's fixed-point maps: the top-left
    // source pixel and a 5-bit x 5-bit cell weight index, the same format.
    cv::Mat map1[2], map2[2];
    for (int c = 0; c < 2; ++c) {
        zelrect::CameraModel m;
        zelrect::RemapTable t;
        zelrect::CameraFromSP(sp, c, W, H, &m);
        zelrect::BuildRemapTable(m, &t);
        map1[c].create(H, W, CV_16SC2);
        map2[c].create(H, W, CV_16UC1);
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < W; ++u) {
                const uint32_t e = t.entries[size_t(v) * W + u];
                const int off = int(e >> (2 * zelrect::kFracBits));
                const bool in = u >= t.spanBegin[v] && u < t.spanEnd[v];
                map1[c].at<cv::Vec2s>(v, u) = in ? cv::Vec2s(short(off % W), short(off / W)) : cv::Vec2s(-10, -10);
                map2[c].at<uint16_t>(v, u) = uint16_t((e & 31) * 32 + ((e >> 5) & 31));
            }
    }
    cv::Mat gin[2], cin[2], gout[2], cout[2];
    for (int c = 0; c < 2; ++c) {
        gin[c] = cv::Mat(H, W, CV_8U, const_cast<uint8_t*>(greyOf[c].data()));
        cin[c] = cv::Mat(H, W, CV_8UC4, colour[c].data());
    }
    cv::setNumThreads(1);
    fns.push_back([&] {
        for (int c = 0; c < 2; ++c) {
            cv::remap(gin[c], gout[c], map1[c], map2[c], cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
            cv::remap(cin[c], cout[c], map1[c], map2[c], cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        }
    });
#endif
    const std::vector<Stat> st = Rounds(fns, runs);
    std::printf("\nRectify 640x480, both images, grey and colour planes, 1 thread\n");
    PrintStat("zel Rectify (grey is the colour's G)", st[0]);
    PrintStat("zel Rectify (grey of its own)", st[1]);
#ifdef ZEL_BENCH_OPENCV
    cv::setNumThreads(-1);
    PrintStat("cv::remap x 4, same fixed-point maps", st[2]);
    PrintRatio("time zel (G) / cv::remap", st[0], st[2], 1.0);
    PrintRatio("time zel (own grey) / cv::remap", st[1], st[2], 1.0);
    rectify(greyOf)();
    int worst = 0;
    for (int c = 0; c < 2; ++c) {
        const uint8_t* mine = c ? f.right : f.left;
        const uint8_t* mineC = c ? f.colorRight : f.color;
        for (size_t i = 0; i < size_t(W) * H; ++i) {
            worst = std::max(worst, std::abs(int(mine[i]) - int(gout[c].data[i])));
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int(mineC[4 * i + k]) - int(cout[c].data[4 * i + k])));
        }
    }
    std::printf("  largest difference of a rectified byte, zel against cv::remap: %d\n", worst);
#endif
}

void BenchCalc3D(int runs) {
    const int W = 640, H = 480;
    zeltest::Pair pair = Scene(0, W, H, 64);
    zelStereoImage f;
    zeltest::LoadPair(&f, pair, 64);
    zelStereoProcess p;
    p.CalcStereo(&f, false);
    zelSP sp = BenchBlock(W, H);
    f.SetSP(&sp);
    std::vector<std::function<void()>> fns = {[&] {
        f.have3D = false;
        p.Calc3D(&f, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr);
    }};
#ifdef ZEL_BENCH_OPENCV
    zelrect::StereoGeometry g;
    zelrect::GeometryFromSP(f.sp, &g);
    // Z = f B / (d / 16 - offset) mm, X and Y from the rectified camera; in metres.
    const double s = 1e-3;
    cv::Mat Q = (cv::Mat_<double>(4, 4) << s, 0, 0, -g.cx * s, 0, s * g.f / g.fy, 0, -g.cy * s * g.f / g.fy, 0, 0,
                 0, g.f * s, 0, 0, 1.0 / (16 * g.baseline), -g.offset / g.baseline);
    cv::Mat disp(H, W, CV_16S, f.disparity), xyz;
    cv::setNumThreads(1);
    fns.push_back([&] { cv::reprojectImageTo3D(disp, xyz, Q, false, CV_32F); });
#endif
    const std::vector<Stat> st = Rounds(fns, runs);
    std::printf("\nCalc3D of the whole 640x480 frame, 1 thread\n");
    PrintStat("zel Calc3D", st[0]);
#ifdef ZEL_BENCH_OPENCV
    cv::setNumThreads(-1);
    PrintStat("cv::reprojectImageTo3D (CV_16S in, CV_32F out)", st[1]);
    PrintRatio("time zel / reprojectImageTo3D", st[0], st[1], 0.25);
    double worst = 0;
    for (int i = 0; i < W * H; ++i) {
        if (!f.pts3D[i].valid) continue;
        const cv::Vec3f q = xyz.at<cv::Vec3f>(i / W, i % W);
        worst = std::max(worst, double(std::abs(q[2] - f.pts3D[i].z) / f.pts3D[i].z));
    }
    std::printf("  largest relative difference of Z, zel against OpenCV: %.2g\n", worst);
#endif
}

}  // namespace

// Vector arithmetic on a block that stays in the first-level cache, with
// no memory traffic and nothing shared: what one core does alone.
__attribute__((noinline)) unsigned ComputeOnly(int reps) {
    alignas(16) uint8_t block[4096];
    for (int i = 0; i < 4096; ++i) block[i] = uint8_t(i * 7);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < reps; ++r)
        for (int i = 0; i + 17 <= 4096; i += 16) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(block + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 1));
            acc = _mm_add_epi16(acc, _mm_sad_epu8(a, b));
            acc = _mm_add_epi16(acc, _mm_subs_epu8(a, b));
        }
    return unsigned(_mm_cvtsi128_si32(acc));
}

// The most any frame-sharing scheme can get from the threads on this machine
// right now: the compute-only loop on one thread, against as many times that
// work shared out in small pieces over all the engine's threads, in
// alternation. On a virtual machine whose cores run at different speeds, or
// share their hosts' cores, this sits well below the core count, and the
// matcher's speed-up at C is to be read against it.
void BenchCeiling(int runs) {
    const int threads = zelmatch::DefaultWorkers();
    const int reps = 12000, pieces = 20 * threads;
    const int pieceReps = std::max(1, reps * threads / pieces);
    Stat one, shared;
    for (int i = 0; i <= runs; ++i) {
        auto a = Clock::now();
        volatile unsigned sink = ComputeOnly(reps);
        (void)sink;
        const double t1 = Ms(a, Clock::now());
        std::atomic<int> next{0}, ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&] {
                ++ready;
                while (!go.load()) _mm_pause();
                while (next++ < pieces) {
                    volatile unsigned q = ComputeOnly(pieceReps);
                    (void)q;
                }
            });
        while (ready.load() < threads) _mm_pause();
        a = Clock::now();
        go = true;
        for (auto& t : pool) t.join();
        const double tn = Ms(a, Clock::now());
        if (i == 0) continue;  // warm-up
        one.Add(t1);
        shared.Add(tn * double(reps) * threads / (double(pieceReps) * pieces));
    }
    std::printf("\nThe machine's ceiling: a compute-only loop, one thread against %d threads sharing %d x its work\n",
                threads, threads);
    PrintStat("one thread", one);
    std::printf("  %-44s min %8.3f ms  median %8.3f ms\n", "all threads", shared.Min(),
                shared.Median());
    std::printf("  %-44s min %6.2fx median %6.2fx  (what the threads can give here and now)\n",
                "speed-up of the threads over one", threads * one.Min() / shared.Min(),
                threads * one.Median() / shared.Median());
}

// The same bound for the matcher's own work: as many whole frames of c as
// the engine has threads, each matched on one thread, all at once, against
// one such frame alone. Their caches, memory traffic and cores are the
// frame-sharing matcher's, with nothing to hand out, wait for or join: the
// frames per millisecond of all threads together, turned into the time of
// one frame, is the best sharing each frame's rows could do, and the
// matcher's speed-up at c is to be read against this one.
void BenchMatcherCeiling(const Config& c, int runs) {
    const int threads = zelmatch::DefaultWorkers();
    zeltest::Pair pair = Scene(0, c.width, c.height, c.numDisp);
    zelStereoImage f;
    zeltest::LoadPair(&f, pair, c.numDisp);
    const zelmatch::Settings s = zelmatch::SettingsFrom(f.dp);
    const size_t n = size_t(c.width) * c.height;
    std::vector<zelmatch::MatchEngine> engines(threads);
    std::vector<std::vector<int16_t>> out(threads, std::vector<int16_t>(n));
    auto match = [&](int k) {
        zelmatch::Window w;
        engines[k].Match(pair.left.data(), pair.right.data(), c.width, c.height, s, out[k].data(), nullptr, true,
                         &w, true);
    };
    const int frames = 2;
    Stat one, all;
    for (int i = 0; i <= runs; ++i) {
        // Each frame alone on a thread of its own, which the system may put
        // on any core: cores run at different speeds on a virtual machine.
        for (int k = 0; k < frames; ++k) {
            double t1 = 0;
            std::thread([&] {
                const auto a = Clock::now();
                match(0);
                t1 = Ms(a, Clock::now());
            }).join();
            if (i > 0) one.Add(t1);
        }
        std::atomic<int> ready{0}, timed{0};
        std::atomic<bool> go{false};
        std::vector<double> t(threads);
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&, k] {
                match(k);  // its own buffers in place
                ++ready;
                while (!go.load()) _mm_pause();
                const auto a = Clock::now();
                for (int j = 0; j < frames; ++j) match(k);
                t[k] = Ms(a, Clock::now());
                // Its core stays busy until every thread is timed.
                for (++timed; timed.load() < threads;) match(k);
            });
        while (ready.load() < threads) _mm_pause();
        go = true;
        for (auto& th : pool) th.join();
        double rate = 0;  // frames a millisecond
        for (double tk : t) rate += frames / tk;
        if (i > 0) all.Add(1 / rate);  // the first round warms up
    }
    std::printf("\nThe matcher's ceiling at %s: %d whole frames matched at once, each on one thread, against one alone\n",
                c.name, threads);
    PrintStat("one frame alone, on one thread", one);
    PrintStat("frames at once, time a frame", all);
    std::printf("  %-44s min %6.2fx median %6.2fx  (what sharing a frame's rows perfectly could give)\n",
                "speed-up of the threads over one", one.Min() / all.Min(), one.Median() / all.Median());
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const bool rectifyOnly = argc > 2 && std::string(argv[2]) == "rectify";
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("zel_bench_stereo: %d runs a figure; %ld cores online, load average %.2f %.2f %.2f\n", runs,
                sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
#ifdef ZEL_BENCH_OPENCV
    std::printf("StereoBM runs with the engine's meanings: textureThreshold = confThresh x window area (a sum, the "
                "engine's a mean), speckleWindowSize = speckleSize - 1 (at most, the engine's fewer than), "
                "speckleRange = speckleDiff (1/16 px both), x-Sobel prefilter capped at 31, uniqueness 10.\n");
#endif
    if (!rectifyOnly) {
        const Config configs[] = {{"A", 640, 480, 64, 0.25}, {"B", 320, 240, 32, 0}, {"C", 1280, 960, 128, 0.2}};
        for (const Config& c : configs) {
            // Right before C, whose speed-up it bounds (the host's state
            // moves within minutes).
            if (c.numDisp == 128) {
                BenchCeiling(runs);
                BenchMatcherCeiling(c, std::max(3, runs / 3));
            }
            BenchStereo(c, runs);
        }
        BenchSpeckle(configs[0], runs);
        BenchSpeckle(configs[2], std::max(3, runs / 2));
        BenchMemory(configs[2]);
        BenchCalc3D(runs * 2);
    }
    BenchRectify(runs * 2);
    return 0;
}
