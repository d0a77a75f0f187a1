// The quality curve drawn: file size (left axis) and SSIM (right axis)
// against quality, with the ladder's qualities, the slider's quality, the
// source file's size and the knee marked. A click picks a quality.
#pragma once

#include "inspector/curvejob.h"

#include <QWidget>
#include <functional>
#include <vector>

class TCurveView : public QWidget {
    Q_OBJECT
public:
    explicit TCurveView(QWidget *parent = nullptr);

    void SetPoints(std::vector<inspector::CurvePoint> points);
    const std::vector<inspector::CurvePoint> &Points() const { return FPoints; }
    void SetLadder(std::vector<int> qualities);
    void SetSliderQuality(int quality);
    void SetSourceSize(int64_t bytes);  // 0: no line
    int Knee() const { return FKnee; }

    // The quality under x (in widget coordinates), clamped to 5..95.
    int QualityAt(int x) const;
    // Where a quality lies on the x axis.
    int XOf(int quality) const;

    // A click on the plot: the quality under it.
    std::function<void(int quality)> OnQualityClick;

    QSize sizeHint() const override { return {640, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRect Plot() const;
    std::vector<inspector::CurvePoint> FPoints;
    std::vector<int> FLadder;
    int FSlider = 0;
    int64_t FSourceSize = 0;
    int FKnee = 0;
};
