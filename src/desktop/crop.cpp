#include "desktop/crop.h"

#include "components/anyimage.h"
#include "components/dragshape.h"
#include "picture/picture.h"
#include "platform/files.h"
#include "platform/messages.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>
#include <unistd.h>
#include <utility>

namespace {

// Lies over the image view as its child and dims what the crop would cut
// away; the rectangle, a sibling drawn after the view, stays on top of it,
// and the mouse passes through to the view.
class TCropDim : public QWidget {
public:
    explicit TCropDim(QWidget *view) : QWidget(view) {
        setObjectName(QStringLiteral("CropDim"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void SetKept(const QRect &kept) {
        if (kept == FKept)
            return;
        FKept = kept;
        update();
    }
    QRect Kept() const { return FKept; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setClipRegion(QRegion(rect()).subtracted(QRegion(FKept)));
        painter.fillRect(rect(), QColor(0, 0, 0, 120));
    }

private:
    QRect FKept;
};

QShortcut *MakeShortcut(QWidget *form, const QKeySequence &keys, QPushButton *button) {
    auto *shortcut = new QShortcut(keys, form);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setEnabled(false);
    // The button's own click: its handler, not a copy of it.
    // Enter on a push button that has the focus is that button's click
    // (so a focused "Cancel" cancels); Esc is always the given button's.
    const bool enter = keys == QKeySequence(Qt::Key_Enter) || keys == QKeySequence(Qt::Key_Return);
    QObject::connect(shortcut, &QShortcut::activated, button, [button, enter] {
        auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if (enter && focused && focused->window() == button->window() && focused->isEnabled()) {
            focused->click();
            return;
        }
        if (button->isEnabled())
            button->click();
    });
    return shortcut;
}

} // namespace

TCropHelper::TCropHelper(TWorkingPicture *picture)
    : QObject(picture->Window()), FPicture(picture),
      FFolder(ExtractFilePath(picture->File(WorkingBitmap)) + QStringLiteral("undo")), FWindow(picture->Window()),
      FShape(picture->View().Rectangle), FView(picture->View().Image) {
    QWidget *form = picture->Window();
    FDim = new TCropDim(FView);
    FEnter = MakeShortcut(form, QKeySequence(Qt::Key_Enter), picture->View().CropButton);
    FReturn = MakeShortcut(form, QKeySequence(Qt::Key_Return), picture->View().CropButton);
    FEscape = MakeShortcut(form, QKeySequence(Qt::Key_Escape), picture->View().CancelCropButton);
    FShape->installEventFilter(this);
    FView->installEventFilter(this);

    auto *undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), form);
    connect(undo, &QShortcut::activated, this, [this] {
        if (CanUndo())
            Undo();
    });
    auto *redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), form);
    connect(redo, &QShortcut::activated, this, [this] {
        if (CanRedo())
            Redo();
    });
    connect(picture, &TWorkingPicture::PictureOpened, this, [this] {
        FHasPicture = true;
        Forget(0);
        FCurrent = -1;
        FCropping = false;
    });
    // Kept only once there is something to take back: the bitmap before
    // the first crop, then each crop's.
    connect(picture, &TWorkingPicture::CropStarting, this, [this] {
        FCropping = FCurrent >= 0 || Record();
        // A new crop ends what could be redone.
        Forget(size_t(FCurrent + 1));
    });
    // Nothing was cropped: the next new bitmap (a toggle writing the files
    // again) is no crop to take back.
    connect(picture, &TWorkingPicture::CropFailed, this, [this] { FCropping = false; });
    connect(picture, &TWorkingPicture::WorkingBitmapChanged, this, [this] {
        FHasPicture = FPicture->Width() > 0;
        if (std::exchange(FCropping, false) && !FRestoring)
            Record();
        RectangleChanged();
    });
}

TCropHelper::~TCropHelper() {
    Forget(0);
    ::rmdir(QFile::encodeName(FFolder).constData());
}

QString TCropHelper::RectangleText() const {
    const QRect kept = FPicture->CropRectangle();
    if (kept.isEmpty())
        return QStringLiteral("nothing to crop here");
    return QStringLiteral("%1 x %2 at %3, %4").arg(kept.width()).arg(kept.height()).arg(kept.x()).arg(kept.y());
}

QStringList TCropHelper::KeptFiles() const {
    QStringList files;
    for (const TState &state : FStates)
        files.append(state.file);
    return files;
}

void TCropHelper::Forget(size_t from) {
    for (size_t i = from; i < FStates.size(); ++i)
        DeleteFile(FStates[i].file);
    if (from < FStates.size())
        FStates.erase(FStates.begin() + std::ptrdiff_t(from), FStates.end());
}

bool TCropHelper::Record() {
    const QString working = FPicture->File(WorkingBitmap);
    const QString kept = FFolder + QStringLiteral("/%1.bmp").arg(++FSerial);
    QDir().mkpath(FFolder);
    DeleteFile(kept);
    // The library replaces the working bitmap by renaming a new file over
    // it, so a second name keeps this one's bytes at no cost.
    if (FPicture->Width() <= 0 || !LinkOrCopyFile(working, kept)) {
        // Without this state the states before it cannot be told from it.
        Forget(0);
        FCurrent = -1;
        return false;
    }
    FStates.push_back({kept, FPicture->Info()});
    FCurrent = int(FStates.size()) - 1;
    return true;
}

bool TCropHelper::Undo() { return GoTo(FCurrent - 1); }

bool TCropHelper::Redo() { return GoTo(FCurrent + 1); }

bool TCropHelper::GoTo(int index) {
    if (index < 0 || index >= int(FStates.size()))
        return false;
    QString reason;
    FRestoring = true;
    const bool ok = FPicture->RestoreBitmap(FStates[size_t(index)].file, FStates[size_t(index)].info, &reason);
    FRestoring = false;
    if (!ok) {
        MessageBox(FPicture->Window(),
                   QStringLiteral("Cannot %1 the crop; the picture stays as it is.\n%2")
                       .arg(index < FCurrent ? QStringLiteral("undo") : QStringLiteral("redo"), reason),
                   FPicture->ProgramName(), MB_ICONERROR);
        return false;
    }
    FCurrent = index;
    return true;
}

bool TCropHelper::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == FShape || watched == FView)
            RectangleChanged();
        // Told once the drag step has set the bounds, so it is the crop
        // Enter would make now.
        if (watched == FShape && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            static_cast<TDragShape *>(FShape.data())->Dragging())
            ShowRectangleTip();
        if (watched == FShape && event->type() == QEvent::Hide)
            QToolTip::hideText();
        // Shown, it says at once what it holds: on a big photo the outline
        // can run along the view's own edges and go unseen. Once the click
        // that showed it is done: the focus leaving the disabled "Crop
        // Image" would hide a tip shown at once.
        if (watched == FShape && event->type() == QEvent::Show && FWindow && FWindow->isVisible())
            QTimer::singleShot(0, this, [this] {
                if (FShape && FShape->isVisible())
                    QToolTip::showText(FShape->mapToGlobal(QPoint(12, 12)),
                                       RectangleText() + QStringLiteral("\nDrag the rectangle or its edges; "
                                                                        "Enter crops, Esc cancels."));
            });
        break;

    default:
        break;
    }
    return false;
}

void TCropHelper::RectangleChanged() {
    // While the window goes, its widgets go one by one.
    if (!FWindow || !FShape || !FView || !FDim)
        return;
    const bool cropping = !FShape->isHidden();
    for (QShortcut *shortcut : {FEnter, FReturn, FEscape})
        shortcut->setEnabled(cropping);
    auto *dim = static_cast<TCropDim *>(FDim.data());
    if (!cropping || !FHasPicture) {
        dim->hide();
        return;
    }
    dim->setGeometry(FView->rect());
    dim->SetKept(QRect(FShape->pos() - FView->pos(), FShape->size()));
    dim->show();
}

void TCropHelper::ShowRectangleTip() {
    QToolTip::showText(QCursor::pos() + QPoint(16, 16), RectangleText(), FShape);
}
