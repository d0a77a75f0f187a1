// File copy and deletion, and the path rules of the components.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>

// A file name as the system has it, and back. Unlike QFile::encodeName and
// decodeName these keep a name that is not UTF-8: its stray bytes travel in
// the QString as escapes (see nativefile.h), which the graphics library
// also reads, so such a name may go to it as toUtf8() gives it.
QByteArray NativeFileName(const QString &fileName);
QString FileNameFromNative(const QByteArray &native);
// The file a local address names, with its bytes as the address has them
// (QUrl::toLocalFile replaces those that are not UTF-8).
QString LocalFileName(const QUrl &url);
// Whether anything is at the name (links followed), and whether a folder.
bool FileExists(const QString &fileName);
bool DirectoryExists(const QString &fileName);
// The name made absolute against the current folder, "." and ".." taken out.
QString ExpandFileName(const QString &fileName);

// Opens a user's file for reading: a regular file only, and never waiting on
// a FIFO or a device (see nativefile.h). The descriptor, or -1 with the
// reason in error: the system's ("No such file or directory", "Is a
// directory"), or "Not a regular file: a FIFO" (a device, a socket).
int OpenUserFile(const QString &fileName, QString *error = nullptr);

// Copies source to target through a temporary file in the target's folder,
// renamed over the target at the end: the old target survives any failure.
// failIfExists: refuse when the target exists. On failure returns false and,
// when error is given, sets it to the reason ("No such file or directory",
// "Is a directory", "Permission denied", "No space left on device"...).
bool CopyFile(const QString &source, const QString &target, bool failIfExists, QString *error = nullptr);
// unlink; false when the file could not be deleted.
bool DeleteFile(const QString &fileName);
// rename within one file system: the target is replaced in one step (a
// symbolic link at the target is replaced, never followed). On failure
// returns false, leaves both names as they were and sets error if given.
bool RenameFile(const QString &source, const QString &target, QString *error = nullptr);
// A second name for the same file (a hard link; a copy where the file
// system has no links). The target must not exist. On failure returns false
// and sets error if given.
bool LinkOrCopyFile(const QString &source, const QString &target, QString *error = nullptr);
// Size in bytes by opening the file and seeking to its end; -1 when it does
// not open or is not a regular file.
int64_t FileSizeOf(const QString &fileName);

// Path rules: the separator is '/'; a colon is an ordinary character.
QString ExtractFileName(const QString &path);   // after the last '/'
QString ExtractFilePath(const QString &path);   // up to and including the last '/'
// ".jpg" from "/a/b.c/photo.jpg"; "" when the name part has no dot.
QString ExtractFileExt(const QString &path);
QString ChangeFileExt(const QString &path, const QString &ext);
QString IncludeTrailingPathDelimiter(const QString &path);
