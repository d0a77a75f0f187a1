// Jobs run on every core while the calling thread takes their results one
// by one, in order. The jobs must not touch widgets: only the calling
// thread does, after WaitFor. They run on a pool of their own
// (platform/threadpool.h); the calling thread only waits.
#pragma once

#include "platform/threadpool.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

class TParallelJobs {
public:
    // Starts job(0) .. job(count - 1), at most `threads` at once (0: one per
    // core), in the order of their index. background: the threads are
    // background work (see TBackgroundThread), as is their caller.
    TParallelJobs(int count, std::function<void(int)> job, unsigned threads = 0, bool background = false);
    // Waits for every job, even when the caller is unwinding.
    ~TParallelJobs();
    TParallelJobs(const TParallelJobs &) = delete;
    TParallelJobs &operator=(const TParallelJobs &) = delete;

    // Returns once job(index) has ended; rethrows what it threw.
    void WaitFor(int index);

    static unsigned Cores() { return TThreadPool::cores(); }

private:
    void Run(int index);

    std::function<void(int)> FJob;
    std::mutex FMutex;
    std::condition_variable FEnded;
    std::vector<char> FDone;
    std::vector<std::exception_ptr> FErrors;
    TThreadPool FPool;  // after what its jobs use
    TTaskGroup FJobs;   // after the pool
};

// The program's end, for the work that runs behind the windows (scores,
// curves, searches): such work stops on EndingToken() as on its own stop,
// and each of its threads holds a TBackgroundThread while it runs, so that
// the end can tell when all of them have left.
std::stop_token EndingToken();
// Sets EndingToken(), lifts the threads' priorities (LiftThreadPriority)
// and waits until no TBackgroundThread is left, at most `limit`; false when
// some still run (a step that cannot be interrupted, or threads starved on
// a busy machine), which the caller then does not wait for.
bool EndBackgroundWork(std::chrono::milliseconds limit);

// Brings a thread that runs below the window (a higher nice value, the idle
// class) back to the main thread's priority, so that it gets a core to see
// its stop on a busy machine; only where the process may raise priorities
// (root, or a nice limit that allows it), else it stays as it is.
void LiftThreadPriority(int tid);

class TBackgroundThread {
public:
    TBackgroundThread();  // counts the calling thread
    ~TBackgroundThread();
    TBackgroundThread(const TBackgroundThread &) = delete;
    TBackgroundThread &operator=(const TBackgroundThread &) = delete;
};
