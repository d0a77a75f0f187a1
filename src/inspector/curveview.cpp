/*
 * Draws the quality curve in FPoints as two polylines over one quality axis: file size in KiB
 * against the left axis and SSIM against the right. The ladder's dots, the knee's diamond, the
 * slider's line and the source file's size are laid over them. Each setter stores its value and
 * calls update(), so all drawing happens in paintEvent, which works out both axes' ranges afresh
 * from the points measured so far. Plot() fixes the plot rectangle from the font, and XOf and
 * QualityAt map between quality and x through it, so clicks, drags and drawing agree on where each
 * quality lies. A press or drag reports qualities through OnQualityClick; hovering only sets
 * FHover for the readout.
 */
#include "inspector/curveview.h"

#include "inspector/plotaxes.h"
#include "picture/verdict.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QLineF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

using inspector::CurveMaxQuality;
using inspector::CurveMinQuality;
using inspector::CurvePoint;

namespace {

// Each curve's colour is used again for its axis labels, its ladder dots and its legend entry, so
// the reader can match them.
const QColor SizeColour(40, 90, 200);
const QColor SsimColour(200, 70, 30);


// Whether a polyline passes through a box (a segment with a point inside,
// or crossing one of its edges).
bool LineCrosses(const std::vector<QPointF> &line, const QRectF &box) {
    // The box's four sides, each tested against every segment of the line.
    const QLineF edges[] = {{box.topLeft(), box.topRight()},
                            {box.topRight(), box.bottomRight()},
                            {box.bottomRight(), box.bottomLeft()},
                            {box.bottomLeft(), box.topLeft()}};
    // Each point is tested for lying inside. From the second point on, the segment from the
    // previous point is tested as well, so a segment that passes through the box with both ends
    // outside still counts.
    for (size_t i = 0; i < line.size(); ++i) {
        if (box.contains(line[i]))
            return true;
        // The first point has no segment before it.
        if (i == 0)
            continue;
        const QLineF segment(line[i - 1], line[i]);
        for (const QLineF &edge : edges)
            if (segment.intersects(edge) == QLineF::BoundedIntersection)
                return true;
    }
    // An empty line, or one that stays wholly outside the box, gives false.
    return false;
}

} // namespace

// Mouse tracking is on so that moves arrive with no button pressed, which the hover readout needs.
TCurveView::TCurveView(QWidget *parent) : QWidget(parent) {
    setMinimumSize(360, 220);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    setToolTip(QStringLiteral("Click or drag to move the slider to that quality"));
}

void TCurveView::SetPoints(std::vector<CurvePoint> points) {
    FPoints = std::move(points);
    // A knee of some of the points is not the curve's knee: it waits for all
    // qualities.
    const bool complete = FPoints.size() == size_t(inspector::CurveCount) &&
                          std::all_of(FPoints.begin(), FPoints.end(), [](const CurvePoint &p) { return p.known(); });
    // KneeQuality is called only when the vector holds CurveCount points, all measured; otherwise
    // FKnee is 0 and paintEvent draws no diamond.
    FKnee = complete ? inspector::KneeQuality(FPoints) : 0;
    update();
}

void TCurveView::SetLadder(std::vector<int> qualities) {
    FLadder = std::move(qualities);
    update();
}

void TCurveView::SetSliderQuality(int quality) {
    // An unchanged quality returns early and spares a repaint.
    if (quality == FSlider)
        return;
    FSlider = quality;
    update();
}

void TCurveView::SetSourceSize(int64_t bytes) {
    FSourceSize = bytes;
    update();
}

void TCurveView::SetSourceUncropped(bool uncropped) {
    FUncropped = uncropped;
    update();
}

QString TCurveView::Readout() const {
    // FHover is 0 when the pointer is away from the plot, which gives the empty readout.
    if (FHover <= 0)
        return {};
    // The first measured point at the hovered quality gives the readout; a quality with no
    // measured point reads as not measured yet.
    for (const CurvePoint &pt : FPoints)
        if (pt.quality == FHover && pt.known()) {
            // The English locale groups thousands with commas whatever the system's locale: 123456
            // reads 123,456.
            QString text = QStringLiteral("q%1: %2 bytes").arg(FHover).arg(QLocale(QLocale::English).toString(qlonglong(pt.size)));
            // The SSIM part is left out while the score is NaN.
            if (!std::isnan(pt.ssim))
                text += QStringLiteral(", SSIM %1: %2 by SSIM")
                            .arg(QString::number(pt.ssim, 'f', 4), VerdictOf(NAN, pt.ssim).Words());
            return text;
        }
    return QStringLiteral("q%1: not measured yet").arg(FHover);
}

QRect TCurveView::Plot() const {
    const QFontMetrics fm(font());
    // The left margin fits a size label as wide as "00000 KiB", plus one line height and 10
    // pixels.
    const int left = fm.horizontalAdvance(QStringLiteral("00000 KiB")) + fm.height() + 10;
    // The right margin fits an SSIM label such as "0.000" plus the rotated SSIM title that
    // paintEvent draws against the widget's right edge.
    const int right = fm.horizontalAdvance(QStringLiteral("0.000")) + fm.height() + 10;
    // The top margin holds two lines: the slider's text on the first and the legend on the second.
    const int top = fm.height() * 2 + 6;
    const int bottom = fm.height() * 3 + 12;  // the axis, its title and the readout
    // Each side is kept at least 10 pixels, so a widget squeezed below its margins still gets a
    // plot that XOf and QualityAt can scale by.
    return QRect(left, top, std::max(10, width() - left - right), std::max(10, height() - top - bottom));
}

int TCurveView::XOf(int quality) const {
    const QRect plot = Plot();
    // Quality 5 maps to the plot's left column and 95 to its right column, left + width - 1. With
    // a plot 901 pixels wide, quality 50 lands (50 - 5) * 900 / 90 = 450 pixels in.
    return plot.left() + int(std::lround(double(quality - CurveMinQuality) * (plot.width() - 1) /
                                         (CurveMaxQuality - CurveMinQuality)));
}

int TCurveView::QualityAt(int x) const {
    const QRect plot = Plot();
    // The inverse of XOf, rounded to the nearest quality. The max guards the divisor.
    const double q = CurveMinQuality + double(x - plot.left()) * (CurveMaxQuality - CurveMinQuality) /
                                           std::max(1, plot.width() - 1);
    // The clamp makes x left of the plot give 5 and x right of it give 95.
    return std::clamp(int(std::lround(q)), CurveMinQuality, CurveMaxQuality);
}

void TCurveView::mousePressEvent(QMouseEvent *event) {
    // FDragQuality is cleared first, so a press with another button or outside the plot starts no
    // drag: mouseMoveEvent ignores moves while it is 0.
    FDragQuality = 0;
    if (event->button() != Qt::LeftButton)
        return;
    // The hit area reaches 6 pixels past the frame on each side; a press there still counts, and
    // QualityAt clamps it to 5 or 95.
    const QRect plot = Plot().adjusted(-6, -6, 6, 6);
    if (!plot.contains(event->position().toPoint()))
        return;
    FDragQuality = QualityAt(event->position().toPoint().x());
    if (OnQualityClick)
        OnQualityClick(FDragQuality);
}

// A drag scrubs: each quality the pointer reaches is built once, as a
// click there would. Qt folds the moves that queue up while one is built,
// so a fast drag skips qualities rather than falling behind the pointer.
void TCurveView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const bool over = Plot().adjusted(-6, -6, 6, 6).contains(at);
    // Hover uses the same widened area as a press; 0 means the pointer is off the plot.
    const int hover = over ? QualityAt(at.x()) : 0;
    // The repaint happens only when the hovered quality changes, since the readout depends on
    // nothing else a move alters.
    if (hover != FHover) {
        FHover = hover;
        update();
    }
    // Only a drag that began with a press on the plot reports qualities. Past the plot's ends the
    // clamped quality is reported once, then no more while it stays the same.
    if (!(event->buttons() & Qt::LeftButton) || FDragQuality == 0)
        return;
    const int quality = QualityAt(at.x());
    // Only a change of quality is reported, so moves within one quality's pixels build nothing
    // again.
    if (quality != FDragQuality) {
        FDragQuality = quality;
        if (OnQualityClick)
            OnQualityClick(quality);
    }
}

void TCurveView::leaveEvent(QEvent *) {
    // Leaving clears the hover so the readout disappears.
    FHover = 0;
    update();
}

void TCurveView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), palette().base());
    const QRect plot = Plot();
    const QFontMetrics fm(font());
    const QLocale english(QLocale::English);

    // Only measured points are plotted, in the vector's order, so each polyline joins the known
    // points across any unmeasured qualities.
    std::vector<const CurvePoint *> known;
    for (const CurvePoint &pt : FPoints)
        if (pt.known())
            known.push_back(&pt);

    // Size axis in KiB (1,024 bytes) from 0; it reaches the source's size when that is not
    // far above the curve, so the line shows where the curve crosses it.
    double maxKb = 1;
    // maxKb starts at 1 KiB, so an empty curve still gives a nonzero scale for yKb to divide by.
    for (const CurvePoint *pt : known)
        maxKb = std::max(maxKb, pt->size / 1024.0);
    const double sourceKb = FSourceSize / 1024.0;
    // The source's line goes on the axis only when it is at most 1.6 times the largest measured
    // size. With 400 KiB the highest point, a 600 KiB source widens the axis to 600 KiB, while a
    // 700 KiB source is only named in words, marked "(above)".
    const bool sourceOnAxis = FSourceSize > 0 && sourceKb <= maxKb * 1.6;
    if (sourceOnAxis)
        maxKb = std::max(maxKb, sourceKb);
    const TPlotAxis sizeAxis = SizeAxis(maxKb);
    // maxKb takes the axis's High, so yKb scales to the same top the ticks are drawn against.
    maxKb = sizeAxis.High;

    // SSIM axis from a round value below the lowest score to 1.
    double minSsim = 1;
    // NaN scores are skipped so they cannot pull the floor down.
    for (const CurvePoint *pt : known)
        if (!std::isnan(pt->ssim))
            minSsim = std::min(minSsim, pt->ssim);
    const TPlotAxis ssimAxis = SsimAxis(minSsim, 0.01);
    const double ssimStep = ssimAxis.Step, ssimFloor = ssimAxis.Low;

    // yKb puts 0 KiB on the bottom row and maxKb on the top row.
    auto yKb = [&](double kb) { return plot.bottom() - (kb / maxKb) * (plot.height() - 1); };
    // ySsim puts ssimFloor on the bottom row and 1 on the top row. With a floor of 0.9 and a plot
    // 301 rows high, 0.95 lies 0.05 / 0.1 * 300 = 150 rows above the bottom.
    auto ySsim = [&](double s) { return plot.bottom() - (s - ssimFloor) / (1 - ssimFloor) * (plot.height() - 1); };

    // Frame, grid and axes.
    p.setPen(QPen(palette().mid().color(), 1, Qt::DotLine));
    // Dotted grid lines every 10 qualities, labelled below the plot in the loop that follows.
    for (int q = 10; q <= 90; q += 10)
        p.drawLine(QPointF(XOf(q), plot.top()), QPointF(XOf(q), plot.bottom()));
    p.setPen(palette().text().color());
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    for (int q = 10; q <= 90; q += 10) {
        const QString label = QString::number(q);
        p.drawText(QPointF(XOf(q) - fm.horizontalAdvance(label) / 2.0, plot.bottom() + fm.ascent() + 4), label);
    }
    DrawBottomTitle(p, plot, QStringLiteral("JPEG quality (%)"));

    p.setPen(SizeColour);
    DrawSizeAxis(p, plot, sizeAxis);

    p.setPen(SsimColour);
    // The loop runs to 1 plus half a step so that drift in the repeated floating-point additions
    // cannot drop the label at 1. Steps finer than 0.01 get three decimals.
    for (double s = ssimFloor; s <= 1 + ssimStep / 2; s += ssimStep) {
        const QString label = QString::number(s, 'f', ssimStep < 0.01 ? 3 : 2);
        p.drawText(QPointF(plot.right() + 4, ySsim(s) + fm.ascent() / 2.0 - 1), label);
    }
    p.save();
    // The title is rotated to read upwards, centred on the plot's height and set against the
    // widget's right edge.
    p.translate(width() - fm.descent() - 2, plot.center().y());
    p.rotate(-90);
    const QString y2Title = QStringLiteral("SSIM (1 = identical)");
    p.drawText(QPointF(-fm.horizontalAdvance(y2Title) / 2.0, 0), y2Title);
    p.restore();

    // The source file's size.
    if (FSourceSize > 0) {
        p.setPen(QPen(palette().text().color(), 1, Qt::DashLine));
        const QString text = QStringLiteral("%1 %2 bytes")
                                 .arg(FUncropped ? QStringLiteral("uncropped original") : QStringLiteral("source"))
                                 .arg(english.toString(qlonglong(FSourceSize)));
        if (sourceOnAxis) {
            const double y = yKb(sourceKb);
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.drawText(QPointF(plot.left() + 4, y - 3), text);
        } else {
            // A source too far above the curve gets no line, only its words at the top of the
            // plot.
            p.drawText(QPointF(plot.left() + 4, plot.top() + fm.ascent() + 2), text + QStringLiteral(" (above)"));
        }
    }

    // The two curves, kept as lines for the labels to keep clear of.
    std::vector<std::vector<QPointF>> lines;
    // drawCurve maps each known point through the given y function, draws the result and keeps the
    // polyline in lines for the knee's label placement below.
    auto drawCurve = [&](const QColor &colour, auto y) {
        std::vector<QPointF> line;
        for (const CurvePoint *pt : known)
            line.emplace_back(XOf(pt->quality), y(pt));
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        if (!line.empty())
            p.drawPolyline(line.data(), int(line.size()));
        lines.push_back(std::move(line));
    };
    drawCurve(SizeColour, [&](const CurvePoint *pt) { return yKb(pt->size / 1024.0); });
    // A point without an SSIM is drawn on the SSIM axis's floor, keeping the line joined.
    drawCurve(SsimColour, [&](const CurvePoint *pt) { return ySsim(std::isnan(pt->ssim) ? ssimFloor : pt->ssim); });
    // The source's line and a box one line high above it, where its words are drawn, count as
    // lines too, so the knee's label avoids both.
    if (FSourceSize > 0 && sourceOnAxis)  // the source's dashed line, and its words above it
        lines.push_back({QPointF(plot.left(), yKb(sourceKb)), QPointF(plot.right(), yKb(sourceKb)),
                         QPointF(plot.right(), yKb(sourceKb) - fm.height()),
                         QPointF(plot.left(), yKb(sourceKb) - fm.height())});
    // The slider's line is added to lines although it is drawn later, so the knee's label keeps
    // clear of it as well.
    if (FSlider >= CurveMinQuality && FSlider <= CurveMaxQuality)  // the slider's line, drawn last
        lines.push_back({QPointF(XOf(FSlider), plot.top()), QPointF(XOf(FSlider), plot.bottom())});
    auto crossed = [&](const QRectF &box) {
        for (const auto &line : lines)
            if (LineCrosses(line, box))
                return true;
        return false;
    };

    // The ladder's qualities: a dot on each curve.
    for (int q : FLadder) {
        // A ladder quality with no measured point gets no dot, and the SSIM dot is left out while
        // the score is NaN.
        for (const CurvePoint *pt : known) {
            if (pt->quality != q)
                continue;
            p.setPen(Qt::NoPen);
            p.setBrush(SizeColour);
            p.drawEllipse(QPointF(XOf(q), yKb(pt->size / 1024.0)), 3.5, 3.5);
            if (!std::isnan(pt->ssim)) {
                p.setBrush(SsimColour);
                p.drawEllipse(QPointF(XOf(q), ySsim(pt->ssim)), 3.5, 3.5);
            }
        }
    }

    // The knee.
    if (FKnee > 0) {
        for (const CurvePoint *pt : known) {
            if (pt->quality != FKnee)
                continue;
            const QPointF at(XOf(FKnee), ySsim(pt->ssim));
            p.setPen(QPen(Qt::darkGreen, 2));
            p.setBrush(Qt::NoBrush);
            QPolygonF diamond({at + QPointF(0, -7), at + QPointF(7, 0), at + QPointF(0, 7), at + QPointF(-7, 0)});
            p.drawPolygon(diamond);
            // Beside the diamond where no curve crosses the words.
            const QString label = QStringLiteral("knee q%1").arg(FKnee);
            const QSizeF box(fm.horizontalAdvance(label) + 2, fm.height());
            // place starts at the first candidate, right of and below the diamond, and stays there
            // if no candidate fits.
            QRectF place(at + QPointF(8, 2), box);
            // Next to it first, then farther out, below before above.
            std::vector<QPointF> offsets;
            // Sixteen candidates, tried in order. For each distance of 0 to 3 boxes out: right and
            // below, right and above, left and below, left and above. At distance 1, for example,
            // the right-and-below box starts 2 pixels plus one line height below the diamond's
            // centre.
            for (double away : {0.0, 1.0, 2.0, 3.0})
                for (const QPointF side : {QPointF(8, 2 + away * box.height()), QPointF(8, -2 - (1 + away) * box.height()),
                                           QPointF(-8 - box.width(), 2 + away * box.height()),
                                           QPointF(-8 - box.width(), -2 - (1 + away) * box.height())})
                    offsets.push_back(side);
            for (const QPointF offset : offsets) {
                const QRectF candidate(at + offset, box);
                // A candidate is taken only when no kept line crosses it and its rectangle,
                // rounded outwards to whole pixels, lies inside the plot.
                if (!crossed(candidate) && plot.contains(candidate.toAlignedRect())) {
                    place = candidate;
                    break;
                }
            }
            p.drawText(place, Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }

    // The slider's quality.
    if (FSlider >= CurveMinQuality && FSlider <= CurveMaxQuality) {
        const int x = XOf(FSlider);
        p.setPen(QPen(palette().highlight().color(), 1.5));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        QString text = QStringLiteral("q%1").arg(FSlider);
        // The measured size and SSIM of the slider's quality are appended when that point is
        // known.
        for (const CurvePoint *pt : known)
            if (pt->quality == FSlider)
                text += QStringLiteral(": %1 bytes, SSIM %2")
                            .arg(english.toString(qlonglong(pt->size)))
                            .arg(QString::number(pt->ssim, 'f', 4));
        const int w = fm.horizontalAdvance(text);
        // The text is centred on the slider's line and kept 2 pixels from either edge. The max
        // keeps the clamp's upper bound no lower than its lower bound when the text is wider than
        // the widget.
        const int tx = std::clamp(x - w / 2, 2, std::max(2, width() - w - 2));
        p.setPen(palette().text().color());
        p.drawText(QPointF(tx, fm.ascent() + 2), text);
    }

    // The readout under the pointer, below the axis title.
    const QString readout = Readout();
    if (!readout.isEmpty()) {
        p.setPen(palette().text().color());
        // The readout sits on the third line below the plot, under the quality labels and the axis
        // title.
        p.drawText(QPointF(plot.left(), plot.bottom() + fm.height() * 3 + 6), readout);
    }

    // Legend.
    const int ly = fm.height() + fm.ascent() + 2;
    int lx = plot.left();
    p.setPen(palette().text().color());
    DrawLegendEntry(p, lx, ly, SizeColour, QStringLiteral("file size"));
    DrawLegendEntry(p, lx, ly, SsimColour, QStringLiteral("SSIM of the luma"));
    p.setPen(palette().text().color());
    p.drawText(QPointF(lx, ly), QStringLiteral("dots: the eight tiles"));
}
