// The working folders of the window and of vantrel-ladder, without Qt: made
// with mkdtemp as PREFIXxxxxxx (mode 0700) in the user's temporary folder,
// held by a lock on their .lock file while the program runs, and swept at
// the next start of a program of the same prefix once their program has
// ended. The window's class (workfolder.h) is built on these.
#pragma once

#include <string>

namespace workfolder {

// The window's folders: "vantrel-" and six characters.
inline constexpr const char WindowPrefix[] = "vantrel-";

// TEMP, else TMP, else TMPDIR (the first that names a writable folder),
// else /tmp. A window's working folder handed down to us through TEMP is its
// parent instead: it goes when its owner ends.
std::string UserTempFolder();

// Makes parent/PREFIXxxxxxx and takes its lock. Returns the folder's path and
// sets lockFd (held until the program ends or closes it); on failure returns
// "" with errno set and `failedStep` saying what failed ("make", "lock").
std::string Make(const std::string &parent, const char *prefix, int &lockFd, const char *&failedStep);

// PREFIX and the six characters mkdtemp puts in place of XXXXXX.
bool IsWorkFolderName(const char *name, const char *prefix);

// Removes stale PREFIXxxxxxx folders in folder that no running program
// holds; returns how many were removed.
int SweepStale(const std::string &folder, const char *prefix);

// Removes name inside the folder dirFd and everything below it; symbolic
// links are removed as links, never followed. True when it is gone.
// Allocates nothing and makes only system calls, so a path that may not
// touch the heap (a signal's, a thread's while others hold the heap's lock)
// may use it. Folders nested deeper than 32 levels are left.
bool RemoveTreeAt(int dirFd, const char *name);
// The same for a path.
bool RemoveTree(const char *path);

}  // namespace workfolder
