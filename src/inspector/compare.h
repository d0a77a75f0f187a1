// The compare view: the working bitmap and the preview in one frame, split
// by a vertical divider the user drags (the original left of it, the
// preview right), or side by side with both halves panned together. Zoom to
// fit, 1:1, 2x or 4x, without smoothing above 1:1; dragging pans, Ctrl+wheel
// zooms at the pointer, the keys F, 1, 2 and 4 choose the zoom.
//
// Only what is on screen is held: the working bitmap is read a screenful at a
// time, the preview decoded whole once per change above fit (on a thread of
// its own, which stops within milliseconds when the preview changes again or
// the view goes) and scaled in the decoder at fit, so a 24 MP picture costs a
// screenful and one decode.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>

namespace scoring {
struct RgbImage;
}

class TCompareView : public QWidget {
    Q_OBJECT
public:
    static constexpr int Fit = 0;  // a zoom: the whole picture in the frame, never enlarged

    explicit TCompareView(QWidget *parent = nullptr);
    ~TCompareView() override;

    // The two pictures, read again when shown; empty names show nothing.
    void SetFiles(const QString &original, const QString &preview);
    // The preview file was written again (its quality is in the caption).
    void PreviewChanged(int quality);
    void SetQuality(int quality);
    QSize PictureSize() const { return FPictureSize; }
    // The preview is being decoded for a zoom above fit; its side shows
    // once that is done.
    bool PreviewPending() const { return FPreviewState == TPreviewState::Decoding; }

    // Fit, 1, 2 or 4; anything else is taken as the nearest of them.
    void SetZoom(int zoom);
    int Zoom() const { return FZoom; }
    // Screen pixels per picture pixel now (below 1 only at fit).
    double Scale() const;
    void SetSideBySide(bool on);
    bool SideBySide() const { return FSideBySide; }
    // The divider's x in the widget; kept as a share of the width on resize.
    void SetDivider(int x);
    int Divider() const;
    // The picture point at each half's top-left corner above fit; kept so
    // the picture fills the frame where it can.
    void SetOrigin(QPoint origin);
    QPoint Origin() const { return FOrigin; }
    // The picture point under a point of the widget (in the half it lies in).
    QPointF PictureAt(QPoint position) const;

    // The zoom or the mode changed by the user's hand, for the controls.
    std::function<void()> OnViewChange;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A half of the frame (or all of it when split), in widget coordinates.
    QRect Pane(int side) const;
    // Where picture point 0,0 lands in a pane, relative to its corner.
    QPointF Offset(const QRect &pane) const;
    QRect VisiblePart(const QRect &pane) const;
    void ClampOrigin();
    void ChangeZoomAt(int zoom, QPoint position);
    void Changed();
    // The pixels to draw, read when first needed and kept while they serve.
    const QImage &OriginalPart(const QRect &part);
    const QImage &OriginalFit(QSize size);
    const QImage &PreviewWhole();
    void DropPreviewWhole();
    void PreviewDecoded(int generation, std::shared_ptr<scoring::RgbImage> pixels);
    const QImage &PreviewFit(QSize size);
    void DrawSide(class QPainter &painter, const QRect &pane, bool original);
    void DrawCaption(class QPainter &painter, const QRect &pane, const QString &text, bool right);

    QString FOriginalFile, FPreviewFile;
    QSize FPictureSize;
    int FQuality = 0;
    int FZoom = Fit;
    bool FSideBySide = false;
    double FDividerShare = 0.5;
    QPoint FOrigin;

    enum class TDrag { None, Divider, Pan } FDrag = TDrag::None;
    QPoint FDragStart;
    QPoint FDragOrigin;

    QImage FOriginalPart;
    QRect FOriginalPartRect;
    QImage FOriginalFit;
    enum class TPreviewState { Stale, Decoding, Ready } FPreviewState = TPreviewState::Stale;
    std::shared_ptr<scoring::RgbImage> FPreviewPixels;
    QImage FPreviewWhole;  // over FPreviewPixels' bytes
    int FPreviewGeneration = 0;  // a decode's result counts only while it is the latest
    std::jthread FDecoder;
    QImage FPreviewFit;
    class QTimer *FRefit;  // runs while the frame's size is still changing
};
