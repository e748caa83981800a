// A small fixed pool of worker threads for row bands: Run hands out task
// numbers until all are done and returns when the last one has finished.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "thread.h"

namespace zelmatch {

class ThreadPool {
public:
    // workers: threads that run tasks, the caller's included (>= 1).
    explicit ThreadPool(int workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Workers() const { return workers_; }
    // Runs fn(task, worker) for task 0 .. tasks-1; worker < Workers() names
    // the thread, so per-worker scratch needs no lock. fn is called through a
    // plain pointer: nothing is allocated per call.
    template <typename F>
    void Run(int tasks, F&& fn) {
        auto* p = &fn;
        RunJob(tasks, [](void* ctx, int t, int w) { (*static_cast<decltype(p)>(ctx))(t, w); }, p);
    }

private:
    using JobFn = void (*)(void*, int, int);
    void RunJob(int tasks, JobFn fn, void* ctx);
    void Work(int worker);
    void Drain(int worker);

    int workers_;
    std::vector<std::unique_ptr<zos::Thread>> threads_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    JobFn job_ = nullptr;
    void* ctx_ = nullptr;
    int tasks_ = 0;
    std::atomic<int> next_{0};
    // Changed under m_; atomic so that a thread can watch them for a short
    // spin before it sleeps (frames hand out several jobs back to back).
    std::atomic<int> finished_{0};
    std::atomic<int> active_{0};  // workers inside a job
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> quit_{false};
};

// Threads that "all cores" means here.
int DefaultWorkers();

}  // namespace zelmatch
