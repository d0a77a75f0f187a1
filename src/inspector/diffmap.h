// The difference map: how far the preview's pixels lie from the working
// bitmap's, amplified and drawn as heat, so that blocking and ringing show
// where they are.
#pragma once

#include <QImage>
#include <QWidget>

class TDiffMap : public QWidget {
    Q_OBJECT
public:
    explicit TDiffMap(QWidget *parent = nullptr);

    void SetAmplification(int factor);  // 4, 8 or 16
    int Amplification() const { return FAmplification; }
    // Two crops of the same region; `origin` is where it lies in the picture.
    void SetImages(const QImage &working, const QImage &preview, QPoint origin);
    void Clear();

    // Per pixel: the largest of the three channels' absolute differences,
    // times the amplification, at most 255.
    const QImage &Values() const { return FValues; }
    // The values coloured by Heat().
    const QImage &Map() const { return FMap; }
    QPoint Origin() const { return FOrigin; }
    // Black for no difference, through red and yellow, to white at 255.
    static QRgb Heat(int value);
    // The legend's height above the map.
    int LegendHeight() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Rebuild();
    int FAmplification = 8;
    QImage FWorking, FPreview;
    QImage FValues, FMap;
    QPoint FOrigin;
};
