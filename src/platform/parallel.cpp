#include "platform/parallel.h"

#include <algorithm>
#include <utility>

unsigned TParallelJobs::Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

TParallelJobs::TParallelJobs(int count, std::function<void(int)> job, unsigned threads)
    : FJob(std::move(job)), FDone(size_t(std::max(count, 0)), 0), FErrors(FDone.size()) {
    const unsigned wanted = std::min<unsigned>(threads ? threads : Cores(), unsigned(FDone.size()));
    FThreads.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i)
        FThreads.emplace_back([this] { Work(); });
}

TParallelJobs::~TParallelJobs() { FThreads.clear(); }  // joins

void TParallelJobs::Work() {
    for (;;) {
        int index;
        {
            std::lock_guard lock(FMutex);
            if (FNext >= int(FDone.size()))
                return;
            index = FNext++;
        }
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
}

void TParallelJobs::WaitFor(int index) {
    std::unique_lock lock(FMutex);
    FEnded.wait(lock, [&] { return FDone[size_t(index)] != 0; });
    if (std::exception_ptr error = std::exchange(FErrors[size_t(index)], nullptr))
        std::rethrow_exception(error);
}
