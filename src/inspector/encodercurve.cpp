/*
 * Plots file size against the luma's SSIM for two curves over the same qualities, one for each
 * encoder, so that at any SSIM the lower curve writes the smaller file. SetCurves and SetPreview
 * only store their values and repaint. paintEvent fits both axes to the scored points at
 * LowestQualityShown and above, draws each curve as one path clipped to the plot, marks the
 * previewed point and writes Readout's comparison above the legend. Readout compares the previewed
 * point with the other curve twice: at the same quality number, and at the same SSIM through
 * SizeAtSsim once the other curve is fully measured.
 */
#include "inspector/encodercurve.h"

#include "inspector/plotaxes.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

using inspector::CurvePoint;

namespace {

const QColor StandardColour(110, 110, 110);
const QColor SmallerColour(20, 140, 60);
// Below this quality the files are rarely wanted, and their low SSIMs
// would squeeze the part that matters against the right edge.
constexpr int LowestQualityShown = 30;

// Rounds to whole bytes and groups thousands with commas: 12345.6 gives 12,346.
QString Bytes(double n) { return QLocale(QLocale::English).toString(qlonglong(std::llround(n))); }

const CurvePoint *PointAt(const std::vector<CurvePoint> &points, int quality) {
    // Only a measured point with an SSIM qualifies, so callers get null both for an unmeasured
    // quality and for a missing score.
    for (const CurvePoint &p : points)
        if (p.quality == quality && p.known() && !std::isnan(p.ssim))
            return &p;
    return nullptr;
}


} // namespace

TEncoderCurveView::TEncoderCurveView(QWidget *parent) : QWidget(parent) {
    setMinimumSize(360, 220);
    setToolTip(QStringLiteral("File size against SSIM for both encoders: at the same SSIM, the lower curve "
                              "writes the smaller file"));
}

void TEncoderCurveView::SetCurves(std::vector<CurvePoint> standard, std::vector<CurvePoint> smaller) {
    FStandard = std::move(standard);
    FSmaller = std::move(smaller);
    update();
}

void TEncoderCurveView::SetPreview(int quality, bool smaller) {
    FQuality = quality;
    FPreviewSmaller = smaller;
    update();
}

QString TEncoderCurveView::Readout() const {
    // own is the curve of the encoder the preview uses; other is the rival curve.
    const std::vector<CurvePoint> &own = FPreviewSmaller ? FSmaller : FStandard;
    const std::vector<CurvePoint> &other = FPreviewSmaller ? FStandard : FSmaller;
    const CurvePoint *point = PointAt(own, FQuality);
    // Without a scored point at the previewed quality there is nothing to compare, and the readout
    // is empty.
    if (!point)
        return {};
    const QString ownName = FPreviewSmaller ? QStringLiteral("smaller files") : QStringLiteral("standard");
    const QString otherName = FPreviewSmaller ? QStringLiteral("The standard encoder") : QStringLiteral("Smaller files");
    QString text = QStringLiteral("q%1, %2: %3 bytes at SSIM %4. ")
                       .arg(FQuality)
                       .arg(ownName, Bytes(double(point->size)), QString::number(point->ssim, 'f', 4));
    // The same number keeps the look (the smaller encoder's scale is fitted
    // to the standard's), so the bytes at the number are the toggle's saving.
    if (const CurvePoint *same = PointAt(other, FQuality)) {
        const double smallerAt = double(FPreviewSmaller ? point->size : same->size);
        const double standardAt = double(FPreviewSmaller ? same->size : point->size);
        // The saving as a percentage of the standard encoder's size: 80,000 bytes against 100,000
        // gives 20, read as "save 20 %". A negative result reads as a cost.
        const int atNumber = int(std::lround(100.0 * (1.0 - smallerAt / standardAt)));
        text += QStringLiteral("%1 at q%2: %3 bytes (smaller files %4 %5 % at the same number). ")
                    .arg(FPreviewSmaller ? QStringLiteral("Standard") : QStringLiteral("Smaller files"))
                    .arg(FQuality)
                    .arg(Bytes(double(same->size)), atNumber >= 0 ? QStringLiteral("save") : QStringLiteral("cost"))
                    .arg(std::abs(atNumber));
    }
    // all_of holds for an empty vector, so the emptiness check is what makes an empty curve read
    // as still measuring.
    const bool otherComplete = std::all_of(other.begin(), other.end(), [](const CurvePoint &p) { return p.known(); });
    if (other.empty() || !otherComplete)
        return text + QStringLiteral("%1: still measuring.").arg(otherName);
    const double bytes = inspector::SizeAtSsim(other, point->ssim);
    // A negative size means the other curve never reaches the SSIM over its measured qualities, or
    // starts above it.
    if (bytes < 0)
        return text + QStringLiteral("%1 does not reach that SSIM between q%2 and q%3.")
                          .arg(otherName)
                          .arg(inspector::CurveMinQuality)
                          .arg(inspector::CurveMaxQuality);
    const double smaller = FPreviewSmaller ? double(point->size) : bytes;
    const double standard = FPreviewSmaller ? bytes : double(point->size);
    // The same sign rule as at the same number, but using the other encoder's bytes interpolated
    // at the previewed SSIM. Previewing smaller files at 90,000 bytes where the standard needs
    // 120,000 gives 25 % saved.
    const int saving = int(std::lround(100.0 * (1.0 - smaller / standard)));
    return text + QStringLiteral("%1: %2 bytes for that SSIM (smaller files %3 %4 %).")
                      .arg(otherName, Bytes(bytes), saving >= 0 ? QStringLiteral("save") : QStringLiteral("cost"))
                      .arg(std::abs(saving));
}

QRect TEncoderCurveView::Plot() const {
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("00000 KiB")) + fm.height() + 10;
    const int right = 16;
    // The top margin holds the two wrapped readout lines and the legend under them; there is no
    // right axis, so the right margin is small.
    const int top = fm.height() * 3 + 8;
    const int bottom = fm.height() * 2 + 10;
    return QRect(left, top, std::max(10, width() - left - right), std::max(10, height() - top - bottom));
}

void TEncoderCurveView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), palette().base());
    const QRect plot = Plot();
    const QFontMetrics fm(font());

    // The SSIM axis covers the qualities worth choosing, up to 1.
    double minSsim = 1, maxKib = 1;
    // Points below LowestQualityShown are left out of both ranges, though drawCurve still draws
    // them; the clip hides whatever falls outside the plot.
    for (const auto *curve : {&FStandard, &FSmaller})
        for (const CurvePoint &pt : *curve)
            if (pt.known() && !std::isnan(pt.ssim) && pt.quality >= LowestQualityShown) {
                minSsim = std::min(minSsim, pt.ssim);
                maxKib = std::max(maxKib, pt.size / 1024.0);
            }
    const TPlotAxis ssimAxis = SsimAxis(minSsim, 0.005);
    const double ssimStep = ssimAxis.Step, ssimFloor = ssimAxis.Low;
    const TPlotAxis sizeAxis = SizeAxis(maxKib);
    maxKib = sizeAxis.High;
    // x puts ssimFloor on the plot's left column and 1 on its right column, so likeness grows to
    // the right; y puts 0 KiB on the bottom row.
    auto x = [&](double s) { return plot.left() + (s - ssimFloor) / (1 - ssimFloor) * (plot.width() - 1); };
    auto y = [&](double kib) { return plot.bottom() - kib / maxKib * (plot.height() - 1); };

    p.setPen(palette().text().color());
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    // The labels run to 1 plus half a step so floating-point drift cannot drop the label at 1.
    for (double s = ssimFloor; s <= 1 + ssimStep / 2; s += ssimStep) {
        const QString label = QString::number(s, 'f', ssimStep < 0.01 ? 3 : 2);
        p.drawText(QPointF(x(s) - fm.horizontalAdvance(label) / 2.0, plot.bottom() + fm.ascent() + 4), label);
    }
    DrawBottomTitle(p, plot, QStringLiteral("SSIM of the luma (1 = identical)"));
    DrawSizeAxis(p, plot, sizeAxis);

    p.save();
    // Clipping keeps low-quality points below the SSIM floor from drawing over the margins.
    p.setClipRect(plot);
    auto drawCurve = [&](const std::vector<CurvePoint> &curve, const QColor &colour) {
        QPainterPath path;
        bool started = false;
        for (const CurvePoint &pt : curve) {
            // Unmeasured or unscored points are skipped and the path joins across them; the first
            // drawn point opens the path with moveTo.
            if (!pt.known() || std::isnan(pt.ssim))
                continue;
            const QPointF at(x(pt.ssim), y(pt.size / 1024.0));
            if (started)
                path.lineTo(at);
            else
                path.moveTo(at);
            started = true;
        }
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    drawCurve(FStandard, StandardColour);
    drawCurve(FSmaller, SmallerColour);
    // The preview's point, and the other encoder's at its SSIM.
    const std::vector<CurvePoint> &own = FPreviewSmaller ? FSmaller : FStandard;
    // A dashed vertical line at the previewed SSIM, and a dot in the previewing encoder's colour.
    if (const CurvePoint *pt = PointAt(own, FQuality)) {
        const QPointF at(x(pt->ssim), y(pt->size / 1024.0));
        p.setPen(QPen(palette().highlight().color(), 1.5, Qt::DashLine));
        p.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        p.setPen(Qt::NoPen);
        p.setBrush(FPreviewSmaller ? SmallerColour : StandardColour);
        p.drawEllipse(at, 4.5, 4.5);
    }
    p.restore();

    // Legend and readout above the plot.
    p.setPen(palette().text().color());
    // The readout is word-wrapped into the two lines above the legend.
    p.drawText(QRectF(4, 2, width() - 8, fm.height() * 2 + 2), Qt::TextWordWrap | Qt::AlignLeft, Readout());
    const int ly = fm.height() * 2 + fm.ascent() + 4;
    int lx = plot.left();
    p.setPen(palette().text().color());
    DrawLegendEntry(p, lx, ly, StandardColour, QStringLiteral("standard encoder"));
    DrawLegendEntry(p, lx, ly, SmallerColour, QStringLiteral("smaller files"));
}
