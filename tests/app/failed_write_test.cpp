// Writes that fail: a variant, the preview or a crop that cannot be written
// shows as missing (no picture, size 0) and is told once per action; a
// picture that cannot be written or does not fit is refused when opened and
// the previous one stays usable.
#include "appfixture.h"

#include "components/anyimage.h"
#include "components/thumb.h"
#include "desktop/crop.h"
#include "desktop/habits.h"
#include "platform/files.h"
#include "quality/scorejob.h"
#include "quality/tools.h"

#include <QAction>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

namespace {

// A file-size limit for this process (ulimit -f): a write past it fails
// with "File too large". The old limit comes back at the end of the scope.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        struct rlimit limit = FOld;
        limit.rlim_cur = bytes;
        FSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~TFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &FOld); }
    bool Set() const { return FSet; }

private:
    struct rlimit FOld {};
    bool FSet = false;
};

QString StatusOf(TForm1 &form) { return form.StatusBar1->SimpleText(); }

} // namespace

class FailedWriteTest : public AppTest {
protected:
    void Open(TForm1 &form, const QString &picture) {
        Answer(true, picture, 2);
        form.loaditClick(nullptr);
    }

    // Files of the working folder that are not working files: what a failed
    // write might have left behind.
    QStringList StrayFiles() const {
        const QString folder = QString::fromUtf8(WorkFiles[0]).section(QLatin1Char('/'), 0, -2);
        QStringList stray = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (int i = 0; i < WorkFileCount; ++i)
            stray.removeAll(ExtractFileName(Work(i)));
        return stray;
    }

    // What shows that the previous picture is still there and usable.
    struct TShown {
        QString Status;
        QStringList Captions;
        QByteArray Bitmap;
        QByteArray Preview;
        int Width = 0;
    };
    TShown Shown(TForm1 &form) {
        TShown shown{StatusOf(form), {}, Bytes(Work(WorkingBitmap)), Bytes(Work(PreviewFile)), form.ImageWidth()};
        for (int i = 0; i < VariantCount; ++i)
            shown.Captions << form.Caption(i)->text();
        return shown;
    }
    void ExpectStillShown(TForm1 &form, const TShown &before) {
        const TShown now = Shown(form);
        EXPECT_EQ(now.Status.toStdString(), before.Status.toStdString());
        EXPECT_EQ(now.Captions, before.Captions);
        EXPECT_TRUE(now.Bitmap == before.Bitmap) << "the working bitmap changed";
        EXPECT_TRUE(now.Preview == before.Preview) << "the preview changed";
        EXPECT_EQ(now.Width, before.Width);
        EXPECT_TRUE(form.AnyImage1->Picture()->Width() > 0) << "the view lost its picture";
        EXPECT_TRUE(StrayFiles().isEmpty()) << StrayFiles().join(QLatin1Char(' ')).toStdString();
    }
    // ... and still works: the slider writes the preview, "Save Image" saves it.
    void ExpectUsable(TForm1 &form) {
        ClearRecordedMessages();
        form.TrackBar1->SetPosition(30);
        form.TrackBar1Change(nullptr);
        EXPECT_EQ(Bytes(Work(PreviewFile)), Bytes(Work(2)));
        const QString target = Folder("out") + QStringLiteral("/kept.jpg");
        Answer(true, target);
        form.saveitClick(nullptr);
        EXPECT_EQ(Bytes(target), Bytes(Work(PreviewFile)));
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    }
};

// The picture is opened unhindered first to learn the sizes; opened again
// under a file-size limit between them, the larger variants and the preview
// cannot be written.
TEST_F(FailedWriteTest, VariantsThatCannotBeWrittenShowAsMissingAndAreToldOnce) {
    // A tiny picture: its bitmap is smaller than its JPEG files, whose
    // tables alone take a few hundred bytes.
    const QString picture = MakePicture(QStringLiteral("tiny.png"), 8, 8, "PNG");
    TForm1 &form = Form();
    Open(form, picture);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    const qint64 bitmap = SizeOf(Work(WorkingBitmap));
    std::vector<qint64> sizes;
    for (int i = 0; i < VariantCount; ++i)
        sizes.push_back(SizeOf(Work(i)));
    // The limit lies between two qualities, above the bitmap.
    int first = 0;
    while (first + 1 < VariantCount && !(sizes[first] > bitmap && sizes[first] < sizes[first + 1]))
        ++first;
    ASSERT_LT(first + 1, VariantCount) << "no two qualities differ above the bitmap's " << bitmap << " bytes";
    const qint64 limit = (sizes[first] + sizes[first + 1]) / 2;
    ASSERT_GT(SizeOf(Work(PreviewFile)), limit);
    QStringList failing;
    for (int i = 0; i < VariantCount; ++i)
        if (sizes[i] >= limit)
            failing << QStringLiteral("%1%").arg(Qualities[i]);
    const QString expected = failing.join(QStringLiteral(", ")) + QStringLiteral(" and the preview at 50%");

    {
        TFileSizeLimit fileSize(limit);
        ASSERT_TRUE(fileSize.Set());
        Open(form, picture);
    }
    for (int i = 0; i < VariantCount; ++i) {
        SCOPED_TRACE(i);
        const bool fits = sizes[i] < limit;
        EXPECT_EQ(SizeOf(Work(i)), fits ? sizes[i] : -1) << "a stale file would pass for this quality";
        EXPECT_EQ(VariantSizes[i], fits ? sizes[i] : 0);
        EXPECT_EQ(form.Caption(i)->text(), QStringLiteral("%1%  %2").arg(Qualities[i]).arg(fits ? sizes[i] : 0));
        EXPECT_EQ(form.Thumb(i)->HasPicture(), fits);
    }
    EXPECT_EQ(SizeOf(Work(PreviewFile)), -1);
    EXPECT_EQ(StatusOf(form).toStdString(), "Image 8x8   Jpeg Quality 50%  Filesize 0");
    EXPECT_EQ(form.AnyImage1->Picture()->Width(), 0) << "the old preview is still on show";
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    const QString message = RecordedMessages()[0].Text;
    EXPECT_EQ(RecordedMessages()[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(message.contains(expected))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("File too large"))) << message.toStdString();
    EXPECT_TRUE(StrayFiles().isEmpty()) << StrayFiles().join(QLatin1Char(' ')).toStdString();

    // "Save Image" has nothing to save and says so.
    ClearRecordedMessages();
    const QString target = Folder("out") + QStringLiteral("/chosen.jpg");
    Answer(true, target);
    form.saveitClick(nullptr);
    EXPECT_EQ(SizeOf(target), -1);
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("nothing to save"))) << Messages().toStdString();

    // A quality that fits shows again, without a word.
    ClearRecordedMessages();
    form.TrackBar1->SetPosition(10);
    form.TrackBar1Change(nullptr);
    EXPECT_EQ(Bytes(Work(PreviewFile)), Bytes(Work(0)));
    EXPECT_GT(form.AnyImage1->Picture()->Width(), 0);
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

TEST_F(FailedWriteTest, PreviewThatCannotBeWrittenLeavesNothingOnShowOrToSave) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Open(form, picture);
    ASSERT_GT(form.AnyImage1->Picture()->Width(), 0);
    {
        // The quality-50 file fits, the quality-95 one does not.
        TFileSizeLimit fileSize(SizeOf(Work(PreviewFile)) + 1024);
        ASSERT_TRUE(fileSize.Set());
        form.TrackBar1->SetPosition(95);
        form.TrackBar1Change(nullptr);
    }
    EXPECT_EQ(SizeOf(Work(PreviewFile)), -1);
    EXPECT_EQ(PreviewSize, 0);
    EXPECT_EQ(StatusOf(form).toStdString(), "Image 640x480   Jpeg Quality 95%  Filesize 0");
    EXPECT_EQ(form.AnyImage1->Picture()->Width(), 0);
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("the preview at 95%")));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("File too large")));
    // The variants were not written again and stay on show.
    EXPECT_TRUE(form.Thumb(7)->HasPicture());

    ClearRecordedMessages();
    const QString target = Folder("out") + QStringLiteral("/chosen.jpg");
    Answer(true, target);
    form.saveitClick(nullptr);
    EXPECT_EQ(SizeOf(target), -1);
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("quality 95 could not be written")))
        << Messages().toStdString();
}

TEST_F(FailedWriteTest, CropThatCannotBeWrittenKeepsTheBitmapAndTells) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    Open(form, picture);
    const TShown before = Shown(form);
    form.Button4Click(nullptr);
    {
        TFileSizeLimit fileSize(4096);
        ASSERT_TRUE(fileSize.Set());
        form.cropClick(nullptr);
    }
    ExpectStillShown(form, before);
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("Cannot crop")));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("File too large")));
    ExpectUsable(form);
    // Nothing was cropped, so there is nothing to take back, also once the
    // files are written again for another reason.
    form.findChild<QAction *>(QStringLiteral("SmallerFilesAction"))->trigger();
    EXPECT_FALSE(CropHelper(&form)->CanUndo());
}

struct TTooWideCase {
    const char *name;
    int width, height;
    bool opens;
};
void PrintTo(const TTooWideCase &c, std::ostream *os) { *os << c.name; }

class FailedWriteJpegSides : public FailedWriteTest, public ::testing::WithParamInterface<TTooWideCase> {};

// JPEG stops at 65500 pixels a side, below what the reader takes: such a
// picture would open and then give no variant at all.
TEST_P(FailedWriteJpegSides, PictureNoJpegCanHoldIsRefusedWhenOpened) {
    const TTooWideCase &c = GetParam();
    const QString previous = MakePicture(QStringLiteral("previous.jpg"), 64, 48);
    const QString wide = MakePicture(QStringLiteral("wide.png"), c.width, c.height, "PNG");
    TForm1 &form = Form();
    Open(form, previous);
    const TShown before = Shown(form);
    Open(form, wide);
    if (c.opens) {
        EXPECT_EQ(form.ImageWidth(), c.width);
        EXPECT_GT(SizeOf(Work(PreviewFile)), 0);
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
        return;
    }
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(wide));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("at most 65500 pixels a side")))
        << Messages().toStdString();
    ExpectStillShown(form, before);
    ExpectUsable(form);
}

INSTANTIATE_TEST_SUITE_P(Sides, FailedWriteJpegSides,
                         ::testing::Values(TTooWideCase{"WidestJpeg", 65500, 2, true},
                                           TTooWideCase{"OneTooWide", 65501, 2, false},
                                           TTooWideCase{"OneTooTall", 3, 65501, false},
                                           TTooWideCase{"ReaderLimit", 65535, 1, false}),
                         [](const ::testing::TestParamInfo<TTooWideCase> &info) { return std::string(info.param.name); });

// A working bitmap that does not fit the disk: the picture is refused with
// the reason, nothing half-written stays, and the previous picture works on.
TEST_F(FailedWriteTest, FileSizeLimitWhileOpeningKeepsThePreviousPicture) {
    const QString previous = MakePicture(QStringLiteral("previous.jpg"), 160, 120);
    const QString big = MakePicture(QStringLiteral("big.jpg"), 640, 480);
    TForm1 &form = Form();
    Open(form, previous);
    const TShown before = Shown(form);
    {
        // Above every file of the previous picture, below the new bitmap.
        TFileSizeLimit fileSize(256 * 1024);
        ASSERT_TRUE(fileSize.Set());
        Open(form, big);
    }
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(big));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("File too large"))) << Messages().toStdString();
    ExpectStillShown(form, before);
    ExpectUsable(form);
}

TEST_F(FailedWriteTest, FullDiskWhileOpeningKeepsThePreviousPicture) {
    // The working folder on a small file system of its own.
    const QString disk = QString::fromStdString(env_.tmp().string());
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small file system needs root (CAP_SYS_ADMIN): " << std::strerror(errno);
    auto unmount = qScopeGuard([&] { ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH); });
    const QString previous = MakePicture(QStringLiteral("previous.jpg"), 160, 120);
    const QString big = MakePicture(QStringLiteral("big.jpg"), 1600, 1200);
    TForm1 &form = Form();
    ASSERT_TRUE(Work(0).startsWith(disk));
    Open(form, previous);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    const TShown before = Shown(form);

    Open(form, big);
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(big));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("No space left on device")))
        << Messages().toStdString();
    ExpectStillShown(form, before);
    ExpectUsable(form);
    DestroyForm();
}

namespace {

// Free bytes of the file system a path lies on.
qint64 FreeBytes(const QString &path) {
    struct statvfs fs {};
    if (::statvfs(path.toLocal8Bit().constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Takes all but `leave` bytes of a file system (whole pages) with one file.
bool FillLeaving(const QString &folder, qint64 leave) {
    const qint64 take = FreeBytes(folder) - leave;
    if (take <= 0)
        return take == 0;
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(4096, 'f');
    for (qint64 done = 0; done < take; done += block.size())
        if (filler.write(block.constData(), qMin<qint64>(block.size(), take - done)) <= 0)
            break;
    return filler.flush();
}

} // namespace

// Near a full disk the preview JPEG is written but the full-size bitmap the
// view is drawn from is not: the view must not keep the picture of another
// quality (or of the previous picture) while the status line and "Save
// Image" name this one. It shows none, the one message says why, and Save
// saves the file the status line gives.
TEST_F(FailedWriteTest, PreviewThatCannotBeShownLeavesTheViewEmptyNotStale) {
    const QString disk = QString::fromStdString(env_.tmp().string());
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small file system needs root (CAP_SYS_ADMIN): " << std::strerror(errno);
    auto unmount = qScopeGuard([&] { ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH); });
    const QString small = MakePicture(QStringLiteral("small.png"), 40, 30, "PNG");
    const QString picture = MakePicture(QStringLiteral("photo.png"), 400, 300, "PNG");
    TForm1 &form = Form();
    // The scores read the working files in the background: a file they
    // still hold after the window removed it keeps its space until they
    // let go, which would leave more room than the fills below measured.
    form.QualityTools()->SetScoring(false);
    ASSERT_TRUE(Work(0).startsWith(disk));
    Open(form, picture);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    const qint64 bitmap = SizeOf(Work(WorkingBitmap));
    qint64 jpegs = 0;
    for (int i = 0; i < WorkFileCount; ++i)
        if (i != WorkingBitmap)
            jpegs += SizeOf(Work(i));

    // The slider: room for the quality-5 JPEG, none for the view's bitmap.
    {
        ASSERT_TRUE(FillLeaving(disk, bitmap / 2));
        auto unfill = qScopeGuard([&] { QFile::remove(disk + QStringLiteral("/filler")); });
        form.TrackBar1->SetPosition(5);
        form.TrackBar1Change(nullptr);
        EXPECT_GT(SizeOf(Work(PreviewFile)), 0);
        EXPECT_EQ(StatusOf(form), QStringLiteral("Image 400x300   Jpeg Quality 5%  Filesize %1")
                                      .arg(SizeOf(Work(PreviewFile))));
        EXPECT_EQ(form.AnyImage1->Picture()->Width(), 0) << "the view kept another quality's picture";
        ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
        EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("Cannot show the picture at quality 5")))
            << Messages().toStdString();
        EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("No space left on device")))
            << Messages().toStdString();
        ClearRecordedMessages();
        const QString target = Folder("out") + QStringLiteral("/chosen.jpg");
        Answer(true, target);
        form.saveitClick(nullptr);
        EXPECT_EQ(Bytes(target), Bytes(Work(PreviewFile)));
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    }

    // Opening: the picture and its JPEGs fit, the view's bitmap does not;
    // the previous (small) picture must not stay on show.
    form.TrackBar1->SetPosition(50);
    Open(form, small);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    ASSERT_GT(form.AnyImage1->Picture()->Width(), 0);
    {
        ASSERT_TRUE(FillLeaving(disk, bitmap + jpegs + bitmap / 4));
        auto unfill = qScopeGuard([&] { QFile::remove(disk + QStringLiteral("/filler")); });
        Open(form, picture);
        EXPECT_EQ(form.ImageWidth(), 400);
        EXPECT_EQ(form.AnyImage1->Picture()->Width(), 0) << "the view kept the previous picture";
        ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
        EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("Cannot show the picture at quality 50")))
            << Messages().toStdString();
    }
    ClearRecordedMessages();
    DestroyForm();
}

// A full disk (here a file-size limit) that leaves room for the JPEGs but
// not for the bitmaps their tiles are drawn from: every tile without a
// picture says 0, and the one message names each of them.
TEST_F(FailedWriteTest, TilesThatCannotShowSayZeroAndAreNamed) {
    // One colour: its JPEGs take a few kilobytes, its tiles' bitmaps more.
    const QString folder = Folder("pictures");
    QImage flat(640, 480, QImage::Format_RGB32);
    flat.fill(qRgb(90, 140, 200));
    const QString picture = folder + QStringLiteral("/flat.png");
    ASSERT_TRUE(flat.save(picture, "PNG"));
    TForm1 &form = Form();
    form.QualityTools()->SetScoring(false);
    Open(form, picture);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    {
        TFileSizeLimit fileSize(12 * 1024);
        ASSERT_TRUE(fileSize.Set());
        form.findChild<QAction *>(QStringLiteral("KeepCameraDataAction"))->trigger();
    }
    QStringList named;
    for (int i = 0; i < VariantCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(form.Thumb(i)->HasPicture());
        EXPECT_EQ(form.Caption(i)->text().toStdString(), QStringLiteral("%1%  0").arg(Qualities[i]).toStdString());
        EXPECT_EQ(VariantSizes[i], 0);
        EXPECT_EQ(SizeOf(Work(i)), -1) << "a size 0 names a file that is there";
        named << QStringLiteral("%1%").arg(Qualities[i]);
    }
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    const QString message = RecordedMessages()[0].Text;
    EXPECT_TRUE(message.contains(named.mid(0, 7).join(QStringLiteral(", ")) + QStringLiteral(" and 80%")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("File too large"))) << message.toStdString();
    ClearRecordedMessages();
}

// A picture on show stays on show when the disk fills up afterwards, and
// nothing is told while the user does nothing: the view's bitmap is written
// again only when the picture or the quality changed.
TEST_F(FailedWriteTest, DiskFilledLaterLeavesThePictureOnShowAndSaysNothing) {
    const QString disk = QString::fromStdString(env_.tmp().string());
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small file system needs root (CAP_SYS_ADMIN): " << std::strerror(errno);
    auto unmount = qScopeGuard([&] { ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH); });
    const QString picture = MakePicture(QStringLiteral("photo.png"), 200, 150, "PNG");
    TForm1 &form = Form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(Work(0).startsWith(disk));
    Open(form, picture);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    const QImage shown = form.AnyImage1->grab().toImage();
    ASSERT_GT(form.AnyImage1->Picture()->Width(), 0);

    ASSERT_TRUE(FillLeaving(disk, 0));
    auto unfill = qScopeGuard([&] { QFile::remove(disk + QStringLiteral("/filler")); });
    // What the window does on its own: the scores, timers, repaints.
    QTRY_VERIFY_WITH_TIMEOUT(form.QualityTools()->Job()->Idle(), 60000);
    QTest::qWait(2000);
    form.resize(form.width() + 40, form.height() + 30);
    form.repaint();
    QTest::mouseMove(form.Thumbnail2, QPoint(40, 40));
    QTest::mouseMove(form.AnyImage1, QPoint(40, 40));
    QTest::qWait(500);
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    EXPECT_GT(form.AnyImage1->Picture()->Width(), 0) << "the view lost its picture";
    EXPECT_EQ(form.AnyImage1->grab().toImage(), shown);
    ClearRecordedMessages();
    DestroyForm();
}

// A write failure's message while a press on the slider's groove repeats:
// the repeat stops before the message, so one message is told and the
// slider, the status line and the preview agree afterwards.
TEST_F(FailedWriteTest, SliderRepeatStopsBeforeTheMessage) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Open(form, picture);
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    TFileSizeLimit fileSize(1024);
    ASSERT_TRUE(fileSize.Set());
    // Right of the handle on the groove: a page up, repeated while held.
    const QPoint groove(form.TrackBar1->width() - 8, 16);
    // Held, the press repeats after a pause; its first step fails.
    QTest::mousePress(form.TrackBar1, Qt::LeftButton, {}, groove);
    for (int waited = 0; form.TrackBar1->Position() == 50 && waited < 5000; waited += 20)
        QTest::qWait(20);
    ASSERT_GT(form.TrackBar1->Position(), 50);
    const int after = form.TrackBar1->Position();
    QTest::qWait(800);
    EXPECT_EQ(form.TrackBar1->Position(), after);
    QTest::mouseRelease(form.TrackBar1, Qt::LeftButton, {}, groove);
    EXPECT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(StatusOf(form).contains(QStringLiteral("Jpeg Quality %1%").arg(after))) << StatusOf(form).toStdString();
    ClearRecordedMessages();
}
