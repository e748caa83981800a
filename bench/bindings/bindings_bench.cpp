// quill's copies of a frame into column-major double arrays (grey, colour,
// disparity at 640 x 480 and 1280 x 960), beside the plain row-by-row loop
// they replace, and bindle's display loop with a synthetic 640 x 480 source
// (needs an X display; skipped without one).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "quill_args.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include "bindle.h"
#include "bindle_state.h"
#include "fixture_hopper.h"

namespace {

struct Frame {
    int w, h;
    std::vector<std::uint8_t> grey, rgbx;
    std::vector<std::int16_t> disp;
    std::vector<double> out;
    Frame(int width, int height)
        : w(width), h(height), grey(w * h), rgbx(4 * w * h), disp(w * h), out(3 * w * h) {
        for (int i = 0; i < w * h; ++i) {
            grey[i] = static_cast<std::uint8_t>(i * 7);
            disp[i] = static_cast<std::int16_t>(i % 1000 - 20);
        }
        for (int i = 0; i < 4 * w * h; ++i) rgbx[i] = static_cast<std::uint8_t>(i * 3);
    }
};

// The copy as a straightforward transcription writes it: rows outer, so
// every write into the column-major array jumps by a whole column.
void NaiveGrey(double* dst, const std::uint8_t* g, int w, int h) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) dst[r + static_cast<std::size_t>(h) * c] = g[c + w * r];
}

void NaiveColor(double* dst, const std::uint8_t* p, int w, int h) {
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int ch = 0; ch < 3; ++ch)
                dst[r + static_cast<std::size_t>(h) * c + plane * ch] = p[4 * (c + w * r) + ch] / 256.0;
}

template <void (*Fill)(double*, const std::uint8_t*, int, int)>
void BM_Image(benchmark::State& state, bool colour) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::uint8_t* src = colour ? f.rgbx.data() : f.grey.data();
    for (auto _ : state) {
        Fill(f.out.data(), src, f.w, f.h);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * f.w * f.h * (colour ? 3 : 1));
}

void BM_FillGrey(benchmark::State& s) { BM_Image<quill::FillGrey>(s, false); }
void BM_NaiveGrey(benchmark::State& s) { BM_Image<NaiveGrey>(s, false); }
void BM_FillColor(benchmark::State& s) { BM_Image<quill::FillColor>(s, true); }
void BM_NaiveColor(benchmark::State& s) { BM_Image<NaiveColor>(s, true); }

void BM_FillDisparity(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        quill::FillDisparity(f.out.data(), f.disp.data(), f.w, f.h);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * f.w * f.h);
}

#define SIZES ->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_FillGrey) SIZES;
BENCHMARK(BM_NaiveGrey) SIZES;
BENCHMARK(BM_FillColor) SIZES;
BENCHMARK(BM_NaiveColor) SIZES;
BENCHMARK(BM_FillDisparity) SIZES;

// Frames per second of c_zelDisplay(0) drawing a 640 x 480 grey or colour
// source into its two windows; the source hands out frames at once.
void BM_DisplayLoop(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    static int framesPerRun = 0;
    framesPerRun = 60;
    bindle::ResetStateForTests();
    fixtureReset();
    FixtureControl& fx = fixtureControl();
    fx.width = 640;
    fx.height = 480;
    fx.withColorLeft = fx.withColorRight = state.range(0) != 0;
    c_zelGetVideoObject();
    int frames = 0;
    for (auto _ : state) {
        fx.framesServed = 0;
        fx.onFrame = [](int n) {
            if (n < framesPerRun) return;
            for (Fl_Window* w = Fl::first_window(); w; w = Fl::first_window()) w->hide();
        };
        c_zelDisplay(0);
        frames += fx.framesServed;
    }
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DisplayLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
