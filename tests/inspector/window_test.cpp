// The Inspector as a window of its own: the main window's keys work in it,
// Esc closes it, it opens beside the main window where the screen has room,
// and it comes back where it was left.
#include "appfixture.h"

#include "inspector/inspector.h"

#include <QScreen>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

TEST(InspectorPlace, BesideTheWindowWhereTheScreenHasRoomElseWholeOnIt) {
    // 1366 x 768, frames of 30 pixels, the Inspector at least 614 x 386.
    const QRect screen(0, 0, 1366, 768);
    const struct {
        const char *what;
        QRect main;
        QSize size;
        QRect expected;
        bool beside;  // clear of the main window
    } cases[] = {
        {"room on the right", QRect(60, 40, 512, 360), QSize(700, 500), QRect(610, 70, 700, 500), true},
        {"room on the left only", QRect(800, 40, 512, 360), QSize(700, 500), QRect(92, 70, 700, 500), true},
        {"narrowed to fit beside", QRect(60, 40, 512, 360), QSize(1040, 600), QRect(610, 70, 726, 600), true},
        {"no room: whole on the screen", QRect(100, 100, 1100, 600), QSize(1040, 600), QRect(296, 130, 1040, 600),
         false},
        {"taller than the screen", QRect(60, 40, 512, 360), QSize(700, 900), QRect(610, 30, 700, 708), true},
        {"low on the screen: moved up", QRect(60, 600, 512, 160), QSize(700, 500), QRect(610, 238, 700, 500), true},
    };
    for (const auto &c : cases) {
        const QRect place = InspectorPlace(c.main, c.size, QSize(614, 386), screen, 30);
        EXPECT_EQ(place, c.expected) << c.what;
        EXPECT_TRUE(screen.contains(place)) << c.what;
        EXPECT_EQ(!place.intersects(c.main), c.beside) << c.what;
    }
}

class InspectorWindowTest : public AppTest {};

TEST_F(InspectorWindowTest, TheMainWindowsKeysWorkInItAndEscClosesIt) {
    Form().show();
    TInspector *inspector = ShowInspector(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector));
    // On the tests' 1366 x 768 screen it opens beside the window, whole.
    EXPECT_FALSE(inspector->geometry().intersects(Form().frameGeometry()));
    EXPECT_TRUE(inspector->screen()->availableGeometry().contains(inspector->geometry()));
    inspector->activateWindow();
    QTRY_VERIFY(inspector->isActiveWindow());

    Answer(false);  // Ctrl+O runs "Open Image"'s dialog
    QTest::keyClick(inspector, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Kind, TFileDialog::Open);

    QTest::keyClick(inspector, Qt::Key_Escape);
    EXPECT_FALSE(inspector->isVisible());
    EXPECT_TRUE(Form().isVisible());

    ShowInspector(&Form());
    QTRY_VERIFY(inspector->isActiveWindow());
    QTest::keyClick(inspector, Qt::Key_Q, Qt::ControlModifier);  // quits as in the main window
    EXPECT_FALSE(Form().isVisible());
}

TEST_F(InspectorWindowTest, ItComesBackWhereItWasLeft) {
    Form().show();
    TInspector *inspector = ShowInspector(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector));
    inspector->setGeometry(QRect(120, 90, 1000, 620));
    inspector->close();
    Form().close();
    DestroyForm();
    QSettings settings(QString::fromStdString((env_.config() / "QZ.conf").string()), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Inspector/Width")).toString(), QStringLiteral("1000"));
    EXPECT_EQ(settings.value(QStringLiteral("Vantrel/InspectorWidth")), QVariant());  // the window's own section untouched

    Form().show();
    inspector = ShowInspector(&Form());
    EXPECT_EQ(inspector->geometry(), QRect(120, 90, 1000, 620));
}
