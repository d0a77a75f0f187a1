/*
 * Keeps the zoom of the main window's picture view and places the view in its scroll box. The
 * constructor installs event filters on the viewport, the view and the status bar, adds a Zoom
 * submenu whose actions also bind window-wide keys, and restores the stored zoom. SetZoom is the
 * common path for keys, menu and wheel: it notes the picture point under an anchor and the crop
 * rectangle in picture pixels, rescales, lets Place centre the view, then scrolls so the point is
 * back under the anchor and stores the zoom. FPlacing keeps Place from running inside itself.
 */
#include "desktop/zoom.h"

#include "components/anyimage.h"
#include "components/dragshape.h"
#include "picture/picture.h"
#include "picture/viewmenu.h"
#include "platform/menus.h"
#include "platform/stdctrls.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHelpEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

namespace {

// Section and key of the stored zoom: read by the constructor, written by SetZoom.
const QString ZoomSection = QStringLiteral("View");
const QString ZoomIdent = QStringLiteral("Zoom");

} // namespace

// 1:1, 2:1 and 4:1 among them; below 1:1 the common fractions.
const double TViewZoom::Steps[] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1, 2, 3, 4};
// Counted from the array, so adding a step needs no other change; StepIn, StepOut, the wheel and
// FromSetting's range check all go by it.
const int TViewZoom::StepCount = int(sizeof(Steps) / sizeof(Steps[0]));

// Parented to the window, so ViewZoom finds it by its object name. The view's pointer goes to
// FView twice: as the view itself and as the QWidget its guard watches.
TViewZoom::TViewZoom(TWorkingPicture *picture)
    : QObject(picture->Window()), FPicture(picture), FView(picture->View().Image, picture->View().Image),
      FViewport(picture->View().Scroller->viewport()), FStatusBar(picture->View().StatusBar) {
    setObjectName(QStringLiteral("ViewZoom"));
    // The viewport's filter takes Ctrl+wheel and resizes, the view's its own resizes, and the
    // status bar's its tooltip.
    FViewport->installEventFilter(this);
    FView->installEventFilter(this);
    FStatusBar->installEventFilter(this);
    // The submenu goes after whatever the view's context menu already holds when this object is
    // made.
    AddMenu(ViewContextMenu(picture)->addMenu(QStringLiteral("Zoom")));
    // 1:1 until chosen otherwise: the view then is as it always was.
    const double stored = FromSetting(picture->ReadSetting(ZoomSection, ZoomIdent, QStringLiteral("1")));
    // FromSetting turns a missing, unreadable or out-of-range value into 1, so such a setting
    // leaves the view untouched; unlike SetZoom this neither scrolls nor writes the setting back.
    if (stored != 1) {
        FZoom = stored;
        FView->SetZoom(stored);
        Place();
    }
}

TViewZoom::~TViewZoom() = default;

QString TViewZoom::SettingText(double zoom) {
    // Six significant digits: 1/3 is stored as "0.333333", which still lies within FromSetting's
    // range of 1/16 to 4.
    return zoom == TAnyImage::FitZoom ? QStringLiteral("fit") : QString::number(zoom, 'g', 6);
}

double TViewZoom::FromSetting(const QString &text) {
    if (text.trimmed().compare(QStringLiteral("fit"), Qt::CaseInsensitive) == 0)
        return TAnyImage::FitZoom;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The negated comparisons also reject NaN, which fails both; "8" or "0.01" fall outside
    // 1/16..4 and read as 1:1.
    if (!ok || !(value >= Steps[0]) || !(value <= Steps[StepCount - 1]))
        return 1;
    return value;
}

QString TViewZoom::ZoomText() const {
    // ViewScale times the device pixel ratio gives device pixels per picture pixel, the unit of
    // FZoom; with the view gone it counts as 1:1.
    const double shown = FView ? FView->ViewScale() * FView->devicePixelRatioF() : 1;
    // Below 10 % one decimal is kept; 1/3 shows as "33 %".
    auto percent = [](double z) { return QStringLiteral("%1 %").arg(z * 100, 0, 'f', z * 100 < 10 ? 1 : 0); };
    if (FZoom == TAnyImage::FitZoom)
        return QStringLiteral("Fit (%1)").arg(percent(shown));
    // Whole zooms of 1 and above read as ratios ("2:1"); fractions become a percentage, so 2/3
    // shows as "67 %".
    if (FZoom >= 1 && FZoom == std::floor(FZoom))
        return QStringLiteral("%1:1").arg(int(FZoom));
    return percent(FZoom);
}

QString TViewZoom::StatusTip() const {
    QString tip = QStringLiteral("Zoom %1 (Ctrl+0 fit, Ctrl+1 1:1, Ctrl++ and Ctrl+- or Ctrl+wheel step)")
                      .arg(ZoomText());
    // The status bar's own tooltip follows on a second line; the filter shows both because it
    // takes the ToolTip event before the status bar handles it.
    const QString window = FStatusBar ? FStatusBar->toolTip() : QString();
    if (!window.isEmpty())
        tip += QStringLiteral("\n") + window;
    return tip;
}

void TViewZoom::SetZoom(double zoom, const QPoint *at) {
    // Any of the guarded objects may already be gone while the window is torn down; then nothing
    // changes, the setting included.
    if (!FPicture || !FView || !FViewport)
        return;
    TScrollBox *box = FPicture->View().Scroller;
    TDragShape *shape = FPicture->View().Rectangle;
    QScrollBar *across = box->horizontalScrollBar();
    QScrollBar *down = box->verticalScrollBar();
    // Without a point, the viewport's centre is the anchor, so keys and menu zoom about the
    // middle.
    const QPoint anchor = at ? *at : QPoint(FViewport->width() / 2, FViewport->height() / 2);
    // The picture point under the anchor, and the picture pixels under the
    // crop rectangle, stay as they are.
    const double before = FView->ViewScale();
    // Viewport point plus scroll offsets gives content coordinates; subtracting the view's
    // position and dividing by the old scale gives the picture point. With anchor x 300, scroll
    // 500, view at 0 and scale 0.5, that is picture x 1600.
    const QPointF content = QPointF(anchor) + QPointF(across->value(), down->value());
    const QPointF point = (content - QPointF(FView->pos())) / before;
    const bool cropping = !shape->isHidden();
    // The rectangle is kept in picture pixels so it can be mapped back at the new scale once the
    // view has its new size.
    const QRect kept = cropping ? FView->PictureRect(QRect(shape->pos() - FView->pos(), shape->size())) : QRect();

    FZoom = zoom;
    FView->SetZoom(zoom);
    // Place runs before the rectangle is restored and the scroll worked out, since it can move the
    // view and both go by FView->pos().
    Place();
    if (cropping)
        shape->setGeometry(FView->ViewRect(kept).translated(FView->pos()));
    // The scroll range must match the new view size first, or setValue would be clamped to the old
    // range.
    box->UpdateRange();
    // In the example above, at scale 1 the point lies at 1600, so the scroll becomes 1300 and the
    // point is under the anchor again.
    const QPointF after = QPointF(FView->pos()) + point * FView->ViewScale();
    across->setValue(int(std::lround(after.x() - anchor.x())));
    down->setValue(int(std::lround(after.y() - anchor.y())));
    FPicture->WriteSetting(ZoomSection, ZoomIdent, SettingText(zoom));
}

void TViewZoom::ShowFitted() {
    // The stored zoom and the scroll position are left alone; the crop rectangle moves only as far
    // as Place moves the view.
    FZoom = TAnyImage::FitZoom;
    FView->SetZoom(FZoom);
    Place();
}

void TViewZoom::StepIn() {
    const double shown = FView->ViewScale() * FView->devicePixelRatioF();
    for (double step : Steps)
        if (step > shown * 1.0001) {
            SetZoom(step);
            return;
        }
}

void TViewZoom::StepOut() {
    const double shown = FView->ViewScale() * FView->devicePixelRatioF();
    for (int i = StepCount - 1; i >= 0; --i)
        if (Steps[i] < shown * 0.9999) {
            SetZoom(Steps[i]);
            return;
        }
}

void TViewZoom::Place() {
    if (!FPicture || !FView || !FViewport || FPlacing)
        return;
    FPlacing = true;
    QPoint at(0, 0);
    // At 1:1 the view keeps the top-left corner. Any other zoom, fit included, centres a view
    // smaller than the viewport on each axis: viewport 800 wide and view 500 gives x 150. A larger
    // view gets 0, and scrolling takes over.
    if (FZoom != 1) {
        const QSize room = FViewport->size();
        at = QPoint(std::max(0, (room.width() - FView->width()) / 2),
                    std::max(0, (room.height() - FView->height()) / 2));
    }
    if (FView->pos() != at) {
        // The rectangle rides along: it covers the same picture pixels.
        TDragShape *shape = FPicture->View().Rectangle;
        if (!shape->isHidden())
            shape->move(shape->pos() + at - FView->pos());
        FView->move(at);
    }
    FPlacing = false;
}

void TViewZoom::AddMenu(QMenu *menu) {
    QWidget *form = FPicture->Window();
    auto add = [&](const QString &text, const QList<QKeySequence> &keys, auto action) {
        // The menu owns each action; the generic lambda lets every call pass its own functor type.
        QAction *entry = menu->addAction(text, this, action);
        entry->setShortcuts(keys);
        // WindowShortcut: the keys fire wherever the focus is in the window, not only on the view.
        entry->setShortcutContext(Qt::WindowShortcut);
        // Keys work with the menu closed.
        form->addAction(entry);
        return entry;
    };
    add(QStringLiteral("Fit"), {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { SetZoom(TAnyImage::FitZoom); });
    add(QStringLiteral("1:1"), {QKeySequence(Qt::CTRL | Qt::Key_1)}, [this] { SetZoom(1); });
    add(QStringLiteral("2:1"), {}, [this] { SetZoom(2); });
    add(QStringLiteral("4:1"), {}, [this] { SetZoom(4); });
    menu->addSeparator();
    // Ctrl+= is bound beside Ctrl++, since on many layouts plus needs Shift on the = key.
    add(QStringLiteral("Zoom In"), {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        [this] { StepIn(); });
    add(QStringLiteral("Zoom Out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { StepOut(); });
}

bool TViewZoom::eventFilter(QObject *watched, QEvent *event) {
    if (watched == FViewport && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // A plain wheel, or a purely horizontal one, is left to the scroll box to scroll.
        if (!(wheel->modifiers() & Qt::ControlModifier) || wheel->angleDelta().y() == 0)
            return false;
        const QPoint at = FViewport->mapFromGlobal(wheel->globalPosition()).toPoint();
        const double shown = FView->ViewScale() * FView->devicePixelRatioF();
        // The same step search as StepIn and StepOut, done here so the pointer can be passed to
        // SetZoom as the anchor.
        double next = shown;
        if (wheel->angleDelta().y() > 0) {
            for (double step : Steps)
                if (step > shown * 1.0001) {
                    next = step;
                    break;
                }
        } else {
            for (int i = StepCount - 1; i >= 0; --i)
                if (Steps[i] < shown * 0.9999) {
                    next = Steps[i];
                    break;
                }
        }
        // At either end of Steps next equals shown and nothing changes; the event is still eaten
        // so the box does not scroll instead.
        if (next != shown)
            SetZoom(next, &at);
        return true;
    }
    if (watched == FViewport && event->type() == QEvent::Resize) {
        // A fitted view follows the box; another stays in its middle.
        if (FZoom == TAnyImage::FitZoom && FView)
            FView->SetZoom(TAnyImage::FitZoom);
        Place();
        return false;
    }
    // A view whose size changes, such as for a new picture or a fit, is centred again.
    if (watched == FView && event->type() == QEvent::Resize) {
        Place();
        return false;
    }
    if (watched == FStatusBar && event->type() == QEvent::ToolTip) {
        // Returning true keeps the status bar from showing its own shorter tooltip over this one.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), StatusTip(), FStatusBar);
        return true;
    }
    return false;
}

// Searches only the window's direct children, by the name the constructor sets.
TViewZoom *ViewZoom(QWidget *window) {
    return window->findChild<TViewZoom *>(QStringLiteral("ViewZoom"), Qt::FindDirectChildrenOnly);
}
