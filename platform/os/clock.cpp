#include "clock.h"

#include <chrono>
#include <thread>

namespace zos {

uint32_t SystemClock::Ticks() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::Sleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ManualClock::Sleep(uint32_t ms) {
    now_.fetch_add(ms);
    // Give other threads (capture threads, simulated devices) a moment of real
    // time so that virtual waits do not starve them.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

namespace {
SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};
}  // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

void setClock(Clock* c) { current.store(c ? c : &systemClock, std::memory_order_release); }

}  // namespace zos
