/*
 * Runs queued tasks on worker threads and lets a thread waiting on a group run that group's tasks
 * itself. One deque and one mutex serve every group. push() raises a group's pending count and
 * finish() lowers it and keeps its first error; both notify the one condition variable, so
 * sleeping workers and waiting groups look again. Workers take from the front of the queue, while
 * TaskGroup::wait() searches the queue for its own group's tasks and sleeps only when none of them
 * are queued. run() turns each outcome, including a stop, into an exception_ptr that is handed to
 * finish().
 */
#include "pool.h"

#include <algorithm>
#include <utility>

namespace ladder {

ThreadPool::ThreadPool(unsigned workers, const std::atomic<bool> *stop) : stop_(stop)
{
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

ThreadPool::~ThreadPool()
{
    // Stop is requested on every worker before the notify, so each sleeping wait in work() wakes
    // up. The stop-aware wait still returns true while tasks are queued, so workers drain the
    // queue before they return. Clearing the vector then joins each jthread.
    for (auto &w : workers_)
        w.request_stop();
    changed_.notify_all();
    workers_.clear();  // joins
}

unsigned ThreadPool::defaultWorkers()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // For example, 8 cores gives 7 workers, and the calling thread is the eighth. A reported count
    // of 0 is taken as 1, which gives no workers at all.
    return cores - 1;
}

void ThreadPool::push(Task task, bool urgent)
{
    {
        std::lock_guard lock(mutex_);
        // The count is raised under the same lock as the queue change, so wait() never sees a task
        // that is neither pending nor queued.
        ++task.group->pending_;
        if (urgent)
            queue_.push_front(std::move(task));
        else
            queue_.push_back(std::move(task));
    }
    changed_.notify_all();
}

void ThreadPool::finish(TaskGroup *group, std::exception_ptr error)
{
    {
        std::lock_guard lock(mutex_);
        // Only the first error of a group is kept; later ones are dropped.
        if (error && !group->error_)
            group->error_ = error;
        --group->pending_;
    }
    changed_.notify_all();
}

std::exception_ptr ThreadPool::run(const Task &task) const
{
    try {
        throwIfStopped();
        task.fn();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

void ThreadPool::work(std::stop_token stop)
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            // This returns false only when stop is requested and the queue is empty.
            if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); }))
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // finish() runs whether the task returned, threw or was cancelled, so pending_ always
        // comes back down.
        finish(task.group, run(task));
    }
}

TaskGroup::~TaskGroup()
{
    // A group must not outlive its tasks, even when the owner is unwinding.
    try {
        // Any exception a task threw is swallowed here, because a destructor must not throw.
        wait();
    } catch (...) {
    }
}

void TaskGroup::run(std::function<void()> fn)
{
    pool_.push({std::move(fn), this}, urgent_);
}

void TaskGroup::wait()
{
    std::unique_lock lock(pool_.mutex_);
    while (pending_ > 0) {
        // The whole queue is searched linearly, whatever the other groups have queued.
        auto it = std::find_if(pool_.queue_.begin(), pool_.queue_.end(),
                               [this](const ThreadPool::Task &t) { return t.group == this; });
        if (it == pool_.queue_.end()) {
            // None of this group's tasks are queued, but some are running elsewhere; their
            // finish() notifies and wakes this wait.
            pool_.changed_.wait(lock);
            continue;
        }
        ThreadPool::Task task = std::move(*it);
        pool_.queue_.erase(it);
        lock.unlock();
        // The task runs without the lock held, so other threads can push and finish meanwhile.
        pool_.finish(this, pool_.run(task));
        lock.lock();
    }
    if (error_) {
        std::exception_ptr e = std::exchange(error_, nullptr);
        std::rethrow_exception(e);
    }
}

void parallelFor(ThreadPool &pool, int count, const std::function<void(int)> &body)
{
    TaskGroup group(pool);
    for (int i = 0; i < count; ++i)
        group.run([&body, i] { body(i); });
    group.wait();
}

}  // namespace ladder
