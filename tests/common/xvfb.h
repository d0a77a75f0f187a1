// Running a program in a real X window: xvfb-run, its arguments, and an
// environment that lets Qt take the display xvfb-run starts.
#pragma once

#include <QProcess>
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

// Runs a program under xvfb-run, again while its server loses the race for
// a display (three tries at most); false when it did not end in time. What
// it wrote to stderr goes to *errors.
inline bool RunUnderXvfb(QProcess &process, const QStringList &programAndArguments, QString *errors,
                         int timeoutMs = 180000) {
    process.setProcessEnvironment(EnvironmentForXvfb());
    for (int attempt = 0; attempt < 3; ++attempt) {
        process.start(XvfbRun(), XvfbArguments() + programAndArguments);
        if (!process.waitForFinished(timeoutMs))
            return false;
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
        if (!errors->contains(QStringLiteral("Xvfb failed to start")))
            break;
    }
    return true;
}
