/*
 * Lays out ten cells in a grid of five columns, paints each one's pixels unsmoothed at the zoom
 * with a caption beneath, and keeps the region they show inside the picture. SetPictureSize,
 * SetZoom and the arrow keys all go through SetCenter, which clamps the centre and calls
 * OnRegionChange when the region it gives differs from before. That callback is the owner's cue to
 * fetch new pixels and hand them back through SetCell.
 */
#include "inspector/loupe.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

TLoupe::TLoupe(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("The arrow keys move the region (with Shift, by a whole cell); "
                              "a click in the main window's picture puts it there"));
}

QSize TLoupe::sizeHint() const {
    // Rows round up: ten cells over five columns give two rows, each holding a cell, its caption
    // and 12 pixels of gap.
    const int rows = (CellCount + Columns - 1) / Columns;
    return {Columns * (CellSide + 8) + 8, rows * (CellSide + CaptionHeight() + 12) + 8};
}

// Three lines of text plus 2 pixels.
int TLoupe::CaptionHeight() const { return fontMetrics().height() * 3 + 2; }  // size, SSIM, distance

QRect TLoupe::CellRect(int i) const {
    // Cells run left to right, then row by row, 8 pixels apart; cell 7, for example, is column 2
    // of row 1.
    const int col = i % Columns, row = i / Columns;
    return QRect(8 + col * (CellSide + 8), 8 + row * (CellSide + CaptionHeight() + 12), CellSide, CellSide);
}

void TLoupe::SetPictureSize(QSize size) {
    FPicture = size;
    SetCenter(FCenter);
}

void TLoupe::SetZoom(int zoom) {
    // Other values snap down to an allowed zoom: 3 becomes 2, and 0 or a negative becomes 1.
    zoom = zoom >= 4 ? 4 : zoom >= 2 ? 2 : 1;
    if (zoom == FZoom)
        return;
    FZoom = zoom;
    // The region's side depends on the zoom, so the centre is clamped again.
    SetCenter(FCenter);
    if (OnRegionChange)
        OnRegionChange();
}

// Picture pixels along a cell's side: its device pixels over the zoom, so
// 1:1 is one picture pixel on one device pixel on a HiDPI screen too.
int TLoupe::CellPixels() const { return int(std::lround(CellSide * devicePixelRatioF())) / FZoom; }

QRect TLoupe::Region() const {
    const int side = CellPixels();
    // The side is capped by the picture, so a picture narrower than a cell is shown at its full
    // width.
    const int w = std::min(side, FPicture.width()), h = std::min(side, FPicture.height());
    if (w <= 0 || h <= 0)
        return {};
    // With a 144-pixel side and the centre at x 10, x clamps to 0 rather than going negative.
    const int x = std::clamp(FCenter.x() - w / 2, 0, FPicture.width() - w);
    const int y = std::clamp(FCenter.y() - h / 2, 0, FPicture.height() - h);
    return QRect(x, y, w, h);
}

void TLoupe::SetCenter(QPoint center) {
    // Kept where the region it gives is centred on, so that moving past an
    // edge and back does not drift.
    const QRect before = Region();
    const int side = CellPixels();
    // With side 144 in a 1000-wide picture the centre stays within 72 to 928, so the region's left
    // edge stays within 0 to 856.
    center.setX(std::clamp(center.x(), std::min(side / 2, FPicture.width() / 2),
                           std::max(0, FPicture.width() - (side - side / 2))));
    center.setY(std::clamp(center.y(), std::min(side / 2, FPicture.height() / 2),
                           std::max(0, FPicture.height() - (side - side / 2))));
    FCenter = center;
    // Compared with the region before, so a move clamped back to the same place calls nothing.
    if (Region() != before && OnRegionChange)
        OnRegionChange();
}

void TLoupe::SetCell(int i, const QImage &pixels, const QString &caption) {
    FCells[i] = pixels;
    FCaptions[i] = caption;
    update();
}

void TLoupe::SetCaption(int i, const QString &caption) {
    // An unchanged caption needs no repaint.
    if (FCaptions[i] == caption)
        return;
    FCaptions[i] = caption;
    update();
}

void TLoupe::keyPressEvent(QKeyEvent *event) {
    // Shift moves by a whole cell; otherwise 16 picture pixels at 1:1, 8 at 2x and 4 at 4x, the
    // same distance on screen.
    const int step = (event->modifiers() & Qt::ShiftModifier) ? CellPixels() : std::max(1, 16 / FZoom);
    QPoint move;
    switch (event->key()) {
    case Qt::Key_Left: move = {-step, 0}; break;
    case Qt::Key_Right: move = {step, 0}; break;
    case Qt::Key_Up: move = {0, -step}; break;
    case Qt::Key_Down: move = {0, step}; break;
    // Other keys go to the base class so they still reach the parents.
    default: QWidget::keyPressEvent(event); return;
    }
    SetCenter(FCenter + move);
}

void TLoupe::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    // Pixels as squares: no smoothing at any zoom.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QFontMetrics fm(font());
    for (int i = 0; i < CellCount; ++i) {
        const QRect cell = CellRect(i);
        p.fillRect(cell, palette().dark());
        if (!FCells[i].isNull())
            p.drawImage(QRectF(cell.topLeft(), QSizeF(FCells[i].size()) * (FZoom / devicePixelRatioF())),
                        FCells[i]);
        p.setPen(hasFocus() ? palette().highlight().color() : palette().mid().color());
        // One pixel outside the cell, highlighted while the loupe has focus.
        p.drawRect(cell.adjusted(-1, -1, 0, 0));
        p.setPen(palette().windowText().color());
        const QRect text(cell.left() - 4, cell.bottom() + 3, cell.width() + 8, CaptionHeight());
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, FCaptions[i]);
    }
}
