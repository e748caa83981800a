/*
 * Times its waits by unsigned tick differences, which stay right across the 32-bit wrap. TimedLock
 * polls once per clock millisecond, while Event::Wait blocks on cv_ and rechecks set_, which m_
 * guards. Set changes the flag under that lock before it notifies, so a waiter cannot miss it
 * between check and wait.
 */
#include "sync.h"

#include <chrono>

#include "clock.h"

namespace zos {

bool Mutex::TimedLock(uint32_t ms) {
    if (m_.try_lock()) return true;
    const uint32_t start = clock().Ticks();
    while (clock().Ticks() - start < ms) {
        clock().Sleep(1);
        if (m_.try_lock()) return true;
    }
    return false;
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
    }
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
}

bool Event::IsSet() {
    std::lock_guard<std::mutex> g(m_);
    return set_;
}

bool Event::Wait(uint32_t ms) {
    Clock& c = clock();
    const uint32_t start = c.Ticks();
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        // Checked before the time-out, so Wait(0) still takes an event already set.
        if (set_) {
            if (!manual_) set_ = false;
            return true;
        }
        uint32_t elapsed = c.Ticks() - start;
        if (ms != kInfinite && elapsed >= ms) return false;
        if (c.IsVirtual()) {
            // Virtual time moves only when someone sleeps: wait a sliver of
            // real time for a Set, then let one millisecond of clock time pass.
            cv_.wait_for(lk, std::chrono::microseconds(50));
            if (set_) continue;
            // Released so that Set can get in during the sleep.
            lk.unlock();
            c.Sleep(1);
            lk.lock();
        } else {
            uint32_t slice = ms == kInfinite ? 100 : ms - elapsed;
            cv_.wait_for(lk, std::chrono::milliseconds(slice));
        }
    }
}

}  // namespace zos
