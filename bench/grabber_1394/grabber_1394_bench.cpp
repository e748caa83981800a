// Speed of the 1394 grabber: every conversion kernel at 1280 x 960 (both
// imagers of a single head) and 640 x 480, the on-device stereo unpack with
// the speckle filter, and the live path over the simulated head. Peers are
// measured in the same run and printed as ratios at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "imager_rules.h"
#include "kernels.h"
#include "stereo_unpack.h"
#include "zel.h"

#include "hopper.h"
#include "sim_bus.h"
#include "zelHLMAcquireVideo.h"
#ifdef HLM_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using hlm::uchar;

// Heap allocations while counting is on (the frame path must make none).
// The replacement pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> gCounting{false};
// Shared by the whole process: while gCounting is on, allocations made by other threads, such as a
// capture thread, are added too. The count is never reset, so users take the difference of two
// readings.
static std::atomic<long> gAllocations{0};
// The default array form of new forwards here, so array allocations are counted as well. The flag
// is tested first, which leaves code outside a counted stretch with one relaxed load of extra
// cost.
void* operator new(size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // zero bytes asks for one.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Input and output buffers for one frame size, shared by the benchmarks that ask for that size.
// raw holds two bytes a pixel position, one per imager; single, lg and rg hold one byte a pixel,
// and lc and rc four.
struct Frames {
    int w, h;
    std::vector<uchar> raw, single, lg, rg, lc, rc, copy;
    Frames(int width, int height) : w(width), h(height) {
        // The fixed seed gives the same bytes in every run, so timings of different runs are taken
        // on the same input.
        std::mt19937 rng(1);
        // The cast comes before the multiplication by h, so the product is formed in size_t. At
        // 1280 x 960 this is 2457600 bytes.
        raw.resize(2 * static_cast<size_t>(w) * h);
        for (auto& b : raw) b = static_cast<uchar>(rng());
        single.resize(static_cast<size_t>(w) * h);
        for (auto& b : single) b = static_cast<uchar>(rng());
        lg.resize(single.size());
        rg.resize(single.size());
        lc.resize(4 * single.size());
        rc.resize(4 * single.size());
        copy.resize(raw.size());
    }
};

Frames& frames(int w) {
    // Both sizes are built together on the first call, and later calls return the same buffers, so
    // filling them falls outside the timed loops. A width other than 1280 selects the 640 x 480
    // set.
    static Frames big(1280, 960), small(640, 480);
    return w == 1280 ? big : small;
}

// Settings for one kernel run. One colour flag serves both imagers; simd defaults to on and is
// turned off only to time the scalar variant.
hlm::KernelContext context(bool mmx, int alg, bool colour, bool simd = true) {
    hlm::KernelContext k;
    k.mmx = mmx;
    k.simd = simd;
    k.colorCapable = true;
    k.colorAlg = alg;
    k.colorLeft = k.colorRight = colour;
    return k;
}

void setBytes(benchmark::State& s, size_t bytes) {
    // The library wants the total over all iterations and divides by the elapsed time itself.
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(bytes));
}

void BM_MonoDeinterleave(benchmark::State& s) {
    Frames& f = frames(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        // The length is that of one output plane, w * h, which is half the size of raw.
        hlm::DeinterleaveCopy(f.raw.data(), f.lg.data(), f.rg.data(), f.lg.size(), true);
        // Makes the compiler assume that memory is read here, so the stores of the call before it
        // can't be dropped as unused.
        benchmark::ClobberMemory();
    }
    setBytes(s, f.raw.size());
}

void BM_Memcpy(benchmark::State& s) {
    Frames& f = frames(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        // Copies as many bytes as the de-interleave reads, so the two throughput figures can be
        // set side by side.
        std::memcpy(f.copy.data(), f.raw.data(), f.raw.size());
        benchmark::ClobberMemory();
    }
    setBytes(s, f.raw.size());
}

// Both imagers of a single head, both colour planes.
void BM_PairColour(benchmark::State& s, bool mmx, int alg, bool simd) {
    Frames& f = frames(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        // Built inside the loop, so filling in the context is part of the measured time.
        hlm::KernelContext k = context(mmx, alg, true, simd);
        hlm::DeinterleavePair(k, f.lg.data(), f.rg.data(), f.lc.data(), f.rc.data(), f.raw.data(),
                              f.w, f.h);
        benchmark::ClobberMemory();
    }
    // Each iteration converts two imagers: 2 x 1280 x 960 is 2.4576 Mpix. kIsRate then divides the
    // total by the elapsed time.
    s.counters["Mpix/s"] = benchmark::Counter(2.0 * f.w * f.h * s.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}
void BM_PairFastPlain(benchmark::State& s) { BM_PairColour(s, false, 0, true); }
void BM_PairBestPlain(benchmark::State& s) { BM_PairColour(s, false, 2, true); }
void BM_PairMmxSse2(benchmark::State& s) { BM_PairColour(s, true, 0, true); }
void BM_PairMmxScalar(benchmark::State& s) { BM_PairColour(s, true, 0, false); }

// The MMX colour of one imager (one camera's Bayer frame).
void BM_ImagerMmxColour(benchmark::State& s) {
    Frames& f = frames(static_cast<int>(s.range(0)));
    hlm::ColourGains g;
    const hlm::Samples src{f.single.data(), 1, f.w, f.h};
    for (auto _ : s) {
        hlm::MmxImager(src, g, f.lg.data(), f.lc.data(), true);
        benchmark::ClobberMemory();
    }
}

void BM_Binned(benchmark::State& s, bool mmx) {
    // The source size is fixed at 1280 x 960, which is why the binned benchmarks are registered
    // without an Arg.
    Frames& f = frames(1280);
    for (auto _ : s) {
        hlm::KernelContext k = context(mmx, 0, true);
        hlm::DeinterleavePairBinned(k, f.lg.data(), f.rg.data(), f.lc.data(), f.rc.data(),
                                    f.raw.data(), 1280, 960);
        benchmark::ClobberMemory();
    }
}
void BM_BinnedPlain(benchmark::State& s) { BM_Binned(s, false); }
void BM_BinnedMmx(benchmark::State& s) { BM_Binned(s, true); }

void BM_CameraPair(benchmark::State& s, int alg) {
    Frames& f = frames(static_cast<int>(s.range(0)));
    hlm::KernelContext k = context(false, alg, true);
    for (auto _ : s) {
        // Both calls read the same Bayer frame and differ in their output planes and in the last
        // flag, so the input of the second call is probably still cached.
        hlm::ConvertCameraColor(k, f.lg.data(), f.lc.data(), f.single.data(), f.w, f.h, false);
        hlm::ConvertCameraColor(k, f.rg.data(), f.rc.data(), f.single.data(), f.w, f.h, true);
        benchmark::ClobberMemory();
    }
}
void BM_CameraPairFast(benchmark::State& s) { BM_CameraPair(s, 0); }
void BM_CameraPairBest(benchmark::State& s) { BM_CameraPair(s, 2); }

void BM_CameraPairBinned(benchmark::State& s) {
    Frames& f = frames(1280);
    hlm::KernelContext k = context(false, 0, true);
    for (auto _ : s) {
        // The size passed is 640 x 480 although the source buffer is the 1280 x 960 one. The left
        // camera is binned in colour and the right one in grey only.
        hlm::BinCameraColor(k, f.lg.data(), f.lc.data(), f.single.data(), 640, 480, false);
        hlm::BinCameraGrey(k, f.rg.data(), f.single.data(), 640, 480);
        benchmark::ClobberMemory();
    }
}

// Mode 4 at 640 x 480: disparity unpack, image bytes and the speckle filter.
void BM_DeviceUnpackSpeckle(benchmark::State& s) {
    const int w = 640, h = 480;
    std::vector<uchar> raw(2 * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Even bytes carry disparity: steps of one every 40 columns, plus 9 on one pixel in
            // eleven. At x = 85, y = 0 this gives 20 + 2 = 22; at x = 0, y = 0 it gives 20 + 0 + 9
            // = 29. No two raised pixels touch, even diagonally, so the speckle filter meets many
            // isolated outliers.
            raw[2 * (y * w + x)] = static_cast<uchar>(20 + (x / 40) % 5 + ((x * 7 + y * 13) % 11 == 0 ? 9 : 0));
            raw[2 * (y * w + x) + 1] = static_cast<uchar>(x ^ y);
        }
    std::vector<short> disp(w * h + 64);
    std::vector<uchar> grey(w * h);
    // The sizes follow from the 640 x 480 = 307200 pixels: work3 has four ints a pixel, work1 the
    // same plus 64, and work2 one byte a pixel. A larger frame would need larger buffers.
    std::vector<int> work1(1228864), work3(1228800);
    std::vector<uchar> work2(307200);
    hlm::StereoWindow win = hlm::DeviceStereoWindow(w, h, 1, 15, 9, 9, 0, 0);
    for (auto _ : s) {
        // Unpacking again in each iteration gives the filter a fresh plane instead of the result
        // of its previous pass.
        hlm::UnpackDisparity(disp.data(), disp.size(), raw.data(), w, h, 1, win);
        hlm::UnpackImageBytes(grey.data(), raw.data(), w, h);
        // The filter starts at the first valid row and gets validHeight rows as a pixel count, so
        // rows outside the stereo window are left out.
        do_speckle_filter(disp.data() + win.validTop * w, work1.data(), work2.data(), work3.data(),
                          w, w * win.validHeight, 10, 100);
        benchmark::ClobberMemory();
    }
}

#ifdef HLM_BENCH_OPENCV
void BM_OpenCvBayer(benchmark::State& s) {
    Frames& f = frames(static_cast<int>(s.range(0)));
    // The Mat wraps the bytes of f.single without copying them, so OpenCV reads the same frame as
    // the other kernels.
    cv::Mat src(f.h, f.w, CV_8UC1, f.single.data());
    cv::Mat dst(f.h, f.w, CV_8UC3);
    for (auto _ : s) {
        cv::cvtColor(src, dst, cv::COLOR_BayerGR2BGR);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvBayer)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
#endif

// Arg is the frame width that the benchmark reads back through range(0) and hands to frames().
BENCHMARK(BM_MonoDeinterleave)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairFastPlain)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairBestPlain)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairMmxSse2)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairMmxScalar)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagerMmxColour)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinnedPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinnedMmx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPairFast)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPairBest)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPairBinned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceUnpackSpeckle)->Unit(benchmark::kMillisecond);

// Best of n runs of f, in milliseconds.
template <class F>
double bestMs(int n, F&& f) {
    // A start value above any real time, so the first run replaces it; with n = 0 it would be
    // returned as it is. The minimum is kept because other load on the machine can only lengthen a
    // run.
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

// Times the kernels again with bestMs instead of reading the library's results, since a ratio
// needs both numbers at hand.
void printRatios() {
    Frames& f = frames(1280);
    double mono = bestMs(50, [&] {
        hlm::DeinterleaveCopy(f.raw.data(), f.lg.data(), f.rg.data(), f.lg.size(), true);
    });
    double copy = bestMs(50, [&] { std::memcpy(f.copy.data(), f.raw.data(), f.raw.size()); });
    std::printf("\nmono de-interleave 1280x960: %.3f ms, memcpy of the same bytes %.3f ms, ratio %.2f (target <= 2)\n",
                mono, copy, mono / copy);
    hlm::ColourGains g;
    const hlm::Samples src{f.single.data(), 1, f.w, f.h};
    double mmx = bestMs(50, [&] { hlm::MmxImager(src, g, f.lg.data(), f.lc.data(), true); });
    std::printf("MMX-path colour, one 1280x960 imager: %.3f ms\n", mmx);
#ifdef HLM_BENCH_OPENCV
    cv::Mat csrc(f.h, f.w, CV_8UC1, f.single.data());
    cv::Mat cdst(f.h, f.w, CV_8UC3);
    // The thread count is saved because the one-thread run changes it for the whole process; it is
    // put back before the results are printed.
    const int threads = cv::getNumThreads();
    double cvAll = bestMs(50, [&] { cv::cvtColor(csrc, cdst, cv::COLOR_BayerGR2BGR); });
    // Our kernel runs on the caller's one thread; so does the fair peer.
    cv::setNumThreads(1);
    double cvOne = bestMs(50, [&] { cv::cvtColor(csrc, cdst, cv::COLOR_BayerGR2BGR); });
    cv::setNumThreads(threads);
    std::printf("OpenCV cvtColor BayerGR2BGR, same frame, one thread: %.3f ms, ratio ours/OpenCV %.2f (target <= 1)\n",
                cvOne, mmx / cvOne);
    std::printf("OpenCV with its %d threads: %.3f ms (ratio %.2f)\n", threads, cvAll, mmx / cvAll);
#else
    std::printf("OpenCV comparison not built (libopencv-dev not installed)\n");
#endif
}

// The live path: simulated single colour head at 640 x 480, host conversion,
// rectification with the stored calibration and stereo matching on one core.
void liveHead() {
    sim1394::SimBus::instance().ConfigureDefault();
    sim1394::SimDevice& dev = sim1394::SimBus::instance().Device(0);
    zelVideoImages* v = getVideoObject();
    if (!v || !v->Open(0)) {
        std::printf("live path: cannot open the simulated head\n");
        return;
    }
    v->SetProcMode(PROC_MODE_NONE);
    v->SetColor(true, false);
    v->SetColorAlg(0);
    v->SetSample(1, 1);
    v->SetFrameDiv(0);
    v->SetSize(640, 480);
    v->SetRate(30);
    v->SetRect(true);
    if (!v->Start()) {
        std::printf("live path: Start failed: %s\n", v->errorText);
        return;
    }
    // Done only after Start has succeeded. From here on the loop below supplies each frame with
    // PushFrame, so rendering can be timed apart from grabbing.
    dev.SetPacing(sim1394::Pacing::Manual);
    zelStereoProcess proc;
    proc.SetThreads(1);
    // The cast is unchecked: it relies on getVideoObject returning a zelHLMAcquireVideo, whose
    // buffer sets and DeinterleavePair are used directly below.
    auto* g = static_cast<zelHLMAcquireVideo*>(v);
    std::vector<uchar> raw(640 * 480 * 2);
    dev.Render(raw.data(), static_cast<uint32_t>(raw.size()), 0);
    // Conversion alone on a rendered frame.
    double conv = bestMs(30, [&] {
        // Writes into the grabber's own first buffer set. The right colour plane is null, in line
        // with SetColor(true, false) above.
        g->DeinterleavePair(g->sets[0].left, g->sets[0].right, g->sets[0].colorLeft, nullptr,
                            raw.data(), 640, 480);
    });
    // This local hides the function frames() for the rest of the body.
    int frames = 0;
    double pushMs = 0, grabMs = 0, stereoMs = 0;
    long grabAllocations = 0;
    // The first five turns warm up buffers and caches and stay out of the sums, which leaves the
    // 35 turns the averages divide by. The count in frames covers all 40.
    for (int i = 0; i < 40; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        dev.PushFrame();
        auto t1 = std::chrono::steady_clock::now();
        long before = gAllocations.load();
        // Counting is on around GetImage alone, so neither rendering nor stereo matching adds to
        // the figure.
        gCounting = true;
        zelStereoImage* f = v->GetImage(400);
        gCounting = false;
        if (i >= 5) grabAllocations += gAllocations.load() - before;
        auto t2 = std::chrono::steady_clock::now();
        // A null image skips matching and isn't counted in frames, but its waiting time still
        // enters grabMs.
        if (f) {
            proc.CalcStereo(f);
            ++frames;
        }
        auto t3 = std::chrono::steady_clock::now();
        if (i >= 5) {
            pushMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
            grabMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
            stereoMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
        }
    }
    // Rendering is left out, as a real camera would do that work. With 280 ms of grabbing and 420
    // ms of stereo in total, per is 700 / 35 = 20 ms, printed as 50 fps.
    double per = (grabMs + stereoMs) / 35.0;
    std::printf("live path 640x480 colour head, one core: %d frames, %.2f ms a frame = %.1f fps (target >= 30)\n"
                "  GetImage end to end (camera copy, conversion, rectification) %.2f ms, of it host conversion %.2f ms;"
                " CalcStereo %.2f ms; simulator rendering %.2f ms a frame (not counted)\n"
                "  heap allocations in GetImage: %ld over 35 frames\n",
                frames, per, 1000.0 / per, grabMs / 35.0, conv, stereoMs / 35.0, pushMs / 35.0,
                grabAllocations);
    v->Stop();
    v->Close();
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv. The ratios and the live path run whatever
    // benchmarks those flags select.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printRatios();
    liveHead();
    benchmark::Shutdown();
    return 0;
}
