// Frames per second of CalcStereo at the three reference configurations,
// single-threaded and on all cores, and of Rectify (grey and colour, both
// images). With OpenCV present, StereoBM at matching settings runs in the
// same process on the same frames and the ratio is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "match_kernel.h"
#include "scene.h"
#include "thread_pool.h"
#include "zel.h"

#ifdef ZEL_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Best of runs: on a shared machine the fastest run is the one least
// disturbed by other work.
template <typename F>
double BestMs(F&& f, int runs) {
    std::vector<double> t;
    f();  // warm-up: buffers, pool, caches
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return *std::min_element(t.begin(), t.end());
}

struct Config {
    const char* name;
    int width, height, numDisp;
};

void BenchStereo(const Config& c, int runs) {
    zeltest::Pair pair = zeltest::MakePair(
        c.width, c.height, [&](double x, double) { return 4 + x * (c.numDisp - 10) / c.width; });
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
    const double tn = BestMs(run(all), runs);
    // The baseline kernel, as on a CPU without AVX2 (or with the SIMD switch off).
    const int simd = zelHasMMX;
    zelHasMMX = 0;
    const double tBase = BestMs(run(one), std::max(3, runs / 3));
    zelHasMMX = simd;
#ifdef ZEL_BENCH_OPENCV
    cv::Mat l(c.height, c.width, CV_8U, const_cast<uint8_t*>(pair.left.data()));
    cv::Mat r(c.height, c.width, CV_8U, const_cast<uint8_t*>(pair.right.data()));
    cv::Mat d;
    auto bm = cv::StereoBM::create(c.numDisp, 11);
    bm->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
    bm->setPreFilterCap(31);
    bm->setTextureThreshold(10 * 121);
    bm->setUniquenessRatio(10);
    bm->setSpeckleWindowSize(100);
    bm->setSpeckleRange(1);
    cv::setNumThreads(1);
    // The two single-threaded matchers take turns, so both see the same
    // load on a shared machine; each keeps its best run.
    double t1 = 1e9, tcv = 1e9;
    auto zelOne = run(one);
    zelOne();
    bm->compute(l, r, d);
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        zelOne();
        auto b = Clock::now();
        bm->compute(l, r, d);
        auto e = Clock::now();
        t1 = std::min(t1, std::chrono::duration<double, std::milli>(b - a).count());
        tcv = std::min(tcv, std::chrono::duration<double, std::milli>(e - b).count());
    }
    cv::setNumThreads(-1);
#else
    const double t1 = BestMs(run(one), runs);
#endif
    std::printf("%s %dx%d, %d disparities, window 11: zel %s 1 thread %.2f ms (%.0f fps); "
                "%d threads %.2f ms (%.0f fps, %.1fx); SSE2 1 thread %.2f ms",
                c.name, c.width, c.height, c.numDisp,
                zelmatch::MatchBandName(zelmatch::SelectMatchBand(true)), t1, 1000 / t1,
                zelmatch::DefaultWorkers(), tn, 1000 / tn, t1 / tn, tBase);
#ifdef ZEL_BENCH_OPENCV
    std::printf("; OpenCV StereoBM 1 thread %.2f ms (%.0f fps); zel/StereoBM speed ratio %.2f\n",
                tcv, 1000 / tcv, tcv / t1);
#else
    std::printf("; OpenCV not installed, no StereoBM comparison\n");
#endif
}

void BenchRectify(int runs) {
    const int W = 640, H = 480;
    const zeltest::Pair pair = zeltest::MakePair(W, H, [](double, double) { return 10.0; });
    std::vector<uint8_t> colour[2];
    for (int c = 0; c < 2; ++c) {
        colour[c].resize(size_t(W) * H * 4);
        const auto& g = c ? pair.right : pair.left;
        for (size_t i = 0; i < g.size(); ++i)
            for (int k = 0; k < 4; ++k) colour[c][4 * i + k] = g[i];
    }
    zelSP sp;
    for (zelCamParams* cam : {&sp.left, &sp.right}) {
        cam->width = W;
        cam->height = H;
        cam->intrinsics[1] = 322;
        cam->intrinsics[2] = 238;
        cam->intrinsics[3] = 520;
        cam->intrinsics[4] = 518;
        cam->intrinsics[6] = -0.21;
        cam->intrinsics[7] = 0.05;
        cam->intrinsics[9] = 0.001;
    }
    sp.Tx = 90;
    sp.Ry = 0.01;
    zelStereoRectify(&sp);
    struct Source : zelAcquireImages {
        bool Run(zelStereoImage* f) { return RectifyFrame(f); }
    } src;
    src.SetRectParams(&sp);
    src.SetRect(true);
    zelStereoImage f;
    f.ip.width = W;
    f.ip.height = H;
    auto once = [&] {
        f.SetImages(const_cast<uchar*>(pair.left.data()), const_cast<uchar*>(pair.right.data()),
                    colour[0].data(), colour[1].data(), nullptr, nullptr, false, false);
        f.haveImages = f.haveColor = f.haveColorRight = true;
        src.Run(&f);
    };
    const double t = BestMs(once, runs);
    auto greyOnly = [&] {
        f.SetImages(const_cast<uchar*>(pair.left.data()), const_cast<uchar*>(pair.right.data()),
                    nullptr, nullptr, nullptr, nullptr, false, false);
        f.haveImages = true;
        f.haveColor = f.haveColorRight = false;
        src.Run(&f);
    };
    const double tg = BestMs(greyOnly, runs);
    // The same output bytes copied in the same run: a figure that does not
    // depend on how busy the machine is.
    std::vector<uint8_t> from(size_t(W) * H * 10), to(size_t(W) * H * 10);
    for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 31);
    const double tm = BestMs([&] { std::memcpy(to.data(), from.data(), to.size()); }, runs);
    std::printf("Rectify 640x480, both images, grey + colour: %.3f ms (target < 1 ms); grey only %.3f ms; "
                "memcpy of the output bytes %.3f ms (rectify/memcpy %.2f)\n",
                t, tg, tm, t / tm);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // "rectify" as the second argument times the rectification alone.
    if (argc > 2 && std::string(argv[2]) == "rectify") {
        BenchRectify(runs * 4);
        return 0;
    }
    const Config configs[] = {{"A", 640, 480, 64}, {"B", 320, 240, 32}, {"C", 1280, 960, 128}};
    for (const Config& c : configs) BenchStereo(c, runs);
    BenchRectify(runs * 4);
    return 0;
}
