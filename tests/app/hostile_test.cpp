// Hostile pictures and a hostile working folder, through the window: bombs
// are refused with the library's reason and leave nothing behind, and links
// planted at the working files' names are replaced, never followed.
#include "appfixture.h"

#include "bombs.h"
#include "platform/files.h"

#include <QDirIterator>
#include <QMap>

namespace {

QString StatusOf(TForm1 &form) { return form.StatusBar1->SimpleText(); }

} // namespace

class HostileTest : public AppTest {
protected:
    void Open(TForm1 &form, const QString &picture) {
        Answer(true, picture, 2);
        form.loaditClick(nullptr);
    }
    QString WorkFolder() const { return Work(0).section(QLatin1Char('/'), 0, -2); }
    // Every file under folder with its bytes, links as their targets.
    static QMap<QString, QByteArray> Contents(const QString &folder) {
        QMap<QString, QByteArray> all;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            all[path] = info.isSymLink() ? QByteArray("-> ") + info.symLinkTarget().toUtf8() : Bytes(path);
        }
        return all;
    }
};

// Each bomb opened as the user would: the message gives the library's
// reason, the picture shown before stays, and no file is left behind.
TEST_F(HostileTest, PictureBombsAreRefusedWithTheReasonAndLeaveNoFile) {
    TForm1 &form = Form();
    Open(form, MakePicture(QStringLiteral("before.jpg"), 96, 64));
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    const QString status = StatusOf(form);
    const auto before = Contents(WorkFolder());
    std::vector<bombs::Bomb> all = bombs::headerBombs();
    all.push_back({"progressive-600-scans", bombs::progressiveJpeg(256, bombs::kManyScans),
                   "corrupt JPEG data: too many scans"});
    for (const bombs::Bomb &bomb : all) {
        SCOPED_TRACE(bomb.name);
        const QString path = Folder("bombs") + QLatin1Char('/') + QString::fromStdString(bomb.name);
        bombs::writeAll(path.toStdString(), bomb.bytes);
        ClearRecordedMessages();
        Open(form, path);
        ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
        EXPECT_EQ(RecordedMessages()[0].Text.toStdString(),
                  QStringLiteral("Cannot open \"%1\".\n").arg(path).toStdString() + bomb.reason);
        EXPECT_EQ(StatusOf(form), status);
        EXPECT_TRUE(Contents(WorkFolder()) == before) << "the working folder changed";
    }
}

// Another local user may plant a link at any name the program writes in a
// shared folder. With links waiting at every working file's name (to a
// file of the user's and to a name not yet there), a whole session writes
// nothing through them: the user's file keeps its bytes, the missing one
// stays missing, and nothing outside the folder is written but the save.
TEST_F(HostileTest, LinksPlantedAtTheWorkingNamesAreNeverFollowed) {
    TForm1 &form = Form();
    const QString folder = WorkFolder();
    const QString outside = Folder("outside");
    QStringList names;
    for (int i = 0; i < WorkFileCount; ++i) {
        names << ExtractFileName(Work(i));                                  // variants, bitmap, preview
        names << QStringLiteral("temp%1.bmp").arg(i, 2, 10, QLatin1Char('0'));  // the tiles' bitmaps
        names << QStringLiteral("xtemp%1.bmp").arg(i, 2, 10, QLatin1Char('0')); // the view's bitmap
    }
    names << ExtractFileName(Work(WorkingBitmap)) + QStringLiteral(".new");  // a picture being opened
    for (int i = 0; i < names.size(); ++i) {
        const QString victim = outside + QStringLiteral("/victim%1").arg(i);
        // Even: a file of the user's; odd: a name where nothing is yet.
        if (i % 2 == 0) {
            ASSERT_TRUE(WriteBytes(victim, "the user's own file"));
        }
        ASSERT_TRUE(QFile::link(victim, folder + QLatin1Char('/') + names[i])) << names[i].toStdString();
    }
    const auto outsideBefore = Contents(outside);

    Open(form, MakePicture(QStringLiteral("first.jpg"), 200, 150));
    form.TrackBar1->SetPosition(30);
    form.TrackBar1Change(nullptr);
    form.Button4Click(nullptr);
    form.cropClick(nullptr);
    const int cropped = form.ImageWidth();
    EXPECT_LT(cropped, 200);
    const QString saved = Folder("saved") + QStringLiteral("/kept.jpg");
    Answer(true, saved);
    form.saveitClick(nullptr);
    Open(form, MakePicture(QStringLiteral("second.png"), 120, 90, "PNG"));
    EXPECT_EQ(form.ImageWidth(), 120);
    form.close();
    DestroyForm();

    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    EXPECT_TRUE(Contents(outside) == outsideBefore) << "a file outside the working folder was written";
    EXPECT_GT(SizeOf(saved), 0);
    EXPECT_EQ(QImage(saved).width(), cropped) << "the save is not the cropped picture";
}
