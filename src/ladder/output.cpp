#include "ladder/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ladder/interrupt.h"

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

// Whether two files hold the same bytes.
bool sameContent(const std::string &a, const std::string &b)
{
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat sa, sb;
    bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
                S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
    char ba[1 << 15], bb[1 << 15];
    while (same) {
        const ssize_t na = ::read(fa, ba, sizeof ba);
        if (na <= 0) {
            same = na == 0;
            break;
        }
        ssize_t got = 0;
        while (got < na) {
            const ssize_t nb = ::read(fb, bb + got, size_t(na - got));
            if (nb <= 0)
                break;
            got += nb;
        }
        same = got == na && std::memcmp(ba, bb, size_t(na)) == 0;
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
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

std::string publishCopy(const std::string &from, const std::string &to, bool force)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return "cannot read " + from + ": " + errnoText(errno);
    std::string temp;
    const int out = claimTemp(to, temp);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return "cannot write in " + fs::path(to).parent_path().string() + ": " + errnoText(e);
    }
    // Removed by a quick exit on a signal while it is written.
    const PartialFile partial(temp);
    std::string error;
    if (::fchmod(out, newFileMode()) != 0)
        error = "cannot write " + to + ": " + errnoText(errno);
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
    }
    ::close(in);
    // The lock stays with this copy of the descriptor until the file has its
    // name: a closed one would pass for a leftover.
    const int lock = ::dup(out);
    if (::close(out) != 0 && error.empty())
        error = "cannot write " + to + ": " + errnoText(errno);
    // A file of the same bytes under the name is this one written before (a
    // run stopped after writing it and before recording it): no conflict.
    auto exists = [&] { return sameContent(from, to) ? std::string() : to + " exists (use --force to overwrite it)"; };
    bool renamed = false;
    if (error.empty()) {
        if (force) {
            if (::rename(temp.c_str(), to.c_str()) == 0)
                renamed = true;
            else
                error = "cannot write " + to + ": " + errnoText(errno);
        } else if (::link(temp.c_str(), to.c_str()) != 0) {
            // link() never replaces: an existing file stays as it is.
            const int e = errno;
            if (e == EEXIST) {
                error = exists();
            } else if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK) {
                // A file system without hard links: claim the name first, then
                // replace our own empty claim.
                const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (claim < 0)
                    error = errno == EEXIST ? exists() : "cannot write " + to + ": " + errnoText(errno);
                else {
                    ::close(claim);
                    if (::rename(temp.c_str(), to.c_str()) == 0) {
                        renamed = true;
                    } else {
                        error = "cannot write " + to + ": " + errnoText(errno);
                        ::unlink(to.c_str());
                    }
                }
            } else {
                error = "cannot write " + to + ": " + errnoText(e);
            }
        }
    }
    // After link() or a failure. After rename() the name may already be
    // another writer's.
    if (!renamed)
        ::unlink(temp.c_str());
    if (lock >= 0)
        ::close(lock);
    return error;
}

}  // namespace ladder
