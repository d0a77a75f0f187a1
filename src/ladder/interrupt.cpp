#include "ladder/interrupt.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "ladder/options.h"
#include "platform/workfolder_core.h"

namespace ladder {

namespace {

// Long enough for a step of an ordinary picture to end and main to tidy up;
// short enough that with the removal and the teardown of a big picture's
// memory (up to a few hundred ms on a busy machine) the program is gone
// within a second of the signal.
constexpr long kGraceNanoseconds = 300'000'000;

std::atomic<bool> stopRequested{false};
std::atomic<int> firstSignal{0};

// Written once before the quick exit can read it.
char workFolder[PATH_MAX];
std::atomic<bool> haveWorkFolder{false};

// A slot's path is written only while Filling, by the thread that took it,
// and read only once the quick exit has taken it from Named to Removing:
// the two never touch it at once.
enum SlotState { Free, Filling, Named, Removing };
struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
// One for each thread that can write at once.
Slot partials[kMaxThreads + 1];

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ends the program by `signal`, as it would have ended without a handler.
[[noreturn]] void endBySignal(int signal)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// Runs while the other threads may go on working: system calls only, no
// heap. The first thread here ends the program; any other waits for that.
[[noreturn]] void quickExit(int signal)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            ::pause();
    for (Slot &slot : partials) {
        int named = Named;
        if (slot.state.compare_exchange_strong(named, Removing, std::memory_order_acquire))
            ::unlink(slot.path);
    }
    if (haveWorkFolder.load(std::memory_order_acquire)) {
        // A thread still writing can put a file in after the folder was
        // read: read it again until it is gone.
        for (int attempt = 0; attempt < 20 && !workfolder::RemoveTree(workFolder); ++attempt) {
        }
    }
    static const char said[] = "vantrel-ladder: interrupted\n";
    if (signal != SIGPIPE)  // nobody reads any more: nothing to tell
        (void)!::write(STDERR_FILENO, said, sizeof said - 1);
    endBySignal(signal);
}

void watch()
{
    const sigset_t set = stopSignals();
    int first = 0;
    timespec deadline{};
    for (;;) {
        int signal;
        if (!first) {
            signal = ::sigwaitinfo(&set, nullptr);
        } else {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = (deadline.tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - now.tv_nsec);
            if (left <= 0)
                quickExit(first);
            const timespec wait{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
            signal = ::sigtimedwait(&set, nullptr, &wait);
            if (signal < 0 && errno == EAGAIN)
                quickExit(first);
        }
        if (signal <= 0)
            continue;  // EINTR
        if (first)
            quickExit(signal);
        first = signal;
        firstSignal.store(signal);
        stopRequested.store(true);
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kGraceNanoseconds;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
    }
}

}  // namespace

void watchSignals()
{
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    // It ends with the process; at exit it holds nothing but its wait.
    std::thread(watch).detach();
}

const std::atomic<bool> &stopFlag()
{
    return stopRequested;
}

void stopForClosedOutput()
{
    int none = 0;
    firstSignal.compare_exchange_strong(none, SIGPIPE);
    stopRequested.store(true);
}

void endStopped()
{
    quickExit(firstSignal.load());
}

void setWorkFolder(const std::string &path)
{
    if (haveWorkFolder.load() || path.size() >= sizeof workFolder)
        return;
    std::memcpy(workFolder, path.c_str(), path.size() + 1);
    haveWorkFolder.store(true, std::memory_order_release);
}

PartialFile::PartialFile(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return;
    for (int i = 0; i < int(std::size(partials)); ++i) {
        int expected = Free;
        if (partials[i].state.compare_exchange_strong(expected, Filling)) {
            std::memcpy(partials[i].path, path.c_str(), path.size() + 1);
            partials[i].state.store(Named, std::memory_order_release);
            slot_ = i;
            return;
        }
    }
}

PartialFile::~PartialFile()
{
    // Left alone once the quick exit has it: the program is ending.
    int named = Named;
    if (slot_ >= 0)
        partials[slot_].state.compare_exchange_strong(named, Free);
}

}  // namespace ladder
