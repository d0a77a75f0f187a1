// Zoom of the main window's view: fit, 1:1, 2:1, 4:1 and the steps between,
// from keys (Ctrl++, Ctrl+-, Ctrl+0, Ctrl+1), Ctrl+wheel at the pointer and
// the view's context menu. Kept in the settings; the status line's tooltip
// tells it. The crop rectangle keeps the picture pixels it covers.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

class QMenu;
class QWidget;
class TAnyImage;
class TWorkingPicture;

// The view, watched without a downcast: a QPointer<TAnyImage> casts on every
// read, and the view's events still arrive while QWidget's destructor runs,
// when the object is no longer a TAnyImage.
class TWatchedView {
public:
    TWatchedView(TAnyImage *view, QWidget *asWidget) : FGuard(asWidget), FView(view) {}
    explicit operator bool() const { return !FGuard.isNull(); }
    TAnyImage *operator->() const { return FView; }
    friend bool operator==(const QObject *object, const TWatchedView &view) { return object == view.FGuard.data(); }

private:
    QPointer<QWidget> FGuard;
    TAnyImage *FView;
};

class TViewZoom : public QObject {
    Q_OBJECT
public:
    explicit TViewZoom(TWorkingPicture *picture);
    ~TViewZoom() override;

    // Device pixels per picture pixel, or TAnyImage::FitZoom.
    double Zoom() const { return FZoom; }
    // Sets and keeps the zoom; `at`, in the scroll box's viewport, is the
    // point whose picture pixel stays where it is (the middle when null).
    void SetZoom(double zoom, const QPoint *at = nullptr);
    // Fits the picture for this run only, the stored zoom left as it is.
    void ShowFitted();
    // One step in or out from what is shown now (fit included).
    void StepIn();
    void StepOut();
    // "Fit (25 %)", "1:1", "2:1", "50 %".
    QString ZoomText() const;
    // The status line's tooltip: the zoom, then what the window tells there.
    QString StatusTip() const;

    // The steps, in device pixels per picture pixel, smallest first.
    static const double Steps[];
    static const int StepCount;
    // The words a zoom is stored as ("fit", "2", "0.5") and read back from;
    // an unknown or out-of-range text reads as 1:1.
    static QString SettingText(double zoom);
    static double FromSetting(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<TWorkingPicture> FPicture;
    TWatchedView FView;
    QPointer<QWidget> FViewport;
    QPointer<QWidget> FStatusBar;
    double FZoom = 1;
    bool FPlacing = false;
    // Puts a view smaller than the box in its middle (1:1 keeps its
    // corner, as it always had it).
    void Place();
    void AddMenu(QMenu *menu);
};

// The zoom of a main window; null for any other widget.
TViewZoom *ViewZoom(QWidget *window);
