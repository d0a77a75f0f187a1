// Blink comparison: while Space is held with the mouse over the view, or the
// middle button is down on it, the view shows the working bitmap in place of
// the preview, at the same scroll position; letting go brings the preview
// back. Nothing is written and the status line stays as it is; a badge in
// the view's corner says "Original" while it shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class TWorkingPicture;

class TBlink : public QObject {
    Q_OBJECT
public:
    explicit TBlink(TWorkingPicture *picture);
    ~TBlink() override;

    // The working bitmap changed: the next blink reads it again.
    void BitmapChanged();
    bool Showing() const;

signals:
    void ShowingChanged(bool showing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Show();
    void Hide();
    bool OverView() const;

    TWorkingPicture *FPicture;
    QWidget *FForm;
    // The view and the grey around it; guarded, as the window's children may
    // go before this filter does.
    QPointer<QWidget> FView;
    QPointer<QWidget> FViewport;
    QPointer<QWidget> FOverlay;
    QPointer<QWidget> FBadge;  // over the viewport's corner, not the picture
    bool FSpaceHeld = false;
    bool FMiddleHeld = false;
};
