// Stopping vantrel-ladder on SIGINT, SIGTERM and SIGHUP.
//
// The signals are blocked in every thread and taken by one thread of their
// own (sigwaitinfo), so no work is ever interrupted in the middle of a call.
// The first sets the stop flag: the pool starts no more tasks, the running
// ones stop at their next step, and main removes the working folder and ends
// by the same signal (status 128 + its number). A second signal, or work
// still running 0.3 s after the first (a single step of a big picture can
// take longer), ends the program the same way at once from that thread: the
// working folder and the output files being written are removed with
// allocation-free calls only, since the other threads are still running and
// may hold the heap's lock.
#pragma once

#include <atomic>
#include <string>

namespace ladder {

// Blocks the three signals, ignores SIGPIPE, and starts the thread that
// takes them. Call before any other thread starts: threads inherit the
// blocked set.
void watchSignals();
// What the first signal sets.
const std::atomic<bool> &stopFlag();
// Standard output was closed by its reader (`| head`): SIGPIPE is ignored so
// that a write fails instead of ending the program where it stands, and
// this stops it as a signal would, ending it by SIGPIPE once it has tidied
// up, without a word.
void stopForClosedOutput();
// The working folder removed, with everything in it, when a signal ends the
// program.
void setWorkFolder(const std::string &path);
// Once stopFlag() is set: removes the working folder and the unfinished
// outputs, says so, and ends the program by the first signal.
[[noreturn]] void endStopped();

// An output file being written under a temporary name, removed by the quick
// exit while registered. One per writing thread: the slots are as many as
// the ladder's most threads, and a write that finds none free still goes on.
class PartialFile {
public:
    explicit PartialFile(const std::string &path);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

private:
    int slot_ = -1;
};

}  // namespace ladder
