// The compare view on its own with two small pictures that differ
// everywhere, its pixels against the files decoded here; and in the real
// Inspector, following the slider's preview.
#include "appfixture.h"
#include "xvfb.h"

#include "inspector/compare.h"
#include "inspector/inspector.h"
#include "picture/picture.h"
#include "platform/bitmap.h"

#include <QApplication>
#include <QComboBox>
#include <QImageReader>
#include <QMouseEvent>
#include <QProcess>
#include <QCheckBox>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

namespace {

QRgb Rgb(QRgb pixel) { return pixel & 0xffffff; }

std::string Hex(QRgb pixel) { return QString::number(Rgb(pixel), 16).toStdString(); }

void Mouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void Drag(QWidget *widget, QPoint from, QPoint to) {
    Mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    Mouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Mouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void CtrlWheel(QWidget *widget, QPoint at, int steps) {
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// The view as drawn once the preview it asked for is decoded.
QImage Shot(TCompareView &view) {
    view.grab();
    for (int waited = 0; view.PreviewPending() && waited < 30000; waited += 10)
        QTest::qWait(10);
    EXPECT_FALSE(view.PreviewPending());
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPoint PixelAt(const TCompareView &view, QPoint at) {
    const QPointF p = view.PictureAt(at);
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

} // namespace

class CompareTest : public AppTest {
protected:
    // The working bitmap a 24-bit BMP of coloured stripes, the preview a
    // JPEG of a different pattern; Original and Preview as decoded here.
    void MakePictures(int width, int height) {
        const QString folder = Folder("compare");
        QImage original(width, height, QImage::Format_BGR888);
        QImage preview(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                original.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x + y) & 1 ? 40 : 220));
                preview.setPixel(x, y, qRgb(255 - (y * 2 & 255), 128, (x * 3) & 255));
            }
        OriginalFile = folder + QStringLiteral("/working.bmp");
        PreviewFile = folder + QStringLiteral("/preview.jpg");
        TBitmap(original).SaveToFile(OriginalFile);
        ASSERT_TRUE(preview.save(PreviewFile, "JPG", 95));
        Original = original.convertToFormat(QImage::Format_RGB32);
        QImageReader reader(PreviewFile);
        reader.setAutoTransform(false);
        Preview = reader.read().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(Preview.size(), QSize(width, height));
    }

    std::unique_ptr<TCompareView> ShowView(int width, int height) {
        auto view = std::make_unique<TCompareView>();
        view->resize(width, height);
        view->SetFiles(OriginalFile, PreviewFile);
        view->PreviewChanged(60);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Every pixel of the frame below the captions, away from the divider,
    // against the pixel of the original or the preview PictureAt names;
    // "" when all match, else the first that does not.
    std::string CheckFrame(const TCompareView &view, const QImage &shot, bool sideBySide) {
        const int divider = view.Divider(), half = view.width() / 2;
        for (int y = 40; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                if (!sideBySide && std::abs(x - divider) <= 2)
                    continue;
                if (sideBySide && std::abs(x - half) <= 1)
                    continue;
                const QPoint p = PixelAt(view, QPoint(x, y));
                if (!QRect(QPoint(0, 0), Original.size()).contains(p))
                    continue;
                const bool original = sideBySide ? x < half : x < divider;
                const QRgb expected = (original ? Original : Preview).pixel(p);
                if (Rgb(shot.pixel(x, y)) != Rgb(expected))
                    return "at (" + std::to_string(x) + ", " + std::to_string(y) + "), picture (" +
                           std::to_string(p.x()) + ", " + std::to_string(p.y()) + ") of the " +
                           (original ? "original" : "preview") + ": " + Hex(shot.pixel(x, y)) + ", expected " +
                           Hex(expected);
            }
        return {};
    }

    QString OriginalFile, PreviewFile;
    QImage Original, Preview;
};

// Left of the divider the original's pixels, right of it the preview's, one
// picture pixel a square of zoom x zoom screen pixels; at 1:1 a picture
// smaller than the frame is centred.
TEST_F(CompareTest, TheDividerSplitsOriginalAndPreviewPixelForPixel) {
    MakePictures(300, 200);
    auto view = ShowView(400, 300);
    struct Case {
        int zoom;
        QPoint origin;
        int divider;
        QPoint firstPixelAt;  // where picture pixel 0,0 lands, when on screen
    };
    for (const Case &c : {Case{1, {}, 170, {50, 50}}, Case{2, {40, 30}, 233, {-80, -60}}}) {
        SCOPED_TRACE(c.zoom);
        view->SetZoom(c.zoom);
        view->SetOrigin(c.origin);
        view->SetDivider(c.divider);
        EXPECT_EQ(view->Origin(), c.origin);
        EXPECT_EQ(view->PictureAt(c.firstPixelAt), QPointF(0, 0));
        EXPECT_EQ(view->PictureAt(c.firstPixelAt + QPoint(c.zoom * 7, c.zoom * 5)), QPointF(7, 5));
        const QImage shot = Shot(*view);
        EXPECT_EQ(CheckFrame(*view, shot, false), "");
    }
}

TEST_F(CompareTest, DraggingTheDividerMovesItAndDraggingThePicturePansIt) {
    MakePictures(300, 200);
    auto view = ShowView(400, 300);
    view->SetZoom(2);
    view->SetDivider(200);
    Drag(view.get(), QPoint(201, 150), QPoint(90, 140));
    EXPECT_EQ(view->Divider(), 90);

    view->SetOrigin(QPoint(50, 40));
    Drag(view.get(), QPoint(250, 150), QPoint(210, 130));  // 40 and 20 screen pixels: 20 and 10 at 2x
    EXPECT_EQ(view->Divider(), 90);
    EXPECT_EQ(view->Origin(), QPoint(70, 50));
    // Not past the picture's edge.
    Drag(view.get(), QPoint(250, 150), QPoint(399, 299));
    EXPECT_EQ(view->Origin(), QPoint(0, 0));
}

TEST_F(CompareTest, CtrlWheelZoomsKeepingThePixelUnderThePointer) {
    MakePictures(800, 600);
    auto view = ShowView(400, 300);
    EXPECT_EQ(view->Zoom(), TCompareView::Fit);
    EXPECT_DOUBLE_EQ(view->Scale(), 0.5);
    const QPoint pointer(123, 87);
    const QPoint pixel = PixelAt(*view, pointer);
    for (int zoom : {1, 2, 4}) {
        CtrlWheel(view.get(), pointer, 1);
        EXPECT_EQ(view->Zoom(), zoom);
        EXPECT_EQ(PixelAt(*view, pointer), pixel) << "at " << zoom << "x";
        const QImage shot = Shot(*view);
        EXPECT_EQ(Hex(shot.pixel(pointer)), Hex(Original.pixel(pixel))) << "at " << zoom << "x";
    }
    CtrlWheel(view.get(), pointer, 1);  // 4x is the most
    EXPECT_EQ(view->Zoom(), 4);
    for (int zoom : {2, 1, TCompareView::Fit}) {
        CtrlWheel(view.get(), pointer, -1);
        EXPECT_EQ(view->Zoom(), zoom);
    }
    // The keys choose the zoom too.
    QTest::keyClick(view.get(), Qt::Key_2);
    EXPECT_EQ(view->Zoom(), 2);
    QTest::keyClick(view.get(), Qt::Key_F);
    EXPECT_EQ(view->Zoom(), TCompareView::Fit);
}

// Side by side, the two halves show the same part, and a drag in either
// moves both.
TEST_F(CompareTest, SideBySideHalvesShowTheSamePartAndPanTogether) {
    MakePictures(300, 200);
    auto view = ShowView(400, 300);
    view->SetSideBySide(true);
    view->SetZoom(2);
    view->SetOrigin(QPoint(60, 30));
    for (const QPoint &drag : {QPoint(-40, -20), QPoint(30, 16)}) {
        const QPoint before = view->Origin();
        const QPoint from = drag.x() < 0 ? QPoint(150, 150) : QPoint(300, 150);  // the left half, then the right
        Drag(view.get(), from, from + drag);
        EXPECT_EQ(view->Origin(), before - drag / 2);
        for (const QPoint &at : {QPoint(10, 50), QPoint(101, 177), QPoint(190, 290)})
            EXPECT_EQ(view->PictureAt(at), view->PictureAt(at + QPoint(200, 0)));
        const QImage shot = Shot(*view);
        EXPECT_EQ(CheckFrame(*view, shot, true), "");
    }
}

// In the Inspector, the preview side follows the slider.
TEST_F(CompareTest, TheInspectorsCompareTabShowsTheSlidersPreview) {
    Form().show();
    Form().OpenPicture(MakePicture(QStringLiteral("photo.jpg"), 320, 240));
    TInspector *inspector = ShowInspector(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector));
    inspector->CancelCurve();
    inspector->ShowCompare(1);
    EXPECT_EQ(inspector->Tabs->currentWidget(), inspector->ComparePage);
    EXPECT_EQ(inspector->CompareZoom->currentText(), QStringLiteral("1:1"));
    TCompareView *view = inspector->Compare;
    EXPECT_EQ(view->PictureSize(), QSize(320, 240));
    view->SetDivider(0);  // all preview
    for (int quality : {10, 90}) {
        TWorkingPicture::Of(&Form())->MoveSlider(quality);
        const QImage preview = QImage(Work(::PreviewFile)).convertToFormat(QImage::Format_RGB32);
        const QImage shot = Shot(*view);
        const QPoint at(view->width() / 2, view->height() / 2);
        EXPECT_EQ(Hex(shot.pixel(at)), Hex(preview.pixel(PixelAt(*view, at)))) << "q" << quality;
    }
}

// The program itself under Xvfb, the Inspector on its compare view at fit
// and at 2x: the two captions' boxes and both pictures are on screen.
TEST_F(CompareTest, ScreenshotsOfTheCompareViewAtFitAnd2xUnderXvfb) {
    if (XvfbRun().isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString picture = MakePicture(QStringLiteral("shot.jpg"), 640, 480);
    for (const QString &zoom : {QStringLiteral("fit"), QStringLiteral("2")}) {
        SCOPED_TRACE(zoom.toStdString());
        const QString shot = Folder("shots") + QStringLiteral("/compare-%1.png").arg(zoom);
        QProcess process;
        QString errors;
        ASSERT_TRUE(RunUnderXvfb(process,
                                 {QStringLiteral(VANTREL_EXE), picture, QStringLiteral("--screenshot"), shot,
                                  QStringLiteral("--inspector"), QStringLiteral("--compare=") + zoom},
                                 &errors));
        EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
        const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull()) << errors.toStdString();
        // The divider: a white column of more than half the window's height;
        // the picture on both sides of it (the preview decoded, not a blank).
        int divider = 0, longestWhite = 0;
        for (int x = 0; x < image.width(); ++x) {
            int white = 0;
            for (int y = 0; y < image.height(); ++y)
                white += Rgb(image.pixel(x, y)) == 0xffffff;
            if (white > longestWhite)
                longestWhite = white, divider = x;
        }
        EXPECT_GT(longestWhite, image.height() / 2);
        for (int x : {divider - 40, divider + 40}) {
            QSet<QRgb> colours;
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
                colours.insert(Rgb(image.pixel(x, y)));
            EXPECT_GT(colours.size(), 20) << "at x " << x;
        }
    }
    QProcess wrong;
    wrong.start(QStringLiteral(VANTREL_EXE), {QStringLiteral("--compare=3")});
    ASSERT_TRUE(wrong.waitForFinished(30000));
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.readAllStandardError().contains("--compare takes fit, 1, 2 or 4"));
}

// "Follow the main view" puts the compare view where the main window is
// scrolled to; without it the main view's scrolling leaves it alone.
TEST_F(CompareTest, FollowingTheMainViewShowsWhereItIsScrolled) {
    Form().show();
    Form().OpenPicture(MakePicture(QStringLiteral("big.jpg"), 1200, 900));
    TInspector *inspector = ShowInspector(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector));
    inspector->CancelCurve();
    inspector->ShowCompare(2);
    TCompareView *view = inspector->Compare;
    view->SetOrigin(QPoint(0, 0));
    QScrollBar *h = Form().ScrollBox1->horizontalScrollBar(), *v = Form().ScrollBox1->verticalScrollBar();
    h->setValue(300);
    v->setValue(200);
    inspector->RefreshNow();
    EXPECT_EQ(view->Origin(), QPoint(0, 0));

    inspector->FollowView->setChecked(true);
    h->setValue(310);
    v->setValue(210);
    inspector->RefreshNow();
    EXPECT_EQ(inspector->ViewArea().topLeft(), QPoint(310, 210));
    EXPECT_EQ(view->Origin(), QPoint(310, 210));
    EXPECT_EQ(view->PictureAt(QPoint(0, 0)), QPointF(310, 210));
}

// The preview's decode runs off the window's thread and is stopped, not
// waited for, when the preview changes or the view goes while it decodes;
// the stopped decode's result never shows.
TEST_F(CompareTest, APreviewChangedOrAViewClosedWhileDecodingStopsTheDecode) {
    MakePictures(1600, 1200);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "closed" : "changed");
        auto view = ShowView(400, 300);
        view->SetZoom(1);
        view->grab();
        ASSERT_TRUE(view->PreviewPending());
        if (destroy) {
            view.reset();
            QCoreApplication::processEvents();  // a result posted before the stop finds no view
            continue;
        }
        // A new preview, other pixels in the same file: they show, never the
        // old ones the stopped decode was reading.
        QImage inverted = Preview;
        inverted.invertPixels();
        ASSERT_TRUE(inverted.save(PreviewFile, "JPG", 95));
        Preview = QImage(PreviewFile).convertToFormat(QImage::Format_RGB32);
        view->PreviewChanged(61);
        EXPECT_FALSE(view->PreviewPending());
        EXPECT_EQ(CheckFrame(*view, Shot(*view), false), "");
    }
}
