// Jobs run on every core while the calling thread takes their results one
// by one, in order. The jobs must not touch widgets: only the calling
// thread does, after WaitFor.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TParallelJobs {
public:
    // Starts job(0) .. job(count - 1), at most `threads` at once (0: one per
    // core), in the order of their index.
    TParallelJobs(int count, std::function<void(int)> job, unsigned threads = 0);
    // Waits for every job, even when the caller is unwinding.
    ~TParallelJobs();
    TParallelJobs(const TParallelJobs &) = delete;
    TParallelJobs &operator=(const TParallelJobs &) = delete;

    // Returns once job(index) has ended; rethrows what it threw.
    void WaitFor(int index);

    static unsigned Cores();

private:
    void Work();

    std::function<void(int)> FJob;
    std::mutex FMutex;
    std::condition_variable FEnded;
    int FNext = 0;
    std::vector<char> FDone;
    std::vector<std::exception_ptr> FErrors;
    std::vector<std::jthread> FThreads;
};
