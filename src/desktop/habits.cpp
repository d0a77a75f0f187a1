#include "desktop/habits.h"

#include "Unit1.h"
#include "desktop/crop.h"
#include "platform/files.h"
#include "platform/messages.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>

namespace {

// Watches the window for drops; a child of the window, so it goes with it.
class TDropOpener : public QObject {
public:
    explicit TDropOpener(TForm1 *form) : QObject(form), FForm(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != FForm)
            return false;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *drag = static_cast<QDropEvent *>(event);
            // Accepted whatever it holds, so that a folder or a page address
            // gets its message on the drop instead of a silent refusal.
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            return false;
        }
        if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            if (!drop->mimeData()->hasUrls())
                return false;
            drop->acceptProposedAction();
            const TDroppedPicture picture = PictureFromDrop(drop->mimeData()->urls());
            if (!picture.Error.isEmpty())
                MessageBox(FForm, picture.Error, AppName, MB_ICONERROR);
            else
                FForm->OpenPicture(picture.FileName);
            return true;
        }
        return false;
    }

private:
    TForm1 *FForm;
};

void AddShortcut(TForm1 *form, const QKeySequence &keys, const std::function<void()> &action) {
    auto *shortcut = new QShortcut(keys, form);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, form, action);
}

} // namespace

TDroppedPicture PictureFromDrop(const QList<QUrl> &urls) {
    TDroppedPicture result;
    if (urls.isEmpty()) {
        result.Error = QStringLiteral("Nothing to open was dropped.");
        return result;
    }
    const QUrl &url = urls.first();
    if (!url.isLocalFile()) {
        result.Error = QStringLiteral("Cannot open \"%1\".\nOnly pictures on this computer can be opened.")
                           .arg(url.toDisplayString());
        return result;
    }
    // Anything else that is there goes to the library, which says why it
    // is not a picture (a FIFO, a device...).
    const QString path = LocalFileName(url);
    if (DirectoryExists(path))
        result.Error = QStringLiteral("Cannot open \"%1\".\nIt is a folder, not a picture.").arg(path);
    else if (!FileExists(path))
        result.Error = QStringLiteral("Cannot open \"%1\".\nNo such file.").arg(path);
    else
        result.FileName = ExpandFileName(path);
    return result;
}

void InstallDesktopHabits(TForm1 *form) {
    form->setAcceptDrops(true);
    form->installEventFilter(new TDropOpener(form));
    // The buttons' own clicks, so a shortcut does exactly what the button does.
    // Spelt out: the platform's standard Quit is empty on some desktops.
    AddShortcut(form, QKeySequence(Qt::CTRL | Qt::Key_O), [form] { form->Button1->click(); });
    AddShortcut(form, QKeySequence(Qt::CTRL | Qt::Key_S), [form] { form->Button2->click(); });
    AddShortcut(form, QKeySequence(Qt::CTRL | Qt::Key_Q), [form] { form->close(); });
    new TCropHelper(form);
}

TCropHelper *CropHelper(TForm1 *form) { return form->findChild<TCropHelper *>(QString(), Qt::FindDirectChildrenOnly); }
