// Jobs on every core, results taken in order by the waiting thread.
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

// For each thread count, nine jobs each raise a running counter, record the peak, spin, and write
// their square. They are waited for in order, and the peak is compared with the limit; zero means
// Cores().
TEST(ParallelJobs, EachResultIsCompleteWhenWaitedForAndNoMoreThreadsRunThanAsked) {
    for (unsigned threads : {0u, 1u, 2u, 5u}) {
        std::vector<int> results(9, -1);
        std::atomic<int> running{0}, most{0};
        {
            TParallelJobs jobs(9, [&](int i) {
                const int now = ++running;
                // Retries only while this job's count is above the recorded peak; on failure
                // compare_exchange_weak reloads m with the current peak.
                for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
                }
                // Volatile keeps the busy loop from being optimised away, so the jobs overlap long
                // enough for the peak to mean something.
                volatile long spin = 0;
                for (long k = 0; k < 200000; ++k)
                    spin = spin + k;
                results[size_t(i)] = i * i;
                --running;
            }, threads);
            for (int i = 0; i < 9; ++i) {
                jobs.WaitFor(i);
                EXPECT_EQ(results[size_t(i)], i * i) << "threads " << threads;
            }
        }
        // Checked after the jobs object has gone out of scope, so every job has finished.
        EXPECT_LE(most.load(), int(threads ? threads : TParallelJobs::Cores()));
    }
}

TEST(ParallelJobs, AJobsExceptionReachesItsWaiterAndTheOthersStillRun) {
    // A char vector, not vector<bool>, so jobs on different threads write separate bytes.
    std::vector<char> ran(4, 0);
    TParallelJobs jobs(4, [&](int i) {
        ran[size_t(i)] = 1;
        if (i == 1)
            throw std::runtime_error("job 1");
    }, 2);
    jobs.WaitFor(0);
    // Job 1's exception is rethrown only from its own WaitFor; jobs 0 and 3 still complete.
    EXPECT_THROW(jobs.WaitFor(1), std::runtime_error);
    jobs.WaitFor(3);
    EXPECT_EQ(ran, std::vector<char>(4, 1));
}

TEST(ParallelJobs, LeavingTheScopeWaitsForJobsNotWaitedFor) {
    std::atomic<int> ended{0};
    {
        // With the default thread count and no WaitFor calls, the destructor alone must wait for
        // all six jobs.
        TParallelJobs jobs(6, [&](int) { ++ended; });
    }
    EXPECT_EQ(ended.load(), 6);
}
