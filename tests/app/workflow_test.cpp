// Opening a picture, the eight variants, the preview, the slider and the
// thumbnails, against the real graphics library.
#include "appfixture.h"

#include "components/anyimage.h"
#include "components/thumb.h"
#include "platform/application.h"
#include "platform/files.h"

#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>
#include <QTest>
#include <utility>

namespace {

QString StatusOf(TForm1 &form) { return form.StatusBar1->SimpleText(); }

} // namespace

using WorkflowTest = AppTest;

TEST_F(WorkflowTest, OpenWritesEightVariantsCaptionedWithTheirMeasuredSizes) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Answer(true, picture);
    form.Button1->click();

    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Kind, TFileDialog::Open);
    EXPECT_EQ(form.ImageWidth(), 640);
    EXPECT_EQ(form.ImageHeight(), 480);
    qint64 previous = 0;
    for (int i = 0; i < VariantCount; ++i) {
        SCOPED_TRACE(i);
        const qint64 size = SizeOf(Work(i));
        ASSERT_GT(size, 0);
        EXPECT_EQ(VariantSizes[i], size);
        EXPECT_EQ(form.Caption(i)->text(), QStringLiteral("%1%  %2").arg(Qualities[i]).arg(size));
        EXPECT_EQ(form.Thumb(i)->FileName(), Work(i));
        EXPECT_TRUE(form.Thumb(i)->HasPicture());
        EXPECT_GT(size, previous) << "a higher quality should give a bigger file";
        previous = size;
    }
    const qint64 preview = SizeOf(Work(PreviewFile));
    EXPECT_EQ(PreviewSize, preview);
    EXPECT_EQ(StatusOf(form), QStringLiteral("Image 640x480   Jpeg Quality 50%  Filesize %1").arg(preview));
    // The preview at 50 is the 50 variant, byte for byte.
    EXPECT_EQ(Bytes(Work(PreviewFile)), Bytes(Work(4)));
    // Shown at its pixel size.
    EXPECT_EQ(form.AnyImage1->FileName(), Work(PreviewFile));
    EXPECT_EQ(form.AnyImage1->Width(), 640);
    EXPECT_EQ(form.AnyImage1->Height(), 480);
    // Both dialogs move to the picture's folder.
    EXPECT_EQ(form.load->InitialDir(), ExtractFileDir(picture));
    EXPECT_EQ(form.save->InitialDir(), ExtractFileDir(picture));
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

TEST_F(WorkflowTest, WorkingFilesLieInTheTemporaryFolder) {
    Form();
    const QString folder = QString::fromStdString(env_.tmp().string()) + QLatin1Char('/');
    for (int i = 0; i < WorkFileCount; ++i)
        EXPECT_EQ(Work(i), folder + QStringLiteral("temp%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
}

TEST_F(WorkflowTest, OtherFormatsAreOpenedToo) {
    const QString picture = MakePicture(QStringLiteral("drawing.png"), 200, 120, "PNG");
    TForm1 &form = Form();
    Answer(true, picture, 2);
    form.loaditClick(nullptr);
    EXPECT_EQ(form.ImageWidth(), 200);
    EXPECT_EQ(form.ImageHeight(), 120);
    EXPECT_GT(SizeOf(Work(PreviewFile)), 0);
}

TEST_F(WorkflowTest, ThumbnailClickMovesTheSliderAndRebuildsThePreviewOnce) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);

    // Count the preview's loads: one explicit preview step is the unit.
    int loads = 0;
    TPicture *shown = form.AnyImage1->Picture();
    const auto previous = shown->OnChange;
    shown->OnChange = [&] {
        ++loads;
        if (previous)
            previous();
    };
    form.TrackBar1Change(nullptr);
    const int perPreview = loads;
    ASSERT_GT(perPreview, 0);

    loads = 0;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ScrollBox2->ensureWidgetVisible(form.Thumbnail4);
    QTest::mouseClick(form.Thumbnail4, Qt::LeftButton, Qt::NoModifier, QPoint(64, 64));

    EXPECT_EQ(form.TrackBar1->Position(), 40);
    EXPECT_EQ(loads, perPreview);
    EXPECT_EQ(Bytes(Work(PreviewFile)), Bytes(Work(3)));
    EXPECT_EQ(StatusOf(form),
              QStringLiteral("Image 640x480   Jpeg Quality 40%  Filesize %1").arg(SizeOf(Work(PreviewFile))));
}

TEST_F(WorkflowTest, SliderRewritesThePreviewAtItsQuality) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // A key press is a user scroll: the handler runs by itself.
    form.TrackBar1->setFocus();
    QTest::keyClick(form.TrackBar1, Qt::Key_Right);
    EXPECT_EQ(form.TrackBar1->Position(), 51);
    const qint64 at51 = SizeOf(Work(PreviewFile));
    EXPECT_EQ(StatusOf(form), QStringLiteral("Image 640x480   Jpeg Quality 51%  Filesize %1").arg(at51));
    EXPECT_NE(Bytes(Work(PreviewFile)), Bytes(Work(4)));

    // Setting the position from the program does not run it.
    form.TrackBar1->SetPosition(95);
    EXPECT_EQ(SizeOf(Work(PreviewFile)), at51);
    form.TrackBar1Change(nullptr);
    EXPECT_GT(SizeOf(Work(PreviewFile)), at51);
}

// Key presses that queue up behind a slow step (held or typed faster than
// a step is built) move the slider; only the latest quality is then built,
// and the end is what stepping one by one gives.
TEST_F(WorkflowTest, QueuedSliderStepsBuildOnlyTheLatestQuality) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.TrackBar1->setFocus();
    int builds = 0;
    QObject::connect(&form, &TForm1::PreviewChanged, &form, [&] { ++builds; });

    // One by one, for the end to compare with.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(form.TrackBar1, Qt::Key_Right);
    ASSERT_EQ(form.TrackBar1->Position(), 62);
    ASSERT_EQ(builds, 12);
    const QString status = StatusOf(form);
    const QByteArray preview = Bytes(Work(PreviewFile));
    const QImage shown = form.AnyImage1->grab().toImage();

    form.TrackBar1->SetPosition(50);
    form.TrackBar1Change(nullptr);
    builds = 0;
    // Twelve presses waiting in the queue at once, as after a slow step.
    for (int i = 0; i < 12; ++i) {
        QCoreApplication::postEvent(form.TrackBar1, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
        QCoreApplication::postEvent(form.TrackBar1, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(form.TrackBar1->Position(), 62);
    EXPECT_EQ(builds, 2);  // the first press's step, then the latest
    EXPECT_EQ(StatusOf(form), status);
    EXPECT_EQ(Bytes(Work(PreviewFile)), preview);
    EXPECT_EQ(form.AnyImage1->grab().toImage(), shown);
}

// An error out of a step is reported, and the slider goes on answering
// every later move: the view, the status line and Save follow it.
TEST_F(WorkflowTest, SliderWorksOnAfterAStepFails) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 160, 120);
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.TrackBar1->setFocus();
    const TNotifyEvent change = form.TrackBar1->OnChange;
    bool fail = true;
    // As the view's load throws when the platform cannot read its bitmap.
    form.TrackBar1->OnChange = [&](QObject *sender) {
        if (std::exchange(fail, false))
            throw EPlatformError(QStringLiteral("cannot read the view's bitmap"));
        change(sender);
    };
    QTest::keyClick(form.TrackBar1, Qt::Key_Right);
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("cannot read the view's bitmap")));
    ClearRecordedMessages();

    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_PageUp}) {
        QTest::keyClick(form.TrackBar1, key);
        EXPECT_EQ(StatusOf(form), QStringLiteral("Image 160x120   Jpeg Quality %1%  Filesize %2")
                                      .arg(form.TrackBar1->Position())
                                      .arg(SizeOf(Work(PreviewFile))));
    }
    EXPECT_EQ(form.TrackBar1->Position(), 53);
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    form.TrackBar1->OnChange = change;
}

// Commands given while queued steps are still being built wait for them:
// "Save Image" saves the quality the slider ends at, and closing the window
// leaves no working file behind.
TEST_F(WorkflowTest, CommandsDuringQueuedStepsRunAfterThem) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.TrackBar1->setFocus();
    auto queueKeys = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QCoreApplication::postEvent(form.TrackBar1,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
            QCoreApplication::postEvent(form.TrackBar1,
                                        new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
        }
    };
    const QPointF middle = QRectF(form.Button2->rect()).center();
    const QPointF global = form.Button2->mapToGlobal(middle);

    const QString target = Folder("out") + QStringLiteral("/chosen.jpg");
    Answer(true, target);
    queueKeys(6);
    QCoreApplication::postEvent(form.Button2, new QMouseEvent(QEvent::MouseButtonPress, middle, global,
                                                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(form.Button2, new QMouseEvent(QEvent::MouseButtonRelease, middle, global,
                                                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    queueKeys(6);
    QCoreApplication::processEvents();
    // What waited for the steps runs on the loop's next turn.
    QTRY_VERIFY_WITH_TIMEOUT(SizeOf(target) > 0, 5000);
    EXPECT_EQ(form.TrackBar1->Position(), 62);
    EXPECT_TRUE(StatusOf(form).contains(QStringLiteral("Jpeg Quality 62%"))) << StatusOf(form).toStdString();
    EXPECT_TRUE(Bytes(target) == Bytes(Work(PreviewFile))) << "saved another quality than the one shown";

    queueKeys(3);
    QCoreApplication::postEvent(&form, new QCloseEvent);
    queueKeys(3);
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(form.isHidden(), 5000);
    for (int i = 0; i < WorkFileCount; ++i)
        EXPECT_EQ(SizeOf(Work(i)), -1) << Work(i).toStdString();
}

// What reading noted (a profile left unused, here a damaged one) is told on
// the status line's tooltip, where the picture shown differs from the file.
TEST_F(WorkflowTest, ReadingNotesShowOnTheStatusLinesTooltip) {
    const QString plain = MakePicture(QStringLiteral("plain.jpg"), 64, 48);
    QByteArray jpeg = Bytes(plain);
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));
    // An ICC profile segment that holds no profile.
    const QByteArray body = QByteArray("ICC_PROFILE\0\x01\x01", 14) + QByteArray(40, '\x07');
    QByteArray segment("\xff\xe2", 2);
    segment.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xff)).append(body);
    jpeg.insert(2, segment);
    const QString damaged = Folder("pictures") + QStringLiteral("/damaged-profile.jpg");
    ASSERT_TRUE(WriteBytes(damaged, jpeg));

    TForm1 &form = Form();
    Answer(true, damaged);
    form.loaditClick(nullptr);
    ASSERT_EQ(form.ImageWidth(), 64);
    EXPECT_TRUE(form.StatusBar1->toolTip().contains(QStringLiteral("note: profile ignored")))
        << form.StatusBar1->toolTip().toStdString();

    Answer(true, plain);
    form.loaditClick(nullptr);
    EXPECT_FALSE(form.StatusBar1->toolTip().contains(QStringLiteral("note:")))
        << form.StatusBar1->toolTip().toStdString();
}

TEST_F(WorkflowTest, SliderBeforeAnyPictureShowsZeros) {
    TForm1 &form = Form();
    EXPECT_EQ(StatusOf(form), QStringLiteral("..."));
    form.TrackBar1Change(nullptr);
    EXPECT_EQ(StatusOf(form), QStringLiteral("Image 0x0   Jpeg Quality 50%  Filesize 0"));
    EXPECT_EQ(SizeOf(Work(PreviewFile)), -1);
}

TEST_F(WorkflowTest, CancelledOpenChangesNothingNotEvenTheFolders) {
    TForm1 &form = Form();
    const QString loadDir = form.load->InitialDir();
    const QString saveDir = form.save->InitialDir();
    Answer(false);
    form.loaditClick(nullptr);
    EXPECT_EQ(form.load->InitialDir(), loadDir);
    EXPECT_EQ(form.save->InitialDir(), saveDir);
    EXPECT_EQ(StatusOf(form), QStringLiteral("..."));
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(form.Caption(i)->text(), QStringLiteral("..."));
    for (int i = 0; i < WorkFileCount; ++i)
        EXPECT_EQ(SizeOf(Work(i)), -1) << i;
}

TEST_F(WorkflowTest, UnreadablePictureIsReportedAndThePreviousOneStays) {
    const QString good = MakePicture(QStringLiteral("photo.jpg"), 320, 200);
    const QString broken = Folder("pictures") + QStringLiteral("/broken.jpg");
    ASSERT_TRUE(WriteBytes(broken, Bytes(good).left(100)));
    TForm1 &form = Form();
    Answer(true, good);
    form.loaditClick(nullptr);
    const QString status = StatusOf(form);
    const QByteArray bitmap = Bytes(Work(WorkingBitmap));

    Answer(true, broken);
    form.loaditClick(nullptr);
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_EQ(RecordedMessages()[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(broken)) << Messages().toStdString();
    EXPECT_EQ(StatusOf(form), status);
    EXPECT_EQ(form.ImageWidth(), 320);
    EXPECT_EQ(Bytes(Work(WorkingBitmap)), bitmap);
}

TEST_F(WorkflowTest, OpenWithFilterIndexZeroProposesTheNameForSaving) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    Answer(true, picture, 0);
    form.loaditClick(nullptr);
    EXPECT_EQ(form.save->FileName(), picture);

    const QString other = MakePicture(QStringLiteral("other.jpg"), 64, 48);
    form.save->SetFileName(QString());
    Answer(true, other, 1);
    form.loaditClick(nullptr);
    EXPECT_EQ(form.save->FileName(), QString());
}
