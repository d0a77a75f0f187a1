#include "platform/textfit.h"

#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

void FitToTexts(QWidget *window) {
    QLayout *layout = window->layout();
    if (!layout)
        return;
    // The layout's sizes as they are now, before it would update them itself.
    layout->activate();
    const QSize least = layout->totalMinimumSize();
    int width = std::max(least.width(), layout->totalSizeHint().width());
    if (const QScreen *screen = window->screen()) {
        const int frame = window->frameGeometry().width() - window->geometry().width();
        width = std::min(width, screen->availableGeometry().width() - frame);
    }
    width = std::max(width, least.width());
    // A wider window needs no more height than this: the texts wrap less.
    const int height =
        std::max(least.height(), layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : 0);
    if (window->minimumSize() != QSize(width, height))
        window->setMinimumSize(width, height);
}

class TTextFit : public QObject {
public:
    explicit TTextFit(QWidget *window) : QObject(window), FWindow(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == FWindow) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::LayoutRequest:  // a text, a font, the content or the screen changed
                FitToTexts(FWindow);
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *FWindow;
};

} // namespace

void KeepTextsWhole(QWidget *window) {
    new TTextFit(window);
    FitToTexts(window);
}
