/*
 * Shows an original and its JPEG preview, either split by a draggable divider or side by side, at
 * fit or at 1:1, 2:1 or 4:1, with both sides panning together. At a fixed zoom the original is
 * read from its bitmap file one region at a time around what is visible. The preview is decoded
 * whole on a std::jthread, whose result comes back through PostCall to PreviewDecoded; a
 * generation counter discards results made stale by a newer file or quality. At fit both sides are
 * scaled to the pane's device size, the original band by band and the preview by QImageReader, and
 * kept until that size changes. Layout follows from FPictureSize, FZoom, FOrigin and the divider
 * share; Changed tells OnViewChange when zoom or layout change.
 */
#include "inspector/compare.h"

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/handover.h"
#include "scoring/luma.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The order Ctrl+wheel steps through, Fit first; wheelEvent looks FZoom up here, so FZoom holds
// one of these values.
constexpr std::array<int, 4> Zooms = {TCompareView::Fit, 1, 2, 4};
// Read round what is on screen, so that a short pan reads nothing.
constexpr int ReadMargin = 256;
// Rows of the fitted picture made from one read of the bitmap: some 10 MB
// of a 24 MP bitmap at a typical fit, whatever the picture's size.
constexpr int FitBand = 64;
// How near the divider a press takes it rather than the picture.
constexpr int DividerGrip = 5;

// Rounds down to an allowed zoom: 0 or less is Fit, 3 gives 2, 7 gives 4.
int NearestZoom(int zoom) { return zoom <= 0 ? TCompareView::Fit : zoom >= 4 ? 4 : zoom >= 2 ? 2 : 1; }

QImage ReadBitmapPart(const QString &file, const QRect &part) {
    if (file.isEmpty() || part.isEmpty())
        return {};
    try {
        TBitmap bitmap;
        bitmap.LoadFromFile(file, part);
        return bitmap.Image();
    } catch (const EPlatformError &) {
        return {};  // a frame with nothing in it says as much
    }
}

} // namespace

TCompareView::TCompareView(QWidget *parent) : QWidget(parent) {
    // StrongFocus lets F, 1, 2 and 4 reach keyPressEvent; mouse tracking changes the cursor over
    // the divider with no button held.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(160, 120);
    FRefit = new QTimer(this);
    // Each resize restarts the timer, so it fires once, 150 ms after the last one; until then
    // DrawSide stretches the last fitted image instead of reading a new one.
    FRefit->setSingleShot(true);
    FRefit->setInterval(150);  // a resize by hand sends a size every few milliseconds
    // qOverload picks the update() that takes no arguments.
    connect(FRefit, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setToolTip(QStringLiteral("Drag the divider to move it, the picture to pan; Ctrl+wheel zooms at the pointer; "
                              "F, 1, 2 and 4 choose the zoom"));
}

// A running decode is stopped and joined first, because its thread captures this.
TCompareView::~TCompareView() { DropPreviewWhole(); }

void TCompareView::SetFiles(const QString &original, const QString &preview) {
    FOriginalFile = original;
    FPreviewFile = preview;
    FPictureSize = QSize();
    if (!original.isEmpty()) {
        QImageReader reader(original);
        FPictureSize = reader.size();  // the header only
    }
    // Every cached image belongs to the old files; DropPreviewWhole also stops a decode of the old
    // preview, and the origin is then clamped to the new size.
    FOriginalPart = QImage();
    FOriginalPartRect = QRect();
    FOriginalFit = QImage();
    DropPreviewWhole();
    FPreviewFit = QImage();
    ClampOrigin();
    update();
}

void TCompareView::PreviewChanged(int quality) {
    // The preview's content has changed: its full decode and its fit are dropped, so both are made
    // again on the next paint.
    FQuality = quality;
    DropPreviewWhole();
    FPreviewFit = QImage();
    update();
}

void TCompareView::SetQuality(int quality) {
    // Unlike PreviewChanged, this changes only the caption's number and keeps every cached image.
    if (quality == FQuality)
        return;
    FQuality = quality;
    update();
}

double TCompareView::Scale() const {
    // The zoom counts device pixels: 1:1 is one picture pixel on one
    // device pixel on a HiDPI screen too.
    const double dpr = devicePixelRatioF();
    // Fixed zooms divide by the device pixel ratio: 2:1 on a ratio-2 screen is scale 1, one
    // logical pixel per picture pixel.
    if (FZoom != Fit)
        return FZoom / dpr;
    // Fit uses pane 0 for both sides; side-by-side panes differ by at most one pixel.
    const QRect pane = Pane(0);
    if (FPictureSize.isEmpty() || pane.isEmpty())
        return 1 / dpr;
    // Fit never goes past 1:1 in device pixels: a 4000x3000 picture in an 800x600 pane at ratio 1
    // gets min(1, 0.2, 0.2) = 0.2.
    return std::min({1.0 / dpr, double(pane.width()) / FPictureSize.width(),
                     double(pane.height()) / FPictureSize.height()});
}

void TCompareView::SetZoom(int zoom) {
    const QRect pane = Pane(0);
    // Keys zoom about the centre of the left or only pane.
    ChangeZoomAt(NearestZoom(zoom), pane.center());
}

void TCompareView::SetSideBySide(bool on) {
    if (on == FSideBySide)
        return;
    FSideBySide = on;
    // Side by side halves the pane width, which changes the largest allowed origin.
    ClampOrigin();
    Changed();
}

void TCompareView::SetDivider(int x) {
    if (width() <= 0)
        return;
    // Kept as a share of the width, so the divider keeps its relative place through resizes: at
    // width 1000, x 250 gives 0.25, and at width 800 the divider sits at 200.
    FDividerShare = double(std::clamp(x, 0, width())) / width();
    update();
}

int TCompareView::Divider() const { return int(std::lround(FDividerShare * width())); }

void TCompareView::SetOrigin(QPoint origin) {
    FOrigin = origin;
    ClampOrigin();
    update();
}

QRect TCompareView::Pane(int side) const {
    if (!FSideBySide)
        return rect();
    const int half = width() / 2;
    // An odd width gives the extra pixel to the right pane: 801 splits into 400 and 401.
    return side == 0 ? QRect(0, 0, half, height()) : QRect(half, 0, width() - half, height());
}

QPointF TCompareView::Offset(const QRect &pane) const {
    const double s = Scale();
    const QSize shown(int(std::lround(FPictureSize.width() * s)), int(std::lround(FPictureSize.height() * s)));
    // A picture smaller than its half is centred in it; a larger one starts
    // at the origin, a whole number of screen pixels per picture pixel.
    const double x = shown.width() <= pane.width() || FZoom == Fit ? (pane.width() - shown.width()) / 2
                                                                    : -FOrigin.x() * s;
    const double y = shown.height() <= pane.height() || FZoom == Fit ? (pane.height() - shown.height()) / 2
                                                                      : -FOrigin.y() * s;
    return {x, y};
}

QRect TCompareView::VisiblePart(const QRect &pane) const {
    const double s = Scale();
    const QPointF offset = Offset(pane);
    // Inverts Offset, using floor and ceil so partly visible pixels count, and clips to the
    // picture: offset -200, scale 2 and width 800 give columns 100 to 499.
    const int x0 = int(std::floor(-offset.x() / s)), y0 = int(std::floor(-offset.y() / s));
    const int x1 = int(std::ceil((pane.width() - offset.x()) / s));
    const int y1 = int(std::ceil((pane.height() - offset.y()) / s));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)) & QRect(QPoint(0, 0), FPictureSize);
}

QPointF TCompareView::PictureAt(QPoint position) const {
    // Side by side, x picks the right pane; otherwise pane 0 is the whole widget.
    const QRect pane = FSideBySide && position.x() >= Pane(1).x() ? Pane(1) : Pane(0);
    return (QPointF(position - pane.topLeft()) - Offset(pane)) / Scale();
}

void TCompareView::ClampOrigin() {
    if (FZoom == Fit || FPictureSize.isEmpty()) {
        return;
    }
    const QRect pane = Pane(0);
    // Largest origin that keeps the pane filled: a 4000-wide picture in an 800 pane at scale 2
    // shows 400 picture pixels, so the origin goes up to 3600; a picture narrower than the pane
    // gets 0.
    const int maxX = std::max(0, FPictureSize.width() - int(pane.width() / Scale()));
    const int maxY = std::max(0, FPictureSize.height() - int(pane.height() / Scale()));
    FOrigin = QPoint(std::clamp(FOrigin.x(), 0, maxX), std::clamp(FOrigin.y(), 0, maxY));
}

void TCompareView::ChangeZoomAt(int zoom, QPoint position) {
    // The picture pixel under the pointer stays under it.
    const QPointF at = PictureAt(position);
    const QRect pane = FSideBySide && position.x() >= Pane(1).x() ? Pane(1) : Pane(0);
    const QPoint local = position - pane.topLeft();
    FZoom = zoom;
    if (zoom != Fit) {
        // At ratio 1, with the pointer at 300 over picture x 1000 and zoom 2, the origin becomes
        // 850, and x 1000 lands at -1700 + 2000 = 300 again.
        FOrigin = QPoint(int(std::floor(at.x())) - local.x() / zoom, int(std::floor(at.y())) - local.y() / zoom);
        ClampOrigin();
        // Leaving fit drops the fitted images; the next fit makes them at its own size.
        FOriginalFit = QImage();
        FPreviewFit = QImage();
    } else {
        // Fit holds no full-size pixels.
        FOriginalPart = QImage();
        FOriginalPartRect = QRect();
        DropPreviewWhole();
        // This also releases the buffer DropPreviewWhole leaves for reuse, so no full-size decode
        // is held at fit.
        FPreviewPixels.reset();
    }
    Changed();
}

void TCompareView::Changed() {
    // Zoom and layout changes both repaint and call OnViewChange when it is set; a divider move or
    // a pan only repaints.
    update();
    if (OnViewChange)
        OnViewChange();
}

const QImage &TCompareView::OriginalPart(const QRect &part) {
    // A new read happens only when the wanted part is not inside the cached region.
    if (FOriginalPart.isNull() || !FOriginalPartRect.contains(part)) {
        // The part grows by ReadMargin on each side, clipped to the picture: columns 100..499 of a
        // 4000-wide picture read 0..755.
        const QRect read =
            part.adjusted(-ReadMargin, -ReadMargin, ReadMargin, ReadMargin) & QRect(QPoint(0, 0), FPictureSize);
        FOriginalPart = ReadBitmapPart(FOriginalFile, read);
        // A failed read leaves an empty rectangle, so the next paint tries again.
        FOriginalPartRect = FOriginalPart.isNull() ? QRect() : read;
    }
    return FOriginalPart;
}

const QImage &TCompareView::OriginalFit(QSize size) {
    // Kept while the size stays the same; with no known picture size, whatever is cached is
    // returned.
    if (FOriginalFit.size() == size || FPictureSize.isEmpty())
        return FOriginalFit;
    // Band by band, so the whole bitmap is never in memory at once.
    QImage fit(size, QImage::Format_RGB32);
    fit.fill(Qt::black);
    QPainter painter(&fit);
    const qint64 w = FPictureSize.width(), h = FPictureSize.height();
    for (int top = 0; top < size.height(); top += FitBand) {
        const int bottom = std::min(size.height(), top + FitBand);
        // Each band of output rows maps to source rows from a floored start to a ceiled end, in 64
        // bits since rows times picture height can pass int. A picture 3000 high fitted to 600
        // maps output rows 0..63 to source rows 0..320.
        const int from = int(top * h / size.height());
        const int to = int(std::min<qint64>(h, (bottom * h + size.height() - 1) / size.height()));
        const QImage band = ReadBitmapPart(FOriginalFile, QRect(0, from, int(w), to - from));
        // A band that cannot be read drops the whole fit, so a partly read picture is never shown.
        if (band.isNull()) {
            painter.end();
            FOriginalFit = QImage();
            return FOriginalFit;
        }
        painter.drawImage(QPoint(0, top), band.scaled(size.width(), bottom - top, Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation));
    }
    painter.end();
    FOriginalFit = fit;
    return FOriginalFit;
}

const QImage &TCompareView::PreviewWhole() {
    static const QImage none;
    // A decode starts only on the first paint that needs one after the preview went stale; in the
    // Decoding state later paints start none.
    if (FPreviewState == TPreviewState::Stale && !FPreviewFile.isEmpty()) {
        FPreviewState = TPreviewState::Decoding;
        // The result carries the generation taken now, so PreviewDecoded can tell whether a drop
        // happened since.
        const int generation = FPreviewGeneration;
        // Into the last decode's pixels, no longer shown: one buffer at a time.
        std::shared_ptr<scoring::RgbImage> reuse = std::move(FPreviewPixels);
        // Only reached when Stale, which only DropPreviewWhole sets after joining any earlier
        // thread. The file name is handed over as a std::string.
        FDecoder = std::jthread([this, file = FPreviewFile.toStdString(), generation,
                                 pixels = reuse ? std::move(reuse) : std::make_shared<scoring::RgbImage>()](
                                    std::stop_token stop) mutable {
            try {
                // The stop token lets DropPreviewWhole cut the decode short.
                scoring::decodeJpegRgb(file, *pixels, stop);
            } catch (const std::exception &) {
                pixels.reset();  // cancelled, or no picture to show
            }
            // A stopped decode posts nothing; otherwise the pixels, or null after a failure, go to
            // PreviewDecoded with their generation.
            if (!stop.stop_requested())
                PostCall(this, [this, generation, pixels] { PreviewDecoded(generation, pixels); });
        });
    }
    // Until the state is Ready, callers get an empty static image and draw nothing for the
    // preview.
    return FPreviewState == TPreviewState::Ready ? FPreviewWhole : none;
}

void TCompareView::DropPreviewWhole() {
    // Waiting for the thread means no decode is still writing into the buffer the next decode
    // reuses.
    if (FDecoder.joinable()) {
        FDecoder.request_stop();
        FDecoder.join();
    }
    ++FPreviewGeneration;  // a result already on its way is of no use now
    // Stale makes the next PreviewWhole start a decode.
    FPreviewState = TPreviewState::Stale;
    // The bytes stay, unseen, for the next decode to write over.
    FPreviewWhole = QImage();
}

void TCompareView::PreviewDecoded(int generation, std::shared_ptr<scoring::RgbImage> pixels) {
    // A result from before the last drop is discarded, and its pixels go with it.
    if (generation != FPreviewGeneration)
        return;
    if (FDecoder.joinable())
        FDecoder.join();  // it has posted this and is ending
    FPreviewPixels = std::move(pixels);
    // QImage wraps these bytes without copying them: rows of width × 3 bytes, RGB888, so
    // FPreviewPixels must keep the bytes alive while the image is used. A failed decode gives a
    // null image, yet the state is Ready, so no new decode starts until the next drop.
    FPreviewWhole = FPreviewPixels ? QImage(static_cast<const uchar *>(FPreviewPixels->pixels.data()),
                                            FPreviewPixels->width, FPreviewPixels->height,
                                            qsizetype(FPreviewPixels->width) * 3, QImage::Format_RGB888)
                                   : QImage();
    FPreviewState = TPreviewState::Ready;
    update();
}

const QImage &TCompareView::PreviewFit(QSize size) {
    // Read again only at a new size; with autoTransform off, the file's EXIF orientation is not
    // applied.
    if (FPreviewFit.size() != size && !FPreviewFile.isEmpty()) {
        // The JPEG decoder scales by 1/2, 1/4 or 1/8 on its own on the way.
        QImageReader reader(FPreviewFile);
        reader.setAutoTransform(false);
        reader.setScaledSize(size);
        FPreviewFit = reader.read();
    }
    return FPreviewFit;
}

void TCompareView::DrawSide(QPainter &painter, const QRect &pane, bool original) {
    const QPointF offset = Offset(pane);
    if (FZoom == Fit) {
        // Read at the device size, so a HiDPI screen shows it sharp.
        const double s = Scale() * devicePixelRatioF();
        const QSize size(std::max(1, int(std::lround(FPictureSize.width() * s))),
                         std::max(1, int(std::lround(FPictureSize.height() * s))));
        const QRectF target(QPointF(pane.topLeft() + offset.toPoint()), QSizeF(size) / devicePixelRatioF());
        // While the frame is being resized, the last fit stretched: a new one
        // reads the whole bitmap, once the size has settled.
        const QImage &last = original ? FOriginalFit : FPreviewFit;
        if (FRefit->isActive() && !last.isNull() && last.size() != size) {
            painter.drawImage(target, last);
            return;
        }
        const QImage &image = original ? OriginalFit(size) : PreviewFit(size);
        if (!image.isNull())
            painter.drawImage(target, image);
        return;
    }
    // At a fixed zoom only the visible picture pixels are drawn, at the pane's corner plus the
    // offset plus their own position times the scale.
    const QRect part = VisiblePart(pane);
    if (part.isEmpty())
        return;
    const double s = Scale();
    const QRectF target(QPointF(pane.topLeft()) + QPointF(offset.toPoint()) + QPointF(part.topLeft()) * s,
                        QSizeF(part.size()) * s);
    if (original) {
        const QImage &image = OriginalPart(part);
        if (!image.isNull())
            painter.drawImage(target, image, QRectF(part.translated(-FOriginalPartRect.topLeft())));
    } else {
        const QImage &image = PreviewWhole();
        if (!image.isNull())
            painter.drawImage(target, image, QRectF(part));
    }
}

void TCompareView::DrawCaption(QPainter &painter, const QRect &pane, const QString &text, bool right) {
    const QFontMetrics metrics = fontMetrics();
    const QSize size(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    // Set 6 px in from the pane's top-left or top-right corner; the box is the text plus 6 px on
    // each side across and 3 px above and below.
    const QRect box(right ? pane.right() - 6 - size.width() + 1 : pane.left() + 6, pane.top() + 6, size.width(),
                    size.height());
    painter.fillRect(box, QColor(0, 0, 0, 150));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

void TCompareView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    // Nearest neighbour above 1:1: each picture pixel a square of screen pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QString quality = FQuality > 0 ? QStringLiteral("Quality %1").arg(FQuality) : QStringLiteral("Preview");
    // At a fixed zoom the preview side stays empty until its decode is done, and the caption says
    // so.
    if (FZoom != Fit && FPreviewState != TPreviewState::Ready)
        quality += QStringLiteral(" (decoding)");
    // With no picture size, from no file or an unreadable header, only the hint is drawn.
    if (FPictureSize.isEmpty()) {
        painter.setPen(palette().color(QPalette::BrightText));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Open a picture to compare it with its preview."));
        return;
    }
    if (FSideBySide) {
        for (int side = 0; side < 2; ++side) {
            const QRect pane = Pane(side);
            painter.save();
            // Each pane is clipped, so a picture larger than its half does not draw into the
            // other.
            painter.setClipRect(pane);
            DrawSide(painter, pane, side == 0);
            painter.restore();
            DrawCaption(painter, pane, side == 0 ? QStringLiteral("Original") : quality, false);
        }
        painter.fillRect(QRect(Pane(1).x() - 1, 0, 2, height()), palette().color(QPalette::Window));
        return;
    }
    const int divider = Divider();
    painter.save();
    // Both sides are drawn over the whole widget at the same offset, each clipped to its side of
    // the divider, so their pixels line up across it.
    painter.setClipRect(QRect(0, 0, divider, height()));
    DrawSide(painter, rect(), true);
    painter.setClipRect(QRect(divider, 0, width() - divider, height()));
    DrawSide(painter, rect(), false);
    painter.restore();
    // Light on dark, to be seen on any picture; over the column on each side.
    painter.fillRect(QRect(divider - 1, 0, 2, height()), Qt::white);
    painter.fillRect(QRect(divider - 2, 0, 1, height()), QColor(0, 0, 0, 120));
    painter.fillRect(QRect(divider + 1, 0, 1, height()), QColor(0, 0, 0, 120));
    DrawCaption(painter, rect(), QStringLiteral("Original"), false);
    DrawCaption(painter, rect(), quality, true);
}

void TCompareView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Restarts the refit delay that DrawSide's fit branch waits out.
    FRefit->start();
    // The new pane size changes the largest allowed origin.
    ClampOrigin();
}

void TCompareView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint position = event->position().toPoint();
    FDragStart = position;
    FDragOrigin = FOrigin;
    // Within DividerGrip pixels the divider wins over panning; at fit, a press away from it starts
    // no drag.
    if (!FSideBySide && std::abs(position.x() - Divider()) <= DividerGrip)
        FDrag = TDrag::Divider;
    else if (FZoom != Fit)
        FDrag = TDrag::Pan;
    else
        FDrag = TDrag::None;
    if (FDrag == TDrag::Pan)
        setCursor(Qt::ClosedHandCursor);
}

void TCompareView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint position = event->position().toPoint();
    // With no drag under way, a move only sets the cursor over the divider.
    if (!(event->buttons() & Qt::LeftButton) || FDrag == TDrag::None) {
        const bool onDivider = !FSideBySide && std::abs(position.x() - Divider()) <= DividerGrip;
        if (onDivider)
            setCursor(Qt::SplitHCursor);
        else
            unsetCursor();
        return;
    }
    if (FDrag == TDrag::Divider) {
        SetDivider(position.x());
    } else {
        // Both halves show the same part, so they pan together.
        const QPoint moved = position - FDragStart;
        // Measured from the press, not the last move, so rounding does not build up: 101 px at
        // scale 2 moves the origin 50 picture pixels.
        SetOrigin(FDragOrigin - QPoint(int(moved.x() / Scale()), int(moved.y() / Scale())));
    }
}

void TCompareView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    FDrag = TDrag::None;
    unsetCursor();
}

void TCompareView::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0)
        return QWidget::wheelEvent(event);
    // FZoom's index in Zooms; each notch moves one entry, clamped at Fit and 4:1.
    const int at = int(std::find(Zooms.begin(), Zooms.end(), FZoom) - Zooms.begin());
    const int next = std::clamp(at + (event->angleDelta().y() > 0 ? 1 : -1), 0, int(Zooms.size()) - 1);
    if (next != at)
        ChangeZoomAt(Zooms[next], event->position().toPoint());
    // Accepted even at either end, so the wheel does not reach the parent.
    event->accept();
}

void TCompareView::keyPressEvent(QKeyEvent *event) {
    // A key with any modifier other than Shift or keypad is passed on, so Ctrl and Alt
    // combinations are not taken here.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_F:
        SetZoom(Fit);
        break;
    case Qt::Key_1:
        SetZoom(1);
        break;
    case Qt::Key_2:
        SetZoom(2);
        break;
    case Qt::Key_4:
        SetZoom(4);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}
