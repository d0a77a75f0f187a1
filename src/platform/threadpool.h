// The program's one thread pool, for the window's work behind it and for
// vantrel-ladder alike: task groups whose waiters help, a stop that every
// queued task sees, and one size by the cores. No Qt: the ladder uses it.
//
// A picture's task waits for its rungs, and a rung waits for the bands of its
// score, all on the same pool. A waiting thread therefore runs its own group's
// queued tasks instead of sleeping, so nesting cannot starve the pool, and it
// runs only its own group's, so a waiter never starts a second picture and the
// number of pictures in memory stays at the number of threads.
//
// Its calls keep the names its first users gave them (run, wait, ...).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

class TTaskGroup;

// What a task, and the group that waits for it, gets once the pool is told
// to stop.
struct TPoolStopped : std::runtime_error {
    TPoolStopped() : std::runtime_error("stopped") {}
};

class TThreadPool {
public:
    // `workers` threads of its own; the threads that wait on groups add to them.
    // Once *stop is true no queued task starts: each ends with TPoolStopped, so
    // every wait returns promptly; the tasks running then see it through
    // throwIfStopped() between their steps. background: the workers are
    // background work (TBackgroundThread, platform/parallel.h).
    explicit TThreadPool(unsigned workers, const std::atomic<bool> *stop = nullptr, bool background = false);
    ~TThreadPool();
    TThreadPool(const TThreadPool &) = delete;
    TThreadPool &operator=(const TThreadPool &) = delete;

    // Threads that can run tasks at once: the workers and one waiter.
    unsigned concurrency() const { return unsigned(workers_.size()) + 1; }

    // The cores of this machine (at least one).
    static unsigned cores();
    // The number of workers that, with the calling thread, uses every core.
    static unsigned defaultWorkers() { return cores() - 1; }

    bool stopping() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    // Throws TPoolStopped once the pool is told to stop.
    void throwIfStopped() const
    {
        if (stopping())
            throw TPoolStopped();
    }

private:
    friend class TTaskGroup;
    struct Task {
        std::function<void()> fn;
        TTaskGroup *group;
    };
    void push(Task task, bool urgent);
    void work();
    void finish(TTaskGroup *group, std::exception_ptr error);
    std::exception_ptr run(const Task &task) const;

    const std::atomic<bool> *stop_;
    bool background_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool closing_ = false;  // under mutex_: the workers end once the queue is empty
    std::deque<Task> queue_;
    std::vector<std::jthread> workers_;
};

class TTaskGroup {
public:
    // Urgent groups go to the front of the queue: work that someone already
    // waits for comes before starting something new.
    explicit TTaskGroup(TThreadPool &pool, bool urgent = true) : pool_(pool), urgent_(urgent) {}
    ~TTaskGroup();
    TTaskGroup(const TTaskGroup &) = delete;
    TTaskGroup &operator=(const TTaskGroup &) = delete;

    void run(std::function<void()> fn);
    // Runs this group's queued tasks, waits for the rest; rethrows the first
    // exception a task threw.
    void wait();

private:
    friend class TThreadPool;
    TThreadPool &pool_;
    bool urgent_;
    int pending_ = 0;  // guarded by the pool's mutex
    std::exception_ptr error_;
};
