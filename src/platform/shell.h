// What the desktop shell does for a file or an address: open a document or an
// address with the application the user chose for it, start a program, give a
// file's icon. Tests record the requests instead of launching anything.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QString>

enum class TShellAction {
    OpenDocument, // handed to the desktop's handler for its type
    StartProgram, // started directly, no shell in between
    OpenAddress,  // a web or mail address
};

struct TShellRequest {
    TShellAction Action;
    QString Target; // absolute file path, or the address as given
    QString Folder; // working folder of a started program; "" otherwise
};

// The shell's "open" for a file. A program (see IsProgramFile) is started as
// it is, with no arguments and without a shell, in folder (the current folder
// when folder is empty); any other file is opened as a document by the
// desktop. A relative name is taken from the current folder. False when the
// file does not exist or could not be handed over; nothing is reported.
bool ShellOpenFile(const QString &fileName, const QString &folder);

// Opens an address such as "https://example.org/" or "mailto:someone@x.org"
// with the desktop's handler. An address without a scheme, or a file: address,
// is refused: files go through ShellOpenFile, which knows programs from
// documents.
bool ShellOpenAddress(const QString &address);

// Follows a shortcut file (.lnk) to its target as the shell resolves it: the
// local path it names, else its path relative to the shortcut's own folder,
// whichever exists first (drive letters through Wine's dosdevices folder of
// $WINEPREFIX, else ~/.wine, when there is one). workingDir is the folder the
// shortcut names when that is an existing folder here, else "". False, with
// both empty, when the file is no well-formed shortcut or no target exists.
bool ResolveShellLink(const QString &linkFile, QString &targetPath, QString &workingDir);

// Whether ShellOpenFile starts the file instead of opening it: a regular file
// we may execute, on a file system that keeps Unix permissions, holding an
// ELF executable or a "#!" script. The execute bit alone is no proof: FAT,
// exFAT, NTFS and Windows-share mounts show it on every file.
bool IsProgramFile(const QString &fileName);
// The rule itself, given what IsProgramFile looks up: the execute permission,
// the mount's file-system type as the mount table names it ("ext4", "vfat",
// "fuseblk"...) and the file's first bytes.
bool CountsAsProgram(bool executable, const QString &fileSystemType, const QByteArray &head);

// The icon the desktop shows for a file: its type's icon from the icon theme,
// the generic icon of its kind when the theme has none, the style's file icon
// last. The type comes from the name and, for an existing regular file, its
// content. The empty name gives the empty icon.
QIcon ExtractAssociatedIcon(const QString &fileName);
// How many times ExtractAssociatedIcon ran in this process.
int AssociatedIconLookups();

// While recording, ShellOpenFile and ShellOpenAddress append what they would
// do to the record (after the same checks) and launch nothing.
void StartRecordingShellRequests();
void StopRecordingShellRequests();
const QList<TShellRequest> &RecordedShellRequests();
void ClearRecordedShellRequests();
