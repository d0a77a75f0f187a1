/*
 * Ties the program's working folder to the Qt side through workfolder_core. The constructor sweeps
 * stale folders in the user's temporary folder, then makes and locks a new one and points TEMP at
 * it. The destructor removes the folder, releases the lock and gives TEMP back.
 */
#include "platform/workfolder.h"

#include "platform/application.h"
#include "platform/workfolder_core.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

QString TWorkFolder::UserTempFolder()
{
    return QFile::decodeName(QByteArray::fromStdString(workfolder::UserTempFolder()));
}

TWorkFolder::TWorkFolder()
{
    const QString parent = UserTempFolder();
    SweepStale(parent);

    // Make names the step that failed, and errno still holds its cause when strerror reads it just
    // after.
    const char *failedStep = "";
    const std::string made =
        workfolder::Make(QFile::encodeName(parent).toStdString(), workfolder::WindowPrefix, FLockFd, failedStep);
    if (made.empty()) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (std::strcmp(failedStep, "lock") == 0)
            throw EPlatformError(QStringLiteral("Cannot lock the working folder in %1: %2").arg(parent, reason));
        throw EPlatformError(QStringLiteral("Cannot make a working folder in %1: %2").arg(parent, reason));
    }
    const QByteArray path = QByteArray::fromStdString(made);
    FPath = QFile::decodeName(path);
    // Saved before TEMP is overwritten so the destructor can restore it or unset it.
    const char *previous = std::getenv("TEMP");
    FHadTemp = previous != nullptr;
    FPreviousTemp = previous ? QByteArray(previous) : QByteArray();
    ::setenv("TEMP", path.constData(), 1);
}

TWorkFolder::~TWorkFolder()
{
    const QByteArray path = QFile::encodeName(FPath);
    // The tree goes before the lock fd closes, so no sweeping program can take the folder while it
    // is half removed.
    workfolder::RemoveTree(path.constData());
    if (FLockFd >= 0)
        ::close(FLockFd);
    // Give TEMP back unless someone pointed it elsewhere meanwhile.
    const char *now = std::getenv("TEMP");
    if (now && path == now) {
        if (FHadTemp)
            ::setenv("TEMP", FPreviousTemp.constData(), 1);
        else
            ::unsetenv("TEMP");
    }
}

int TWorkFolder::SweepStale(const QString &folder)
{
    return workfolder::SweepStale(QFile::encodeName(folder).toStdString(), workfolder::WindowPrefix);
}
