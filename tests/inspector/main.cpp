// The Inspector's tests run as the main window's do: offscreen, Fusion style
// and palette, inside the program's own application object.
#include "platform/application.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // A screen of 1366 x 768, a common laptop's, where the Inspector is
    // placed beside the main window (the platform's own is 800 x 600).
    char config[] = "/tmp/vantrel-inspector-screen-XXXXXX";
    const int fd = mkstemp(config);
    if (fd >= 0) {
        const char json[] = R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                                             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        const bool written = write(fd, json, sizeof json - 1) == ssize_t(sizeof json - 1);
        close(fd);
        setenv("QT_QPA_PLATFORM", written ? (std::string("offscreen:configfile=") + config).c_str() : "offscreen", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    TApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    if (fd >= 0) {
        unlink(config);  // read when the application started
        setenv("QT_QPA_PLATFORM", "offscreen", 1);  // as the programs the tests start expect
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
