// Mouse capture over Qt's grabMouse, with the releases a grab needs so that it
// never outlives the control or the moment it was taken for.
#include "platform/capture.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Watches the application's events while Qt's grab is ours. Installed only
// then, so it costs nothing the rest of the time.
class CaptureWatch : public QObject {
public:
    using QObject::QObject;
    QPointer<QWidget> Holder;   // what GetCapture() reports
    QPointer<QWidget> Grabbed;  // holds Qt's grab: Holder, or a control whose press is still held
    bool Installed = false;

    void Grab(QWidget *control) {
        if (Grabbed && Grabbed != control)
            Drop();
        Holder = control;
        Grabbed = control;
        control->grabMouse();
        if (!Installed) {
            qApp->installEventFilter(this);
            Installed = true;
        }
    }

    // Ends the capture and the grab at once.
    void Drop() {
        Holder = nullptr;
        if (Grabbed && QWidget::mouseGrabber() == Grabbed)
            Grabbed->releaseMouse();
        Grabbed = nullptr;
        if (Installed) {
            qApp->removeEventFilter(this);
            Installed = false;
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!Grabbed) {
            Drop();
            return false;
        }
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::FocusOut:
            if (watched == Grabbed)
                Drop();
            break;
        case QEvent::WindowDeactivate:
            if (watched == Grabbed->window())
                Drop();
            break;
        case QEvent::ApplicationStateChange:
            if (QGuiApplication::applicationState() != Qt::ApplicationActive)
                Drop();
            break;
        case QEvent::Show: {
            // Sent before the window reaches the screen, so the grab is gone
            // by the time the dialog or menu wants the pointer.
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && w->isWindow() && w != Grabbed->window() &&
                (w->isModal() || w->windowType() == Qt::Popup))
                Drop();
            break;
        }
        case QEvent::MouseButtonRelease:
            // The release a press-held grab was kept for: it is delivered to
            // the control after this filter, the grab no longer needed.
            if (watched == Grabbed && !Holder &&
                static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
                Drop();
            break;
        default:
            break;
        }
        return false;
    }
};

CaptureWatch &Watch() {
    static QPointer<CaptureWatch> watch;
    if (!watch)
        watch = new CaptureWatch(qApp);  // goes with the application
    return *watch;
}

} // namespace

void SetCapture(QWidget *control) {
    if (!control) {
        ReleaseCapture();
        return;
    }
    Watch().Grab(control);
}

void ReleaseCapture() {
    CaptureWatch &watch = Watch();
    if (watch.Grabbed && QGuiApplication::mouseButtons() != Qt::NoButton) {
        watch.Holder = nullptr;  // keep the grab for the press's release
        return;
    }
    watch.Drop();
}

QWidget *GetCapture() {
    return Watch().Holder;
}
