// One clock for all waiting in the system.
//
// Every sleep, poll and time-out goes through zos::clock(), so tests can swap in
// a ManualClock and run protocols that wait seconds in microseconds of real
// time. Ticks are 32-bit milliseconds that wrap, like the tick counter the
// camera protocol was written against; compare them by unsigned difference.
#pragma once
#include <atomic>
#include <cstdint>

#define ZOS_API __attribute__((visibility("default")))

namespace zos {

class ZOS_API Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; wraps at 2^32.
    virtual uint32_t Ticks() = 0;
    // Waits ms milliseconds of this clock's time.
    virtual void Sleep(uint32_t ms) = 0;
    // True when time only moves because somebody sleeps (ManualClock).
    virtual bool IsVirtual() const { return false; }
};

// The steady system clock.
class SystemClock : public Clock {
public:
    uint32_t Ticks() override;
    void Sleep(uint32_t ms) override;
};

// Virtual time for tests: Sleep advances the time at once (and yields the
// thread briefly so that other threads make progress); Advance moves it by hand.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint32_t start = 0) : now_(start) {}
    uint32_t Ticks() override { return now_.load(); }
    void Sleep(uint32_t ms) override;
    bool IsVirtual() const override { return true; }
    void Advance(uint32_t ms) { now_.fetch_add(ms); }
    void Set(uint32_t t) { now_.store(t); }

private:
    std::atomic<uint32_t> now_;
};

// The clock in use. Defaults to a SystemClock.
Clock& clock();
// Installs c as the clock in use (nullptr restores the system clock). The
// caller keeps ownership and must keep c alive while it is installed.
void setClock(Clock* c);

// RAII helper for tests: installs a clock for the lifetime of the object.
class ScopedClock {
public:
    explicit ScopedClock(Clock* c) { setClock(c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// The Windows names the camera code was written against, on the clock in use.
inline uint32_t GetTickCount() { return clock().Ticks(); }
inline uint32_t timeGetTime() { return clock().Ticks(); }
inline void Sleep(uint32_t ms) { clock().Sleep(ms); }

// Milliseconds from `since` to now, correct across the 32-bit wrap.
inline uint32_t ElapsedSince(uint32_t since) { return clock().Ticks() - since; }

}  // namespace zos
