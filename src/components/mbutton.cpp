// TMButton: see mbutton.h.
#include "components/mbutton.h"

#include "platform/canvas.h"
#include "platform/capture.h"
#include "platform/component.h"

#include <QRect>
#include <array>

TMButton::TMButton(QWidget *AOwner)
    : TCustomControl(AOwner), ColorDark(cl3DDkShadow()), ColorLight(cl3DLight()),
      FBitmap(std::make_unique<TBitmap>()) {}

TMButton::~TMButton() = default;

void TMButton::SetFlag(int Index, bool Value) {
    switch (Index) {
    case flLatch: FLatch = Value; break;
    case flDown: FDown = Value; break;
    case flBorder: FBorder = Value; break;
    case flStretch: FStretch = Value; break;
    case flRockerLR: FRockerLR = Value; break;
    case flRockerUD: FRockerUD = Value; break;
    case flHighlight: FHighlight = Value; break;
    default: break;
    }
    StateChanged();
}

void TMButton::StateChanged() {
    Repaint();
}

void TMButton::WriteBitmap(const TBitmap &Value) {
    FBitmap->Assign(Value);
    StateChanged();
}

void TMButton::SetBitmapFile(const QString &Value) {
    if (Value == FBitmapFile)
        return;
    FBitmapFile = Value;
    // Any format Qt reads: a form's author picks PNGs as often as BMPs.
    QImage picture;
    if (!Value.isEmpty())
        picture.load(Value);
    FBitmap->SetImage(picture);
    StateChanged();
}

void TMButton::Paint() {
    const int W = Width(), H = Height();
    TCanvas *canvas = Canvas();

    // Both corners of the stretched square come from the height.
    const int left = FStretch ? 2 : (W - FBitmap->Width()) / 2;
    const int top = FStretch ? 2 : (H - FBitmap->Height()) / 2;
    const int edge = H - 4;

    // The frame: eight half-sides, one connected line clockwise from the
    // lower-left corner, each with its own colour.
    const TColor L = ColorLight, D = ColorDark;
    std::array<TColor, 8> colors = {L, L, L, L, D, D, D, D};  // raised
    if (FDown && FRockerLR) {
        // The half is decided here, from the latest press.
        FClickLeft = FPressX < W / 2;
        if (FClickLeft)
            colors = {D, D, D, L, D, D, D, L};
        else
            colors = {L, L, L, D, L, L, L, D};
    } else if (FDown) {
        colors = {D, D, D, D, L, L, L, L};  // sunken
    }
    if (!FBorder && !FHot && !FDown)
        colors.fill(Color());  // the flat look

    const std::array<QPoint, 8> ends = {
        QPoint(0, H / 2),     QPoint(0, 0),         QPoint(W / 2, 0),     QPoint(W - 1, 0),
        QPoint(W - 1, H / 2), QPoint(W - 1, H - 1), QPoint(W / 2, H - 1), QPoint(0, H - 1)};
    canvas->Brush.Color = Color();
    canvas->Pen.Width = 1;
    canvas->Pen.Mode = pmCopy;
    canvas->MoveTo(0, H - 1);
    for (size_t i = 0; i < ends.size(); ++i) {
        canvas->Pen.Color = colors[i];
        canvas->LineTo(ends[i].x(), ends[i].y());
    }

    if (FStretch) {
        // Empty below a height of 7; an inverted rectangle would mirror it.
        if (edge > left && edge > top)
            canvas->StretchDraw(QRect(left, top, edge - left, edge - top), *FBitmap);
    } else {
        canvas->Draw(left, top, *FBitmap);
    }
}

void TMButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    FPressX = X;
    if (Button == mbRight)
        return;
    FDown = FLatch ? !FDown : true;
    Repaint();
    if (FDropDownMenu && FDown)
        DropDown();
}

// The menu drops from the lower-left corner; whatever it leaves, the button
// comes up afterwards, so a latching button with a menu never stays down.
void TMButton::DropDown() {
    const QPoint corner = mapToGlobal(QPoint(0, Height()));
    const QPointer<TMButton> self(this);
    FDropDownMenu->Popup(corner.x(), corner.y());
    if (!self)
        return;  // a menu item's handler deleted the button
    FDown = false;
    GiveUpCapture();
}

void TMButton::MouseMove(TShiftState Shift, int X, int Y) {
    if (!FHighlight) {
        TCustomControl::MouseMove(Shift, X, Y);
        return;
    }
    // The right and bottom limits themselves still count as over the button.
    const bool outside = X < 0 || Y < 0 || X > Width() || Y > Height();
    // The platform may have ended the capture since (see mbutton.h).
    if (FCaptured && GetCapture() != this)
        FCaptured = false;
    if (!FCaptured) {
        if (outside)
            return;  // delivered only because a press is still held: no arrival
        SetCapture(this);
        FCaptured = true;
        FHot = true;
        Repaint();  // the hot frame lasts for this one repaint
        FHot = false;
    }
    if (outside) {
        GiveUpCapture();
        return;
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

// Shows the state without the hot frame: flat again when Border is off.
void TMButton::GiveUpCapture() {
    ReleaseCapture();
    FCaptured = false;
    Repaint();
}

void TMButton::leaveEvent(QEvent *event) {
    TCustomControl::leaveEvent(event);
    if (FCaptured)
        GiveUpCapture();
}

void TMButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (Button == mbRight)
        return;
    if (!FLatch)
        FDown = false;
    GiveUpCapture();
}

namespace mbutton {
void Register() {
    RegisterComponents(QStringLiteral("QZ"), {QStringLiteral("TMButton")});
}
} // namespace mbutton
