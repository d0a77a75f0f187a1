#include "platform/parallel.h"

#include <algorithm>
#include <utility>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

TParallelJobs::TParallelJobs(int count, std::function<void(int)> job, unsigned threads, bool background)
    : FJob(std::move(job)), FDone(size_t(std::max(count, 0)), 0), FErrors(FDone.size()),
      FPool(std::min<unsigned>(threads ? threads : Cores(), unsigned(FDone.size())), nullptr, background),
      FJobs(FPool, false) {
    // Not urgent: queued behind each other, they start in the order of
    // their index.
    for (int i = 0; i < int(FDone.size()); ++i)
        FJobs.run([this, i] { Run(i); });
}

TParallelJobs::~TParallelJobs() {
    // Every job ends on the pool's threads, even when the caller is
    // unwinding; the caller does not take one over.
    std::unique_lock lock(FMutex);
    FEnded.wait(lock, [this] { return std::all_of(FDone.begin(), FDone.end(), [](char done) { return done != 0; }); });
}

void TParallelJobs::Run(int index) {
    std::exception_ptr error;
    try {
        FJob(index);
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(FMutex);
        FDone[size_t(index)] = 1;
        FErrors[size_t(index)] = error;
    }
    FEnded.notify_all();
}

void TParallelJobs::WaitFor(int index) {
    std::unique_lock lock(FMutex);
    FEnded.wait(lock, [&] { return FDone[size_t(index)] != 0; });
    if (std::exception_ptr error = std::exchange(FErrors[size_t(index)], nullptr))
        std::rethrow_exception(error);
}

void LiftThreadPriority(int tid) {
    const sched_param none{};
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (sched_getscheduler(tid) == SCHED_IDLE)
        sched_setscheduler(tid, SCHED_OTHER, &none);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

namespace {

struct TBackground {
    std::stop_source Ending;
    std::mutex Mutex;
    std::condition_variable Left;
    std::vector<int> Threads;  // their ids
};

// Never destroyed: threads that the end did not wait for may still touch it
// while the process goes.
TBackground &Background() {
    static TBackground *background = new TBackground;
    return *background;
}

} // namespace

std::stop_token EndingToken() { return Background().Ending.get_token(); }

bool EndBackgroundWork(std::chrono::milliseconds limit) {
    TBackground &background = Background();
    background.Ending.request_stop();
    std::unique_lock lock(background.Mutex);
    for (int tid : background.Threads)
        LiftThreadPriority(tid);
    return background.Left.wait_for(lock, limit, [&] { return background.Threads.empty(); });
}

namespace {

// Background threads allocate and free a picture's worth of memory at a time
// in heaps of their own. After the first large block is freed glibc raises
// its mmap and trim thresholds (up to 32 and 64 MB), and from then on such a
// thread's heap keeps its top, however much is free there: malloc_trim gives
// back the free chunks of every heap but the top only of the main one. A
// long session then holds a few megabytes more after every larger picture.
// Fixed thresholds end that: blocks from 1 MB on are mapped and given back
// on free, and a heap's top beyond 256 KB is given back as it frees.
void BoundHeaps() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 10);
}

} // namespace

TBackgroundThread::TBackgroundThread() {
    static std::once_flag bounded;
    std::call_once(bounded, BoundHeaps);
    std::lock_guard lock(Background().Mutex);
    Background().Threads.push_back(int(gettid()));
}

TBackgroundThread::~TBackgroundThread() {
    TBackground &background = Background();
    std::lock_guard lock(background.Mutex);
    std::vector<int> &threads = background.Threads;
    threads.erase(std::find(threads.begin(), threads.end(), int(gettid())));
    if (threads.empty())
        background.Left.notify_all();
}
