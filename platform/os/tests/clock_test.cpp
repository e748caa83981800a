/*
 * Checks waits, events, timed locks and aligned buffers, with the waiting tests on a ManualClock
 * that is declared before its ScopedClock so that it outlives its installation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clock.h"
#include "sync.h"
#include "thread.h"

TEST(ClockTest, ManualClockWaitsCostNoRealTime) {
    // This is 256 ms before the wrap, so after the sleep Ticks reads 5000 - 256 = 4744.
    zos::ManualClock mc(0xFFFFFF00u);  // close to the wrap
    zos::ScopedClock use(&mc);
    const uint32_t t0 = zos::GetTickCount();
    zos::Sleep(5000);
    EXPECT_EQ(zos::ElapsedSince(t0), 5000u);  // across the 32-bit wrap

    zos::Event ev;
    EXPECT_FALSE(ev.Wait(2000));
    EXPECT_GE(zos::ElapsedSince(t0), 7000u);
}

TEST(ClockTest, EventReleasesWaiterAndAutoResets) {
    zos::ManualClock mc;
    zos::ScopedClock use(&mc);
    zos::Event ev;
    std::atomic<bool> got{false};
    zos::Thread t;
    ASSERT_TRUE(t.Start([&] { got = ev.Wait(zos::Event::kInfinite); }, zos::ThreadPriority::TimeCritical));
    // Set may run before the waiter reaches Wait; the flag stays set until it is consumed.
    ev.Set();
    t.Join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(ev.IsSet());  // auto-reset consumed it

    zos::Event manual(true);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
}

TEST(ClockTest, TimedLockGivesUpOnClockTime) {
    zos::ManualClock mc;
    zos::ScopedClock use(&mc);
    zos::Mutex m;
    m.Lock();
    std::atomic<bool> result{true};
    // Tried from a second thread because a std::mutex must not be locked again by its holder.
    std::thread other([&] { result = m.TimedLock(500); });
    other.join();
    EXPECT_FALSE(result);
    m.Unlock();
    EXPECT_TRUE(m.TimedLock(0));
    m.Unlock();
}

TEST(ClockTest, AlignedBuffers) {
    void* p = zos::AlignedAlloc(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    zos::AlignedFree(p);
}
