// Both JPEG encoders drawn as file size against the likeness they buy
// (SSIM of the luma), so the bytes the smaller-files encoder saves at the
// same look can be read off: the farther its curve lies below the
// standard one, the more it saves. The preview's point is marked, with
// what the other encoder needs for its SSIM.
#pragma once

#include "inspector/curvejob.h"

#include <QWidget>
#include <vector>

class TEncoderCurveView : public QWidget {
    Q_OBJECT
public:
    explicit TEncoderCurveView(QWidget *parent = nullptr);

    // Either may be partly measured or empty.
    void SetCurves(std::vector<inspector::CurvePoint> standard, std::vector<inspector::CurvePoint> smaller);
    // The preview: its quality and which encoder wrote it.
    void SetPreview(int quality, bool smaller);

    // What the readout above the plot says: the preview's bytes and SSIM,
    // and the other encoder's bytes at that SSIM. Empty until both are known.
    QString Readout() const;

    QSize sizeHint() const override { return {640, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect Plot() const;
    std::vector<inspector::CurvePoint> FStandard;
    std::vector<inspector::CurvePoint> FSmaller;
    int FQuality = 0;
    bool FPreviewSmaller = false;
};
