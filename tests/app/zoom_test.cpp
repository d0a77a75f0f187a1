// The view's zoom (fit, 1:1, steps), the crop at any zoom in the picture's
// own pixels, and the keys and marks around them, as a user drives them.
#include "appfixture.h"

#include "components/anyimage.h"
#include "components/dragshape.h"
#include "components/thumb.h"
#include "desktop/crop.h"
#include "desktop/habits.h"
#include "desktop/keys.h"
#include "desktop/zoom.h"

#include <QApplication>
#include <QCursor>
#include <QImageReader>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

namespace {

QImage ReadBitmap(const QString &path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The region of `source` that `actual` should equal, naming the first wrong pixel.
::testing::AssertionResult SameAsRegion(const QImage &actual, const QImage &source, const QRect &region) {
    if (actual.size() != region.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << " x " << actual.height() << ", expected "
                                             << region.width() << " x " << region.height();
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            if ((actual.pixel(x, y) & 0xffffff) != (source.pixel(region.x() + x, region.y() + y) & 0xffffff))
                return ::testing::AssertionFailure() << "first wrong pixel at column " << x << ", row " << y;
    return ::testing::AssertionSuccess();
}

class ZoomTest : public AppTest {
protected:
    TForm1 &Shown() {
        TForm1 &form = Form();
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        return form;
    }
    QImage Open(TForm1 &form, int width, int height) {
        const QString path = MakePicture(QStringLiteral("picture.png"), width, height, "PNG");
        Answer(true, path, 2);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        EXPECT_EQ(form.ImageWidth(), width);
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }
    static QRect Bounds(const QWidget *w) { return w->geometry(); }
    // Drags the rectangle's interior by `by` in two steps, the button still
    // held at the end.
    static void DragHeld(TForm1 &form, QPoint by) {
        TDragShape *shape = form.DragShape1;
        QCursor::setPos(form.mapToGlobal(QPoint(-200, -200)));
        QCoreApplication::processEvents();
        const QPoint grip(shape->width() / 2, shape->height() / 2);
        QTest::mouseMove(shape, grip);
        ASSERT_EQ(shape->CurrentZone(), TDragShape::zMove);
        const QPoint start = shape->pos() + grip;
        QTest::mousePress(shape, Qt::LeftButton, {}, grip);
        QTest::mouseMove(shape, start + by / 2 - shape->pos());
        QTest::mouseMove(shape, start + by - shape->pos());
    }
    static void Release(TForm1 &form) {
        TDragShape *shape = form.DragShape1;
        QTest::mouseRelease(shape, Qt::LeftButton, {}, QPoint(shape->width() / 2, shape->height() / 2));
    }
};

// At fit and at 2:1 a crop keeps exactly the original's pixels under the
// rectangle; the tooltip during the drag gave that crop's size.
TEST_F(ZoomTest, CropAtAnyZoomKeepsThePicturePixelsUnderTheRectangle) {
    for (const double zoom : {double(TAnyImage::FitZoom), 2.0}) {
        SCOPED_TRACE(zoom);
        TForm1 &form = Shown();
        const QImage source = Open(form, 400, 264);
        ViewZoom(&form)->SetZoom(zoom);
        const double scale = form.AnyImage1->ViewScale();
        if (zoom == TAnyImage::FitZoom) {
            ASSERT_LT(scale, 1) << "the box should be smaller than the picture";
        }
        QTest::mouseClick(form.Button4, Qt::LeftButton);
        // The first rectangle lies on the part of the view in sight.
        const QRect seen = form.ScrollBox1->viewport()->rect().intersected(
            form.AnyImage1->geometry().translated(form.ScrollBox1->Content()->pos()));
        EXPECT_TRUE(seen.contains(form.DragShape1->geometry().translated(form.ScrollBox1->Content()->pos())));

        DragHeld(form, {13, 7});
        const QString told = QToolTip::text();
        TCropHelper *helper = CropHelper(&form);
        EXPECT_EQ(told, helper->RectangleText());
        Release(form);
        const QRect kept = form.CropRectangle();
        EXPECT_TRUE(told.startsWith(QStringLiteral("%1 x %2 ").arg(kept.width()).arg(kept.height())))
            << told.toStdString();
        // Under the rectangle: each edge within half a picture pixel of it.
        const QRect over(form.DragShape1->pos() - form.AnyImage1->pos(), form.DragShape1->size());
        EXPECT_LE(std::abs(kept.left() * scale - over.left()), scale / 2 + 0.5);
        EXPECT_LE(std::abs((kept.left() + kept.width()) * scale - (over.left() + over.width())), scale / 2 + 0.5);
        EXPECT_LE(std::abs(kept.top() * scale - over.top()), scale / 2 + 0.5);

        QTest::keyClick(form.TrackBar1, Qt::Key_Return);
        EXPECT_TRUE(SameAsRegion(ReadBitmap(Work(WorkingBitmap)), source, kept));
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
        DestroyForm();
    }
}

// The zoom is kept: 1:1 at the first start, then what was chosen. Ctrl+0
// fits, Ctrl+1 is 1:1, Ctrl++ and Ctrl+- step; the status text stays.
TEST_F(ZoomTest, KeysChangeTheZoomWhichIsKeptAndTold) {
    {
        TForm1 &form = Shown();
        Open(form, 800, 600);
        const QString status = form.StatusBar1->SimpleText();
        TViewZoom *zoom = ViewZoom(&form);
        EXPECT_EQ(zoom->Zoom(), 1);
        EXPECT_EQ(form.AnyImage1->Width(), 800);
        QTest::keyClick(&form, Qt::Key_0, Qt::ControlModifier);
        EXPECT_EQ(zoom->Zoom(), TAnyImage::FitZoom);
        EXPECT_LE(form.AnyImage1->Width(), form.ScrollBox1->viewport()->width());
        EXPECT_TRUE(zoom->StatusTip().startsWith(QStringLiteral("Zoom Fit ("))) << zoom->StatusTip().toStdString();
        QTest::keyClick(&form, Qt::Key_1, Qt::ControlModifier);
        EXPECT_EQ(form.AnyImage1->Width(), 800);
        QTest::keyClick(&form, Qt::Key_Equal, Qt::ControlModifier);
        EXPECT_EQ(form.AnyImage1->Width(), 1600);
        QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
        // Two thirds of 800, rounded up so the last picture pixel shows.
        EXPECT_EQ(form.AnyImage1->Width(), 534);
        EXPECT_EQ(form.StatusBar1->SimpleText(), status);
        QTest::keyClick(&form, Qt::Key_0, Qt::ControlModifier);
        form.close();
        DestroyForm();
    }
    TForm1 &form = Shown();
    EXPECT_EQ(ViewZoom(&form)->Zoom(), TAnyImage::FitZoom);
}

// Ctrl+wheel zooms at the pointer: the picture point under it stays.
TEST_F(ZoomTest, CtrlWheelKeepsThePointUnderThePointer) {
    TForm1 &form = Shown();
    Open(form, 800, 600);
    QWidget *viewport = form.ScrollBox1->viewport();
    const QPoint at(viewport->width() / 3, viewport->height() / 3);
    auto pictureAt = [&] {
        return QPointF(form.AnyImage1->mapFrom(viewport, at)) / form.AnyImage1->ViewScale();
    };
    const QPointF before = pictureAt();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_EQ(form.AnyImage1->ViewScale(), 2);
    const QPointF after = pictureAt();
    EXPECT_NEAR(after.x(), before.x(), 1);
    EXPECT_NEAR(after.y(), before.y(), 1);
}

// A right click on the rectangle opens the view's menu and leaves no drag
// behind; Enter on a focused "Cancel" cancels, elsewhere it crops.
TEST_F(ZoomTest, RightClickAndEnterWithTheFocus) {
    TForm1 &form = Shown();
    const QImage source = Open(form, 240, 160);
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    TDragShape *shape = form.DragShape1;
    const QRect placed = Bounds(shape);
    QTest::mouseMove(shape, QPoint(60, 40));
    bool menuShown = false;
    // The release goes to the open menu, as it does for a user.
    QTimer::singleShot(50, [&] {
        if (QWidget *menu = QApplication::activePopupWidget()) {
            menuShown = true;
            QTest::mouseRelease(menu, Qt::RightButton, {}, QPoint(-5, -5));
            menu->close();
        }
    });
    QTest::mousePress(shape, Qt::RightButton, {}, QPoint(60, 40));
    QTRY_VERIFY(menuShown);
    EXPECT_FALSE(shape->Dragging());
    QTest::mouseMove(shape, QPoint(90, 70));
    EXPECT_EQ(Bounds(shape), placed);

    const QByteArray before = Bytes(Work(WorkingBitmap));
    form.Button5->setFocus();
    QTest::keyClick(form.Button5, Qt::Key_Return);
    EXPECT_TRUE(shape->isHidden());
    EXPECT_EQ(Bytes(Work(WorkingBitmap)), before);

    QTest::mouseClick(form.Button4, Qt::LeftButton);
    form.TrackBar1->setFocus();
    QTest::keyClick(form.TrackBar1, Qt::Key_Enter);
    EXPECT_TRUE(SameAsRegion(ReadBitmap(Work(WorkingBitmap)), source, QRect(0, 0, 120, 80)));
}

// The tile at the slider's quality is framed; none between two tiles.
TEST_F(ZoomTest, TileAtTheSlidersQualityIsMarked) {
    TForm1 &form = Shown();
    Open(form, 120, 80);
    EXPECT_EQ(MarkedTile(&form), 4);  // 50, the slider's first place
    QTest::mouseClick(form.Thumb(2), Qt::LeftButton);
    EXPECT_EQ(MarkedTile(&form), 2);
    form.TrackBar1->setFocus();
    QTest::keyClick(form.TrackBar1, Qt::Key_Right);
    EXPECT_EQ(form.TrackBar1->Position(), 31);
    EXPECT_EQ(MarkedTile(&form), -1);
}

// F1 shows the page of keys; the buttons tell theirs.
TEST_F(ZoomTest, F1ShowsTheKeysAndButtonsTellTheirs) {
    TForm1 &form = Shown();
    QTest::keyClick(&form, Qt::Key_F1);
    auto *page = form.findChild<QWidget *>(QStringLiteral("KeysPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    for (const char *key : {"Ctrl+O", "Ctrl+S", "Ctrl+0", "Ctrl+1", "Ctrl+Z", "Ctrl+F", "F2", "Esc"})
        EXPECT_TRUE(KeysPageText().contains(QLatin1String(key))) << key;
    EXPECT_TRUE(form.crop->toolTip().contains(QStringLiteral("Enter")));
    EXPECT_TRUE(form.Button5->toolTip().contains(QStringLiteral("Esc")));
    EXPECT_TRUE(form.Button1->toolTip().contains(QStringLiteral("Ctrl+O")));
}

} // namespace
