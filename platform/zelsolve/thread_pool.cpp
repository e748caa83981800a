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
// While a job runs, no other can come, and threads done with their part
// wait for its last tasks (a fraction of a millisecond): they spin through
// that, up to ~0.5 ms, and only then start the wait above. A thread that
// slept through a frame's tail would wake late for the frame's next job,
// and a caller asleep at the end of its job would wake late to return. A
// longer tail means a worker is held up (its core taken by another
// program): then the spinning threads go to sleep, which frees their cores
// for it.
constexpr int kSpinWhileRunning = 17000;

template <typename F>
void SpinWhile(int pauses, F busy) {
    for (int i = 0; i < pauses && busy(); ++i) _mm_pause();
}

inline uint32_t GenOf(uint64_t job) { return uint32_t(job >> 32); }
inline uint32_t LeftOf(uint64_t job) { return uint32_t(job); }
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

void ThreadPool::Drain(uint32_t gen, int worker) {
    uint64_t job = job_.load(std::memory_order_acquire);
    for (;;) {
        if (GenOf(job) != gen || LeftOf(job) == 0) return;
        if (!job_.compare_exchange_weak(job, job - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // A task of this job is ours, so the job and its fields stay until
        // we are done with it.
        const int tasks = tasks_;
        fn_(ctx_, tasks - int(LeftOf(job)), worker);
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks) {
            // The caller may be asleep waiting for this one.
            std::lock_guard<std::mutex> g(m_);
            done_.notify_all();
        }
        job = job_.load(std::memory_order_acquire);
    }
}

void ThreadPool::Work(int worker) {
    uint32_t seen = 0;
    for (;;) {
        auto same = [&] { return GenOf(job_.load(std::memory_order_relaxed)) == seen && !quit_.load(std::memory_order_relaxed); };
        SpinWhile(kSpinWhileRunning, [&] { return ended_.load(std::memory_order_relaxed) != seen && same(); });
        SpinWhile(kSpin, same);
        if (GenOf(job_.load()) == seen) {
            std::unique_lock<std::mutex> lk(m_);
            // Counted before the job is looked at once more: either the
            // thread that hands out the next job sees a sleeper and wakes
            // it, or this thread sees that job here.
            sleepers_.fetch_add(1);
            // Compute work, not a time-out: the wait ends when a job or the
            // end of the pool arrives.
            wake_.wait(lk, [&] { return quit_ || GenOf(job_.load()) != seen; });
            sleepers_.fetch_sub(1);
        }
        if (quit_) return;
        seen = GenOf(job_.load(std::memory_order_acquire));
        Drain(seen, worker);
    }
}

void ThreadPool::RunJob(int tasks, JobFn fn, void* ctx) {
    if (tasks <= 0) return;
    if (workers_ == 1 || tasks == 1) {
        for (int t = 0; t < tasks; ++t) fn(ctx, t, 0);
        return;
    }
    // No thread holds a task of the last job (it has finished), so none
    // reads these fields until the new generation hands out its tasks.
    fn_ = fn;
    ctx_ = ctx;
    tasks_ = tasks;
    finished_.store(0, std::memory_order_relaxed);
    const uint32_t gen = GenOf(job_.load(std::memory_order_relaxed)) + 1;
    job_.store(uint64_t(gen) << 32 | uint32_t(tasks));
    if (sleepers_.load() > 0) {
        { std::lock_guard<std::mutex> g(m_); }
        wake_.notify_all();
    }
    Drain(gen, 0);
    SpinWhile(kSpinWhileRunning, [&] { return finished_.load(std::memory_order_relaxed) != tasks; });
    if (finished_.load(std::memory_order_acquire) != tasks) {
        std::unique_lock<std::mutex> lk(m_);
        done_.wait(lk, [&] { return finished_.load(std::memory_order_acquire) == tasks; });
    }
    ended_.store(gen, std::memory_order_relaxed);
}

}  // namespace zelmatch
