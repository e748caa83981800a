// GetImage on a 1280 x 960 x 2 raw frame (copy, software auto exposure and
// a full bad-pixel list) against memcpy of the same bytes, measured in the
// same run; allocations per GetImage; and the host demosaics at 1280 x 960.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "1394Camera.h"
#include "Lensbox.h"
#include "host_kernels.h"
#include "sim_bus.h"
#include "thread.h"

namespace {
// One counter per thread, so main reads only its own allocations, and those of the capture and
// pusher threads don't blur the figure.
thread_local long allocations = 0;
}
// Every replaced form of new takes its memory from malloc, and every form of delete gives it back
// with free, so the pairs must be changed together.
void* operator new(size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow forms report exhausted memory by returning null, so they pass on malloc's result
// instead of throwing.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Median of per-call times.
double Median(std::vector<double> v) {
    // v is a copy, so sorting leaves the caller's order alone. With an even count this takes the
    // upper of the two middle values; an empty list gives 0.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    constexpr int kFrames = 60;
    constexpr size_t kBytes = 1280 * 960 * 2;

    sim1394::SimBus& sim = sim1394::SimBus::instance();
    // Empties the bus first, so that the head added below is the camera at index 0.
    sim.Clear();
    sim1394::DeviceConfig cfg = sim1394::DeviceConfig::StereoHead(true, false);
    cfg.badPixelFlags = 0x01;
    // The 198 entries are spread evenly from 5000 to 5000 + 197 * 12000 = 2369000, which stays
    // below kBytes = 2457600.
    for (uint32_t i = 0; i < 198; ++i) cfg.badPixels1280.push_back(5000 + i * 12000);
    sim1394::SimDevice& dev = sim.Add(cfg);
    dev.SetPacing(sim1394::Pacing::Manual);

    MSW_dSystem bus;
    MSW_Lensbox* cam = static_cast<MSW_Lensbox*>(bus.InitCamera(0));
    if (!cam || !cam->SetFormat(dISIZE_1280x960, dITYPE_YUV422, dISPEED_15, 1, true)) {
        std::printf("lensbox_bench: no camera\n");
        return 1;
    }
    std::atomic<bool> done{false};
    // With manual pacing frames come from PushFrame, and Start occupies this thread, so a helper
    // supplies a frame once the device streams and its count is still zero.
    std::thread pusher([&] {
        while (!done.load()) {
            if (dev.Streaming() && dev.FramesProduced() == 0) dev.PushFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool started = cam->Start();
    // The helper is stopped and joined before the result is looked at: returning with a joinable
    // std::thread would terminate the program.
    done.store(true);
    pusher.join();
    if (!started) {
        std::printf("lensbox_bench: camera did not start\n");
        return 1;
    }

    uchar* img = nullptr;
    std::vector<double> getMs, copyMs;
    long allocs = 0;
    uchar* src = static_cast<uchar*>(zos::AlignedAlloc(kBytes));
    uchar* dst = static_cast<uchar*>(zos::AlignedAlloc(kBytes));
    // Writing both buffers up front maps their pages, so page faults don't land in the first timed
    // memcpy.
    std::memset(src, 7, kBytes);
    std::memset(dst, 0, kBytes);
    for (int i = 0; i < kFrames + 4; ++i) {
        // A frame waits in the capture thread, so GetImage copies at once.
        while (!cam->FramePending()) {
            // Pushes a frame, then polls up to 200 times at 50 microseconds, roughly 10 ms or
            // more, before pushing another. This waiting lies outside the timed part.
            dev.PushFrame();
            for (int k = 0; k < 200 && !cam->FramePending(); ++k) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const long a0 = allocations;
        const auto t0 = Clock::now();
        const bool ok = cam->GetImage(&img, 500, nullptr, nullptr);
        const auto t1 = Clock::now();
        // Adds up all 64 calls, warm-up included, which is why the average below divides by
        // kFrames + 4 while the timings use 60.
        allocs += allocations - a0;
        std::memcpy(dst, src, kBytes);
        const auto t2 = Clock::now();
        std::memcpy(src, dst, kBytes);  // keep both buffers equally warm
        if (!ok) {
            std::printf("lensbox_bench: GetImage failed\n");
            return 1;
        }
        if (i >= 4) {  // the first calls warm the caches
            getMs.push_back(Ms(t1 - t0));
            copyMs.push_back(Ms(t2 - t1));
        }
    }
    cam->Stop();

    const double g = Median(getMs), c = Median(copyMs);
    std::printf("GetImage 1280x960x2 raw (copy + auto exposure + 198 bad pixels): %.3f ms/frame\n", g);
    std::printf("memcpy of the same %zu bytes:                                %.3f ms/frame\n", kBytes, c);
    std::printf("ratio GetImage / memcpy: %.2f\n", c > 0 ? g / c : 0.0);
    std::printf("allocations in GetImage: %.2f per frame\n", double(allocs) / (kFrames + 4));

    // Host demosaics at 1280 x 960 (reached only by non-raw colour formats).
    std::vector<uint8_t> bayer(1280 * 960), rgb(1280 * 960 * 3);
    // The product is formed before the shift, and the cast keeps the low eight bits, so
    // neighbouring pixels differ widely: i = 1 gives 158 and i = 2 gives 60.
    for (size_t i = 0; i < bayer.size(); ++i) bayer[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    dcam::BayerParams p;
    p.gain0 = 300;
    p.gain2 = 200;
    std::vector<double> fast, best;
    for (int i = 0; i < 10; ++i) {
        auto t0 = Clock::now();
        // Both demosaics read the same input and write the same rgb buffer, so they differ only in
        // the method.
        dcam::BayerToRgbBilinear(bayer.data(), 1280, 960, p, rgb.data());
        auto t1 = Clock::now();
        dcam::BayerToRgbEdge(bayer.data(), 1280, 960, p, rgb.data());
        auto t2 = Clock::now();
        fast.push_back(Ms(t1 - t0));
        best.push_back(Ms(t2 - t1));
    }
    std::printf("Bayer to RGB 1280x960, bilinear (FAST): %.2f ms/frame\n", Median(fast));
    std::printf("Bayer to RGB 1280x960, edge-directed (BEST): %.2f ms/frame\n", Median(best));
    zos::AlignedFree(src);
    zos::AlignedFree(dst);
    return 0;
}
