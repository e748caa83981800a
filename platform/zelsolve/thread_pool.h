// A small fixed pool of worker threads for row bands: Run hands out task
// numbers until all are done and returns when the last one has finished.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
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
    // Runs tasks of job generation gen while any are left to take.
    void Drain(uint32_t gen, int worker);

    int workers_;
    std::vector<std::unique_ptr<zos::Thread>> threads_;
    // The job: its generation (high half) and the tasks not yet taken (low
    // half) in one word, so that a task is taken with one compare-exchange
    // that fails once the job is another. The fields below belong to the
    // generation in the word; a thread reads them only after taking one of
    // its tasks, when the job cannot end before that task does.
    std::atomic<uint64_t> job_{0};
    JobFn fn_ = nullptr;
    void* ctx_ = nullptr;
    int tasks_ = 0;
    std::atomic<int> finished_{0};
    std::atomic<uint32_t> ended_{0};  // the last generation whose tasks all finished
    // Only for sleeping: threads that found no job within their spin wait
    // on wake_, the caller for the last task on done_.
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::atomic<int> sleepers_{0};
    std::atomic<bool> quit_{false};
};

// Threads that "all cores" means here.
int DefaultWorkers();

}  // namespace zelmatch
