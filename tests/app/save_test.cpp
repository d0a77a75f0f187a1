// Saving the preview: a byte copy under the chosen name that replaces an
// existing file only once complete, and a clear error when it cannot.
#include "appfixture.h"

#include "otheruser.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <cstdio>
#include <sys/mount.h>
#include <sys/stat.h>

class SaveTest : public AppTest {
protected:
    // Opens a picture through the dialog; returns the preview's bytes.
    QByteArray OpenPicture(TForm1 &form, const QString &picture) {
        Answer(true, picture);
        form.loaditClick(nullptr);
        return Bytes(Work(PreviewFile));
    }
};

// Uses the button rather than calling saveitClick, so the button's link to the save handler is
// tested as well.
TEST_F(SaveTest, SavesTheExactPreviewAndMovesBothFolders) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    const QByteArray preview = OpenPicture(form, picture);
    ASSERT_FALSE(preview.isEmpty());

    const QString target = Folder("out") + QStringLiteral("/chosen.jpg");
    Answer(true, target);
    form.Button2->click();
    // Two dialog calls: the open made by OpenPicture at index 0, then the save at index 1; a third
    // would mean the save dialog came back.
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[1].Kind, TFileDialog::Save);
    // The comparison is byte for byte, not image for image: the save copies the preview file as it
    // is.
    EXPECT_EQ(Bytes(target), preview);
    // After a successful save, both dialogs start in the target's folder, and the load dialog
    // carries the saved file's name.
    EXPECT_EQ(form.save->InitialDir(), Folder("out"));
    EXPECT_EQ(form.load->InitialDir(), Folder("out"));
    EXPECT_EQ(form.load->FileName(), target);
    // On failure, the message text is printed so that an unexpected box shows its reason.
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

TEST_F(SaveTest, OverwritesAnExistingFile) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    const QByteArray preview = OpenPicture(form, picture);
    const QString target = Folder("out") + QStringLiteral("/existing.jpg");
    // The old file is filled with 200000 'x' bytes. If the save wrote over it in place without
    // truncating it, any preview shorter than that would leave trailing x bytes, and the byte
    // comparison would fail.
    ASSERT_TRUE(WriteBytes(target, QByteArray(200000, 'x')));
    Answer(true, target);
    form.saveitClick(nullptr);
    EXPECT_EQ(Bytes(target), preview);
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

TEST_F(SaveTest, CancelledSaveChangesNothing) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    OpenPicture(form, picture);
    // The folder is recorded before the cancel, so the check below proves that the load dialog's
    // folder did not move.
    const QString loadDir = form.load->InitialDir();
    // The folder is set away from the one the open left, so a cancelled save that still moved it
    // would show.
    form.save->SetInitialDir(Folder("elsewhere"));
    // Answer(false) makes the save dialog report Cancel.
    Answer(false);
    form.saveitClick(nullptr);
    EXPECT_EQ(form.save->InitialDir(), Folder("elsewhere"));
    EXPECT_EQ(form.load->InitialDir(), loadDir);
    // No message either: cancelling is not an error.
    EXPECT_TRUE(RecordedMessages().isEmpty());
}

TEST_F(SaveTest, NothingToSaveYetIsReportedAndWritesNothing) {
    TForm1 &form = Form();
    const QString target = Folder("out") + QStringLiteral("/early.jpg");
    Answer(true, target);
    form.saveitClick(nullptr);
    // Nothing has been opened, so no preview exists; SizeOf gives -1 for a path that does not
    // exist.
    EXPECT_EQ(SizeOf(target), -1);
    // The dialog's answer still moves the folders.
    EXPECT_EQ(form.save->InitialDir(), Folder("out"));
    EXPECT_EQ(form.load->InitialDir(), Folder("out"));
    // There is exactly one error box, and it names the chosen path.
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_EQ(RecordedMessages()[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(target));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("open one first")));
}

TEST_F(SaveTest, TargetThatIsAFolderIsReportedAndLeftAlone) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    OpenPicture(form, picture);
    const QString target = Folder("out") + QStringLiteral("/folder.jpg");
    // A directory carries the picture's name: the save must fail without replacing or removing it.
    QDir().mkpath(target);
    Answer(true, target);
    form.saveitClick(nullptr);
    EXPECT_TRUE(QFileInfo(target).isDir());
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_EQ(RecordedMessages()[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(target));
    // The error text carries the system's message for the failed write, here the one for EISDIR.
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("Is a directory"))) << Messages().toStdString();
}

TEST_F(SaveTest, FullDiskIsReportedAndTheOldFileSurvives) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    OpenPicture(form, picture);
    // The preview must be over 8192 bytes, so that it cannot fit in the little room left once the
    // filler's 4096-byte writes stop succeeding.
    ASSERT_GT(SizeOf(Work(PreviewFile)), 8192);

    // A small file system of its own, filled up but for an old save.
    const QString disk = Folder("disk");
    // Mounting needs privilege; without it the test skips rather than fails. The size=64k option
    // keeps the file system small enough to fill quickly.
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // The guard unmounts on every way out of the test, including an ASSERT that returns early.
    // MNT_DETACH lets the unmount go ahead even while a file on it is still open.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{disk.toLocal8Bit()};
    const QString target = disk + QStringLiteral("/kept.jpg");
    const QByteArray old(1000, 'k');
    // The old save is written before the filler, so that it is sure to fit.
    ASSERT_TRUE(WriteBytes(target, old));
    {
        QFile filler(disk + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Writes 4096-byte blocks until a write or a flush fails. Flushing each block makes the
        // file system refuse space at once rather than when the file is closed.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    Answer(true, target);
    form.saveitClick(nullptr);
    // The old file's 1000 bytes must be intact; a save that emptied the target before writing
    // would fail here.
    EXPECT_EQ(Bytes(target), old);
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(target));
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("No space left"))) << Messages().toStdString();
    // No half-written temporary file is left beside it.
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

// As root every folder is writable, so the save runs in a child process as
// the unprivileged user "nobody".
TEST_F(SaveTest, ReadOnlyFolderIsReportedAndTheOldFileSurvives) {
    // setpriv changes the child's user and groups. Without setpriv, or without root, the test
    // skips.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change to another user";

    // The child needs to reach the test program, the picture, and to write
    // its own temporary and settings folders.
    ::chmod(env_.root().c_str(), 0755);
    // CopyForAnotherUser returns an empty path when the other user cannot reach the program,
    // leaving the reason in unreachable.
    std::string unreachable;
    const std::filesystem::path program =
        CopyForAnotherUser(QCoreApplication::applicationFilePath().toStdString(), env_.root() / "bin", unreachable);
    if (program.empty())
        GTEST_SKIP() << "the unprivileged user cannot reach the test program: " << unreachable;
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 160, 120);
    ::chmod(Folder("pictures").toLocal8Bit().constData(), 0755);
    // Mode 01777 makes this folder writable by everyone, with the sticky bit, so the unprivileged
    // child can keep its temporary and settings files here.
    const QString childHome = Folder("child");
    ::chmod(childHome.toLocal8Bit().constData(), 01777);
    const QString locked = Folder("locked");
    const QString target = locked + QStringLiteral("/kept.jpg");
    const QByteArray old(1000, 'k');
    // The target is written as root, then made 0644 inside a 0555 folder. The child can read it,
    // but cannot create, rename or remove anything in that folder.
    ASSERT_TRUE(WriteBytes(target, old));
    ::chmod(target.toLocal8Bit().constData(), 0644);
    ::chmod(locked.toLocal8Bit().constData(), 0555);

    QProcess child;
    // Every temporary-folder and settings variable points at childHome, so the child writes
    // nowhere else. The offscreen platform lets it make the window without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEMP"), childHome);
    environment.insert(QStringLiteral("TMP"), childHome);
    environment.insert(QStringLiteral("TMPDIR"), childHome);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), childHome);
    environment.insert(QStringLiteral("HOME"), childHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // setpriv sets the real and effective user and group ids and clears the supplementary groups.
    // It then runs the copied program with --save-as-child, followed by the picture and the
    // target.
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QString::fromStdString(program.string()),
                          QStringLiteral("--save-as-child"), picture, target});
    // The wait is at most 60 s; a child still running after that fails the test.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    // Exit code 77 is the child's set-up failure. It is turned into a skip, so a child that cannot
    // run here does not count against the save.
    if (child.exitCode() == 77)
        GTEST_SKIP() << "the unprivileged child could not set up: " << output.toStdString();
    // Exit code 0 means the child's window reported an error. The printed text must name the
    // target and the permission error.
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(target)) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Permission denied"))) << output.toStdString();
    EXPECT_EQ(Bytes(target), old);
    // Only kept.jpg is in the locked folder; no temporary file was left there.
    EXPECT_EQ(QDir(locked).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

// The child's side: open the picture, save it to target, print what the
// window reported. 0: an error was reported; 1: none was; 77: set-up failed.
int RunSaveAsChild(const QString &picture, const QString &target) {
    // Recording starts before the form exists, so every message from the load and the save is kept
    // for printing.
    StartRecordingMessages();
    // The scripted dialog always accepts. It answers every open with the picture and every save
    // with the target.
    SetDialogScript([&](TFileDialog &dialog) {
        dialog.SetFileName(dialog.DialogKind() == TFileDialog::Open ? picture : target);
        return true;
    });
    int status = 1;
    {
        // The form lives in its own scope, so it is destroyed before output is flushed and the
        // script is cleared.
        TForm1 form;
        form.loaditClick(nullptr);
        // Without a preview on disk, the save would fail for some other reason, so this case is
        // reported as a set-up failure.
        if (QFileInfo(QString::fromUtf8(WorkFiles[PreviewFile])).size() <= 0) {
            std::printf("no preview was written: %s\n", qPrintable(QString::fromUtf8(WorkFiles[PreviewFile])));
            return 77;
        }
        form.saveitClick(nullptr);
        // Each message is printed for the parent to search. Any error box sets the status to 0.
        for (const TRecordedMessage &message : RecordedMessages()) {
            std::printf("%s\n", qPrintable(message.Text));
            if (message.Flags == MB_ICONERROR)
                status = 0;
        }
    }
    // Flushes stdout so the parent reads every printed line.
    std::fflush(stdout);
    SetDialogScript(nullptr);
    return status;
}

// The file holds JPEG data whatever its name: a name that says another
// format is asked about first, never written silently.
TEST_F(SaveTest, NameOfAnotherFormatIsAskedAboutAndYesWritesIt) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    const QByteArray preview = OpenPicture(form, picture);
    const QString target = Folder("out") + QStringLiteral("/photo.png");
    Answer(true, target);
    // The queued IDYES answers the question raised by the .png name.
    QueueMessageAnswer(IDYES);
    form.saveitClick(nullptr);
    ASSERT_EQ(RecordedMessages().size(), 1);
    // Only the low four bits hold the button set, so the icon bits are masked off before comparing
    // with MB_YESNO.
    EXPECT_EQ(RecordedMessages()[0].Flags & 0xf, MB_YESNO);
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("\"photo.png\" ends in .png")))
        << Messages().toStdString();
    // Answering Yes writes the same JPEG bytes under the .png name.
    EXPECT_EQ(Bytes(target), preview);
}

TEST_F(SaveTest, NameOfAnotherFormatAnsweredNoReturnsToTheDialog) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    const QByteArray preview = OpenPicture(form, picture);
    const QString png = Folder("out") + QStringLiteral("/photo.png");
    const QString jpg = Folder("out") + QStringLiteral("/photo.jpg");
    // Two save answers are queued: first the .png name, then the .jpg name that the reopened
    // dialog returns after No.
    Answer(true, png);
    Answer(true, jpg);
    QueueMessageAnswer(IDNO);
    form.saveitClick(nullptr);
    // Three dialogs: the open, the first save, and the save reopened after No.
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[2].Kind, TFileDialog::Save);
    EXPECT_EQ(Calls[2].FileName, png) << "the dialog comes back with the name to mend";
    EXPECT_EQ(SizeOf(png), -1);
    EXPECT_EQ(Bytes(jpg), preview);
    // Only one question is asked; the .jpg name raises none.
    EXPECT_EQ(RecordedMessages().size(), 1);

    // Cancelled the second time: nothing is written.
    ClearRecordedMessages();
    const QString gif = Folder("out") + QStringLiteral("/photo.gif");
    Answer(true, gif);
    // The reopened save dialog is cancelled, so the refused .gif name is never written.
    Answer(false);
    QueueMessageAnswer(IDNO);
    form.saveitClick(nullptr);
    EXPECT_EQ(SizeOf(gif), -1);
}

TEST_F(SaveTest, JpegNamesInAnyCaseAreNotAskedAbout) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    const QByteArray preview = OpenPicture(form, picture);
    // Each of these extensions counts as JPEG in any letter case: no question is raised, and the
    // bytes are written.
    for (const char *name : {"a.JPG", "b.jpeg", "c.Jpe", "d.jfif", "e.JIF"}) {
        const QString target = Folder("out") + QLatin1Char('/') + QLatin1String(name);
        Answer(true, target);
        form.saveitClick(nullptr);
        EXPECT_EQ(Bytes(target), preview) << name;
    }
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}
