// Files a user may hand the window that are not plain picture files with
// UTF-8 names, through the open dialog, a drop and the command line: a FIFO
// is refused at once with the library's reason and the picture shown
// stays; a name that is not UTF-8 opens and its variants are written.
#include "appfixture.h"

#include "fifo.h"
#include "platform/files.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// The process environment, handed to posix_spawn so the program under test runs with the same
// environment as the test.
extern char **environ;

namespace {

// ExitCode stays -1 when the spawn fails, the run times out or the child ends by a signal; Lines
// and Errors are filled only after a normal exit.
struct TRawRun {
    int ExitCode = -1;
    QStringList Lines;  // stdout
    QByteArray Errors;  // stderr
};

class SpecialFilesTest : public AppTest {
protected:
    void Open(TForm1 &form, const QString &picture) {
        Answer(true, picture, 2);
        form.loaditClick(nullptr);
    }

    // As a file manager drops them.
    static void Drop(TForm1 &form, const QList<QUrl> &urls) {
        // The events go through sendEvent, which delivers them before returning, so the stack
        // QMimeData outlives every use of it.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(form.width() / 2, form.height() / 2);
        // The enter event comes first, as in a real drag, so the form can accept the drag before
        // the drop arrives.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
    }

    // The built program with arguments as bytes (QProcess would spell them
    // as UTF-8).
    TRawRun RunProgram(const std::vector<QByteArray> &arguments) {
        // Both streams go to files under the test root, truncated by O_TRUNC, so a second run
        // never reads the first run's output.
        const std::string out = (env_.root() / "stdout").string(), err = (env_.root() / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv[0] is the program's own path. The const_casts only satisfy posix_spawn's char*
        // signature; the bytes stay owned by `arguments`, which outlives the call.
        std::vector<char *> argv{const_cast<char *>(VANTREL_EXE)};
        for (const QByteArray &a : arguments)
            argv.push_back(const_cast<char *>(a.constData()));
        argv.push_back(nullptr);
        TRawRun run;
        pid_t pid = -1;
        // posix_spawn returns an error number instead of setting errno; any nonzero value returns
        // the default run with ExitCode -1.
        const int spawned = posix_spawn(&pid, VANTREL_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return run;
        int status = 0;
        // Polls with WNOHANG every 50 ms for up to two minutes; after SIGKILL the blocking waitpid
        // reaps the child so no zombie is left.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                run.Errors = "timed out";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Output is read only after the child has exited; SkipEmptyParts drops the empty piece
        // after the final newline, so "a\nb\n" gives two lines.
        run.Lines = QString::fromUtf8(Bytes(QString::fromStdString(out))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.Errors = Bytes(QString::fromStdString(err));
        return run;
    }

    // "caf\xe9.jpg", a picture of 200 x 100: its bytes and its name as the
    // window spells it.
    QByteArray MakeLatin1Picture() {
        const QString made = MakePicture(QStringLiteral("made.jpg"), 200, 100);
        // A lone 0xE9 byte is not valid UTF-8, so the name can exist on disk only as native bytes.
        const QByteArray native = NativeFileName(ExtractFilePath(made)) + "caf\xe9.jpg";
        // Renamed at the byte level, so no QString conversion can alter the stray byte.
        EXPECT_EQ(::rename(NativeFileName(made).constData(), native.constData()), 0);
        return native;
    }
};

} // namespace

TEST_F(SpecialFilesTest, AFifoIsRefusedAtOnceAndThePictureShownStays) {
    TForm1 &form = Form();
    // A known 96 x 64 picture is shown first, so every later check can prove it was not replaced.
    Open(form, MakePicture(QStringLiteral("before.jpg"), 96, 64));
    ASSERT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    const QString status = form.StatusBar1->SimpleText();
    const QByteArray preview = Bytes(Work(PreviewFile));
    FifoGuard fifo(Folder("special").toStdString() + "/x.jpg");
    const QString name = QString::fromStdString(fifo.path());
    // Both %1 markers take the same FIFO path.
    const QString message = QStringLiteral("Cannot open \"%1\".\nnot a regular file: a FIFO (%1)").arg(name);

    const std::pair<const char *, std::function<void()>> ways[] = {
        {"open dialog", [&] { Open(form, name); }},
        {"drop", [&] { Drop(form, {QUrl::fromLocalFile(name)}); }},
    };
    // Both ways run in turn on the same form and the same FIFO.
    for (const auto &[how, open] : ways) {
        SCOPED_TRACE(how);
        // Cleared before each way, so each way must produce exactly one message of its own.
        ClearRecordedMessages();
        open();
        ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
        EXPECT_EQ(RecordedMessages()[0].Text.toStdString(), message.toStdString());
        EXPECT_EQ(form.ImageWidth(), 96);
        EXPECT_EQ(form.StatusBar1->SimpleText(), status);
        EXPECT_EQ(Bytes(Work(PreviewFile)), preview);
    }
    // Checked once, after both ways have tried the FIFO.
    EXPECT_FALSE(fifo.Waited()) << "the window waited on the FIFO";
}

TEST_F(SpecialFilesTest, APictureWhoseNameIsNotUtf8Opens) {
    const QByteArray native = MakeLatin1Picture();
    const QString name = FileNameFromNative(native);
    // Qt's own dialog shows the stray byte as U+FFFD and hands it back so.
    const QString shown = ExtractFilePath(name) + QStringLiteral("caf\ufffd.jpg");
    // Everything except '/' is percent-encoded, so 0xE9 becomes %E9 and the URL carries the raw
    // byte, not a UTF-8 spelling of it.
    const QUrl address = QUrl::fromEncoded("file://" + native.toPercentEncoding("/"));
    const std::pair<const char *, std::function<void(TForm1 &)>> ways[] = {
        {"open dialog", [&](TForm1 &form) { Open(form, name); }},
        {"open dialog, as Qt shows the name", [&](TForm1 &form) { Open(form, shown); }},
        {"drop", [&](TForm1 &form) { Drop(form, {address}); }},
    };
    TForm1 &form = Form();
    for (const auto &[how, open] : ways) {
        SCOPED_TRACE(how);
        // All working files are deleted before each way, so the size checks below prove that this
        // way wrote them.
        for (int i = 0; i < WorkFileCount; ++i)
            DeleteFile(Work(i));
        open(form);
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
        EXPECT_EQ(form.ImageWidth(), 200);
        EXPECT_EQ(form.ImageHeight(), 100);
        // Compared as native bytes: even the U+FFFD spelling must end up naming the file whose
        // name holds the original byte.
        EXPECT_EQ(NativeFileName(form.load->FileName()), native);
        for (int i = 0; i < VariantCount; ++i)
            EXPECT_GT(SizeOf(Work(i)), 0) << "variant " << i;
        EXPECT_GT(SizeOf(Work(PreviewFile)), 0);
    }
}

// The built program: a name that is not UTF-8 opens from the command line,
// and a FIFO there is refused with the library's reason.
TEST_F(SpecialFilesTest, TheCommandLineOpensANameThatIsNotUtf8AndRefusesAFifo) {
    const QByteArray native = MakeLatin1Picture();
    const QByteArray shot = Folder("shots").toUtf8() + "/shot.png";
    // Passed as raw bytes: the screenshot option and its target, then the picture.
    const TRawRun run = RunProgram({"--screenshot", shot, native});
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    // One image line, then one line per variant.
    ASSERT_EQ(run.Lines.size(), 1 + VariantCount) << run.Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(run.Lines[0].startsWith(QStringLiteral("Image 200x100 "))) << run.Lines[0].toStdString();
    for (int i = 0; i < VariantCount; ++i) {
        // Each variant line is "quality%  size"; the part after the separator must be a positive
        // byte count.
        const QStringList parts = run.Lines[i + 1].split(QStringLiteral("%  "));
        ASSERT_EQ(parts.size(), 2) << run.Lines[i + 1].toStdString();
        EXPECT_GT(parts[1].toLongLong(), 0) << "variant " << i << " was not written";
    }

    FifoGuard fifo(Folder("special").toStdString() + "/x.jpg");
    const TRawRun refused = RunProgram({"--screenshot", shot, QByteArray::fromStdString(fifo.path())});
    // A refused file must make the program exit with status 1.
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_TRUE(refused.Errors.contains("not a regular file: a FIFO")) << refused.Errors.toStdString();
    EXPECT_FALSE(fifo.Waited()) << "the program waited on the FIFO";
}
