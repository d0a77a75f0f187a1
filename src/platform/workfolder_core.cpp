#include "platform/workfolder_core.h"

#include "platform/nativefile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workfolder {

namespace {

const char LockName[] = ".lock";
const char LockNameNew[] = ".lock-new";
// Deeper than anything the programs make; each level holds a buffer on the stack.
constexpr int MaxDepth = 32;

bool IsWritableFolder(const char *path)
{
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

bool IsDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// True when name is gone.
bool RemoveTreeAt(int dirFd, const char *name, int depth)
{
    if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT)
        return true;
    if (depth >= MaxDepth)
        return false;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // getdents64 rather than readdir: opendir allocates, and this must be
    // safe in a signal's path. Entries removed while reading may make the
    // listing skip others, so it is read again until a pass removes nothing.
    alignas(8) char buffer[2048];
    for (int pass = 0; pass < 3; ++pass) {
        bool removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                at += entry->d_reclen;
                if (!IsDotOrDotDot(entry->d_name))
                    removed = RemoveTreeAt(fd, entry->d_name, depth + 1) || removed;
            }
        }
        if (!removed)
            break;
    }
    ::close(fd);
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// A window's working folder of a running program handed down to us through
// TEMP (a program started from the window) is not ours to nest in: it goes
// when its owner ends. Its parent is the user's temporary folder.
std::string OutsideWorkFolders(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || !IsWorkFolderName(folder.c_str() + slash + 1, WindowPrefix))
        return folder;
    struct stat st;
    if (::lstat((folder + '/' + LockName).c_str(), &st) != 0)
        return folder;
    const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
    return IsWritableFolder(parent.c_str()) ? parent : folder;
}

}  // namespace

bool IsWorkFolderName(const char *name, const char *prefix)
{
    const size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefixLength) != 0)
        return false;
    const char *rest = name + prefixLength;
    if (std::strlen(rest) != 6)
        return false;
    for (const char *p = rest; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::string UserTempFolder()
{
    for (const char *variable : {"TEMP", "TMP", "TMPDIR"}) {
        const char *value = std::getenv(variable);
        // The working files' names go through the window's components and
        // the graphics library as UTF-8: a folder named otherwise is passed
        // over.
        if (IsWritableFolder(value) && nativefile::EscapeName(value) == value)
            return OutsideWorkFolders(value);
    }
    return "/tmp";
}

std::string Make(const std::string &parent, const char *prefix, int &lockFd, const char *&failedStep)
{
    lockFd = -1;
    std::string path = parent;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += prefix;
    path += "XXXXXX";
    // mkdtemp makes the folder with mode 0700: no other user can see in it
    // or plant anything there.
    if (!::mkdtemp(path.data())) {
        failedStep = "make";
        return {};
    }
    // The lock is taken on a file of another name and then renamed into
    // place, so a sweeping program never sees an unlocked lock file of ours.
    const std::string lockNew = path + '/' + LockNameNew;
    const int fd = ::open(lockNew.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(lockNew.c_str(), (path + '/' + LockName).c_str()) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        RemoveTree(path.c_str());
        errno = code;
        failedStep = "lock";
        return {};
    }
    lockFd = fd;
    return path;
}

bool RemoveTreeAt(int dirFd, const char *name)
{
    return RemoveTreeAt(dirFd, name, 0);
}

bool RemoveTree(const char *path)
{
    char parent[PATH_MAX];
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof parent)
        return false;
    std::memcpy(parent, path, length + 1);
    char *slash = std::strrchr(parent, '/');
    const char *name = path;
    if (slash) {
        name = path + (slash - parent) + 1;
        if (slash == parent)
            slash[1] = '\0';  // "/name": the parent is "/"
        else
            *slash = '\0';
    } else {
        parent[0] = '.';
        parent[1] = '\0';
    }
    const int parentFd = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno == ENOENT;
    const bool gone = RemoveTreeAt(parentFd, name, 0);
    ::close(parentFd);
    return gone;
}

int SweepStale(const std::string &folder, const char *prefix)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const uid_t me = ::geteuid();
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!IsWorkFolderName(entry->d_name, prefix))
            continue;
        struct stat st;
        // Only real folders of our own: no links, nothing of another user.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != me)
            continue;
        const int sub = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        const int lock = ::openat(sub, LockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(sub);
        if (lock < 0)
            continue;  // no lock file: not one of ours, or still being made
        struct stat lockStat;
        // A lock we can take belongs to a program that has ended; we keep it
        // while the folder goes so no one else sweeps at the same time.
        if (::fstat(lock, &lockStat) == 0 && S_ISREG(lockStat.st_mode) && lockStat.st_uid == me &&
            ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            RemoveTreeAt(dirFd, entry->d_name, 0);
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                ++removed;
        }
        ::close(lock);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace workfolder
