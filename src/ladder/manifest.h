// The record of the pictures done, for a run that was stopped to resume
// from: one JSON line for each picture, appended as the picture ends.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ladder {

// What identifies a source as unchanged since it was recorded.
struct SourceStamp {
    int64_t size = -1;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
    bool operator==(const SourceStamp &) const = default;
};

// The line for one picture: its --json record `json` (one object) with the
// source's stamp, and the name's bytes in hex when the JSON string cannot
// hold them as they are (names that are not UTF-8). Ends with '\n'.
std::string manifestLine(const std::string &json, const std::string &file, const SourceStamp &stamp);

class Manifest {
public:
    Manifest() = default;
    ~Manifest();
    Manifest(const Manifest &) = delete;
    Manifest &operator=(const Manifest &) = delete;

    // Reads what the file holds and opens it for appending (made if
    // missing). Lines that do not parse (the last one of a crash) are
    // passed over, and so are the files not `wanted` (another share's): a
    // manifest of a million pictures need not be held whole. Returns "" or
    // the reason it cannot be used.
    std::string open(const std::string &path, const std::function<bool(const std::string &)> &wanted = {});
    // Whether the picture was recorded as done (laddered, and every file
    // written) from a source with this stamp. The last line for a file
    // counts.
    bool done(const std::string &file, const SourceStamp &stamp) const;
    size_t recorded() const { return done_.size(); }

    // Appends a line with one write(2) on a file opened with O_APPEND, so
    // that processes sharing the file never mix their lines. Thread-safe.
    // Returns "" or the reason.
    std::string append(const std::string &line);

private:
    void read(const std::string &line, const std::function<bool(const std::string &)> &wanted);

    int fd_ = -1;
    std::unordered_map<std::string, SourceStamp> done_;  // file: stamp of the source when done
    std::mutex mutex_;
    bool torn_ = false;  // the last write fell short: the next line starts afresh
};

}  // namespace ladder
