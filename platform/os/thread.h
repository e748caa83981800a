// Threads with a priority hint, and 16-byte aligned buffers.
#pragma once
#include <cstddef>
#include <functional>
#include <thread>

namespace zos {

enum class ThreadPriority { Normal, AboveNormal, TimeCritical };

class Thread {
public:
    Thread() = default;
    ~Thread();  // joins a thread still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread. The priority is a hint: raising a thread's
    // priority needs privileges an ordinary Linux user lacks, so a refusal is
    // ignored. False when a thread is already running or cannot be created.
    bool Start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);
    void Join();
    bool Running() const { return t_.joinable(); }

private:
    std::thread t_;
};

// 16-byte aligned allocation (frame buffers handed to SIMD kernels).
void* AlignedAlloc(size_t bytes, size_t alignment = 16);
void AlignedFree(void* p);

}  // namespace zos
