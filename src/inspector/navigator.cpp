/*
 * Draws a scaled-down picture in a fixed square with a 2-pixel margin, and marks the main view's
 * visible area and the loupe's region on it. Clicks and drags are turned back into picture
 * coordinates and handed to OnScroll. The scale comes from the full size given with SetPicture,
 * not from the small image's own size, which is stretched to fit it.
 */
#include "inspector/navigator.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

TNavigator::TNavigator(QWidget *parent) : QWidget(parent) {
    // Square of Side plus the 2-pixel margin on each side.
    setFixedSize(sizeHint());
    setCursor(Qt::OpenHandCursor);
    setToolTip(QStringLiteral("The whole picture: click or drag to scroll the main window there"));
}

void TNavigator::SetPicture(const QImage &small, QSize full) {
    FSmall = small;
    FFull = full;
    update();
}

void TNavigator::SetVisibleArea(QRect area) {
    if (area == FArea)
        return;
    FArea = area;
    update();
}

void TNavigator::SetLoupeArea(QRect area) {
    if (area == FLoupe)
        return;
    FLoupe = area;
    update();
}

double TNavigator::Scale() const {
    // Before a picture is set there is nothing to scale.
    if (FFull.isEmpty())
        return 1;
    // Never enlarges: a 4000-by-3000 picture gives 0.05, a 150-by-100 one stays at 1.
    return std::min(1.0, double(Side) / std::max(FFull.width(), FFull.height()));
}

QPoint TNavigator::PictureAt(QPoint at) const {
    const double s = Scale();
    // Undoes the margin and the scale, then clamps, so a drag past the thumbnail scrolls to the
    // nearest edge; at scale 0.05, widget x 102 becomes picture x 2000.
    return QPoint(std::clamp(int(std::lround((at.x() - 2) / s)), 0, std::max(0, FFull.width() - 1)),
                  std::clamp(int(std::lround((at.y() - 2) / s)), 0, std::max(0, FFull.height() - 1)));
}

void TNavigator::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && OnScroll && !FFull.isEmpty())
        OnScroll(PictureAt(event->position().toPoint()));
}

void TNavigator::mouseMoveEvent(QMouseEvent *event) {
    // buttons() is what is held during a drag; button() names only the button that caused the
    // event.
    if ((event->buttons() & Qt::LeftButton) && OnScroll && !FFull.isEmpty())
        OnScroll(PictureAt(event->position().toPoint()));
}

void TNavigator::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().dark());
    if (FSmall.isNull())
        return;
    const double s = Scale();
    const QRect target(2, 2, int(std::lround(FFull.width() * s)), int(std::lround(FFull.height() * s)));
    p.drawImage(target, FSmall);
    auto mark = [&](const QRect &picture, const QColor &colour) {
        // At least 3 pixels, so a loupe's small region stays visible.
        const QRectF area(2 + picture.x() * s, 2 + picture.y() * s, std::max(3.0, picture.width() * s),
                          std::max(3.0, picture.height() * s));
        // A solid white line under a dotted coloured one keeps the mark visible on dark and light
        // pixels alike.
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(area.adjusted(0, 0, -1, -1));
        p.setPen(QPen(colour, 1, Qt::DotLine));
        p.drawRect(area.adjusted(0, 0, -1, -1));
    };
    if (!FArea.isEmpty())
        mark(FArea, Qt::black);
    if (!FLoupe.isEmpty())
        mark(FLoupe, QColor(230, 120, 0));
}
