// What the image window costs per frame and per window: DrawImage of grey,
// colour and disparity planes of 640 x 480 and 1280 x 960 into a 320 x 240
// window, with and without the gamma table, plus the disparity row kernel
// alone and the debug window's Print. With an X display (DISPLAY set) the
// windows are shown, so the figures include FLTK's drawing; without one
// they are the copy and fit alone.
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <FL/Fl.H>

#include "imageRows.h"
#include "zelDebugWin.h"
#include "zelWindow.h"

namespace {

bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

struct Planes {
    zelStereoImage frame;
    std::vector<uchar> grey, colour;
    std::vector<short> disparity;
    Planes(int w, int h) {
        grey.resize((size_t)w * h);
        colour.resize((size_t)w * h * 4);
        disparity.resize((size_t)w * h);
        for (size_t i = 0; i < grey.size(); ++i) {
            grey[i] = (uchar)(i * 7);
            colour[4 * i] = (uchar)i, colour[4 * i + 1] = (uchar)(i >> 3), colour[4 * i + 2] = 9;
            disparity[i] = (short)(i % 1100) - 16;
        }
        frame.ip.width = w;
        frame.ip.height = h;
        frame.left = grey.data();
        frame.color = colour.data();
        frame.disparity = disparity.data();
        frame.haveImages = frame.haveColor = frame.haveDisparity = true;
        frame.dp.numDisp = 64;
        frame.dp.subpixel = 16;
    }
    ~Planes() { frame.left = frame.color = nullptr, frame.disparity = nullptr; }
};

// Arguments: width, plane code, gamma x 100.
void BM_DrawImage(benchmark::State& state) {
    const int w = (int)state.range(0), h = w * 3 / 4;
    const int which = (int)state.range(1);
    Planes p(w, h);
    p.frame.ip.gamma = state.range(2) / 100.0;
    zelWindow win(0, 0, 320, 240);
    if (haveDisplay()) {
        win.show();
        for (int i = 0; i < 20; ++i) Fl::wait(0.01);
    }
    for (auto _ : state) win.DrawImage(&p.frame, which, nullptr);
    state.SetLabel(haveDisplay() ? "shown" : "hidden (copy and fit only)");
    state.SetBytesProcessed(state.iterations() * (int64_t)win.bufferUsed);
}
BENCHMARK(BM_DrawImage)
    ->ArgNames({"width", "plane", "gamma%"})
    ->ArgsProduct({{640, 1280}, {100, 103, 1}, {0, 85}})
    ->Unit(benchmark::kMicrosecond);

// The per-pixel division of the palette lookup over one 320-pixel row.
void BM_DisparityRow(benchmark::State& state) {
    std::vector<short> d(640 * 2);
    for (size_t i = 0; i < d.size(); ++i) d[i] = (short)(i % 1030) - 4;
    uchar identity[256];
    zelRowContext c{d.data(), 1024, 2, 1280, identity};
    uchar out[320 * 3];
    for (auto _ : state) {
        zelDisparityRow(c, 0, 0, 320, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_DisparityRow);

void BM_DebugPrint(benchmark::State& state) {
    zelDebugWin win(500, 400, "ZEL Debugging Window");
    if (state.range(0) && haveDisplay()) {
        win.show();
        for (int i = 0; i < 20; ++i) Fl::wait(0.01);
    }
    int n = 0;
    for (auto _ : state) win.Print("[GetImage] frame %d of camera %d", n++, 1);
    state.counters["log bytes"] = win.textBuffer->length();
}
BENCHMARK(BM_DebugPrint)->ArgName("shown")->Arg(0)->Arg(1)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
