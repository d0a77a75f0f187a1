// Program entry: the private working folder, the main window and the about
// box, then the message loop until the main window closes.
//
//   vantrel [PICTURE] [--screenshot FILE.png [--inspector [--compare=fit|1|2|4]]]
//   vantrel [PICTURE] --close-after MS [--inspector]
//
// PICTURE is opened as "Open Image" would open it. With --screenshot the
// window is saved as a PNG once the picture is shown, the status line and
// the eight captions are printed, and the program ends: a run without a
// person in front of it. With --inspector the Inspector is opened too and
// saved instead, once its curve is complete; with --compare, on its compare
// view at that zoom.
// --close-after is a seam for the tests of the program's end: MS
// milliseconds after the picture is shown (and the Inspector opened, with
// --inspector, its curve under way) the window is closed as a user closes
// it, and "closing" is printed at that moment.
#include "Unit1.h"
#include "aboutbox.h"
#include "desktop/zoom.h"
#include "inspector/compare.h"
#include "inspector/inspector.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/parallel.h"
#include "platform/workfolder.h"

#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct TCommandLine {
    QString Picture;
    QString Screenshot;
    bool Inspector = false;
    int Compare = -1;  // the compare view's zoom; -1: the tab the Inspector opens on
    int CloseAfter = -1;  // milliseconds; -1: the user closes the window
    QString Error;
};

TCommandLine ParseCommandLine(const QStringList &arguments) {
    TCommandLine line;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--screenshot")) {
            if (i + 1 >= arguments.size()) {
                line.Error = QStringLiteral("--screenshot needs a file name");
                return line;
            }
            line.Screenshot = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--screenshot="))) {
            line.Screenshot = argument.mid(13);
        } else if (argument == QLatin1String("--close-after")) {
            bool ok = false;
            line.CloseAfter = i + 1 < arguments.size() ? arguments[++i].toInt(&ok) : -1;
            if (!ok || line.CloseAfter < 0) {
                line.Error = QStringLiteral("--close-after needs milliseconds");
                return line;
            }
        } else if (argument == QLatin1String("--inspector")) {
            line.Inspector = true;
        } else if (argument.startsWith(QLatin1String("--compare="))) {
            const QString zoom = argument.mid(10);
            const bool fit = zoom == QLatin1String("fit");
            line.Compare = fit ? TCompareView::Fit : zoom.toInt();
            if (!fit && line.Compare != 1 && line.Compare != 2 && line.Compare != 4) {
                line.Error = QStringLiteral("--compare takes fit, 1, 2 or 4");
                return line;
            }
        } else if (argument.startsWith(QLatin1String("-")) && argument != QLatin1String("-")) {
            line.Error = QStringLiteral("unknown option %1").arg(argument);
            return line;
        } else if (line.Picture.isEmpty()) {
            line.Picture = argument;
        } else {
            line.Error = QStringLiteral("only one picture can be opened");
            return line;
        }
    }
    if (line.Inspector && line.Screenshot.isEmpty() && line.CloseAfter < 0)
        line.Error = QStringLiteral("--inspector goes with --screenshot or --close-after");
    if (line.Compare >= 0 && (!line.Inspector || line.Screenshot.isEmpty()))
        line.Error = QStringLiteral("--compare goes with --screenshot and --inspector");
    if (!line.Screenshot.isEmpty() && line.CloseAfter >= 0)
        line.Error = QStringLiteral("--close-after does not go with --screenshot");
    return line;
}

// The private working folder. When the user's temporary folder is so deep
// that the working-file names would not fit, a private folder directly under
// /tmp serves instead: it is just as private, and short.
std::unique_ptr<TWorkFolder> MakeWorkFolder() {
    auto folder = std::make_unique<TWorkFolder>();
    if (folder->Path().toUtf8().size() + 1 <= MaxWorkFolderLength)
        return folder;
    folder.reset();
    setenv("TEMP", "/tmp", 1);
    return std::make_unique<TWorkFolder>();
}

void PrintMessages() {
    for (const TRecordedMessage &message : RecordedMessages())
        std::fprintf(stderr, "%s: %s\n", qPrintable(message.Caption), qPrintable(message.Text));
    ClearRecordedMessages();
}

} // namespace

int main(int argc, char **argv) {
    TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Vantrel"));
    application.setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    application.SetIcon(ProgramIcon());

    const TCommandLine line = ParseCommandLine(application.Arguments());
    if (!line.Error.isEmpty()) {
        std::fprintf(stderr, "vantrel: %s\nusage: vantrel [PICTURE] [--screenshot FILE.png [--inspector]]\n"
                     "       vantrel [PICTURE] --close-after MS [--inspector]\n",
                     qPrintable(line.Error));
        return 2;
    }
    const bool headless = !line.Screenshot.isEmpty();
    // Nobody is there to close a message box: messages go to stderr.
    if (headless)
        StartRecordingMessages();

    std::unique_ptr<TWorkFolder> workFolder;
    bool started = GuardedCall([&] {
        workFolder = MakeWorkFolder();
        Form1 = new TForm1;
        AboutForm = new TAboutForm;
    });
    if (!started) {
        PrintMessages();
        delete Form1;
        Form1 = nullptr;
        // A failed start ends the program; a headless caller learns it from
        // the exit status.
        return headless ? 1 : 0;
    }

    int status = 0;
    Form1->show();
    if (!line.Picture.isEmpty() || headless || line.CloseAfter >= 0) {
        QTimer::singleShot(0, Form1, [&] {
            // The picture a newcomer sees first: every control in sight (the
            // layout's own size at least), the whole picture fitted. The
            // settings keep neither.
            const QSize stored = Form1->size();
            if (headless) {
                Form1->resize(stored.expandedTo(QSize(669, 551)));
                if (TViewZoom *zoom = ViewZoom(Form1))
                    zoom->ShowFitted();
            }
            if (!line.Picture.isEmpty()) {
                // Whatever is there goes to the library, which says why it
                // is not a picture (a folder, a FIFO...).
                if (!FileExists(line.Picture))
                    MessageBox(Form1, QStringLiteral("Cannot open \"%1\".\nNo such file.").arg(line.Picture),
                               AppName, MB_ICONERROR);
                else
                    GuardedCall([&] { Form1->OpenPicture(ExpandFileName(line.Picture)); });
            }
            if (line.CloseAfter >= 0) {
                if (line.Inspector)
                    ShowInspector(Form1);
                QTimer::singleShot(line.CloseAfter, Form1, [] {
                    std::printf("closing\n");
                    std::fflush(stdout);
                    Form1->close();
                });
            }
            if (!headless)
                return;
            if (!RecordedMessages().isEmpty())
                status = 1;
            PrintMessages();
            QCoreApplication::processEvents();
            QWidget *shot = Form1;
            if (line.Inspector) {
                TInspector *inspector = ShowInspector(Form1);
                // The same picture whatever room the screen left it.
                inspector->resize(TInspector::DefaultSize());
                // The curve is what the picture is for; a cancelled or failed
                // one ends the wait as well.
                QEventLoop wait;
                QTimer check;
                QObject::connect(&check, &QTimer::timeout, &wait, [&] {
                    if (!inspector->CurveRunning())
                        wait.quit();
                });
                check.start(50);
                wait.exec();
                QCoreApplication::processEvents();
                if (line.Compare >= 0) {
                    inspector->ShowCompare(line.Compare);
                    inspector->grab();  // asks for the preview's decode, which ends on its own
                    while (inspector->Compare->PreviewPending())
                        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                }
                inspector->RefreshNow();
                shot = inspector;
            }
            if (!shot->grab().save(line.Screenshot, "PNG")) {
                std::fprintf(stderr, "vantrel: cannot write the screenshot %s\n", qPrintable(line.Screenshot));
                status = 1;
            }
            std::printf("%s\n", qPrintable(Form1->StatusBar1->SimpleText()));
            for (int i = 0; i < VariantCount; ++i)
                std::printf("%s\n", qPrintable(Form1->Caption(i)->text()));
            std::fflush(stdout);
            Form1->resize(stored);
            Form1->close();
        });
    }

    application.exec();
    if (headless) {
        // What closing the window reported (settings that could not be
        // written) is a failure too.
        if (!RecordedMessages().isEmpty())
            status = 1;
        PrintMessages();
        StopRecordingMessages();
    }
    // The window has closed, its settings written and its files deleted.
    // Work behind it (scores, the curve, a search) stops now, within a
    // tenth of a second; one that cannot be interrupted in the middle is
    // not waited for: the folder goes and the process ends without it.
    if (!EndBackgroundWork(std::chrono::milliseconds(500))) {
        workFolder.reset();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    delete AboutForm;
    AboutForm = nullptr;
    delete Form1;
    Form1 = nullptr;
    workFolder.reset();
    return status;
}
