// TMButton: a push button showing one bitmap inside its own one-pixel 3-D
// frame. It can latch (each press toggles it), stay flat until the pointer is
// over it (hot tracking through the mouse capture), act as a left/right
// rocker whose frame sinks the pressed half, and drop a menu down from its
// lower-left corner.
//
// Choices of this unit:
// - RockerUD is stored, read back and repaints when written, and nothing
//   else: there is no up/down rocker look. A button with both rocker flags
//   looks and behaves as a left/right rocker.
// - The stretched picture's rectangle runs from (2, 2) to (Height - 4,
//   Height - 4), exclusive: 24 x 24 on a button 30 high, a square at the left
//   of a wider one. Below a height of 7 that rectangle is empty or inverted,
//   and no picture is drawn rather than a mirrored one.
// - A button the pointer is dragged off while pressed does not stay down:
//   giving up the hot-tracking capture keeps the press's release coming back
//   (see platform/capture.h), so the release outside raises no OnClick and
//   lets a non-latching button up. A move that reaches it outside while it
//   holds no capture (the platform's press delivery) is no arrival: it draws
//   no hot frame and raises no OnMouseMove.
// - The capture is also ended by the platform (hidden, deactivated, a dialog
//   or menu opening); the button takes it again with the next move over it.
// - DropDownMenu is held weakly: a menu deleted elsewhere reads as none, and
//   a button deleted while its menu is open touches nothing afterwards.
#pragma once

#include "platform/bitmap.h"
#include "platform/controls.h"
#include "platform/menus.h"

#include <QPointer>
#include <memory>

class TMButton : public TCustomControl {
    Q_OBJECT
    // Published, in the order a form description stores them. Bitmap comes
    // second, set through WriteBitmap.
    Q_PROPERTY(TPopupMenu *DropDownMenu READ DropDownMenu WRITE SetDropDownMenu)
    // In Qt Designer the picture is named by its file; the program itself
    // writes the bitmap through WriteBitmap and leaves this empty.
    Q_PROPERTY(QString Bitmap READ BitmapFile WRITE SetBitmapFile)
    Q_PROPERTY(bool Latch READ Latch WRITE SetLatch)
    Q_PROPERTY(bool Highlight READ Highlight WRITE SetHighlight)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(bool Border READ Border WRITE SetBorder)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool RockerLR READ RockerLR WRITE SetRockerLR)
    Q_PROPERTY(bool RockerUD READ RockerUD WRITE SetRockerUD)
    Q_PROPERTY(bool ClickLeft READ ClickLeft STORED false)
    Q_PROPERTY(QColor ColorDark MEMBER ColorDark)
    Q_PROPERTY(QColor ColorLight MEMBER ColorLight)
public:
    // The indices SetFlag takes.
    enum {
        flLatch = 1,
        flDown = 2,
        flBorder = 3,
        flStretch = 5,
        flRockerLR = 6,
        flRockerUD = 7,
        flHighlight = 8
    };

    explicit TMButton(QWidget *AOwner = nullptr);
    ~TMButton() override;

    // Written and read directly; the frame shows a new value at the next
    // repaint.
    TColor ColorDark;
    TColor ColorLight;

    TPopupMenu *DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu *Value) { FDropDownMenu = Value; }
    // The owned picture. Changing it in place shows at the next repaint;
    // WriteBitmap copies and repaints at once.
    TBitmap *Bitmap() const { return FBitmap.get(); }
    // The file the picture was last read from through SetBitmapFile. A file
    // that cannot be read leaves no picture rather than raising: a property
    // editor has nowhere to show an exception.
    QString BitmapFile() const { return FBitmapFile; }
    void SetBitmapFile(const QString &Value);
    bool Latch() const { return FLatch; }
    bool Highlight() const { return FHighlight; }
    bool Down() const { return FDown; }
    bool Border() const { return FBorder; }
    bool Stretch() const { return FStretch; }
    bool RockerLR() const { return FRockerLR; }
    bool RockerUD() const { return FRockerUD; }
    // The half of a down rocker last painted: true for the left one.
    bool ClickLeft() const { return FClickLeft; }

    // Stores Value into the flag Index names and repaints, even when the
    // value is unchanged; an index naming no flag only repaints.
    virtual void SetFlag(int Index, bool Value);
    // Repaints at once: Paint has run when it returns.
    virtual void StateChanged();
    // Copies Value into the owned bitmap and repaints.
    virtual void WriteBitmap(const TBitmap &Value);

    void SetLatch(bool Value) { SetFlag(flLatch, Value); }
    void SetHighlight(bool Value) { SetFlag(flHighlight, Value); }
    void SetDown(bool Value) { SetFlag(flDown, Value); }
    void SetBorder(bool Value) { SetFlag(flBorder, Value); }
    void SetStretch(bool Value) { SetFlag(flStretch, Value); }
    void SetRockerLR(bool Value) { SetFlag(flRockerLR, Value); }
    void SetRockerUD(bool Value) { SetFlag(flRockerUD, Value); }

    // Inspection only.
    int PressX() const { return FPressX; }
    bool Captured() const { return FCaptured; }
    bool Hot() const { return FHot; }

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    // Where the platform has no pointer grab (Wayland), moves outside never
    // arrive; the pointer leaving then ends the hot tracking instead.
    void leaveEvent(QEvent *event) override;

private:
    void DropDown();
    // Releases the capture taken for hot tracking and repaints.
    void GiveUpCapture();

    QPointer<TPopupMenu> FDropDownMenu;
    std::unique_ptr<TBitmap> FBitmap;
    QString FBitmapFile;
    bool FLatch = false;
    bool FDown = false;
    bool FBorder = true;
    bool FStretch = true;
    bool FRockerLR = false;
    bool FRockerUD = false;
    bool FHighlight = true;
    bool FClickLeft = false;
    bool FHot = false;
    int FPressX = 0;
    bool FCaptured = false;
};

// Puts the class on the component palette page "QZ".
namespace mbutton {
void Register();
}
