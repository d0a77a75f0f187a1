#include "quality/blink.h"

#include "components/anyimage.h"
#include "picture/picture.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/stdctrls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace {

// Lies over the image view as its child, so it scrolls with it and stays
// under the crop rectangle; the mouse passes through to the view. It reads
// from the working bitmap only the part a paint asks for: a screenful, not
// the whole picture (72 MB at 24 MP, over a second the first time).
class TBitmapOverlay : public QWidget {
public:
    explicit TBitmapOverlay(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("BlinkOverlay"));
        hide();
    }

    void Forget() {
        FPart = QImage();
        FPartAt = QRect();
    }

    // Reads `area` of the bitmap unless what is held covers it; false when
    // the file cannot be read.
    bool Fetch(const QString &fileName, const QRect &area) {
        if (area.isEmpty() || (!FPart.isNull() && FPartAt.contains(area)))
            return true;
        TBitmap part;
        try {
            part.LoadFromFile(fileName, area);
        } catch (const EPlatformError &) {
            Forget();
            return false;
        }
        FPart = part.Image();
        FPartAt = QRect(QPoint(std::max(area.x(), 0), std::max(area.y(), 0)), FPart.size());
        return true;
    }

    QString FileName;

protected:
    void paintEvent(QPaintEvent *event) override {
        Fetch(FileName, event->rect());
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Window));
        if (!FPart.isNull())
            painter.drawImage(FPartAt.topLeft(), FPart);
    }

private:
    QImage FPart;
    QRect FPartAt;
};

}  // namespace

TBlink::TBlink(TWorkingPicture *picture) : QObject(picture->Window()), FPicture(picture), FForm(picture->Window()) {
    FView = picture->View().Image;
    FViewport = picture->View().Scroller->viewport();
    FOverlay = new TBitmapOverlay(picture->View().Image);
    FView->installEventFilter(this);
    FViewport->installEventFilter(this);
    // Space goes to whichever control has the focus; it is taken before
    // that control sees it only while the mouse is over the view.
    qApp->installEventFilter(this);
}

TBlink::~TBlink() {
    if (qApp)
        qApp->removeEventFilter(this);
}

void TBlink::BitmapChanged() {
    if (FOverlay)
        static_cast<TBitmapOverlay *>(FOverlay.data())->Forget();
}

bool TBlink::Showing() const { return FOverlay && FOverlay->isVisible(); }

bool TBlink::OverView() const { return (FView && FView->underMouse()) || (FViewport && FViewport->underMouse()); }

bool TBlink::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (key->key() != Qt::Key_Space || !widget || widget->window() != FForm)
            break;
        if (event->type() == QEvent::KeyPress) {
            // A focused push button's Space is its click, wherever the mouse is.
            if (!FSpaceHeld && (!OverView() || qobject_cast<QPushButton *>(QApplication::focusWidget())))
                break;
            if (!key->isAutoRepeat()) {
                FSpaceHeld = true;
                Show();
            }
            return true;
        }
        if (!FSpaceHeld)
            break;
        if (!key->isAutoRepeat()) {
            FSpaceHeld = false;
            Hide();
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        if (!watched || (watched != FView && watched != FViewport))
            break;
        if (static_cast<QMouseEvent *>(event)->button() != Qt::MiddleButton)
            break;
        FMiddleHeld = event->type() != QEvent::MouseButtonRelease;
        if (FMiddleHeld)
            Show();
        else
            Hide();
        return true;
    }
    case QEvent::WindowDeactivate:
        // A release that goes to another window must not leave the bitmap up.
        if (watched == FForm && Showing()) {
            FSpaceHeld = FMiddleHeld = false;
            Hide();
        }
        break;
    default:
        break;
    }
    return false;
}

void TBlink::Show() {
    if (!FOverlay || !FView || FPicture->Width() == 0)
        return;
    auto *overlay = static_cast<TBitmapOverlay *>(FOverlay.data());
    overlay->FileName = FPicture->File(WorkingBitmap);
    // What is on screen first: a picture that cannot be read is not shown.
    if (!overlay->Fetch(overlay->FileName, FView->visibleRegion().boundingRect()))
        return;
    FOverlay->setGeometry(FView->rect());
    FOverlay->raise();
    FOverlay->show();
    FOverlay->repaint();
    if (!FBadge && FViewport) {
        auto *badge = new QLabel(QStringLiteral("Original"), FViewport);
        badge->setObjectName(QStringLiteral("BlinkBadge"));
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 160); color: white; "
                                            "padding: 2px 6px; border-radius: 3px; }"));
        FBadge = badge;
    }
    if (FBadge) {
        FBadge->adjustSize();
        FBadge->move(6, 6);
        FBadge->raise();
        FBadge->show();
        FBadge->repaint();
    }
    emit ShowingChanged(true);
}

void TBlink::Hide() {
    if (FSpaceHeld || FMiddleHeld || !FOverlay)
        return;
    const bool was = FOverlay->isVisible();
    FOverlay->hide();
    if (FBadge)
        FBadge->hide();
    if (was)
        emit ShowingChanged(false);
}
