// The desktop's habits on the main window: pictures dropped onto it, the
// usual shortcuts, and the open dialog's JPEG filter.
#include "appfixture.h"

#include "desktop/habits.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Drags the addresses onto the window and drops them, as a file manager does.
bool Drop(TForm1 &form, const QList<QUrl> &urls) {
    // The events keep only a pointer to this data, so it must outlive both sends below.
    QMimeData data;
    data.setUrls(urls);
    // The window's centre, for example (400, 300) for an 800x600 window.
    const QPoint at(form.width() / 2, form.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    // A refused drag-enter makes the helper return false without sending the drop, since a file
    // manager would not drop there either.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    return drop.isAccepted();
}

} // namespace

using DesktopTest = AppTest;

TEST_F(DesktopTest, ADroppedPictureOpensAsOpenImageWould) {
    const QString first = MakePicture(QStringLiteral("first.png"), 320, 200, "PNG");
    const QString second = MakePicture(QStringLiteral("second.jpg"), 200, 100);
    TForm1 &form = Form();
    // Two pictures go in one drop; only the first one's 320x200 is expected to be open afterwards.
    ASSERT_TRUE(Drop(form, {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    // Several dropped: the first.
    EXPECT_EQ(form.ImageWidth(), 320);
    EXPECT_EQ(form.ImageHeight(), 200);
    EXPECT_EQ(form.StatusBar1->SimpleText(),
              QStringLiteral("Image 320x200   Jpeg Quality 50%  Filesize %1").arg(SizeOf(Work(PreviewFile))));
    // The open dialog's folder follows the dropped picture, as it would after opening through the
    // dialog.
    EXPECT_EQ(form.load->InitialDir(), ExtractFileDir(first));
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    EXPECT_TRUE(Calls.empty()) << "a drop asks no dialog";
}

TEST_F(DesktopTest, WhatIsNotAPictureIsRefusedWithAMessageAndNothingChanges) {
    const QString picture = MakePicture(QStringLiteral("kept.jpg"), 300, 150);
    const QString text = Folder("other") + QStringLiteral("/notes.txt");
    ASSERT_TRUE(WriteBytes(text, "not a picture\n"));
    TForm1 &form = Form();
    ASSERT_TRUE(Drop(form, {QUrl::fromLocalFile(picture)}));
    // Status line and preview bytes are kept from before the refused drops and compared after each
    // one.
    const QString status = form.StatusBar1->SimpleText();
    const QByteArray preview = Bytes(Work(PreviewFile));

    struct Case {
        const char *what;
        QUrl url;
        const char *said;
    };
    const Case cases[] = {
        {"folder", QUrl::fromLocalFile(Folder("other")), "folder"},
        {"text file", QUrl::fromLocalFile(text), "notes.txt"},
        {"missing file", QUrl::fromLocalFile(Folder("other") + QStringLiteral("/gone.jpg")), "No such file"},
        {"web address", QUrl(QStringLiteral("https://www.example.com/a.jpg")), "on this computer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the size check below counts only this case's message.
        ClearRecordedMessages();
        // The result is not checked: a refusal may come at drag-enter or at the drop, and only the
        // message and the unchanged state count.
        Drop(form, {c.url});
        ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
        EXPECT_TRUE(Messages().contains(QString::fromLatin1(c.said))) << Messages().toStdString();
        EXPECT_EQ(form.ImageWidth(), 300);
        EXPECT_EQ(form.StatusBar1->SimpleText(), status);
        EXPECT_EQ(Bytes(Work(PreviewFile)), preview);
    }
}

TEST_F(DesktopTest, CtrlOOpensCtrlSSavesCtrlQQuits) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 160, 120);
    const QString target = Folder("out") + QStringLiteral("/chosen.jpg");
    TForm1 &form = Form();
    form.show();
    // Key clicks reach the window's shortcuts only once it is the active window.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // The next file dialog is scripted to be accepted with this path, and the request is recorded
    // in Calls.
    Answer(true, picture);
    QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Kind, TFileDialog::Open);
    EXPECT_EQ(form.ImageWidth(), 160);

    Answer(true, target);
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[1].Kind, TFileDialog::Save);
    // Save writes the preview file's bytes unchanged to the chosen path.
    EXPECT_EQ(Bytes(target), Bytes(Work(PreviewFile)));

    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    // Ctrl+Q closes the window, which leaves it hidden.
    EXPECT_FALSE(form.isVisible());
}

// The open dialog itself, shown (offscreen) and read: which names its JPEG
// filter lets through.
TEST_F(DesktopTest, TheJpegFilterShowsEveryJpegNameInAnyCase) {
    const QString folder = Folder("photos");
    const QStringList shown = {QStringLiteral("IMG_0001.JPG"), QStringLiteral("a.jpg"), QStringLiteral("b.jpeg"),
                               QStringLiteral("c.JPE"), QStringLiteral("d.Jfif")};
    const QStringList hidden = {QStringLiteral("e.png"), QStringLiteral("f.jpg.txt")};
    // Each file holds one byte, so only the names can decide what the filter lets through.
    for (const QString &name : shown + hidden)
        ASSERT_TRUE(WriteBytes(folder + QLatin1Char('/') + name, "x"));

    TForm1 &form = Form();
    form.load->SetInitialDir(folder);
    // With no script, Execute shows the real QFileDialog and blocks until it closes.
    SetDialogScript(nullptr);  // the real dialog this time
    QStringList listed;
    // A zero timer fires inside the dialog's modal loop, the only time the shown dialog can be
    // read.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
        auto *model = dialog->findChild<QFileSystemModel *>();
        if (view && model) {
            // The folder is read on a thread of the model's own; a generous
            // guard, then a moment for any late (wrongly shown) name.
            for (int waited = 0; waited < 10000 && view->model()->rowCount(view->rootIndex()) < shown.size();
                 waited += 50)
                QTest::qWait(50);
            QTest::qWait(200);
            // Rows come from the view's own model under its root index, so only the names the
            // filter let through are read.
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        }
        // Rejecting closes the dialog, which is why Execute returns false below.
        dialog->reject();
    });
    EXPECT_FALSE(form.load->Execute(&form));
    // Both lists are sorted, so the order the view lists its rows in does not matter.
    listed.sort();
    QStringList expected = shown;
    expected.sort();
    EXPECT_EQ(listed, expected);
}
