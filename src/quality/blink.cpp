#include "blink.h"

#include "components/anyimage.h"
#include "picture/picture.h"
#include "platform/stdctrls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace {

// Lies over the image view as its child, so it scrolls with it and stays
// under the crop rectangle; the mouse passes through to the view.
class TBitmapOverlay : public QWidget {
public:
    TBitmapOverlay(QWidget *parent, const QImage *image) : QWidget(parent), FImage(image) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("BlinkOverlay"));
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.drawImage(0, 0, *FImage);
    }

private:
    const QImage *FImage;
};

}  // namespace

TBlink::TBlink(TWorkingPicture *picture) : QObject(picture->Window()), FPicture(picture), FForm(picture->Window()) {
    FView = picture->View().Image;
    FViewport = picture->View().Scroller->viewport();
    FOverlay = new TBitmapOverlay(picture->View().Image, &FBitmap);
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
    if (FBitmap.isNull())
        FBitmap = QImage(FPicture->File(WorkingBitmap), "BMP");
    if (FBitmap.isNull())
        return;
    FOverlay->setGeometry(FView->rect());
    FOverlay->raise();
    FOverlay->show();
    FOverlay->repaint();
}

void TBlink::Hide() {
    if (FSpaceHeld || FMiddleHeld || !FOverlay)
        return;
    FOverlay->hide();
}
