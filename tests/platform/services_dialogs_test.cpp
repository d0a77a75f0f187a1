// File dialogs (script seam, filters, folders), message boxes and the
// application's handling of exceptions from event handlers.
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/messages.h"

#include "testenv.h"

#include <QEvent>
#include <QFileDialog>
#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Clears the dialog script after each test so a later test cannot be answered by a leftover
// script.
class DialogTest : public IsolatedTest {
protected:
    void TearDown() override { SetDialogScript(nullptr); }
};

} // namespace

TEST_F(DialogTest, FilterInQtsForm)
{
    struct Case {
        const char *filter, *qt;
    };
    // Each description|pattern pair becomes "description (patterns)", joined by ";;". "*.*"
    // becomes "*", patterns split by semicolons (spaces dropped) are joined by spaces, a lone
    // description gets "(*)", and an empty filter stays empty.
    const Case cases[] = {
        {"Jpeg File|*.jpg|Any File|*.*", "Jpeg File (*.jpg);;Any File (*)"},
        {"JPeg File|*.jpg", "JPeg File (*.jpg)"},
        {"Pictures|*.jpg;*.png; *.bmp", "Pictures (*.jpg *.png *.bmp)"},
        {"Lonely", "Lonely (*)"},
        {"", ""},
    };
    for (const Case &c : cases) {
        TOpenDialog dialog(nullptr);
        dialog.SetFilter(c.filter);
        EXPECT_EQ(dialog.QtFilter(), c.qt) << c.filter;
    }
}

TEST_F(DialogTest, FoldersKeepNoTrailingSeparatorButTheRoot)
{
    struct Case {
        const char *in, *dir;
    };
    // ExtractFileDir drops the name and the trailing separator, keeps "/" for a file at the root,
    // and gives "" for a bare name.
    const Case cases[] = {
        {"/home/a/b.jpg", "/home/a"}, {"/b.jpg", "/"}, {"b.jpg", ""}, {"/home/a/", "/home/a"}, {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExtractFileDir(c.in), c.dir) << c.in;

    TSaveDialog dialog(nullptr);
    dialog.SetInitialDir("/home/a/");
    EXPECT_EQ(dialog.InitialDir(), "/home/a");
    dialog.SetInitialDir("/");
    EXPECT_EQ(dialog.InitialDir(), "/");
    // A name ending in a backslash is kept as it is; only a trailing "/" other than the root is
    // stripped.
    dialog.SetInitialDir("c:\\");
    EXPECT_EQ(dialog.InitialDir(), "c:\\");
}

TEST_F(DialogTest, ScriptAnswersWithoutShowing)
{
    int calls = 0;
    // The script takes the dialog's place: it sees the settings, fills in the answer, and its
    // return value becomes Execute's result.
    SetDialogScript([&](TFileDialog &d) {
        ++calls;
        EXPECT_EQ(d.DialogKind(), TFileDialog::Open);
        EXPECT_EQ(d.InitialDir(), "/pictures");
        d.SetFileName("/pictures/cat");
        d.SetFilterIndex(2);
        return true;
    });
    EXPECT_TRUE(HasDialogScript());
    TOpenDialog open(nullptr);
    open.SetInitialDir("/pictures");
    open.SetFilter("Jpeg File|*.jpg|Any File|*.*");
    open.SetDefaultExt("jpg");
    EXPECT_TRUE(open.Execute());
    EXPECT_EQ(calls, 1);
    // Unlike a save name, the open name gets no default extension.
    EXPECT_EQ(open.FileName(), "/pictures/cat"); // an open name is taken as it is
    EXPECT_EQ(open.FilterIndex(), 2);

    SetDialogScript([](TFileDialog &d) {
        d.SetFileName("/changed");
        return false;
    });
    TOpenDialog cancelled(nullptr);
    cancelled.SetFileName("/kept.jpg");
    EXPECT_FALSE(cancelled.Execute());
    SetDialogScript(nullptr);
    EXPECT_FALSE(HasDialogScript());
}

// Qt's dialog shows a name that is not UTF-8 with U+FFFD and hands it back
// so: the one file of the folder shown so is the one chosen; with two that
// look alike, the name stays as Qt gave it.
TEST_F(DialogTest, ANameThatIsNotUtf8IsTheFileChosen)
{
    const std::string folder = env_.tmp().string();
    // The names hold bytes that are not valid UTF-8 on their own. The last two differ by one such
    // byte, so both show as the same U+FFFD name.
    std::ofstream(folder + "/caf\xe9.jpg") << "one";
    std::ofstream(folder + "/tw\xe9in") << "a";
    std::ofstream(folder + "/tw\xe8in") << "b";
    const QString shown = QString::fromStdString(folder) + QStringLiteral("/caf\ufffd.jpg");
    const QString alike = QString::fromStdString(folder) + QStringLiteral("/tw\ufffdin");
    for (const auto kind : {TFileDialog::Open, TFileDialog::Save}) {
        for (const QString &answer : {shown, alike}) {
            SetDialogScript([&](TFileDialog &d) {
                d.SetFileName(answer);
                return true;
            });
            TFileDialog dialog(kind, nullptr);
            ASSERT_TRUE(dialog.Execute());
            // The shown name is mapped back to the real bytes of the one matching file; the
            // ambiguous name stays as Qt gave it.
            EXPECT_EQ(NativeFileName(dialog.FileName()),
                      answer == shown ? QByteArray((folder + "/caf\xe9.jpg").c_str()) : NativeFileName(alike));
        }
    }
}

TEST_F(DialogTest, SaveNameWithoutExtensionGetsOne)
{
    struct Case {
        const char *filter;
        int index;
        const char *defaultExt, *typed, *result;
    };
    // Cases: the active filter's pattern supplies the extension, a "*.*" filter falls back to
    // DefaultExt, an existing extension is kept, a dot in a folder name does not count, and a
    // DefaultExt given with a leading dot is not doubled.
    const Case cases[] = {
        {"JPeg File|*.jpg", 1, "jpg", "/out/photo", "/out/photo.jpg"},
        {"JPeg File|*.jpg", 1, "jpg", "/out/photo.jpeg", "/out/photo.jpeg"},
        {"Jpeg File|*.jpg|Any File|*.*", 2, "jpg", "/out/photo", "/out/photo.jpg"},
        {"Png|*.png|Any File|*.*", 1, "jpg", "/out/photo", "/out/photo.png"},
        {"Any File|*.*", 1, "", "/out/photo", "/out/photo"},
        {"Any File|*.*", 1, ".bmp", "/out.d/photo", "/out.d/photo.bmp"},
    };
    for (const Case &c : cases) {
        SetDialogScript([&](TFileDialog &d) {
            d.SetFileName(c.typed);
            return true;
        });
        TSaveDialog save(nullptr);
        save.SetFilter(c.filter);
        save.SetFilterIndex(c.index);
        save.SetDefaultExt(c.defaultExt);
        ASSERT_TRUE(save.Execute());
        EXPECT_EQ(save.FileName(), c.result) << c.filter << " " << c.typed;
    }
}

TEST_F(DialogTest, RealDialogStartsInTheFolderAndReportsTheFilter)
{
    const QString folder = QString::fromStdString(env_.tmp().string());
    TSaveDialog save(nullptr);
    save.SetInitialDir(folder + "/");
    save.SetFilter("Jpeg File|*.jpg|Any File|*.*");
    save.SetFilterIndex(2);
    save.SetDefaultExt("jpg");
    QString shownDir, shownFilter;
    // A zero timeout runs inside the modal dialog's loop. It reads the folder and filter shown,
    // then types a name and accepts.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownDir = dialog->directory().absolutePath();
        shownFilter = dialog->selectedNameFilter();
        dialog->selectFile("result");
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, as OK runs it
    });
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(shownDir, folder);
    // Filter index 2 selects the second entry in Qt's form; "jpg" is then added to the typed
    // "result".
    EXPECT_EQ(shownFilter, "Any File (*)");
    EXPECT_EQ(save.FileName(), folder + "/result.jpg");
    EXPECT_EQ(save.FilterIndex(), 2);

    // A folder that does not exist here starts in the home folder; cancel.
    TOpenDialog open(nullptr);
    // "c:\\" is no folder here, so the real dialog is expected to open in the home folder.
    open.SetInitialDir("c:\\");
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownDir = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_FALSE(open.Execute());
    EXPECT_EQ(shownDir, QDir::homePath());
}

TEST(MessageBoxTest, RecordsWhileRecording)
{
    StartRecordingMessages();
    ClearRecordedMessages();
    // While recording, no box is shown and IDOK comes back. The recorded Flags are expected to
    // equal MB_ICONERROR.
    EXPECT_EQ(MessageBox(nullptr, "Cannot find qzgfx.dll", "AnyImage", MB_OK | MB_ICONERROR), IDOK);
    StopRecordingMessages();
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_EQ(RecordedMessages()[0].Text, "Cannot find qzgfx.dll");
    EXPECT_EQ(RecordedMessages()[0].Caption, "AnyImage");
    EXPECT_EQ(RecordedMessages()[0].Flags, MB_ICONERROR);
    ClearRecordedMessages();
    EXPECT_TRUE(RecordedMessages().isEmpty());
}

TEST(MessageBoxTest, ErrorBoxIsCriticalAndOwnedByTheFocusWindow)
{
    QWidget window;
    window.show();
    window.activateWindow();
    // processEvents lets the window become active and take focus, so a box with no owner can pick
    // it as its parent.
    window.setFocus();
    QApplication::processEvents();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *owner = nullptr;
    QString title, text;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        owner = box->parentWidget();
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    EXPECT_EQ(MessageBox(nullptr, "Cannot find qzgfx.dll", "AnyImage", MB_ICONERROR), IDOK);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(owner, &window);
    EXPECT_EQ(title, "AnyImage");
    EXPECT_EQ(text, "Cannot find qzgfx.dll");
}

TEST(MessageBoxTest, QuestionsTakeQueuedAnswersWhileRecordingAndNoWhenNoneIsLeft)
{
    StartRecordingMessages();
    ClearRecordedMessages();
    // The one queued IDYES answers the first question. The second finds none left and gets IDNO,
    // the information box gets IDOK, and all three are recorded.
    QueueMessageAnswer(IDYES);
    EXPECT_EQ(MessageBox(nullptr, "Save anyway?", "Vantrel", MB_YESNO | MB_ICONWARNING), IDYES);
    EXPECT_EQ(MessageBox(nullptr, "Save anyway?", "Vantrel", MB_YESNO | MB_ICONWARNING), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Done", "Vantrel", MB_ICONINFORMATION), IDOK);
    StopRecordingMessages();
    EXPECT_EQ(RecordedMessages().size(), 3);
    ClearRecordedMessages();
}

TEST(MessageBoxTest, ShownQuestionReturnsTheButtonPressedAndDefaultsAsAsked)
{
    for (const int pressed : {IDYES, IDNO}) {
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            defaultButton = box->standardButton(box->defaultButton());
            box->button(pressed == IDYES ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // MB_DEFBUTTON2 is expected to make No the default of a yes/no box, and the id of the
        // clicked button is returned.
        EXPECT_EQ(MessageBox(nullptr, "Save anyway?", "Vantrel", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2),
                  pressed);
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(defaultButton, QMessageBox::No);
    }
}

namespace {

// A handler that fails the way platform code fails.
class Thrower : public QObject {
public:
    // Counts deliveries; only the first one throws, so the second shows whether delivery went on.
    int delivered = 0;
    bool throwStd = true;

protected:
    void customEvent(QEvent *) override
    {
        ++delivered;
        if (delivered == 1) {
            if (throwStd)
                throw EPlatformError("Invalid data type for 'Width'");
            throw 42;
        }
    }
};

} // namespace

// Two events are posted to each thrower. The first throws, the application shows the error with
// its title as the caption, and the second must still be delivered. An exception that is not a std
// one is shown as "Unknown exception". The title is restored afterwards.
TEST(ApplicationTest, ExceptionInAHandlerIsShownAndTheProgramGoesOn)
{
    ASSERT_NE(Application(), nullptr);
    const QString oldTitle = Application()->Title();
    Application()->SetTitle("Vantrel");
    StartRecordingMessages();
    ClearRecordedMessages();
    for (bool throwStd : {true, false}) {
        Thrower thrower;
        thrower.throwStd = throwStd;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&thrower);
        EXPECT_EQ(thrower.delivered, 2); // the next event still arrives
    }
    StopRecordingMessages();
    ASSERT_EQ(RecordedMessages().size(), 2);
    EXPECT_EQ(RecordedMessages()[0].Text, "Invalid data type for 'Width'");
    EXPECT_EQ(RecordedMessages()[0].Caption, "Vantrel");
    EXPECT_EQ(RecordedMessages()[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(RecordedMessages()[1].Text, "Unknown exception");
    ClearRecordedMessages();
    Application()->SetTitle(oldTitle);
}

TEST(ApplicationTest, GuardedCallShowsAndReportsFailure)
{
    StartRecordingMessages();
    ClearRecordedMessages();
    // GuardedCall returns true when nothing throws, and false after showing the exception's
    // message, so only one message is recorded.
    EXPECT_TRUE(GuardedCall([] {}));
    EXPECT_FALSE(GuardedCall([] { throw EPlatformError("broken"); }));
    StopRecordingMessages();
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_EQ(RecordedMessages()[0].Text, "broken");
    ClearRecordedMessages();
    EXPECT_EQ(TApplication::ExeName(), QCoreApplication::applicationFilePath());
}
