// A FIFO that nothing under test may wait on. Should something open it to
// read and wait for a writer, a writer comes, after a grace far longer than
// any refusal takes, and comes again until the guard ends: the fault then
// fails the test (Waited()) instead of hanging it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class FifoGuard {
public:
    explicit FifoGuard(std::string path) : path_(std::move(path))
    {
        if (mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + path_);
        writer_ = std::thread([this] { run(); });
    }
    ~FifoGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;

    const std::string &path() const { return path_; }
    // Whether a reader was found waiting on the FIFO.
    bool Waited() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waited_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(10), [this] { return stop_; }))
            return;
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; })) {
            // Opens only while a reader has it open; never waits itself.
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                waited_ = true;
                close(fd);
            }
        }
    }

    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool waited_ = false;
    std::thread writer_;
};
