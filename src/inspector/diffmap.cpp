/*
 * Compares two RGB crops pixel by pixel and keeps the result twice: as grey levels in FValues and
 * coloured by Heat in FMap, which is drawn under a colour legend. SetImages and SetAmplification
 * both end in Rebuild, which recomputes the two images over the region both crops cover and asks
 * for a new layout and a repaint. paintEvent only draws what Rebuild left.
 */
#include "inspector/diffmap.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

TDiffMap::TDiffMap(QWidget *parent) : QWidget(parent) {}

QRgb TDiffMap::Heat(int value) {
    value = std::clamp(value, 0, 255);
    // Three bands of 85 levels: red rises first, then green over full red, then blue over both.
    // For example, 128 gives (255, 129, 0) and 255 gives white.
    if (value <= 85)
        return qRgb(value * 3, 0, 0);
    if (value <= 170)
        return qRgb(255, (value - 85) * 3, 0);
    return qRgb(255, 255, (value - 170) * 3);
}

void TDiffMap::SetAmplification(int factor) {
    // The factor is snapped down to 4, 8 or 16: 12 becomes 8, and anything below 8 becomes 4.
    factor = factor >= 16 ? 16 : factor >= 8 ? 8 : 4;
    // An unchanged factor returns without rebuilding.
    if (factor == FAmplification)
        return;
    FAmplification = factor;
    Rebuild();
}

void TDiffMap::SetImages(const QImage &working, const QImage &preview, QPoint origin) {
    FWorking = working.convertToFormat(QImage::Format_RGB32);
    FPreview = preview.convertToFormat(QImage::Format_RGB32);
    FOrigin = origin;
    Rebuild();
}

void TDiffMap::Clear() {
    FWorking = FPreview = FValues = FMap = QImage();
    updateGeometry();
    update();
}

void TDiffMap::Rebuild() {
    // Only the overlap of the two images is compared, so crops of unequal size are not read past
    // either one's end.
    const int w = std::min(FWorking.width(), FPreview.width());
    const int h = std::min(FWorking.height(), FPreview.height());
    if (w <= 0 || h <= 0) {
        FValues = FMap = QImage();
    } else {
        FValues = QImage(w, h, QImage::Format_Grayscale8);
        FMap = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            const QRgb *a = reinterpret_cast<const QRgb *>(FWorking.constScanLine(y));
            const QRgb *b = reinterpret_cast<const QRgb *>(FPreview.constScanLine(y));
            uchar *v = FValues.scanLine(y);
            QRgb *m = reinterpret_cast<QRgb *>(FMap.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // At amplification 8, a pixel whose channels differ by 10, 3 and 0 gets 80. Any
                // difference of 32 or more saturates at 255.
                const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                        std::abs(qBlue(a[x]) - qBlue(b[x]))});
                v[x] = uchar(std::min(255, d * FAmplification));
                m[x] = Heat(v[x]);
            }
        }
    }
    updateGeometry();
    update();
}

int TDiffMap::LegendHeight() const { return fontMetrics().height() * 2 + 20; }

QSize TDiffMap::sizeHint() const {
    return QSize(std::max(300, FMap.width() + 4), LegendHeight() + std::max(100, FMap.height() + 4));
}

void TDiffMap::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QFontMetrics fm(font());
    // Legend: the colours, and the difference in levels (of 255) each stands for.
    const int barLeft = 8, barTop = 4, barWidth = 256, barHeight = 12;
    for (int v = 0; v < 256; ++v) {
        p.setPen(QColor::fromRgb(Heat(v)));
        p.drawLine(barLeft + v, barTop, barLeft + v, barTop + barHeight - 1);
    }
    p.setPen(palette().windowText().color());
    // full is the smallest difference that saturates at the present amplification, 255 divided by
    // it and rounded up. At x8 that is 32, so the ticks read 0, 8, 16, 24 and 32+, the last at
    // column 255.
    const int full = (255 + FAmplification - 1) / FAmplification;
    for (int j = 0; j <= 4; ++j) {
        const int level = full * j / 4;
        const int x = barLeft + std::min(255, level * FAmplification);
        QString label = QString::number(level);
        if (j == 4)
            label += QLatin1Char('+');
        p.drawLine(x, barTop + barHeight, x, barTop + barHeight + 3);
        // The label is centred on its tick and clamped to stay inside the widget.
        p.drawText(QPointF(std::clamp(x - fm.horizontalAdvance(label) / 2, 0, width() - fm.horizontalAdvance(label)),
                           barTop + barHeight + 4 + fm.ascent()),
                   label);
    }
    p.drawText(QPointF(barLeft + barWidth + 12, barTop + fm.ascent()),
               QStringLiteral("difference from the working bitmap, levels of 255 (x%1)").arg(FAmplification));
    if (!FMap.isNull())
        p.drawImage(QPoint(2, LegendHeight()), FMap);
    else
        p.drawText(QPointF(8, LegendHeight() + fm.ascent()), QStringLiteral("Open a picture to see its differences."));
}
