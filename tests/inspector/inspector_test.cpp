// The Inspector in the real main window: the curve against vantrel-ladder's
// own numbers, a click on it against the slider and the preview, the loupe
// and the difference map against pixels decoded here, and a curve that a new
// picture interrupts.
#include "appfixture.h"
#include "xvfb.h"

#include "components/anyimage.h"
#include "components/dragshape.h"
#include "components/thumb.h"
#include "inspector/curveview.h"
#include "inspector/diffmap.h"
#include "inspector/inspector.h"
#include "inspector/loupe.h"
#include "inspector/navigator.h"
#include "picture/picture.h"
#include "platform/menus.h"
#include "quality/scorejob.h"
#include "quality/tools.h"
#include "scoring/luma.h"
#include "scoring/ssim.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <functional>
#include <stop_token>
#include <gtest/gtest.h>

namespace {

// The first pixel where two pictures differ, or "" when they are equal.
std::string FirstDifference(const QImage &actual, const QImage &expected) {
    // A size mismatch is reported before any pixel is read, so the loop below only visits
    // coordinates that exist in both pictures; 200x150 against 200x151 gives "size 200x150,
    // expected 200x151".
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + ", expected " +
               std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    // Rows top to bottom, each left to right, so the reported pixel is the topmost and then
    // leftmost difference. Whole QRgb values are compared, alpha included, so both sides should be
    // in the same format, as Decoded gives.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                       QString::number(actual.pixel(x, y), 16).toStdString() + ", expected " +
                       QString::number(expected.pixel(x, y), 16).toStdString();
    // An empty string means every pixel matched; callers compare the result with "" so that a
    // failure prints the differing pixel.
    return {};
}

// Converting to RGB32 makes every file, whether greyscale, indexed or 24-bit, yield opaque QRgb
// values, so pixels from different decoders compare equal when their colours do.
QImage Decoded(const QString &file) { return QImage(file).convertToFormat(QImage::Format_RGB32); }

} // namespace

// The helpers open the Inspector on a picture in the AppTest window and list what a curve job
// leaves in the test's temporary folder.
class InspectorTest : public AppTest {
protected:
    // Opens a picture in the window and the Inspector on it, and waits for
    // the curve unless told not to (it is then cancelled with the window).
    TInspector *OpenWithCurve(const QString &picture, bool wait = true) {
        Form().show();
        Form().OpenPicture(picture);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void, and this one returns the Inspector.
        TInspector *inspector = ShowInspector(&Form());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(inspector));
        // With wait false the curve keeps computing. The caller then polls or cancels it itself,
        // or leaves it to the window's teardown.
        if (wait)
            WaitForCurve(inspector);
        return inspector;
    }
    static void WaitForCurve(TInspector *inspector) {
        // QTRY keeps the event loop running while it polls, for up to two minutes, so the job's
        // queued progress and its end reach the Inspector.
        QTRY_VERIFY_WITH_TIMEOUT(!inspector->CurveRunning(), 120000);
        // A stopped or failed job also stops running, so completeness is checked separately, and
        // the status text says why the curve is not complete.
        EXPECT_TRUE(inspector->CurveComplete()) << inspector->CurveStatus->text().toStdString();
    }
    QStringList CurveFiles() {
        // Hidden files are included so that any leftover whose name starts with "curve" shows up.
        // Tests expect the list to be empty once a job has ended.
        return QDir(QString::fromStdString(env_.tmp().string()))
            .entryList({QStringLiteral("curve*")}, QDir::Files | QDir::Hidden);
    }
};

TEST_F(InspectorTest, CurveEqualsTheLadderOfTheSamePicture) {
    const QString picture = MakePicture(QStringLiteral("curve.jpg"), 200, 150);
    TInspector *inspector = OpenWithCurve(picture);

    QProcess ladder;
    // The reference numbers come from the separate ladder program run on the same file, asked for
    // every quality as JSON.
    ladder.start(QStringLiteral(LADDER_PROGRAM), {QStringLiteral("--all"), QStringLiteral("--json"), picture});
    ASSERT_TRUE(ladder.waitForFinished(120000));
    ASSERT_EQ(ladder.exitCode(), 0) << ladder.readAllStandardError().toStdString();
    QByteArray out = ladder.readAllStandardOutput().trimmed();
    // Any missing level in this chain yields an empty value rather than a crash. Malformed output
    // therefore ends as an empty rungs array, which the size check below reports together with the
    // first 400 bytes of the output.
    const QJsonObject report = QJsonDocument::fromJson(out)
                                   .object()
                                   .value(QStringLiteral("pictures"))
                                   .toArray()
                                   .first()
                                   .toObject();
    const QJsonArray rungs = report.value(QStringLiteral("rungs")).toArray();
    // One rung per quality of the curve, so rung i and point i can be paired by index below.
    ASSERT_EQ(rungs.size(), inspector::CurveCount) << out.left(400).toStdString();

    const std::vector<inspector::CurvePoint> &points = inspector->Curve->Points();
    ASSERT_EQ(points.size(), size_t(inspector::CurveCount));
    for (int i = 0; i < inspector::CurveCount; ++i) {
        const QJsonObject rung = rungs[i].toObject();
        SCOPED_TRACE("quality " + std::to_string(points[i].quality));
        EXPECT_EQ(points[i].quality, rung.value(QStringLiteral("quality")).toInt());
        EXPECT_EQ(points[i].size, rung.value(QStringLiteral("size")).toInteger());
        // SSIM is compared as text to six decimals and PSNR to four, so differences below those
        // digits pass. Sizes must match exactly.
        EXPECT_EQ(QString::asprintf("%.6f", points[i].ssim).toStdString(),
                  QString::asprintf("%.6f", rung.value(QStringLiteral("ssim")).toDouble()).toStdString());
        EXPECT_EQ(QString::asprintf("%.4f", points[i].psnr).toStdString(),
                  QString::asprintf("%.4f", rung.value(QStringLiteral("psnr")).toDouble()).toStdString());
    }
    // The ladder's own rungs are the tiles'.
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(points[Qualities[i] - inspector::CurveMinQuality].size, VariantSizes[i]);
    // The knee must lie strictly inside the quality range, not at either end.
    const int knee = inspector->Curve->Knee();
    EXPECT_GT(knee, inspector::CurveMinQuality);
    EXPECT_LT(knee, inspector::CurveMaxQuality);
    // The progress bar counts finished qualities, so a complete curve leaves it at CurveCount.
    EXPECT_EQ(inspector->Progress->value(), inspector::CurveCount);
    // For this JPEG the source line starts with the format and the quality found in the file.
    EXPECT_TRUE(inspector->SourceLine->text().startsWith(QStringLiteral("source: JPEG q90, ")))
        << inspector->SourceLine->text().toStdString();
    // Nothing of the job is left behind.
    EXPECT_TRUE(CurveFiles().isEmpty()) << CurveFiles().join(' ').toStdString();
}

TEST_F(InspectorTest, ClickOnTheCurveAtQ35MovesTheSliderAndWritesThePreviewOnce) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("click.jpg"), 200, 150));
    // The spy counts PreviewChanged signals from the window, so the test can check that the
    // preview was built exactly once.
    QSignalSpy previews(&Form(), &TForm1::PreviewChanged);
    const int y = inspector->Curve->height() / 2;
    // Half the view's height is used so the click lands inside the plot; only the x position, from
    // XOf, chooses the quality.
    QTest::mouseClick(inspector->Curve, Qt::LeftButton, {}, QPoint(inspector->Curve->XOf(35), y));
    EXPECT_EQ(Form().TrackBar1->Position(), 35);
    EXPECT_EQ(previews.size(), 1);
    // Points are indexed by quality minus CurveMinQuality, so q35's measured size must equal the
    // size of the preview the window wrote.
    EXPECT_EQ(PreviewSize, inspector->Curve->Points()[35 - inspector::CurveMinQuality].size);
    // The size is read from the file on disk too, not only from the window's own figure.
    EXPECT_EQ(SizeOf(Work(PreviewFile)), PreviewSize);
    EXPECT_TRUE(Form().StatusBar1->SimpleText().contains(QStringLiteral("Jpeg Quality 35%  Filesize ")));
    // The curve is kept: a slider move computes nothing again.
    EXPECT_EQ(inspector->CurvesStarted(), 1);
    EXPECT_FALSE(inspector->CurveRunning());
}

TEST_F(InspectorTest, LoupeCellsAreCropsOfTheDecodedFilesPixelForPixel) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("loupe.jpg"), 400, 300));
    inspector->Tabs->setCurrentWidget(inspector->LoupePage);
    // A click in the main view puts the region there.
    QTest::mouseClick(Form().AnyImage1, Qt::LeftButton, {}, QPoint(250, 120));
    for (int zoom : {1, 2, 4}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        // The zoom box lists 1, 2 and 4 at indices 0, 1 and 2.
        inspector->LoupeZoom->setCurrentIndex(zoom == 1 ? 0 : zoom == 2 ? 1 : 2);
        // RefreshNow updates the Inspector at once, so the region and cells below reflect the new
        // zoom.
        inspector->RefreshNow();
        const QRect region = inspector->Loupe->Region();
        // The region's side is CellSide divided by the zoom, so a cell fills the same screen area
        // at every zoom; at 2x the region is half a cell side wide.
        ASSERT_EQ(region.size(), QSize(TLoupe::CellSide / zoom, TLoupe::CellSide / zoom));
        // Within one pixel, because the centre of a rectangle with an even side falls between two
        // pixels and is rounded.
        EXPECT_LE(std::abs(region.center().x() - 250), 1);
        EXPECT_LE(std::abs(region.center().y() - 120), 1);
        // Cell 0 is the working bitmap and cells 1 to VariantCount are the tiles in order. Each
        // must be an exact crop of the decoded file, with no resampling.
        EXPECT_EQ(FirstDifference(inspector->Loupe->Cell(0), Decoded(Work(WorkingBitmap)).copy(region)), "");
        for (int i = 0; i < VariantCount; ++i)
            EXPECT_EQ(FirstDifference(inspector->Loupe->Cell(i + 1), Decoded(Work(i)).copy(region)), "")
                << "variant q" << Qualities[i];
        // The last cell is the slider's preview.
        EXPECT_EQ(FirstDifference(inspector->Loupe->Cell(TLoupe::CellCount - 1),
                                  Decoded(Work(PreviewFile)).copy(region)),
                  "");
        // On screen every pixel is a square of zoom x zoom: no smoothing.
        const QImage shown = inspector->Loupe->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage cell = inspector->Loupe->Cell(3);
        // Cell rectangles are in widget units, while grab gives device pixels, so the corner is
        // scaled by the grab's device pixel ratio.
        const QPoint corner = inspector->Loupe->CellRect(3).topLeft() * shown.devicePixelRatio();
        // A sample of picture pixels, every fifth column and every seventh row, is checked along
        // the diagonal of its zoom x zoom block. This catches smoothing without checking every
        // pixel.
        for (int y = 0; y < cell.height(); y += 7)
            for (int x = 0; x < cell.width(); x += 5)
                for (int d = 0; d < zoom; ++d)
                    ASSERT_EQ(shown.pixel(corner + QPoint(x * zoom + d, y * zoom + d)), cell.pixel(x, y))
                        << "at " << x << "," << y;
    }
    // Cell 3 is the third tile, VariantSizes[2], which the caption expects to be q30. Its size is
    // printed with English thousands separators and followed by the SSIM on a second line.
    EXPECT_TRUE(inspector->Loupe->Caption(3).startsWith(
        QStringLiteral("q30  %1 bytes\nSSIM 0.").arg(QLocale(QLocale::English).toString(VariantSizes[2]))))
        << inspector->Loupe->Caption(3).toStdString();

    // The arrow keys move the region; it stops at the picture's edge.
    inspector->LoupeZoom->setCurrentIndex(0);
    const QRect before = inspector->Loupe->Region();
    // At zoom 1 one arrow press moves the region 16 picture pixels.
    QTest::keyClick(inspector->Loupe, Qt::Key_Left);
    EXPECT_EQ(inspector->Loupe->Region(), before.translated(-16, 0));
    // Forty shifted presses are far more than the 300-pixel height needs, so the region has to
    // stop at the edge.
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(inspector->Loupe, Qt::Key_Down, Qt::ShiftModifier);
    // QRect::bottom is top + height - 1, so 299 is the last row of the 300-row picture.
    EXPECT_EQ(inspector->Loupe->Region().bottom(), 299);
}

TEST_F(InspectorTest, DifferenceMapIsTheAmplifiedDifferenceWhereTheViewLooks) {
    // The curve is not awaited: the map does not depend on it.
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("diff.jpg"), 900, 700), false);
    Form().TrackBar1->SetPosition(20);
    // Setting the position alone builds nothing; the change handler is called directly so a q20
    // preview is written.
    Form().TrackBar1Change(Form().TrackBar1);
    Form().ScrollBox1->horizontalScrollBar()->setValue(120);
    Form().ScrollBox1->verticalScrollBar()->setValue(70);
    inspector->Tabs->setCurrentWidget(inspector->DiffPage);
    // Both pictures are decoded once, outside the loop, because the amplification changes only the
    // map and not its inputs.
    const QImage working = Decoded(Work(WorkingBitmap));
    const QImage preview = Decoded(Work(PreviewFile));
    for (int factor : {4, 8, 16}) {
        SCOPED_TRACE("x" + std::to_string(factor));
        inspector->DiffAmplification->setCurrentIndex(factor == 4 ? 0 : factor == 8 ? 1 : 2);
        inspector->RefreshNow();
        const QImage values = inspector->DiffMap->Values();
        const QImage map = inspector->DiffMap->Map();
        ASSERT_EQ(inspector->DiffMap->Origin(), QPoint(120, 70));
        const QSize view = Form().ScrollBox1->viewport()->size();
        // The map covers the viewport, cut down to what is left of the picture past the scroll
        // position: at most 780 x 630.
        ASSERT_EQ(values.size(), view.boundedTo(QSize(900 - 120, 700 - 70)));
        int nonzero = 0;
        for (int y = 0; y < values.height(); ++y)
            for (int x = 0; x < values.width(); ++x) {
                const QRgb a = working.pixel(120 + x, 70 + y), b = preview.pixel(120 + x, 70 + y);
                // The difference is the largest of the three channel differences; a red gap of 40
                // with smaller green and blue gaps gives d = 40.
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                // Amplified and clamped: d = 40 at x8 is 320, which is clamped to 255.
                const int expected = std::min(255, d * factor);
                ASSERT_EQ(qGray(values.pixel(x, y)), expected) << "at " << x << "," << y;
                // Heat: black, red, yellow, white.
                const QRgb heat = expected <= 85    ? qRgb(expected * 3, 0, 0)
                                  : expected <= 170 ? qRgb(255, (expected - 85) * 3, 0)
                                                    : qRgb(255, 255, (expected - 170) * 3);
                ASSERT_EQ(map.pixel(x, y), heat) << "at " << x << "," << y;
                nonzero += expected > 0;
            }
        // A q20 preview should differ in more than a quarter of the area; otherwise the per-pixel
        // checks could pass on an almost blank map.
        EXPECT_GT(nonzero, values.width() * values.height() / 4) << "a q20 preview differs in many places";
    }
}

TEST_F(InspectorTest, NavigatorScrollsTheViewAndShowsWhereItLooks) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("nav.jpg"), 1000, 800), false);
    TNavigator *navigator = inspector->Navigator;
    // 1000 x 800 drawn 200 x 160: a fifth.
    QTest::mouseClick(navigator, Qt::LeftButton, {}, QPoint(2 + 120, 2 + 100));
    QScrollBar *h = Form().ScrollBox1->horizontalScrollBar(), *v = Form().ScrollBox1->verticalScrollBar();
    const QSize view = Form().ScrollBox1->viewport()->size();
    // The click centres the view on that point, clamped to the scroll bar's range when the point
    // is near an edge.
    EXPECT_EQ(h->value(), std::clamp(600 - view.width() / 2, 0, h->maximum()));
    EXPECT_EQ(v->value(), std::clamp(500 - view.height() / 2, 0, v->maximum()));
    inspector->RefreshNow();
    // The area the navigator outlines is the viewport at the scroll position, cut to the picture's
    // bounds.
    EXPECT_EQ(navigator->VisibleArea(), QRect(QPoint(h->value(), v->value()), view) & QRect(0, 0, 1000, 800));
    // The view stays at 1:1.
    EXPECT_EQ(Form().AnyImage1->size(), QSize(1000, 800));
}

TEST_F(InspectorTest, TheKneeIsMarkedOnlyOnceTheCurveIsComplete) {
    // Sizes that grow ever faster and likeness that levels off: a clear knee,
    // and one that a part of the curve would put elsewhere.
    std::vector<inspector::CurvePoint> points(inspector::CurveCount);
    for (int i = 0; i < inspector::CurveCount; ++i) {
        points[i].quality = inspector::CurveMinQuality + i;
        // Sizes grow by about 5% per quality, and SSIM approaches 1 ever more slowly.
        points[i].size = int64_t(1000 * std::exp(0.05 * i));
        points[i].ssim = 1 - std::exp(-0.1 * i);
        points[i].psnr = 30 + 0.2 * i;
    }
    std::vector<inspector::CurvePoint> part = points;
    // From index 40 on each point keeps only its quality, as if those qualities had not been
    // measured yet.
    for (int i = 40; i < inspector::CurveCount; ++i)
        part[i] = inspector::CurvePoint{points[i].quality};
    // KneeQuality finds a knee even in the partial curve, so the view's 0 below is the view
    // holding back until the curve is complete.
    ASSERT_GT(inspector::KneeQuality(part), 0);
    TCurveView view;
    view.SetPoints(part);
    EXPECT_EQ(view.Knee(), 0);
    view.SetPoints(points);
    EXPECT_EQ(view.Knee(), inspector::KneeQuality(points));
    EXPECT_GT(view.Knee(), inspector::CurveMinQuality);
}

TEST_F(InspectorTest, NewPictureWhileTheCurveComputesCancelsItCleanly) {
    Form().show();
    Form().OpenPicture(MakePicture(QStringLiteral("first.jpg"), 1600, 1200));
    TInspector *inspector = ShowInspector(&Form());
    // A 1600x1200 picture takes long enough that its curve is still running when the Inspector
    // appears.
    ASSERT_TRUE(inspector->CurveRunning());
    // The wait ends once at least one quality is done, or when the curve has already finished, so
    // the interrupt comes part of the way through.
    QTRY_VERIFY_WITH_TIMEOUT(inspector->Progress->value() > 0 || !inspector->CurveRunning(), 60000);
    Form().OpenPicture(MakePicture(QStringLiteral("second.png"), 240, 180, "PNG"));
    // Opening a new picture starts a second job in place of the first.
    EXPECT_EQ(inspector->CurvesStarted(), 2);
    WaitForCurve(inspector);
    // The curve is the second picture's: its tiles' sizes lie on it.
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(inspector->Curve->Points()[Qualities[i] - inspector::CurveMinQuality].size, VariantSizes[i]);
    EXPECT_TRUE(inspector->SourceLine->text().startsWith(QStringLiteral("source: PNG, ")));
    EXPECT_TRUE(CurveFiles().isEmpty()) << CurveFiles().join(' ').toStdString();

    // Cancel stops it and keeps what was measured; Compute starts again.
    Form().OpenPicture(MakePicture(QStringLiteral("third.jpg"), 1600, 1200));
    ASSERT_TRUE(inspector->CurveRunning());
    // The button stops the job at once: the checks that follow need no wait.
    QTest::mouseClick(inspector->CancelButton, Qt::LeftButton);
    EXPECT_FALSE(inspector->CurveRunning());
    EXPECT_FALSE(inspector->CurveComplete());
    EXPECT_TRUE(inspector->CurveStatus->text().startsWith(QStringLiteral("Cancelled after ")));
    EXPECT_TRUE(inspector->ComputeButton->isEnabled());
    EXPECT_TRUE(CurveFiles().isEmpty()) << CurveFiles().join(' ').toStdString();
    // Closing the window mid-curve leaves nothing running.
    QTest::mouseClick(inspector->ComputeButton, Qt::LeftButton);
    EXPECT_TRUE(inspector->CurveRunning());
    // The window is destroyed while the job runs. No curve file may remain afterwards, which means
    // the job was stopped and cleaned up along with the window.
    DestroyForm();
    EXPECT_TRUE(CurveFiles().isEmpty()) << CurveFiles().join(' ').toStdString();
}

TEST_F(InspectorTest, OpensByF2ADoubleClickOnATileAndTheViewsMenu) {
    Form().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    // No Inspector exists until something asks for one.
    EXPECT_EQ(InspectorOf(&Form()), nullptr);
    QTest::keyClick(&Form(), Qt::Key_F2);
    ASSERT_NE(InspectorOf(&Form()), nullptr);
    EXPECT_TRUE(InspectorOf(&Form())->isVisible());
    // Nothing opened: nothing to compute.
    EXPECT_FALSE(InspectorOf(&Form())->CurveRunning());
    InspectorOf(&Form())->close();

    // Thumb 2 is double-clicked inside its area.
    QTest::mouseDClick(Form().Thumb(2), Qt::LeftButton, {}, QPoint(60, 60));
    QTRY_VERIFY(InspectorOf(&Form())->isVisible());
    InspectorOf(&Form())->close();

    // The callback runs on each popup as it is shown and triggers the entry named "Inspector", so
    // no real menu waits for input.
    StartRecordingPopups([](TPopupMenu *menu) {
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Inspector"))
                action->trigger();
    });
    // The signal is emitted directly, so the popup appears without a real right click.
    emit Form().AnyImage1->customContextMenuRequested(QPoint(20, 20));
    StopRecordingPopups();
    // Exactly one popup must have been shown, and the recorded list is cleared so later tests
    // start empty.
    EXPECT_EQ(RecordedPopups().size(), 1);
    ClearRecordedPopups();
    EXPECT_TRUE(InspectorOf(&Form())->isVisible());
}

TEST_F(InspectorTest, ScreenshotOfTheInspectorInARealWindowUnderXvfb) {
    const QString xvfbRun = XvfbRun();
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString picture = MakePicture(QStringLiteral("shot.jpg"), 320, 240);
    const QString shot = Folder("shots") + QStringLiteral("/inspector.png");
    QProcess process;
    QString errors;
    ASSERT_TRUE(RunUnderXvfb(process,
                             {QStringLiteral(VANTREL_EXE), picture, QStringLiteral("--screenshot"), shot,
                              QStringLiteral("--inspector")},
                             &errors));
    EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << errors.toStdString();
    // The screenshot has a fixed window size.
    EXPECT_EQ(image.size(), QSize(1040, 600));
    // Both curves are drawn, so the curve was complete when it was taken.
    int sizeCurve = 0, ssimCurve = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Exact colour matches count pixels drawn in the two curves' pen colours. With more
            // than 300 of each, both lines were drawn.
            sizeCurve += image.pixel(x, y) == qRgb(40, 90, 200);
            ssimCurve += image.pixel(x, y) == qRgb(200, 70, 30);
        }
    EXPECT_GT(sizeCurve, 300);
    EXPECT_GT(ssimCurve, 300);

    // --inspector says what it needs.
    QProcess alone;
    alone.start(QStringLiteral(VANTREL_EXE), {QStringLiteral("--inspector")});
    ASSERT_TRUE(alone.waitForFinished(30000));
    // Exit code 2 and the message for an option used without --screenshot.
    EXPECT_EQ(alone.exitCode(), 2);
    EXPECT_TRUE(alone.readAllStandardError().contains("--inspector goes with --screenshot"));
}

// Every long loop of the curve's work looks at its stop as it goes, not
// only between qualities: the library's JPEG write between blocks of rows,
// the bitmap's read and the decodes between blocks, the SSIM between bands.
TEST_F(InspectorTest, TheCurvesWorkStopsInsideEachLongLoop) {
    Form().OpenPicture(MakePicture(QStringLiteral("photo.png"), 1600, 1200, "PNG"));
    // The working bitmap the window wrote for this 1600x1200 picture is the input to every stage
    // below.
    const std::string bitmap = WorkFiles[WorkingBitmap];
    const std::string out = (env_.tmp() / "stopped.jpg").string();

    // The write asks again and again, and gives up once told to.
    struct Asked {
        int calls = 0;
        // From the third call on, the callback returns nonzero; it gets back the pointer given to
        // _qz_set_stop.
        static int32_t Stop(void *self) { return ++static_cast<Asked *>(self)->calls >= 3; }
    } asked;
    ImageInfo info{};
    _qz_set_stop(&Asked::Stop, &asked);
    EXPECT_FALSE(_bmptoanys(bitmap.c_str(), out.c_str(), &info, QZ_FORMAT_JPEG, 80));
    // The callback is cleared before any assertion, so a failing check cannot leave it set for the
    // writes that follow.
    _qz_set_stop(nullptr, nullptr);
    EXPECT_STREQ(_qz_last_error(), "cancelled");
    // Exactly three calls: the write stopped at the first nonzero answer.
    EXPECT_EQ(asked.calls, 3);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(out)));
    ASSERT_TRUE(_bmptoanys(bitmap.c_str(), out.c_str(), &info, QZ_FORMAT_JPEG, 80));  // unset: as before

    // SSIM: bands already begun finish, none starts after the stop.
    const scoring::LumaPlane a = scoring::readBitmapLuma(bitmap), b = scoring::decodeJpegLuma(out);
    std::stop_source source;
    int bands = 0, total = 0;
    const scoring::ParallelFor stopAfterTwo = [&](int count, const std::function<void(int)> &body) {
        total = count;
        for (int i = 0; i < count; ++i) {
            body(i);
            if (++bands == 2)
                source.request_stop();
        }
    };
    EXPECT_THROW(scoring::ssim(a, b, stopAfterTwo, source.get_token()), scoring::Cancelled);
    // More than two bands were asked for, so the stop arrived before the end and the throw is the
    // stop's doing.
    EXPECT_GT(total, 2);
    const scoring::ParallelFor counted = [&](int count, const std::function<void(int)> &body) {
        for (int i = 0; i < count; ++i)
            body(i);
    };
    // The source is already stopped, so building the reference throws even with a loop that never
    // stops anything.
    EXPECT_THROW(scoring::SsimReference(a, counted, source.get_token()), scoring::Cancelled);
    // Unstopped, the score is the one it always was.
    EXPECT_EQ(scoring::ssim(a, b, {}, std::stop_source().get_token()), scoring::ssim(a, b));

    // The reads and decodes.
    const std::stop_token stopped = source.get_token();
    // Each read and decode throws given a token that is already stopped.
    EXPECT_THROW(scoring::readBitmapLuma(bitmap, stopped), scoring::Cancelled);
    EXPECT_THROW(scoring::readBitmapRgb(bitmap, stopped), scoring::Cancelled);
    EXPECT_THROW(scoring::decodeJpegLuma(out, stopped), scoring::Cancelled);
    EXPECT_THROW(scoring::decodeJpegRgb(out, stopped), scoring::Cancelled);

    // One quality measured: stopped in its write, it leaves no file.
    inspector::TBitmapReference reference(bitmap);
    inspector::TMeasureBuffers buffers;
    const std::string file = (env_.tmp() / "measured.jpg").string();
    // q50 with an already stopped token: the measurement throws, and the file it was writing is
    // gone.
    EXPECT_THROW(inspector::MeasureQuality(bitmap, file, CurrentInfo, 50, &reference, buffers, stopped),
                 scoring::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
    const inspector::CurvePoint point =
        inspector::MeasureQuality(bitmap, file, CurrentInfo, 50, &reference, buffers, {});
    EXPECT_EQ(point.size, SizeOf(Work(4)));  // the q50 tile's bytes
    EXPECT_DOUBLE_EQ(point.ssim, scoring::ssim(a, scoring::decodeJpegLuma(Work(4).toStdString())));

    // The job: cancelled at once, it stops with nothing failed and no file left.
    const std::string prefix = (env_.tmp() / "curve").string();
    inspector::TCurveJob job(bitmap, prefix, CurrentInfo);
    // The job is cancelled straight after it is constructed. It is then no longer running, is
    // marked cancelled, has not done every quality, and reports no error.
    job.Cancel();
    EXPECT_FALSE(job.Running());
    EXPECT_TRUE(job.Cancelled());
    EXPECT_LT(job.Done(), inspector::CurveCount);
    EXPECT_EQ(job.Error(), "");
    EXPECT_EQ(CurveFiles(), QStringList{QStringLiteral("curve.bmp")});  // the job's link, until it goes
}

TEST_F(InspectorTest, TheCurveReadsOutUnderThePointerAndADragScrubsTheSlider) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("scrub.jpg"), 200, 150));
    TCurveView *curve = inspector->Curve;
    const int y = curve->height() / 2;
    // The pointer is moved without a button, so the readout changes but the slider does not.
    QTest::mouseMove(curve, QPoint(curve->XOf(42), y));
    const inspector::CurvePoint &q42 = curve->Points()[42 - inspector::CurveMinQuality];
    EXPECT_TRUE(curve->Readout().startsWith(QStringLiteral("q42: %1 bytes, SSIM %2: ")
                                                .arg(QLocale(QLocale::English).toString(qlonglong(q42.size)))
                                                .arg(QString::number(q42.ssim, 'f', 4))))
        << curve->Readout().toStdString();
    EXPECT_TRUE(curve->Readout().endsWith(QStringLiteral(" by SSIM"))) << curve->Readout().toStdString();

    // Pressed at 30 and dragged to 40: the slider follows, one build per
    // quality the pointer reaches.
    QSignalSpy previews(&Form(), &TForm1::PreviewChanged);
    // The press at q30 builds one preview, and each of the ten moves to 31 through 40 builds
    // another: 11 in all.
    QTest::mousePress(curve, Qt::LeftButton, {}, QPoint(curve->XOf(30), y));
    for (int q = 31; q <= 40; ++q)
        QTest::mouseMove(curve, QPoint(curve->XOf(q), y));  // a move with the button held
    QTest::mouseRelease(curve, Qt::LeftButton, {}, QPoint(curve->XOf(40), y));
    EXPECT_EQ(Form().TrackBar1->Position(), 40);
    EXPECT_EQ(previews.size(), 11);
    EXPECT_EQ(PreviewSize, curve->Points()[40 - inspector::CurveMinQuality].size);
    // Scrubbing moves only the slider; no new curve is started.
    EXPECT_EQ(inspector->CurvesStarted(), 1);
}

TEST_F(InspectorTest, ComputeAfterCancelGoesOnFromTheQualitiesDone) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("resume.png"), 1200, 900, "PNG"), false);
    // The test waits until at least three qualities are done, or the curve has already finished,
    // so some points are known when it cancels.
    QTRY_VERIFY_WITH_TIMEOUT(inspector->Progress->value() >= 3 || !inspector->CurveRunning(), 60000);
    QTest::mouseClick(inspector->CancelButton, Qt::LeftButton);
    std::vector<inspector::CurvePoint> kept;
    // Only measured points are kept; the rest hold just their quality.
    for (const inspector::CurvePoint &p : inspector->Curve->Points())
        if (p.known())
            kept.push_back(p);
    ASSERT_FALSE(kept.empty());
    QTest::mouseClick(inspector->ComputeButton, Qt::LeftButton);
    // At once it counts what was done.
    EXPECT_GE(inspector->Progress->value(), int(kept.size()));
    WaitForCurve(inspector);
    for (const inspector::CurvePoint &p : kept) {
        const inspector::CurvePoint &now = inspector->Curve->Points()[size_t(p.quality - inspector::CurveMinQuality)];
        // Exact equality: points measured before the cancel must be kept as they were, not
        // measured again.
        EXPECT_EQ(now.size, p.size);
        EXPECT_EQ(now.ssim, p.ssim);
    }
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(inspector->Curve->Points()[size_t(Qualities[i] - inspector::CurveMinQuality)].size, VariantSizes[i]);
}

TEST_F(InspectorTest, AfterACropTheSourceIsTheUncroppedOriginal) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("crop.jpg"), 200, 150));
    EXPECT_FALSE(inspector->SourceLine->text().contains(QStringLiteral("uncropped")));
    // The crop goes through the window's own handlers, with the drag shape at (10, 10), 80 x 60.
    Form().Button4Click(nullptr);
    Form().DragShape1->SetBounds(10, 10, 80, 60);
    Form().cropClick(nullptr);
    // After the crop the curve's source is described as the uncropped original.
    EXPECT_TRUE(inspector->SourceLine->text().contains(QStringLiteral("the uncropped original")))
        << inspector->SourceLine->text().toStdString();
}

TEST_F(InspectorTest, TheLoupesRegionIsMarkedOnTheNavigatorAndLightlyInTheView) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("mark.jpg"), 400, 300));
    inspector->Tabs->setCurrentWidget(inspector->LoupePage);
    QTest::mouseClick(Form().AnyImage1, Qt::LeftButton, {}, QPoint(250, 120));
    inspector->RefreshNow();
    const QRect region = inspector->Loupe->Region();
    // The navigator marks exactly the loupe's region.
    EXPECT_EQ(inspector->Navigator->LoupeArea(), region);
    auto *mark = Form().AnyImage1->findChild<QWidget *>(QStringLiteral("LoupeMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
    // The mark in the view is one pixel larger than the region on every side, and lets mouse
    // events through to the view beneath.
    EXPECT_EQ(mark->geometry(), region.adjusted(-1, -1, 1, 1));
    EXPECT_TRUE(mark->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Only while the loupe shows.
    inspector->Tabs->setCurrentWidget(inspector->CurvePage);
    inspector->RefreshNow();
    // Leaving the loupe tab hides the mark and clears the navigator's loupe area.
    EXPECT_FALSE(mark->isVisible());
    EXPECT_TRUE(inspector->Navigator->LoupeArea().isEmpty());
}

TEST_F(InspectorTest, TheLoupesCellsGiveTheScoresDistanceThePreviewsToo) {
    TInspector *inspector = OpenWithCurve(MakePicture(QStringLiteral("scores.jpg"), 240, 180));
    inspector->Tabs->setCurrentWidget(inspector->LoupePage);
    // The window's quality job must be idle first, and pending events are then processed so its
    // scores reach the picture before the captions are read.
    QTRY_VERIFY_WITH_TIMEOUT(Form().QualityTools()->Job()->Idle(), 60000);
    QCoreApplication::processEvents();
    inspector->RefreshNow();
    TWorkingPicture *picture = TWorkingPicture::Of(&Form());
    // Slot 2 is a tile and slot VariantCount is the preview. Captions are offset by one, because
    // cell 0 is the working bitmap.
    for (int slot : {2, VariantCount}) {
        const double distance = picture->Distance(slot);
        ASSERT_FALSE(std::isnan(distance)) << slot;
        const QString caption = inspector->Loupe->Caption(slot + 1);
        // The caption's last line is the picture's own Butteraugli distance, printed to two
        // decimals.
        EXPECT_TRUE(caption.contains(QStringLiteral("\nSSIM 0.")) && caption.endsWith(QStringLiteral("\nButteraugli %1").arg(QString::number(distance, 'f', 2))))
            << caption.toStdString();
    }
}
