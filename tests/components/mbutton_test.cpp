// TMButton: the frame as drawn in each state, the picture's place, the flags
// and their indices, and the press, move and release handling driven through
// the window as a user's pointer drives it.
#define QTEST_QPA_MOUSE_HANDLING // events routed by Qt, so the capture counts
#include "components/mbutton.h"
#include "platform/capture.h"
#include "platform/component.h"

#include "../platform/pixels.h"
#include "testenv.h"

#include <QCursor>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Three distinct pure colours, so each pixel of a grab shows whether it came from the light edge,
// the dark edge or the face; SetUp puts them on the button.
const QColor Light(255, 255, 0);
const QColor Dark(0, 0, 255);
const QColor Face(255, 255, 255);

// Logs each paint (whether it was the hot one) and the events it raises.
class Probe : public TMButton {
public:
    explicit Probe(QWidget *parent) : TMButton(parent) {
        // Logs Down() as it stands when the click is raised, which shows whether a latch toggle
        // happened before the handler ran.
        OnClick = [this](QObject *) { log.push_back(Down() ? "click down" : "click up"); };
        OnMouseDown = [this](QObject *, TMouseButton b, TShiftState, int, int) {
            // The button number is logged as an integer; the logs below show left as 0, right as 1
            // and middle as 2.
            log.push_back("OnMouseDown " + std::to_string(b));
        };
        OnMouseUp = [this](QObject *, TMouseButton b, TShiftState, int, int) {
            log.push_back("OnMouseUp " + std::to_string(b));
        };
        // The coordinates are the button's own: an arrival at button point (5, 5) logs "5,5".
        OnMouseMove = [this](QObject *, TShiftState, int x, int y) {
            log.push_back("OnMouseMove " + std::to_string(x) + "," + std::to_string(y));
        };
    }
    std::vector<std::string> log;
    std::vector<bool> paints;  // Hot() of every paint, in order

protected:
    void Paint() override {
        // Recording before delegating lets tests count repaints, including the ones a Grab causes,
        // and tell a hot paint from a normal one.
        paints.push_back(Hot());
        TMButton::Paint();
    }
};

// The half-side that draws a frame pixel: the line starts at (0, H - 1) and
// runs clockwise through eight ends, each segment leaving out its end point.
int Segment(int x, int y, int W, int H) {
    // Worked for 40 x 30: the left side splits at y = 15, the top at x = 20, the right at y = 15
    // and the bottom at x = 20; each corner belongs to the segment that starts there, e.g. (0, 0)
    // is 2, (39, 0) is 4 and (39, 29) is 6.
    if (x == 0)
        return y > H / 2 ? 0 : y > 0 ? 1 : 2;
    if (y == 0)
        return x < W / 2 ? 2 : x < W - 1 ? 3 : 4;
    if (x == W - 1)
        return y < H / 2 ? 4 : y < H - 1 ? 5 : 6;
    if (y == H - 1)
        return x > W / 2 ? 6 : 7;
    // Not on the border; Frame fills such pixels from its interior.
    return -1;
}

using Colors = std::vector<QColor>;
// Indexed by Segment: raised has light left and top and dark right and bottom, and sunken swaps
// them.
const Colors Raised = {Light, Light, Light, Light, Dark, Dark, Dark, Dark};
const Colors Sunken = {Dark, Dark, Dark, Dark, Light, Light, Light, Light};
// LeftHalf sinks the left half (dark left side and top-left, light bottom-left) while the right
// half stays raised; RightHalf is the mirror of it.
const Colors LeftHalf = {Dark, Dark, Dark, Light, Dark, Dark, Dark, Light};
const Colors RightHalf = {Light, Light, Light, Dark, Light, Light, Light, Dark};
// With no border and no highlight, every frame pixel is the face colour.
const Colors Flat(8, Face);

// A frame in those colours around an interior given by inside (Face if none).
std::function<QColor(int, int)> Frame(const Colors &colors, int W, int H,
                                      std::function<QColor(int, int)> inside = {}) {
    // [=] copies colors and inside, so the returned predicate stays usable after Frame returns.
    return [=](int x, int y) {
        const int s = Segment(x, y, W, H);
        if (s >= 0)
            return colors[s];
        return inside ? inside(x, y) : Face;
    };
}

QImage Picture(int w, int h) {
    // Red and green come from x * 4 and y * 4, so up to 64 pixels per side each position has its
    // own colour and a misplaced picture shows as wrong pixels.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 4 % 256, 128));
    return image;
}

class MButtonTest : public IsolatedTest {
protected:
    void SetUp() override {
        host_ = std::make_unique<QWidget>();
        // With the button at (50, 50) and 40 x 30, host point (5, 5) lies outside it, and button
        // point (5, 5) is host point (55, 55).
        host_->setGeometry(0, 0, 300, 200);
        button_ = new Probe(host_.get());
        button_->SetBounds(50, 50, 40, 30);
        button_->ColorLight = Light;
        button_->ColorDark = Dark;
        button_->SetColor(Face);
        host_->show();
        // Waiting until the window is exposed makes sure synthetic mouse events and grabs reach a
        // mapped widget.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    }
    void TearDown() override {
        // Popup recording is stopped and cleared so that a callback from one test cannot run in
        // the next.
        StopRecordingPopups();
        ClearRecordedPopups();
        // Deleting the host also deletes the button, which is its Qt child.
        host_.reset();
    }

    // Rendering the button calls Paint, so each Grab adds one entry to paints.
    QImage Grab() { return button_->grab().toImage(); }
    // A pointer move to a point of the button. The pointer first goes to a
    // spot of the window away from it, so even a move to where the last one
    // ended is a real move.
    void Arrive(QPoint p) {
        QTest::mouseMove(host_.get(), QPoint(5, 5));
        QTest::mouseMove(button_, p);
    }
    // Unlike Arrive, this makes no detour; it is used when the pointer is already over the button
    // or a button is held.
    void Move(QPoint p) { QTest::mouseMove(button_, p); }
    // Points are in the button's own coordinates, and QTest delivers the event to the button
    // widget.
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(button_, b, {}, p); }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(button_, b, {}, p); }
    void Click(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        Press(p, b);
        Release(p, b);
    }

    std::unique_ptr<QWidget> host_;
    Probe *button_ = nullptr;
};

// Built without a parent and never shown, so these values come from the constructor alone.
TEST_F(MButtonTest, NewButtonHasItsDefaultsAndIsRegistered) {
    TMButton b;
    EXPECT_EQ(b.DropDownMenu(), nullptr);
    EXPECT_TRUE(b.Bitmap()->Empty());
    EXPECT_FALSE(b.Latch());
    EXPECT_FALSE(b.Down());
    EXPECT_TRUE(b.Border());
    EXPECT_TRUE(b.Stretch());
    EXPECT_FALSE(b.RockerLR());
    EXPECT_FALSE(b.RockerUD());
    EXPECT_TRUE(b.Highlight());
    EXPECT_FALSE(b.ClickLeft());
    EXPECT_FALSE(b.Hot());
    EXPECT_EQ(b.ColorDark, cl3DDkShadow());
    EXPECT_EQ(b.ColorLight, cl3DLight());
    EXPECT_EQ(b.PressX(), 0);
    EXPECT_FALSE(b.Captured());

    // Register is called only after the defaults are checked; afterwards "TMButton" must be listed
    // under "QZ".
    mbutton::Register();
    EXPECT_TRUE(RegisteredComponents("QZ").contains("TMButton"));
}

TEST_F(MButtonTest, SetFlagStoresTheNamedFlagAndAlwaysRepaints) {
    // Each pair is a SetFlag index and the getter it must change; indices 0 and 4 are left out
    // here and checked below among the indices that change nothing.
    const std::vector<std::pair<int, std::function<bool(const TMButton &)>>> flags = {
        {1, &TMButton::Latch},   {2, &TMButton::Down},     {3, &TMButton::Border},
        {5, &TMButton::Stretch}, {6, &TMButton::RockerLR}, {7, &TMButton::RockerUD},
        {8, &TMButton::Highlight}};
    auto state = [&] {
        std::vector<bool> s;
        for (auto &f : flags)
            s.push_back(f.second(*button_));
        return s;
    };
    // For each index: flip the flag, check that only that flag changed, set the same value again,
    // then restore the old value so the next round starts from the defaults.
    for (size_t i = 0; i < flags.size(); ++i) {
        const int index = flags[i].first;
        SCOPED_TRACE(index);
        const bool old = flags[i].second(*button_);
        std::vector<bool> expected = state();
        expected[i] = !old;
        const size_t paints = button_->paints.size();
        button_->SetFlag(index, !old);
        EXPECT_EQ(state(), expected);
        button_->SetFlag(index, !old);  // the same value again: still a repaint
        // Both calls repaint, even though the second changes no value; the restoring call is not
        // counted because the count is taken afresh each round.
        EXPECT_EQ(button_->paints.size(), paints + 2);
        button_->SetFlag(index, old);
    }
    // Unused and out-of-range indices leave all seven flags as they were but still repaint once.
    for (int index : {0, 4, 9, -1}) {
        SCOPED_TRACE(index);
        const std::vector<bool> before = state();
        const size_t paints = button_->paints.size();
        button_->SetFlag(index, true);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(button_->paints.size(), paints + 1);
    }
}

TEST_F(MButtonTest, FrameColoursOfEachStateAndWhereOddSidesSplit) {
    struct Case {
        const char *what;
        int w, h;
        bool down, rocker;
        int pressX;
        const Colors &colors;
    };
    // The split for 40 wide: PressX 19 is below 40 / 2 = 20, so the left half sinks, and 20 is not
    // below it; for 49 wide the split is at 49 / 2 = 24, so 23 is left and 24 is right.
    const std::vector<Case> cases = {
        {"up", 40, 30, false, false, 0, Raised},
        {"down", 40, 30, true, false, 0, Sunken},
        {"up rocker", 40, 30, false, true, 0, Raised},
        {"rocker pressed left", 40, 30, true, true, 19, LeftHalf},
        {"rocker pressed in the middle", 40, 30, true, true, 20, RightHalf},
        {"up, odd sides", 49, 41, false, false, 0, Raised},
        {"down, odd sides", 49, 41, true, false, 0, Sunken},
        {"odd rocker left", 49, 41, true, true, 23, LeftHalf},
        {"odd rocker right", 49, 41, true, true, 24, RightHalf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        button_->SetBounds(50, 50, c.w, c.h);
        button_->SetRockerLR(c.rocker);
        Press(QPoint(c.pressX, 5), Qt::RightButton);  // only records PressX
        Release(QPoint(c.pressX, 5), Qt::RightButton);
        // Down is set after the press, so the frame depends only on Down, RockerLR and the
        // recorded PressX, not on where the pointer is.
        button_->SetDown(c.down);
        EXPECT_TRUE(PixelsAre(Grab(), Frame(c.colors, c.w, c.h)));
        if (c.down && c.rocker) {
            // ClickLeft is checked only for a pressed rocker, and it must match PressX < Width /
            // 2.
            EXPECT_EQ(button_->ClickLeft(), c.pressX < c.w / 2);
        }
    }
    // The odd split spelled out on the right half pressed: the top turns dark
    // and the bottom light at x = 24. (The two halves of a side always share
    // a colour, so the split at y = 20 never shows.)
    const QImage odd = Grab();
    // Traced with W = 49 and H = 41: on y = 0, x = 23 is segment 2 (light in RightHalf) and x = 24
    // is segment 3 (dark); on y = 40, x = 24 is segment 7 (dark) and x = 25 is segment 6 (light).
    EXPECT_EQ(QColor(odd.pixel(23, 0)), Light);
    EXPECT_EQ(QColor(odd.pixel(24, 0)), Dark);
    EXPECT_EQ(QColor(odd.pixel(24, 40)), Dark);
    EXPECT_EQ(QColor(odd.pixel(25, 40)), Light);
}

TEST_F(MButtonTest, RockerUDChangesNothingButRepaints) {
    for (bool down : {false, true})
        for (bool rocker : {false, true}) {
            SCOPED_TRACE(std::to_string(down) + std::to_string(rocker));
            // RockerUD is cleared first, so each reference grab is taken without it in all four
            // combinations.
            button_->SetRockerUD(false);
            button_->SetDown(down);
            button_->SetRockerLR(rocker);
            const QImage without = Grab();
            const size_t paints = button_->paints.size();
            button_->SetRockerUD(true);
            EXPECT_EQ(button_->paints.size(), paints + 1);
            // The images are equal pixel for pixel: setting RockerUD changes nothing that is
            // drawn.
            EXPECT_EQ(Grab(), without);
        }
}

TEST_F(MButtonTest, StretchedPictureFillsASquareTakenFromTheHeight) {
    // A one-colour picture shows stretching as a solid block, whatever the scaling.
    TBitmap green(QImage(4, 4, QImage::Format_RGB32));
    green.Image().fill(Qt::green);
    button_->WriteBitmap(green);
    // 40 x 30: 24 x 24 at (2, 2), not across the width.
    EXPECT_TRUE(PixelsAre(Grab(), Frame(Raised, 40, 30, [](int x, int y) {
        return x >= 2 && x < 26 && y >= 2 && y < 26 ? QColor(Qt::green) : Face;
    })));
    // Low buttons: the square shrinks to nothing and is then left out.
    for (int h : {5, 6, 7, 8}) {
        SCOPED_TRACE(h);
        button_->SetBounds(50, 50, 40, h);
        // The side is the height minus 6: 8 gives 2 and 7 gives 1; at 6 or below it is 0, and only
        // the frame and face remain.
        const int side = h > 6 ? h - 6 : 0;
        EXPECT_TRUE(PixelsAre(Grab(), Frame(Raised, 40, h, [side](int x, int y) {
            return x >= 2 && x < 2 + side && y >= 2 && y < 2 + side ? QColor(Qt::green) : Face;
        })));
    }
}

TEST_F(MButtonTest, UnstretchedPictureIsCentredAndDrawnOverTheFrame) {
    struct Case {
        int w, h, pw, ph;
        int left, top;
    };
    // Larger than the button (centred at negative coordinates, clipped), and
    // the about box's web button picture.
    for (const Case &c : {Case{40, 30, 61, 51, -10, -10}, Case{49, 41, 40, 32, 4, 4}}) {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        const QImage picture = Picture(c.pw, c.ph);
        button_->SetBounds(50, 50, c.w, c.h);
        button_->SetStretch(false);
        button_->WriteBitmap(TBitmap(picture));
        // Wherever the picture and the frame overlap, the picture pixel is expected; every other
        // pixel is the raised frame.
        EXPECT_TRUE(PixelsAre(Grab(), [&](int x, int y) {
            const QPoint p(x - c.left, y - c.top);
            if (picture.rect().contains(p))
                return QColor(picture.pixel(p));
            return Frame(Raised, c.w, c.h)(x, y);
        }));
    }
}

TEST_F(MButtonTest, PictureIsACopyAndColoursShowOnlyAtTheNextRepaint) {
    TBitmap source(Picture(4, 4));
    button_->WriteBitmap(source);
    // Refilling the source after WriteBitmap must not show, because the button keeps its own copy.
    source.Image().fill(Qt::red);
    // With stretch on, the 4 x 4 picture fills 24 x 24 from (2, 2), so button pixel (2, 2) shows
    // source pixel (0, 0).
    EXPECT_EQ(QColor(Grab().pixel(2, 2)), QColor(Picture(4, 4).pixel(0, 0)));

    const size_t paints = button_->paints.size();
    // Plain field writes and SetDropDownMenu must not repaint; the paint count is checked
    // unchanged.
    button_->ColorLight = Qt::red;
    button_->ColorDark = Qt::black;
    TPopupMenu menu;
    button_->SetDropDownMenu(&menu);
    EXPECT_EQ(button_->paints.size(), paints);
    button_->StateChanged();
    // After StateChanged, corner (0, 0) is segment 2 (light, now red) and (39, 29) is segment 6
    // (dark, now black).
    EXPECT_EQ(QColor(Grab().pixel(0, 0)), QColor(Qt::red));
    EXPECT_EQ(QColor(Grab().pixel(39, 29)), QColor(Qt::black));
}

TEST_F(MButtonTest, FlatWithoutBorderOrHighlightUntilDown) {
    // With both flags off, hovering neither captures nor draws any edge; only the press shows the
    // sunken frame, and the release returns to flat.
    button_->SetBorder(false);
    button_->SetHighlight(false);
    Arrive(QPoint(5, 5));
    EXPECT_FALSE(button_->Captured());
    EXPECT_TRUE(PixelsAre(Grab(), Frame(Flat, 40, 30)));
    Press(QPoint(5, 5));
    EXPECT_TRUE(PixelsAre(Grab(), Frame(Sunken, 40, 30)));
    Release(QPoint(5, 5));
    EXPECT_TRUE(PixelsAre(Grab(), Frame(Flat, 40, 30)));
}

TEST_F(MButtonTest, ArrivalTakesTheCaptureAndShowsTheHotFrameForOneRepaint) {
    button_->SetBorder(false);
    button_->paints.clear();
    // With the border off but highlight on, the arrival captures the pointer, logs the move and
    // paints once with Hot() true; the following paint is flat, and a further move inside paints
    // nothing.
    Arrive(QPoint(5, 5));
    EXPECT_TRUE(button_->Captured());
    EXPECT_EQ(GetCapture(), button_);
    EXPECT_EQ(button_->paints, std::vector<bool>{true});
    EXPECT_EQ(button_->log, std::vector<std::string>{"OnMouseMove 5,5"});
    EXPECT_TRUE(PixelsAre(Grab(), Frame(Flat, 40, 30)));  // the next repaint is flat again
    Move(QPoint(6, 6));
    EXPECT_EQ(button_->paints.size(), 2u);  // only the grab above
}

TEST_F(MButtonTest, TheRightAndBottomLimitsCountAsInside) {
    struct Case {
        QPoint to;
        bool inside;
    };
    // The button is 40 x 30, yet x = 40 and y = 30 count as inside; 41, 31 and -1 do not.
    for (const Case &c : {Case{{40, 5}, true}, Case{{5, 30}, true}, Case{{40, 30}, true},
                          Case{{41, 5}, false}, Case{{5, 31}, false}, Case{{-1, 5}, false},
                          Case{{5, -1}, false}}) {
        SCOPED_TRACE(std::to_string(c.to.x()) + "," + std::to_string(c.to.y()));
        // Each case starts from a fresh arrival and ends with ReleaseCapture, so no case depends
        // on the one before it.
        Arrive(QPoint(5, 5));
        ASSERT_EQ(GetCapture(), button_);
        button_->log.clear();
        Move(c.to);
        EXPECT_EQ(button_->Captured(), c.inside);
        EXPECT_EQ(GetCapture(), c.inside ? button_ : nullptr);
        // A move outside drops the capture and raises no OnMouseMove.
        EXPECT_EQ(button_->log.size(), c.inside ? 1u : 0u) << "OnMouseMove only inside";
        ReleaseCapture();
    }
}

TEST_F(MButtonTest, LeavingWithoutAMoveOutsideEndsTheHotTracking) {
    // As where the platform grants no pointer grab.
    Arrive(QPoint(5, 5));
    const size_t paints = button_->paints.size();
    QEvent leave(QEvent::Leave);
    // The Leave event is sent straight to the button, with no move outside first.
    QCoreApplication::sendEvent(button_, &leave);
    EXPECT_FALSE(button_->Captured());
    EXPECT_EQ(GetCapture(), nullptr);
    // Ending hot tracking repaints once.
    EXPECT_EQ(button_->paints.size(), paints + 1);
    Arrive(QPoint(5, 5));
    EXPECT_TRUE(button_->paints.back()) << "the hot frame comes back on the next arrival";
}

TEST_F(MButtonTest, ACaptureTheWindowEndedIsTakenAgainOnTheNextMove) {
    Arrive(QPoint(5, 5));
    QEvent deactivate(QEvent::WindowDeactivate);
    // Deactivating the host window clears the capture; the next move inside takes the capture
    // again with one hot paint.
    QCoreApplication::sendEvent(host_.get(), &deactivate);
    EXPECT_EQ(GetCapture(), nullptr);
    button_->paints.clear();
    Move(QPoint(7, 7));
    EXPECT_EQ(GetCapture(), button_);
    EXPECT_EQ(button_->paints, std::vector<bool>{true});
}

TEST_F(MButtonTest, DraggedOffItComesUpWithoutAClick) {
    Arrive(QPoint(5, 5));
    Press(QPoint(5, 5));
    EXPECT_TRUE(button_->Down());
    Move(QPoint(60, 5));  // off the right side, button still held
    // Leaving while the button is held drops the hot capture but keeps Down until the release.
    EXPECT_FALSE(button_->Captured());
    EXPECT_TRUE(button_->Down());
    Move(QPoint(80, 5));  // further out: no arrival, no event
    EXPECT_FALSE(button_->Captured());
    button_->log.clear();
    // A release outside raises only OnMouseUp and no click, puts the button up and leaves no Qt
    // mouse grab behind.
    Release(QPoint(80, 5));
    EXPECT_FALSE(button_->Down());
    EXPECT_EQ(button_->log, std::vector<std::string>{"OnMouseUp 0"});
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_TRUE(PixelsAre(Grab(), Frame(Raised, 40, 30)));
}

TEST_F(MButtonTest, LatchToggledByEachClickAsOnClickSeesIt) {
    button_->SetLatch(true);
    Arrive(QPoint(5, 5));
    Click(QPoint(5, 5));
    EXPECT_TRUE(button_->Down());
    Click(QPoint(5, 5));
    EXPECT_FALSE(button_->Down());
    // Order for each click: OnMouseDown, then the click with Down already toggled, then OnMouseUp;
    // the first click sees down and the second sees up.
    EXPECT_EQ(button_->log, (std::vector<std::string>{
                                "OnMouseMove 5,5", "OnMouseDown 0", "click down", "OnMouseUp 0",
                                "OnMouseDown 0", "click up", "OnMouseUp 0"}));
    EXPECT_FALSE(button_->Captured());  // every release gives it up
}

TEST_F(MButtonTest, RockerHalfComesFromTheLatestPressOfAnyButton) {
    button_->SetRockerLR(true);
    bool leftAtClick = false;
    // This replaces Probe's OnClick, so the log is not written; the handler keeps ClickLeft as it
    // was at click time.
    button_->OnClick = [&](QObject *) { leftAtClick = button_->ClickLeft(); };
    // There is no Arrive here: the press comes without a prior hover and still raises a click.
    Click(QPoint(19, 5));
    EXPECT_TRUE(leftAtClick);
    Click(QPoint(20, 5));  // Width / 2 is the right half
    EXPECT_FALSE(leftAtClick);
    EXPECT_FALSE(button_->ClickLeft());
    EXPECT_FALSE(button_->Down());

    button_->SetLatch(true);
    // The button is latched down on the left half; the right click that follows moves PressX
    // without a click or toggle, and the latched frame and ClickLeft follow the new PressX.
    Click(QPoint(3, 5));
    ASSERT_TRUE(button_->Down());
    EXPECT_TRUE(PixelsAre(Grab(), Frame(LeftHalf, 40, 30)));
    Click(QPoint(35, 5), Qt::RightButton);  // changes PressX only
    EXPECT_EQ(button_->PressX(), 35);
    EXPECT_TRUE(button_->Down());
    EXPECT_TRUE(PixelsAre(Grab(), Frame(RightHalf, 40, 30)));
    EXPECT_FALSE(button_->ClickLeft());
}

TEST_F(MButtonTest, RightButtonOnlyRaisesItsEventsAndMiddlePressesWithoutAClick) {
    Arrive(QPoint(12, 5));
    button_->log.clear();
    // A right press records PressX = 12 and raises its events, but it does not set Down, and the
    // capture is kept after the release.
    Press(QPoint(12, 5), Qt::RightButton);
    EXPECT_EQ(button_->PressX(), 12);
    EXPECT_FALSE(button_->Down());
    EXPECT_EQ(GetCapture(), button_);
    Release(QPoint(12, 5), Qt::RightButton);
    EXPECT_EQ(GetCapture(), button_);
    EXPECT_EQ(button_->log, (std::vector<std::string>{"OnMouseDown 1", "OnMouseUp 1"}));

    Move(QPoint(8, 5));
    button_->log.clear();
    // A middle press sets Down and raises its events, but no click is logged, and the release
    // gives up the capture as a left release does.
    Press(QPoint(8, 5), Qt::MiddleButton);
    EXPECT_TRUE(button_->Down());
    Release(QPoint(8, 5), Qt::MiddleButton);
    EXPECT_FALSE(button_->Down());
    EXPECT_EQ(button_->log, (std::vector<std::string>{"OnMouseDown 2", "OnMouseUp 2"}));
    EXPECT_EQ(GetCapture(), nullptr);

    button_->SetLatch(true);
    // With latch on, a middle click leaves the button down.
    Click(QPoint(8, 5), Qt::MiddleButton);
    EXPECT_TRUE(button_->Down());
}

TEST_F(MButtonTest, MenuDropsFromTheLowerLeftCornerAndTheButtonComesUp) {
    TPopupMenu menu;
    button_->SetDropDownMenu(&menu);
    bool downWhileOpen = false;
    // The callback reads Down as each popup is recorded, which is while the menu is open.
    StartRecordingPopups([&](TPopupMenu *) { downWhileOpen = button_->Down(); });
    for (bool latch : {false, true}) {
        SCOPED_TRACE(latch);
        button_->SetLatch(latch);
        ClearRecordedPopups();
        // For both latch settings, one left click opens the menu once at the global point of the
        // button's lower left corner (0, 30); the button is down while it is open, then up,
        // uncaptured and raised.
        Arrive(QPoint(5, 5));
        Click(QPoint(5, 5));
        ASSERT_EQ(RecordedPopups().size(), 1);
        EXPECT_EQ(RecordedPopups()[0].Menu, &menu);
        EXPECT_EQ(RecordedPopups()[0].Point, button_->mapToGlobal(QPoint(0, 30)));
        EXPECT_TRUE(downWhileOpen);
        EXPECT_FALSE(button_->Down());
        EXPECT_FALSE(button_->Captured());
        EXPECT_TRUE(PixelsAre(Grab(), Frame(Raised, 40, 30)));
    }
    ClearRecordedPopups();
    // A right click opens no menu.
    Click(QPoint(5, 5), Qt::RightButton);
    EXPECT_TRUE(RecordedPopups().isEmpty());
}

TEST_F(MButtonTest, AMenuOrButtonDeletedElsewhereIsNeverUsed) {
    auto *menu = new TPopupMenu;
    button_->SetDropDownMenu(menu);
    // Deleting the menu elsewhere clears the button's reference, so the next click opens nothing.
    delete menu;
    EXPECT_EQ(button_->DropDownMenu(), nullptr);
    StartRecordingPopups();
    Click(QPoint(5, 5));
    EXPECT_TRUE(RecordedPopups().isEmpty());

    // A menu item whose handler deletes the button.
    TPopupMenu other;
    button_->SetDropDownMenu(&other);
    // The callback deletes the button while the press is showing its menu; from here on button_
    // points to a deleted widget.
    StartRecordingPopups([&](TPopupMenu *) { delete button_; });
    Press(QPoint(5, 5));
    EXPECT_EQ(RecordedPopups().size(), 1);
    // The release goes to the host at (55, 55), where the button was, because button_ is no longer
    // a live widget.
    QTest::mouseRelease(host_.get(), Qt::LeftButton, {}, QPoint(55, 55));
}

} // namespace
