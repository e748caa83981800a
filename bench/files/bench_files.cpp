// Throughput of the engine's file paths and of pairpack. Figures: bytes/s
// for stream and BMP writes, frames/s for copies and pairs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clock.h"
#include "pairpack_core.h"
#include "zel.h"

namespace {

// Times file writes, frame copies and whole pairpack runs, with test data prepared before each
// timed loop. The benchmarks that touch files share one scratch directory, made on the first call
// here and kept in a static, so later calls return the same path. If it cannot be created the
// program aborts. The main function deletes it once all benchmarks have finished.
std::string scratchDir() {
    static std::string dir = [] {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/zelbench-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        return std::string(tmpl);
    }();
    return dir;
}

// A raw 1280 x 960 pair frame, 2.4 MB, as the grabber records it.
void BM_StreamWriteRawFrame(benchmark::State& st) {
    const int w = 1280, h = 960;
    std::vector<uchar> frame(2 * w * h, 77);
    const std::string name = scratchDir() + "/bench.kpf";
    // Opened once, outside the loop, so opening is not in the figure. After SkipWithError the loop
    // body does not run.
    if (zelStreamFile(name.c_str(), w, h, 200, 0) < 0) st.SkipWithError(zelError);
    for (auto _ : st) benchmark::DoNotOptimize(zelWriteStreamImage(1, frame.data(), w, h, nullptr));
    zelStreamClose();
    std::filesystem::remove(name);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_StreamWriteRawFrame)->Unit(benchmark::kMillisecond);

void BM_CopyFrom640x480Colour(benchmark::State& st) {
    const int w = 640, h = 480;
    std::vector<uchar> l(w * h, 1), r(w * h, 2), c(4 * w * h, 3);
    std::vector<short> d(w * h, 16);
    // Built once, so construction is not timed and each copy after the first goes into a frame
    // that has already been filled.
    zelStereoImage src, dst;
    src.ip.width = w, src.ip.height = h;
    src.SetImages(l.data(), r.data(), c.data(), nullptr);
    src.SetDisparity(d.data());
    for (auto _ : st) benchmark::DoNotOptimize(dst.CopyFrom(&src, 0));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CopyFrom640x480Colour)->Unit(benchmark::kMicrosecond);

void BM_WriteGreyBMP640x480(benchmark::State& st) {
    const int w = 640, h = 480;
    std::vector<uchar> img(w * h, 9);
    const std::string name = scratchDir() + "/bench.bmp";
    for (auto _ : st) benchmark::DoNotOptimize(zelWriteImageBMP(name.c_str(), img.data(), w, h));
    // Counts pixel bytes only, 307,200 per write, without the BMP headers.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * w * h);
}
BENCHMARK(BM_WriteGreyBMP640x480)->Unit(benchmark::kMicrosecond);

void BM_InterleavePair1280x960(benchmark::State& st) {
    const int w = 1280, h = 960;
    std::vector<uchar> in(2 * w * h, 5), out(2 * w * h);
    for (auto _ : st) {
        pairpack::interleavePair(out.data(), in.data(), w, h);
        // Makes the compiler treat the writes to out as seen, so it cannot drop them.
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_InterleavePair1280x960)->Unit(benchmark::kMicrosecond);

// Whole pairpack runs of 100 BMP pairs at 1280 x 960; the pause after every
// 100 pairs runs on virtual time, so it is not in the figure.
void BM_PairpackHundredPairs(benchmark::State& st) {
    const int w = 1280, h = 960;
    const std::string dir = scratchDir() + "/pairs";
    std::filesystem::create_directories(dir);
    std::vector<uchar> img(w * h, 100);
    // Writes l000.bmp to l099.bmp and r000.bmp to r099.bmp, matching the %03d patterns passed to
    // pairpack below.
    for (int n = 0; n < 100; ++n) {
        char ln[64], rn[64];
        snprintf(ln, sizeof ln, "/l%03d.bmp", n);
        snprintf(rn, sizeof rn, "/r%03d.bmp", n);
        zelWriteImageBMP((dir + ln).c_str(), img.data(), w, h);
        zelWriteImageBMP((dir + rn).c_str(), img.data(), w, h);
    }
    const std::string l = dir + "/l%03d.bmp", r = dir + "/r%03d.bmp", o = dir + "/out";
    const char* argv[] = {"pairpack", l.c_str(), r.c_str(), o.c_str()};
    FILE* sink = fopen("/dev/null", "w");
    zos::ManualClock clock;
    // Has to be in place before the loop, or the pauses would run in real time.
    zos::ScopedClock use(&clock);
    for (auto _ : st)
        if (pairpack::pairpackMain(4, argv, sink) != 0) st.SkipWithError("pairpack failed");
    fclose(sink);
    st.SetItemsProcessed(st.iterations() * 100);  // pairs
    std::filesystem::remove_all(dir);
}
// Fixed at 3 runs, 300 pairs in all, instead of letting the library choose a count.
BENCHMARK(BM_PairpackHundredPairs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the scratch directory can be removed after the
// last benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratchDir());
    return 0;
}
