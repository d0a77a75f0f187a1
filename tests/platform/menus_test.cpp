// TPopupMenu: shown at a screen point until closed; the recorder stands in
// for the user and must survive a menu deleted while it is open.
#include "platform/menus.h"

#include <QAction>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(PopupMenu, ShowsAtThePointAndReturnsWhenClosed) {
    TPopupMenu menu;
    QAction *item = menu.addAction("Item");
    int chosen = 0;
    QObject::connect(item, &QAction::triggered, [&] { ++chosen; });
    QPoint shownAt;
    QTimer::singleShot(0, &menu, [&] {
        shownAt = menu.pos();
        item->trigger();
        menu.close();
    });
    menu.Popup(120, 80);
    EXPECT_EQ(shownAt, QPoint(120, 80));
    EXPECT_EQ(chosen, 1);
    EXPECT_FALSE(menu.isVisible());
}

TEST(PopupMenu, RecorderKeepsThePointAndForgetsADeletedMenu) {
    auto *menu = new TPopupMenu;
    StartRecordingPopups([](TPopupMenu *m) { delete m; });
    menu->Popup(3, 4);
    StopRecordingPopups();
    ASSERT_EQ(RecordedPopups().size(), 1);
    EXPECT_EQ(RecordedPopups()[0].Point, QPoint(3, 4));
    EXPECT_TRUE(RecordedPopups()[0].Menu.isNull());
    ClearRecordedPopups();
    EXPECT_TRUE(RecordedPopups().isEmpty());
}

} // namespace
