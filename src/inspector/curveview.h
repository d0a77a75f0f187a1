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
    // After a crop the line is the uncropped original's, and says so.
    void SetSourceUncropped(bool uncropped);
    int Knee() const { return FKnee; }

    // The quality under x (in widget coordinates), clamped to 5..95.
    int QualityAt(int x) const;
    // Where a quality lies on the x axis.
    int XOf(int quality) const;

    // A click on the plot, and each quality a drag along it passes: the
    // quality under the pointer.
    std::function<void(int quality)> OnQualityClick;
    // What the readout under the pointer says: "q42: 123,456 bytes, SSIM
    // 0.9812"; empty away from the plot or where nothing is measured.
    QString Readout() const;

    QSize sizeHint() const override { return {640, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect Plot() const;
    std::vector<inspector::CurvePoint> FPoints;
    std::vector<int> FLadder;
    int FSlider = 0;
    int64_t FSourceSize = 0;
    bool FUncropped = false;
    int FHover = 0;       // the quality under the pointer; 0: none
    int FDragQuality = 0; // the last one a drag gave the slider
    int FKnee = 0;
};
