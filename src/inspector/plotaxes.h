// The axes the Inspector's plots share: file size in KiB from 0, and SSIM
// from a round value below the lowest score up to 1.
#pragma once

#include <QRect>
#include <QString>

class QColor;
class QPainter;

// A linear axis from Low to High with a tick every Step, round numbers all.
struct TPlotAxis {
    double Low = 0, High = 1, Step = 1;
    // Where a value lies between `from` (Low) and `to` (High), in pixels.
    double At(double value, double from, double to) const { return from + (value - Low) / (High - Low) * (to - from); }
    QString Label(double value) const;  // with as many decimals as the step needs
};

// A round step for an axis of `range` units with about `ticks` ticks.
double NiceStep(double range, int ticks);
// 0 .. at least `largestKib`, rounded up to a step.
TPlotAxis SizeAxis(double largestKib);
// From below `lowestSsim` (by at least `least`) to 1.
TPlotAxis SsimAxis(double lowestSsim, double least);

// The size axis's labels left of `plot`, and its title turned on its side.
void DrawSizeAxis(QPainter &painter, const QRect &plot, const TPlotAxis &axis);
// A title centred under `plot`, below its labels.
void DrawBottomTitle(QPainter &painter, const QRect &plot, const QString &title);
// One legend entry at `x` on `baseline`: a short line in the series' colour,
// then its name in the painter's pen colour; `x` moves past it to the next.
void DrawLegendEntry(QPainter &painter, int &x, int baseline, const QColor &colour, const QString &text);
