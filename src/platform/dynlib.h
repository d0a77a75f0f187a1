// Dynamic libraries by module name. "qzgfx" (or "qzgfx.dll") is looked for
// as libqzgfx.so: first in the folders added for tests, then beside the
// executable, then in the installed library folder, then by the system's
// search.
#pragma once

#include <QString>
#include <QStringList>

using HMODULE = void *;

HMODULE LoadLibrary(const char *moduleName); // null when not found
void *GetProcAddress(HMODULE module, const char *procName); // null when missing
bool FreeLibrary(HMODULE module);

// The file name a module name maps to ("qzgfx" -> "libqzgfx.so").
QString LibraryFileName(const QString &moduleName);
// Full path of the file LoadLibrary would load, or empty.
QString FindLibrary(const QString &moduleName);

// The file the dynamic loader would map for a dependency of programFile
// named moduleName, found without loading anything: the program's RPATH
// (only when it has no RUNPATH), LD_LIBRARY_PATH, its RUNPATH, the folders
// of /etc/ld.so.conf, then the system's own folders. $ORIGIN stands for the
// program's folder; a file of another machine or word size is passed over,
// as the loader does. programFile empty: the running program. Empty when not
// found. A path (with a '/') is taken as it is.
QString FindLibraryAsLoader(const QString &moduleName, const QString &programFile = QString());

// Test seam: folders searched before all others (empty list: none).
void SetLibrarySearchPath(const QStringList &folders);
