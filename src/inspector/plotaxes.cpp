/*
 * Chooses round tick steps and ranges for the plots' size and SSIM axes, and draws tick labels,
 * titles and legend entries. SizeAxis and SsimAxis both take their step from NiceStep, and Label
 * picks its decimals from the step, so labels carry as many digits as the step needs.
 */
#include "inspector/plotaxes.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cmath>

double NiceStep(double range, int ticks) {
    // A range of 37 over 5 ticks gives raw 7.4 and magnitude 1; the first multiple of at least 7.4
    // is 10, so the step is 10.
    const double raw = range / std::max(1, ticks);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * magnitude)
            return m * magnitude;
    return 10 * magnitude;
}

QString TPlotAxis::Label(double value) const {
    // A step of 0.02 gives two decimals; the small subtraction keeps a step of exactly 0.1 at one.
    // The English locale fixes the decimal point whatever the system's locale.
    const int decimals = Step >= 1 ? 0 : std::clamp(int(std::ceil(-std::log10(Step) - 1e-9)), 1, 4);
    return QLocale(QLocale::English).toString(value, 'f', decimals);
}

TPlotAxis SizeAxis(double largestKib) {
    TPlotAxis axis;
    // At least 1 KiB, so an empty curve still gets a range; the largest size 37 gives step 10 and
    // a top of 40.
    axis.Step = NiceStep(std::max(1.0, largestKib), 5);
    axis.High = std::ceil(std::max(1.0, largestKib) / axis.Step) * axis.Step;
    return axis;
}

TPlotAxis SsimAxis(double lowestSsim, double least) {
    TPlotAxis axis;
    // The lowest SSIM 0.93 gives a range of 0.07, step 0.02 and a bottom of 0.92; `least` keeps a
    // curve that sits near 1 from getting a vanishing step.
    axis.Step = NiceStep(std::max(least, 1 - lowestSsim), 5);
    axis.Low = std::max(0.0, std::floor(lowestSsim / axis.Step) * axis.Step);
    // With every SSIM at 1 the axis would have no span, so it drops by one step.
    if (axis.Low >= 1)
        axis.Low = 1 - axis.Step;
    axis.High = 1;
    return axis;
}

void DrawSizeAxis(QPainter &painter, const QRect &plot, const TPlotAxis &axis) {
    const QFontMetrics fm(painter.font());
    // Half a step of slack keeps the top tick despite floating-point sums.
    for (double kib = axis.Low; kib <= axis.High + axis.Step / 2; kib += axis.Step) {
        const QString label = axis.Label(kib);
        const double y = axis.At(kib, plot.bottom(), plot.bottom() - (plot.height() - 1));
        painter.drawText(QPointF(plot.left() - fm.horizontalAdvance(label) - 4, y + fm.ascent() / 2.0 - 1), label);
    }
    painter.save();
    // The title runs up the left edge, centred on the plot's height.
    painter.translate(fm.ascent(), plot.center().y());
    painter.rotate(-90);
    const QString title = QStringLiteral("file size (KiB)");
    painter.drawText(QPointF(-fm.horizontalAdvance(title) / 2.0, 0), title);
    painter.restore();
}

void DrawBottomTitle(QPainter &painter, const QRect &plot, const QString &title) {
    const QFontMetrics fm(painter.font());
    painter.drawText(
        QPointF(plot.center().x() - fm.horizontalAdvance(title) / 2.0, plot.bottom() + fm.height() * 2 + 4), title);
}

void DrawLegendEntry(QPainter &painter, int &x, int baseline, const QColor &colour, const QString &text) {
    const QFontMetrics fm = painter.fontMetrics();
    const QPen textPen = painter.pen();
    const double mid = baseline - fm.ascent() / 2.0;
    painter.setPen(QPen(colour, 2));
    painter.drawLine(QPointF(x, mid), QPointF(x + 18, mid));
    painter.setPen(textPen);
    painter.drawText(QPointF(x + 22, baseline), text);
    // Moves x past the sample line, the text and a 16-pixel gap, so successive calls lay their
    // entries out in a row.
    x += 22 + fm.horizontalAdvance(text) + 16;
}
