// Mutexes with try and timed lock, and waitable events, whose time-outs run on
// the clock in use (zos::clock()), so that a ManualClock also drives them.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zos {

class Mutex {
public:
    void Lock() { m_.lock(); }
    bool TryLock() { return m_.try_lock(); }
    // Tries for up to ms milliseconds of clock time.
    bool TimedLock(uint32_t ms);
    void Unlock() { m_.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    std::mutex m_;
};

// A Win32-style event: manual-reset events stay set until Reset, auto-reset
// events release one waiter and clear themselves.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet();
    // Waits until set or until ms of clock time have passed; true when set.
    // An ms of kInfinite waits for ever.
    bool Wait(uint32_t ms);
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

}  // namespace zos
