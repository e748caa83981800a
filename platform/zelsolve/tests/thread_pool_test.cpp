// The matcher's worker pool: jobs handed out back to back (as a frame's
// passes come) and after the workers have gone to sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread_pool.h"

namespace {

TEST(ThreadPool, EveryTaskOnceAndDoneWhenRunReturns) {
    zelmatch::ThreadPool pool(6);
    ASSERT_GE(pool.Workers(), 1);
    std::vector<std::atomic<int>> hits(64);
    const int counts[] = {1, 2, 5, 6, 7, 64};
    for (int round = 0; round < 600; ++round) {
        const int tasks = counts[round % 6];
        for (auto& h : hits) h = 0;
        std::atomic<int> badWorker{0};
        pool.Run(tasks, [&](int t, int w) {
            if (w < 0 || w >= pool.Workers()) ++badWorker;
            ++hits[t];
        });
        // Nothing may still be running once Run is back.
        for (int t = 0; t < 64; ++t) ASSERT_EQ(hits[t].load(), t < tasks ? 1 : 0) << "round " << round;
        EXPECT_EQ(badWorker.load(), 0);
        // Now and then a pause long enough for the workers to fall asleep.
        if (round % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A job whose last task outlasts every spin: the idle workers and the
// caller go to sleep inside the job and must be woken for its end and for
// the next job, with nothing run twice or left out.
TEST(ThreadPool, SlowTaskOutlastsTheSpinsOfTheOthers) {
    zelmatch::ThreadPool pool(5);
    for (int round = 0; round < 6; ++round) {
        std::vector<std::atomic<int>> hits(9);
        std::atomic<bool> slowDone{false};
        pool.Run(9, [&](int t, int) {
            if (t == round % 9) {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                slowDone = true;
            }
            ++hits[t];
        });
        EXPECT_TRUE(slowDone.load()) << "Run came back before its slow task ended, round " << round;
        for (int t = 0; t < 9; ++t) EXPECT_EQ(hits[t].load(), 1) << "task " << t << ", round " << round;
    }
}

}  // namespace
