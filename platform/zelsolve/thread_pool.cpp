#include "thread_pool.h"

#include <immintrin.h>

#include <new>
#include <thread>

namespace zelmatch {

namespace {
// Pauses a thread spins (some tens of microseconds) watching for the next
// job or the end of one before it sleeps on the condition: a wake-up from
// sleep costs about as much, and a frame's jobs follow each other closely.
constexpr int kSpin = 4000;

template <typename F>
void SpinWhile(F busy) {
    for (int i = 0; i < kSpin && busy(); ++i) _mm_pause();
}
}  // namespace

int DefaultWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : (n > 16 ? 16 : int(n));
}

ThreadPool::ThreadPool(int workers) : workers_(workers < 1 ? 1 : workers) {
    // Short of threads or memory, the pool works with the threads it got.
    try {
        threads_.reserve(size_t(workers_ - 1));
        for (int i = 1; i < workers_; ++i) {
            threads_.emplace_back(new zos::Thread);
            bool started = false;
            try {
                started = threads_.back()->Start([this, i] { Work(i); });
            } catch (const std::bad_alloc&) {
            }
            if (!started) {
                threads_.pop_back();
                break;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    workers_ = int(threads_.size()) + 1;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t->Join();
}

void ThreadPool::Drain(int worker) {
    for (;;) {
        const int t = next_.fetch_add(1);
        if (t >= tasks_) break;
        job_(ctx_, t, worker);
        std::lock_guard<std::mutex> g(m_);
        if (finished_.fetch_add(1) + 1 == tasks_) done_.notify_all();
    }
}

void ThreadPool::Work(int worker) {
    unsigned seen = 0;
    for (;;) {
        SpinWhile([&] { return generation_.load(std::memory_order_relaxed) == seen && !quit_.load(std::memory_order_relaxed); });
        {
            std::unique_lock<std::mutex> lk(m_);
            // Compute work, not a time-out: the wait ends when a job or the
            // end of the pool arrives.
            wake_.wait(lk, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            ++active_;
        }
        Drain(worker);
        std::lock_guard<std::mutex> g(m_);
        if (active_.fetch_sub(1) == 1) done_.notify_all();
    }
}

void ThreadPool::RunJob(int tasks, JobFn fn, void* ctx) {
    if (tasks <= 0) return;
    if (workers_ == 1 || tasks == 1) {
        for (int t = 0; t < tasks; ++t) fn(ctx, t, 0);
        return;
    }
    {
        std::unique_lock<std::mutex> lk(m_);
        // A worker that woke too late for the last job may still be on its
        // way out of it, reading the job's fields.
        done_.wait(lk, [&] { return active_ == 0; });
        job_ = fn;
        ctx_ = ctx;
        tasks_ = tasks;
        finished_ = 0;
        next_.store(0);
        ++generation_;
    }
    wake_.notify_all();
    Drain(0);
    SpinWhile([&] { return finished_.load(std::memory_order_relaxed) != tasks_ || active_.load(std::memory_order_relaxed) != 0; });
    std::unique_lock<std::mutex> lk(m_);
    // No worker may still be inside this job when the next one is set up.
    done_.wait(lk, [&] { return finished_ == tasks_ && active_ == 0; });
    job_ = nullptr;
}

}  // namespace zelmatch
