// The record of the pictures done, for a run that was stopped to resume
// from: one JSON line for each picture, appended as the picture ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ladder {

// What identifies a source as unchanged since it was recorded.
struct SourceStamp {
    int64_t size = -1;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
    bool operator==(const SourceStamp &) const = default;
};

// One file a picture's line says was written: its place, the rung's
// quality, and what it held when it got its name.
struct OutputStamp {
    std::string path;
    int quality = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t hash = 0;  // FNV-1a 64 of the bytes
};

// The longest line read back: a record is a few KB; anything longer is
// no record of ours (and would cost its length in memory to parse).
inline constexpr size_t kMaxManifestLine = 64 * 1024;

// The line for one picture: its --json record `json` (one object) with the
// source's stamp, the name's bytes in hex when the JSON string cannot hold
// them as they are (names that are not UTF-8), what was asked (`asked`, a
// JSON object, or "" for none) and the files written. Ends with '\n'.
std::string manifestLine(const std::string &json, const std::string &file, const SourceStamp &stamp,
                         const std::string &asked = "", const std::vector<OutputStamp> &outputs = {});

// Calls `line` for each line of the file open at `fd`, read a block at a
// time; lines longer than kMaxManifestLine are passed over unread (counted
// in `tooLong`), so memory stays bounded whatever the file holds. `last`
// is true for a last line without its newline (cut short). Returns false
// on a read error.
bool forEachLine(int fd, const std::function<void(std::string_view line, bool last)> &line, size_t &tooLong);

class Manifest {
public:
    Manifest() = default;
    ~Manifest();
    Manifest(const Manifest &) = delete;
    Manifest &operator=(const Manifest &) = delete;

    // Locks the file for this run (made if missing), reads what it holds
    // and keeps it open for appending. Lines that do not parse (the last
    // one of a crash, garbage) are passed over and counted, and so are the
    // files not `wanted` (another share's): a manifest of a million
    // pictures need not be held whole. Returns "" or the reason it cannot
    // be used; busy() then says whether another run holds it.
    std::string open(const std::string &path, const std::function<bool(const std::string &)> &wanted = {});
    bool busy() const { return busy_; }
    const std::string &lockNote() const { return lockNote_; }  // why it could not be locked, if so
    size_t skipped() const { return skipped_; }  // lines passed over as no record

    // Whether the picture was recorded as done (laddered, and every file
    // written) from a source with this stamp, asked as `asked` asks, with
    // each file recorded still where pathOf(quality) puts it and as it was
    // written. The last line for a file counts.
    // Whether a picture the manifest holds as done had no quality meet its
    // target: a rerun that passes over it still ends with that verdict.
    bool unmet(const std::string &file) const;
    bool done(const std::string &file, const SourceStamp &stamp, const std::string &asked,
              const std::function<std::string(int quality)> &pathOf) const;
    // Whether a line for `file` recorded a file of this size and hash
    // written at `path`: this program's own, to replace when redone.
    bool wrote(const std::string &file, const std::string &path, int64_t size, uint64_t hash) const;
    size_t recorded() const;

    // Appends a line with one write(2) on a file opened with O_APPEND, so
    // that processes sharing the file never mix their lines. Thread-safe.
    // Returns "" or the reason.
    std::string append(const std::string &line);

private:
    struct Output {
        uint64_t pathKey = 0;
        int quality = 0;
        int64_t size = 0, mtimeNs = 0;
        uint64_t hash = 0;
    };
    struct Entry {
        bool done = false;
        bool unmet = false;  // done, but no quality met the target
        SourceStamp stamp;
        uint64_t asked = 0;
        std::vector<Output> last;  // the last line's
        std::vector<Output> ever;  // any line's, each version once
    };
    void read(std::string_view line, const std::function<bool(const std::string &)> &wanted);

    int fd_ = -1;
    bool busy_ = false;
    std::string lockNote_;
    size_t skipped_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    mutable std::mutex mutex_;
    bool torn_ = false;  // the last write fell short: the next line starts afresh
};

// The key a place is known by in the manifest: the same for a name and
// for that name read back from its JSON string.
uint64_t pathKey(const std::string &path);
// The same key for a text that asks for the same things.
uint64_t askedKey(const std::string &askedJson);

}  // namespace ladder
