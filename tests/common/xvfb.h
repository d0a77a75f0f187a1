// Running a program in a real X window: xvfb-run, its arguments, and an
// environment that lets Qt take the display xvfb-run starts.
#pragma once

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// xvfb-run's path; empty when it is not installed.
inline QString XvfbRun() {
    return QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
}

// This process's environment without what would keep Qt off that display.
inline QProcessEnvironment EnvironmentForXvfb() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// xvfb-run's own arguments, before the program's: a free display, 24 bits.
// -a can pick a display another run is starting on; that run's server then
// fails with "Xvfb failed to start", and a caller tries again.
inline QStringList XvfbArguments() {
    return {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24")};
}
