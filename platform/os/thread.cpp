/*
 * Wraps std::thread so that a failed start is a false return and destruction joins, and gets
 * aligned memory from posix_memalign, which free releases.
 */
#include "thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <new>
#include <system_error>

namespace zos {

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body, ThreadPriority priority) {
    // A finished thread stays joinable, so Join is needed before the next Start.
    if (t_.joinable()) return false;
    try {
        t_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    if (priority != ThreadPriority::Normal) {
        sched_param sp{};
        sp.sched_priority = priority == ThreadPriority::TimeCritical ? sched_get_priority_max(SCHED_FIFO)
                                                                     : sched_get_priority_min(SCHED_FIFO);
        (void)pthread_setschedparam(t_.native_handle(), SCHED_FIFO, &sp);
    }
    return true;
}

void Thread::Join() {
    // A thread cannot join itself, so a call from the body returns at once.
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
}

void* AlignedAlloc(size_t bytes, size_t alignment) {
    void* p = nullptr;
    if (bytes == 0) bytes = alignment;
    // posix_memalign requires at least pointer-size alignment.
    if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, bytes) != 0) return nullptr;
    return p;
}

void AlignedFree(void* p) { std::free(p); }

}  // namespace zos
