#include "platform/threadpool.h"

#include "platform/parallel.h"

#include <algorithm>
#include <optional>
#include <utility>

TThreadPool::TThreadPool(unsigned workers, const std::atomic<bool> *stop, bool background)
    : stop_(stop), background_(background)
{
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
}

TThreadPool::~TThreadPool()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
}

unsigned TThreadPool::cores() { return std::max(1u, std::thread::hardware_concurrency()); }

void TThreadPool::push(Task task, bool urgent)
{
    {
        std::lock_guard lock(mutex_);
        ++task.group->pending_;
        if (urgent)
            queue_.push_front(std::move(task));
        else
            queue_.push_back(std::move(task));
    }
    changed_.notify_all();
}

void TThreadPool::finish(TTaskGroup *group, std::exception_ptr error)
{
    {
        std::lock_guard lock(mutex_);
        if (error && !group->error_)
            group->error_ = error;
        --group->pending_;
    }
    changed_.notify_all();
}

std::exception_ptr TThreadPool::run(const Task &task) const
{
    try {
        throwIfStopped();
        task.fn();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

void TThreadPool::work()
{
    std::optional<TBackgroundThread> counted;
    if (background_)
        counted.emplace();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            // A flag under the pool's own lock rather than the threads' stop
            // tokens: a token's wait leaves a callback on this thread's stack
            // that the closing thread walks, which the thread sanitizer
            // reports against this thread's earlier use of that stack.
            changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        finish(task.group, run(task));
    }
}

TTaskGroup::~TTaskGroup()
{
    // A group must not outlive its tasks, even when the owner is unwinding.
    try {
        wait();
    } catch (...) {
    }
}

void TTaskGroup::run(std::function<void()> fn)
{
    pool_.push({std::move(fn), this}, urgent_);
}

void TTaskGroup::wait()
{
    std::unique_lock lock(pool_.mutex_);
    while (pending_ > 0) {
        auto it = std::find_if(pool_.queue_.begin(), pool_.queue_.end(),
                               [this](const TThreadPool::Task &t) { return t.group == this; });
        if (it == pool_.queue_.end()) {
            pool_.changed_.wait(lock);
            continue;
        }
        TThreadPool::Task task = std::move(*it);
        pool_.queue_.erase(it);
        lock.unlock();
        pool_.finish(this, pool_.run(task));
        lock.lock();
    }
    if (error_) {
        std::exception_ptr e = std::exchange(error_, nullptr);
        std::rethrow_exception(e);
    }
}
