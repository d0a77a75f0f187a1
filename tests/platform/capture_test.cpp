// Mouse capture: the pointer's events go to the holder wherever the pointer
// is, and the capture ends by itself whenever keeping it would lock the
// user's pointer.
// Mouse events go through the window as the platform delivers them, so Qt's
// routing to the grabbing widget is what is tested.
#define QTEST_QPA_MOUSE_HANDLING
#include "platform/capture.h"
#include "platform/controls.h"
#include "platform/menus.h"

#include <QDialog>
#include <QFocusEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Control that keeps every move and release it receives, in its own coordinates, so a test can see
// which events reached it and where Qt mapped them.
class Target : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    // Filled by the overrides below in arrival order; the tests read only size() and back().
    std::vector<QPoint> moves;
    std::vector<QPoint> releases;

protected:
    void MouseMove(TShiftState, int X, int Y) override { moves.push_back({X, Y}); }
    void MouseUp(TMouseButton, TShiftState, int X, int Y) override { releases.push_back({X, Y}); }
};

// A shown window with room around a 40 x 30 target at (50, 50) and a sibling.
struct Stage {
    // The window owns target and sibling as children, so destroying a Stage deletes all three.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Target *target;
    QWidget *sibling;
    Stage() {
        window->setGeometry(0, 0, 300, 200);
        target = new Target(window.get());
        target->SetBounds(50, 50, 40, 30);
        sibling = new QWidget(window.get());
        // The sibling has the target's size and sits 150 pixels to its right, so the window point
        // (220, 60) lies inside the sibling.
        sibling->setGeometry(200, 50, 40, 30);
        window->show();
        // Mouse events are delivered through the platform window, so it must be exposed first; a
        // failed wait records a failure but the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Runs before the window is destroyed, so a capture still held at the end of a test cannot
    // reach the next Stage; with nothing held it is expected to do nothing.
    ~Stage() { ReleaseCapture(); }
};

TEST(Capture, MovesAnywhereReachTheHolderInItsOwnCoordinates) {
    Stage s;
    QTest::mouseMove(s.window.get(), QPoint(10, 10)); // a move to an unchanged point is dropped
    // The pointer is first placed at a known point inside the window, so the move over the sibling
    // is a real change and is not dropped.
    SetCapture(s.target);
    // The test expects both the capture and Qt's own mouse grabber to name the holder, so routing
    // is left to Qt's grab.
    EXPECT_EQ(GetCapture(), s.target);
    EXPECT_EQ(QWidget::mouseGrabber(), s.target);
    QTest::mouseMove(s.window.get(), QPoint(220, 60)); // over the sibling
    ASSERT_EQ(s.target->moves.size(), 1u);
    // The window point (220, 60) minus the target's origin (50, 50) gives (170, 10), well outside
    // the 40 x 30 bounds, so this shows a move far from the holder still reaching it.
    EXPECT_EQ(s.target->moves.back(), QPoint(170, 10));
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QTest::mouseMove(s.window.get(), QPoint(225, 60));
    // Once released, the next move over the sibling no longer reaches the target, so the count
    // stays at one.
    EXPECT_EQ(s.target->moves.size(), 1u);
}

// Each case gets a fresh Stage with the capture held, does one thing, and then expects both the
// capture and Qt's grab to be gone.
TEST(Capture, EndsByItselfWhenKeepingItWouldLockThePointer) {
    struct Case {
        std::string what;
        std::function<void(Stage &)> act;
    };
    const std::vector<Case> cases = {
        {"holder hidden", [](Stage &s) { s.target->hide(); }},
        {"holder's window hidden", [](Stage &s) { s.window->hide(); }},
        {"holder loses the focus",
         [](Stage &s) {
             QFocusEvent out(QEvent::FocusOut);
             QCoreApplication::sendEvent(s.target, &out);
         }},
        {"window deactivated",
         [](Stage &s) {
             QEvent deactivate(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(s.window.get(), &deactivate);
         }},
        {"modal dialog shows",
         [](Stage &) {
             QDialog dialog;
             dialog.setModal(true);
             bool released = false;
             // A zero timeout fires only once exec() is running the dialog's loop, so the check
             // sees the state while the modal dialog is up; rejecting then lets exec() return. The
             // dialog is the timer's context, so the call cannot outlive it.
             QTimer::singleShot(0, &dialog, [&] {
                 released = GetCapture() == nullptr && QWidget::mouseGrabber() == nullptr;
                 dialog.reject();
             });
             dialog.exec();
             EXPECT_TRUE(released) << "not released while the dialog was up";
         }},
        {"menu pops up",
         [](Stage &s) {
             TPopupMenu menu;
             menu.addAction("Item");
             bool released = false;
             // Popup returns only after the menu closes, so this check runs while the menu is
             // shown; closing it ends the popup.
             QTimer::singleShot(0, &menu, [&] {
                 released = GetCapture() == nullptr;
                 menu.close();
             });
             // The same window point (10, 10) is mapped to screen coordinates once for x and once
             // for y.
             menu.Popup(s.window->mapToGlobal(QPoint(10, 10)).x(), s.window->mapToGlobal(QPoint(10, 10)).y());
             EXPECT_TRUE(released) << "not released while the menu was up";
         }},
    };
    for (const Case &c : cases) {
        // Labels any failure with the case's name; the ASSERT ends the whole test if a capture
        // cannot be taken.
        SCOPED_TRACE(c.what);
        Stage s;
        SetCapture(s.target);
        ASSERT_EQ(GetCapture(), s.target);
        c.act(s);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

// Showing a non-modal window, hiding a sibling and sending the sibling a focus-out leave the
// holder untouched, so the capture must stay.
TEST(Capture, SurvivesWhatNeedsNoPointer) {
    Stage s;
    SetCapture(s.target);
    QWidget other; // an ordinary, non-modal window
    other.show();
    s.sibling->hide();
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(s.sibling, &out);
    EXPECT_EQ(GetCapture(), s.target);
    EXPECT_EQ(QWidget::mouseGrabber(), s.target);
}

TEST(Capture, ADeletedHolderLeavesNone) {
    Stage s;
    SetCapture(s.target);
    // Deleting the holder must leave no capture behind. The Stage destructor then calls
    // ReleaseCapture with nothing held.
    delete s.target;
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(Capture, GivenUpDuringAPressTheReleaseStillComesBack) {
    Stage s;
    // The press gives Qt a grab of its own on the target. After ReleaseCapture that grab stays
    // until the button comes up, so the release at window (220, 60) still arrives as (170, 10) in
    // target coordinates.
    QTest::mousePress(s.target, Qt::LeftButton, {}, QPoint(5, 5));
    SetCapture(s.target);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), s.target); // until the button comes up
    QTest::mouseRelease(s.window.get(), Qt::LeftButton, {}, QPoint(220, 60));
    ASSERT_EQ(s.target->releases.size(), 1u);
    EXPECT_EQ(s.target->releases.back(), QPoint(170, 10));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

} // namespace
