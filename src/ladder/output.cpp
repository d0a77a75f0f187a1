#include "ladder/output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ladder/interrupt.h"
#include "ladder/shard.h"

namespace fs = std::filesystem;

namespace ladder {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// mkstemp makes files only the owner may read; the outputs get the modes the
// user's umask gives new files. Read once, before any thread starts writing:
// umask() can only be read by setting it.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

// Writes all of it or says why not.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::string tempBeside(const std::string &to, int &fd)
{
    const fs::path target(to);
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string tmpl = (target.parent_path() / name).string();
    fd = ::mkstemp(tmpl.data());
    return tmpl;
}

// The file being written for `to` under a name of its own beside it,
// ".NAME.part", locked while it is written: a process killed outright
// leaves it, and the next one writing `to` (a resumed run) finds the lock
// free and replaces it, so nothing unfinished stays. Another process
// writing `to` right now holds the lock: this one then takes a random name.
// The fd returned holds the lock until it is closed; -1 on failure.
int claimTemp(const std::string &to, std::string &temp)
{
    const fs::path target(to);
    const std::string fixed = (target.parent_path() / ("." + target.filename().string() + ".part")).string();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(fixed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            struct stat st;
            // Taken for a leftover and removed by another between the two
            // calls: start again.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
                temp = fixed;
                return fd;
            }
            ::close(fd);
            continue;
        }
        if (errno != EEXIST)
            break;
        const int old = ::open(fixed.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (old < 0) {
            if (errno == ENOENT)
                continue;
            break;
        }
        struct stat held, named;
        const bool leftover = ::flock(old, LOCK_EX | LOCK_NB) == 0 && ::fstat(old, &held) == 0 &&
                              S_ISREG(held.st_mode) && ::lstat(fixed.c_str(), &named) == 0 &&
                              held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (leftover)
            ::unlink(fixed.c_str());
        ::close(old);
        if (!leftover)
            break;
    }
    int fd = -1;
    temp = tempBeside(to, fd);
    if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

}  // namespace

std::string prepareOutputFolder(const std::string &dir)
{
    newFileMode();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return "cannot create the output folder: " + ec.message();
    if (!fs::is_directory(dir, ec))
        return "the output folder is not a folder";
    int fd = -1;
    const std::string probe = tempBeside((fs::path(dir) / "probe").string(), fd);
    if (fd < 0)
        return "cannot write in the output folder: " + errnoText(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return "";
}

bool looksLikePicture(const std::string &path)
{
    static const std::set<std::string> known = {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".bmp", ".dib",
                                                ".tif", ".tiff", ".gif", ".webp", ".ppm", ".pgm", ".pbm",
                                                ".pnm", ".heic", ".heif", ".avif"};
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return known.count(ext) > 0;
}

std::string outputName(const std::string &sourceName, int quality)
{
    char q[8];
    std::snprintf(q, sizeof q, "%02d", quality);
    const fs::path p(sourceName);
    if (p.extension() == ".jpg")
        return p.stem().string() + "-q" + q + ".jpg";
    return sourceName + ".q" + q + ".jpg";
}

std::optional<std::pair<std::string, int>> parseOutputName(const std::string &name)
{
    constexpr std::string_view ext = ".jpg";
    if (name.size() < ext.size() + 3 || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return std::nullopt;
    const size_t end = name.size() - ext.size();
    size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits < 2 || digits == end || end - digits > 3 || name[digits - 1] != 'q')
        return std::nullopt;
    const int quality = std::stoi(name.substr(digits, end - digits));
    const char mark = name[digits - 2];
    std::string source = name.substr(0, digits - 2);
    if (mark == '-')
        source += ".jpg";
    else if (mark != '.')
        return std::nullopt;
    // Only what outputName() gives: "p-q7.jpg" or a ".jpeg" source read as
    // plain are no rungs.
    if (source.empty() || quality < 1 || quality > 100 || outputName(source, quality) != name)
        return std::nullopt;
    return std::pair(source, quality);
}

std::optional<uint64_t> fileHash(const std::string &path, int64_t &size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<uint64_t> hash;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t h = fnv1a64({});
        int64_t total = 0;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    hash = h;
                break;
            }
            h = fnv1a64({buffer, size_t(n)}, h);
            total += n;
        }
        size = total;
    }
    ::close(fd);
    return hash;
}

StagedCopy::~StagedCopy()
{
    // After rename() the name may already be another writer's.
    if (!named_ && !temp_.empty())
        ::unlink(temp_.c_str());
    if (lock_ >= 0)
        ::close(lock_);
}

std::string StagedCopy::stage(const std::string &from, const std::string &to)
{
    to_ = to;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return "cannot read " + from + ": " + errnoText(errno);
    const int out = claimTemp(to, temp_);
    if (out < 0) {
        const int e = errno;
        temp_.clear();
        ::close(in);
        return "cannot write in " + fs::path(to).parent_path().string() + ": " + errnoText(e);
    }
    // Removed by a quick exit on a signal until it has its name.
    partial_ = std::make_unique<PartialFile>(temp_);
    std::string error;
    if (::fchmod(out, newFileMode()) != 0)
        error = "cannot write " + to + ": " + errnoText(errno);
    uint64_t hash = fnv1a64({});
    char buffer[1 << 16];
    while (error.empty()) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + from + ": " + errnoText(errno);
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer, size_t(n))) {
            error = "cannot write " + to + ": " + errnoText(errno);
            break;
        }
        hash = fnv1a64({buffer, size_t(n)}, hash);
    }
    ::close(in);
    struct stat st;
    if (error.empty() && ::fstat(out, &st) == 0) {
        size_ = int64_t(st.st_size);
        mtimeNs_ = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        hash_ = hash;
    }
    // The lock stays with this copy of the descriptor until the file has its
    // name: a closed one would pass for a leftover.
    lock_ = ::dup(out);
    if (::close(out) != 0 && error.empty())
        error = "cannot write " + to + ": " + errnoText(errno);
    return error;
}

std::string StagedCopy::commit(bool force, const std::function<bool(int64_t, uint64_t)> &ours)
{
    const std::string &to = to_;
    // The same bytes under the name (a run stopped after writing it and
    // before recording it), or a file this program wrote there: replaced,
    // so that the name carries the time and bytes recorded.
    auto replaceable = [&] {
        int64_t size = -1;
        const auto hash = fileHash(to, size);
        return hash && ((size == size_ && *hash == hash_) || (ours && ours(size, *hash)));
    };
    std::string error;
    bool linked = false;
    if (temp_.empty()) {
        error = "cannot write " + to + ": nothing staged";
    } else if (force) {
        if (::rename(temp_.c_str(), to.c_str()) == 0)
            named_ = true;
        else
            error = "cannot write " + to + ": " + errnoText(errno);
    } else if (::link(temp_.c_str(), to.c_str()) == 0) {
        linked = named_ = true;
    } else {
        // link() never replaces: an existing file stays as it is.
        const int e = errno;
        if (e == EEXIST) {
            if (!replaceable())
                error = to + " exists (use --force to overwrite it)";
            else if (::rename(temp_.c_str(), to.c_str()) == 0)
                named_ = true;
            else
                error = "cannot write " + to + ": " + errnoText(errno);
        } else if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK) {
            // A file system without hard links: claim the name first, then
            // replace our own empty claim.
            const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const int why = errno;
            if (claim < 0 && why != EEXIST) {
                error = "cannot write " + to + ": " + errnoText(why);
            } else if (claim < 0 && !replaceable()) {
                error = to + " exists (use --force to overwrite it)";
            } else {
                if (claim >= 0)
                    ::close(claim);
                if (::rename(temp_.c_str(), to.c_str()) == 0) {
                    named_ = true;
                } else {
                    error = "cannot write " + to + ": " + errnoText(errno);
                    if (claim >= 0)
                        ::unlink(to.c_str());
                }
            }
        } else {
            error = "cannot write " + to + ": " + errnoText(e);
        }
    }
    // After link() the temporary name is a second name of the file; after
    // a failure it is all there is of it.
    if ((linked || !named_) && !temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    partial_.reset();
    if (lock_ >= 0) {
        ::close(lock_);
        lock_ = -1;
    }
    return error;
}

std::string publishCopy(const std::string &from, const std::string &to, bool force)
{
    StagedCopy copy;
    const std::string error = copy.stage(from, to);
    return error.empty() ? copy.commit(force) : error;
}

}  // namespace ladder
