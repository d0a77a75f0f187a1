#include "desktop/habits.h"

#include "desktop/crop.h"
#include "desktop/keys.h"
#include "desktop/zoom.h"
#include "components/thumb.h"
#include "picture/viewmenu.h"
#include "platform/menus.h"
#include "platform/stdctrls.h"
#include "picture/picture.h"
#include "platform/files.h"
#include "platform/messages.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPushButton>
#include <QPainter>
#include <QShortcut>

namespace {

// Watches the window for drops; a child of the window, so it goes with it.
class TDropOpener : public QObject {
public:
    explicit TDropOpener(TWorkingPicture *picture)
        : QObject(picture->Window()), FWindow(picture->Window()), FPicture(picture) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != FWindow)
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
                MessageBox(FPicture->Window(), picture.Error, FPicture->ProgramName(), MB_ICONERROR);
            else
                FPicture->Open(picture.FileName);
            return true;
        }
        return false;
    }

private:
    // Compared only: the filter also sees the window's events while it is
    // destroyed, after its picture.
    QObject *FWindow;
    TWorkingPicture *FPicture;
};

// A frame round the tile at the slider's quality, laid under the tile in
// its parent; none while the slider lies between two tiles.
class TTileMark : public QWidget {
public:
    explicit TTileMark(TWorkingPicture *picture)
        : QWidget(picture->View().Tiles[0]->parentWidget()), FPicture(picture) {
        setObjectName(QStringLiteral("TileMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        connect(picture, &TWorkingPicture::PreviewChanged, this, &TTileMark::Follow);
    }
    // The tile framed now; -1 for none.
    int Marked() const { return isHidden() ? -1 : FMarked; }
    void Follow() {
        FMarked = -1;
        for (int i = 0; i < VariantCount; ++i)
            if (FPicture->Quality(i) == FPicture->SliderQuality())
                FMarked = i;
        if (FMarked < 0) {
            hide();
            return;
        }
        const QWidget *tile = FPicture->View().Tiles[size_t(FMarked)];
        setGeometry(tile->geometry().adjusted(-3, -3, 3, 3));
        stackUnder(FPicture->View().Tiles[size_t(FMarked)]);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Highlight));
    }

private:
    TWorkingPicture *FPicture;
    int FMarked = -1;
};

void AddShortcut(QWidget *form, const QKeySequence &keys, const std::function<void()> &action) {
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

void InstallViewMenuHabits(TWorkingPicture *picture) {
    QWidget *form = picture->Window();
    new TViewZoom(picture);
    AddShortcut(form, QKeySequence(Qt::Key_F1), [form] { ShowKeysPage(form); });
    QAction *keys = ViewContextMenu(picture)->addAction(QStringLiteral("Keys and Tools"), form,
                                                        [form] { ShowKeysPage(form); });
    keys->setShortcut(QKeySequence(Qt::Key_F1));
}

void InstallDesktopHabits(TWorkingPicture *picture) {
    QWidget *form = picture->Window();
    form->setAcceptDrops(true);
    form->installEventFilter(new TDropOpener(picture));
    // The buttons' own clicks, so a shortcut does exactly what the button does.
    // Spelt out: the platform's standard Quit is empty on some desktops.
    QPushButton *open = picture->View().OpenButton;
    QPushButton *save = picture->View().SaveButton;
    AddShortcut(form, QKeySequence(Qt::CTRL | Qt::Key_O), [open] { open->click(); });
    AddShortcut(form, QKeySequence(Qt::CTRL | Qt::Key_S), [save] { save->click(); });
    AddShortcut(form, QKeySequence(Qt::CTRL | Qt::Key_Q), [form] { form->close(); });
    new TCropHelper(picture);
    (new TTileMark(picture))->Follow();
    // The buttons tell their keys; their captions stay as they are.
    const TPictureView &view = picture->View();
    view.OpenButton->setToolTip(QStringLiteral("Open a picture (Ctrl+O, or drop one on the window)"));
    view.SaveButton->setToolTip(QStringLiteral("Save the file the status line measures (Ctrl+S)"));
    view.CropButton->setToolTip(QStringLiteral("Crop to the rectangle (Enter)"));
    view.CancelCropButton->setToolTip(QStringLiteral("Hide the rectangle without cropping (Esc)"));
    if (auto *start = form->findChild<QPushButton *>(QStringLiteral("Button4")))
        start->setToolTip(QStringLiteral("Show a rectangle to crop to; Ctrl+Z undoes a crop (F1: every key)"));
}

int MarkedTile(QWidget *window) {
    const auto *mark = window->findChild<TTileMark *>(QStringLiteral("TileMark"));
    return mark ? mark->Marked() : -1;
}

TCropHelper *CropHelper(QWidget *window) {
    return window->findChild<TCropHelper *>(QString(), Qt::FindDirectChildrenOnly);
}
