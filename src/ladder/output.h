// Putting rungs into the output folder without ever losing a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ladder {

class PartialFile;

// The name a source's rung is written under, in the output folder's mirror
// of the source's folder. A ".jpg" source keeps the old name, "p.jpg" ->
// "p-q30.jpg"; any other keeps its whole name, "p.png" -> "p.png.q30.jpg",
// so no two sources of one folder ever share an output name: the plain
// form always has "-q" before the quality, the other ".q".
std::string outputName(const std::string &sourceName, int quality);
// The source name and quality an output name stands for, if it is one.
std::optional<std::pair<std::string, int>> parseOutputName(const std::string &name);

// Whether a folder's walk takes the file, by its extension in any case.
bool looksLikePicture(const std::string &path);

// Makes the folder (and its parents) and proves it writable by creating and
// removing a file in it. Returns "" or the reason it cannot be used.
std::string prepareOutputFolder(const std::string &dir);

// Copies `from` to `to` through a temporary file beside `to`, so `to` is
// either absent, as it was, or complete. Without `force` an existing `to`
// is kept and the copy fails. Returns "" or the reason.
std::string publishCopy(const std::string &from, const std::string &to, bool force);

// The same in two steps, so that what will be written can be recorded
// before any file takes its name: stage() writes the copy under a
// temporary name beside `to` and measures it; commit() names it.
class StagedCopy {
public:
    StagedCopy() = default;
    ~StagedCopy();  // removes the copy unless it was named
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // Returns "" or the reason.
    std::string stage(const std::string &from, const std::string &to);
    // Without `force` an existing `to` is kept, unless it holds the same
    // bytes or ours(size, hash) says it is a file this program wrote there
    // (then it is replaced). Returns "" or the reason.
    std::string commit(bool force, const std::function<bool(int64_t size, uint64_t hash)> &ours = {});

    const std::string &target() const { return to_; }
    int64_t size() const { return size_; }
    int64_t mtimeNs() const { return mtimeNs_; }  // kept by the name it is given
    uint64_t hash() const { return hash_; }

private:
    std::string to_, temp_;
    int lock_ = -1;
    bool named_ = false;
    int64_t size_ = 0, mtimeNs_ = 0;
    uint64_t hash_ = 0;
    std::unique_ptr<PartialFile> partial_;
};

// The content hash StagedCopy gives (FNV-1a 64 of the bytes) of a file,
// if it is a regular file that can be read.
std::optional<uint64_t> fileHash(const std::string &path, int64_t &size);

}  // namespace ladder
