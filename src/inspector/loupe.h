// The loupe: one region of the picture at 1:1, 2x or 4x without smoothing,
// from the working bitmap, the eight variants and the preview side by side,
// each captioned. The arrow keys move the region.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <functional>

class TLoupe : public QWidget {
    Q_OBJECT
public:
    static constexpr int CellSide = 144;  // on screen, whatever the zoom
    static constexpr int CellCount = 10;  // working bitmap, eight variants, preview
    static constexpr int Columns = 5;

    explicit TLoupe(QWidget *parent = nullptr);

    void SetPictureSize(QSize size);
    void SetZoom(int zoom);  // 1, 2 or 4
    int Zoom() const { return FZoom; }
    // The region's centre in picture coordinates; kept so the region lies
    // inside the picture.
    void SetCenter(QPoint center);
    QPoint Center() const { return FCenter; }
    // What the cells show, in picture coordinates.
    QRect Region() const;

    // Cell i's pixels at 1:1 (the region's size) and its caption.
    void SetCell(int i, const QImage &pixels, const QString &caption);
    void SetCaption(int i, const QString &caption);
    const QImage &Cell(int i) const { return FCells[i]; }
    const QString &Caption(int i) const { return FCaptions[i]; }
    // Where cell i's pixels are drawn, in widget coordinates.
    QRect CellRect(int i) const;

    // The region moved or changed size.
    std::function<void()> OnRegionChange;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int CellPixels() const;
    int CaptionHeight() const;
    QSize FPicture;
    int FZoom = 1;
    QPoint FCenter;
    std::array<QImage, CellCount> FCells;
    std::array<QString, CellCount> FCaptions;
};
