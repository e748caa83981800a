// The processes when memory runs out: the n-th allocation of a call fails,
// alone or with every one after it, for n = 0, 1, 2, ... until a call gets
// through untouched. A call either gives the plane a sound run gives or
// fails without a result in the frame; the next call is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "stereo_scene.h"
#include "zel.h"

namespace {
// Allocations left before they fail; negative: no failures.
std::atomic<long> gAllocsLeft{-1};
std::atomic<bool> gFailed{false}, gFailOnce{false};

// Out of line, as the replacements below, so that the compiler does not
// pair the callers' new with free.
__attribute__((noinline)) void* Allocate(size_t n) {
    if (gAllocsLeft.load(std::memory_order_relaxed) >= 0 && gAllocsLeft.fetch_sub(1) <= 0) {
        gAllocsLeft = gFailOnce ? -1 : 0;
        gFailed = true;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}
}  // namespace

// The allocation of the whole test program, in every form a sanitizer would
// otherwise take over.
__attribute__((noinline)) void* operator new(size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
__attribute__((noinline)) void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

// Arms the failure after n allocations; returns whether the last armed call
// met one.
void FailAfter(long n, bool once) {
    gFailed = false;
    gFailOnce = once;
    gAllocsLeft = n;
}
bool Disarm() {
    gAllocsLeft = -1;
    return gFailed.exchange(false);
}

// A fresh process of either kind on the given threads.
struct Processes {
    zelMultiProcess multiScale;
    zelStereoProcess single;
    zelStereoProcess& Pick(bool multi, int threads) {
        zelStereoProcess& p = multi ? multiScale : single;
        p.SetThreads(threads);
        return p;
    }
};

TEST(OutOfMemory, CallsFailWholeAndTheNextOneIsSound) {
    const int W = 160, H = 120;
    zeltest::Pair pair = zeltest::MakePair(
        W, H, [](double x, double y) { return 8 + x * 0.04 + (y > 50 && y < 85 ? 12 : 0); },
        [](double x, double y) { return int(x / 37 + y / 29) % 5 == 0; }, 6.0);
    for (bool multi : {false, true})
        for (int threads : {1, 4})
            for (bool once : {false, true}) {
                SCOPED_TRACE(testing::Message() << (multi ? "multi-scale, " : "") << threads
                                                << " threads" << (once ? ", one failure" : ""));
                auto load = [&](zelStereoImage* f) {
                    zeltest::LoadPair(f, pair, 64);
                    f->dp.speckleSize = 100;
                    f->dp.speckleDiff = 16;
                    f->dp.validLeft = f->dp.validWidth = 5;
                };
                std::vector<short> ref;
                {
                    zelStereoImage f;
                    load(&f);
                    Processes procs;
                    ASSERT_TRUE(procs.Pick(multi, threads).CalcStereo(&f, false));
                    ref.assign(f.disparity, f.disparity + W * H);
                }
                for (long n = 0;; ++n) {
                    zelStereoImage f;
                    load(&f);
                    Processes procs;
                    zelStereoProcess& p = procs.Pick(multi, threads);
                    bool ok = false, threw = false;
                    FailAfter(n, once);
                    try {
                        ok = p.CalcStereo(&f, false);
                    } catch (...) {
                        threw = true;
                    }
                    const bool hit = Disarm();
                    ASSERT_FALSE(threw) << "an exception left CalcStereo at allocation " << n;
                    if (ok) {
                        ASSERT_TRUE(f.haveDisparity);
                        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), f.disparity))
                            << "allocation " << n;
                    } else {
                        ASSERT_TRUE(hit);
                        ASSERT_FALSE(f.haveDisparity) << "allocation " << n;
                        ASSERT_EQ(f.dp.validLeft, 5);
                        ASSERT_EQ(f.dp.validWidth, 5);
                        ASSERT_TRUE(p.CalcStereo(&f, false)) << "after allocation " << n;
                        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), f.disparity))
                            << "after allocation " << n;
                    }
                    if (!hit) break;
                }
            }
}

// A frame large enough to be matched in bands on the pool, of noise whose
// random matches leave a speckle run at nearly every pixel: the workers'
// run areas grow in the matching pass, and any of those growths may fail.
TEST(OutOfMemory, PooledPassFailsWholeWhenARunAreaCannotGrow) {
    const int W = 320, H = 240;
    zeltest::Pair pair;
    pair.width = W;
    pair.height = H;
    pair.left.resize(size_t(W) * H);
    pair.right.resize(pair.left.size());
    uint32_t x = 1;
    for (auto* plane : {&pair.left, &pair.right})
        for (auto& v : *plane) v = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    auto load = [&](zelStereoImage* f) {
        zeltest::LoadPair(f, pair, 64);
        f->dp.speckleSize = 100;
        f->dp.speckleDiff = 4;
    };
    std::vector<short> ref;
    {
        zelStereoImage f;
        load(&f);
        zelStereoProcess p;
        p.SetThreads(1);
        ASSERT_TRUE(p.CalcStereo(&f, false));
        ref.assign(f.disparity, f.disparity + W * H);
    }
    for (bool once : {false, true})
        for (long n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (once ? ", one failure" : ""));
            zelStereoImage f;
            load(&f);
            zelStereoProcess p;
            p.SetThreads(6);
            FailAfter(n, once);
            const bool ok = p.CalcStereo(&f, false);
            const bool hit = Disarm();
            if (!ok) {
                ASSERT_TRUE(hit);
                ASSERT_FALSE(f.haveDisparity);
                ASSERT_TRUE(p.CalcStereo(&f, false));
            }
            ASSERT_TRUE(std::equal(ref.begin(), ref.end(), f.disparity));
            if (!hit) break;
        }
}

}  // namespace
