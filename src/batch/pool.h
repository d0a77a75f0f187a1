// The ladder's threads: the program's one pool (platform/threadpool.h),
// under the names the ladder has always used.
#pragma once

#include "platform/threadpool.h"

#include <functional>

namespace ladder {

using Cancelled = TPoolStopped;
using ThreadPool = TThreadPool;
using TaskGroup = TTaskGroup;

// Runs body(i) for i in [0, count) on the pool and waits.
inline void parallelFor(ThreadPool &pool, int count, const std::function<void(int)> &body)
{
    TaskGroup group(pool);
    for (int i = 0; i < count; ++i)
        group.run([&body, i] { body(i); });
    group.wait();
}

}  // namespace ladder
