// TExeButton: see exebuttn.h.
#include "components/exebuttn.h"

#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/files.h"
#include "platform/shell.h"

#include <QPixmap>
#include <utility>

namespace {

// Characters are counted and removed whole: a character outside the basic
// plane is two UTF-16 units and must never be split.
int Characters(const QString &text) {
    return int(text.toUcs4().size());
}

void ChopCharacters(QString &text, int count) {
    for (; count > 0 && !text.isEmpty(); --count) {
        const qsizetype n = text.size();
        const bool pair = n >= 2 && text[n - 1].isLowSurrogate() && text[n - 2].isHighSurrogate();
        text.chop(pair ? 2 : 1);
    }
}

} // namespace

TExeButton::TExeButton(QWidget *AOwner)
    : TCustomControl(AOwner), FIcon(std::make_unique<TIcon>()), FSmallIcon(std::make_unique<TIcon>()) {
}

TExeButton::~TExeButton() = default;

void TExeButton::SetFlag(int Index, bool Value) {
    switch (Index) {
    case 1: FAuto = Value; break;
    case 2: FAutoRun = Value; break;
    case 3: FShowIcon = Value; break;
    case 4: FShowLabel = Value; break;
    case 5: FLargeIcon = Value; break;
    case 6: FDown = Value; break;
    case 7: FBorder = Value; break;
    default: break;
    }
    UpdateLayout();
}

void TExeButton::UpdateLayout() {
    FIconSize = FLargeIcon ? 32 : 16;
    if (FAuto) {
        const int height = FIconSize + 8;
        int width = height;
        if (FShowLabel) {
            width += FLabelWidth;
            if (!FShowIcon)
                width -= FIconSize;
        }
        SetBounds(Left(), Top(), width, height);
    }
    Repaint();
}

void TExeButton::WriteCaption(const QString &Value) {
    if (Value == FCaption)
        return;
    FCaption = Value;
    UpdateLayout();
}

void TExeButton::MakeSmallIcon() {
    // The small icon is a 16 x 16 copy of the pixels, as a copied handle is.
    const QImage small = FIcon->ToImage(16);
    if (small.isNull())
        *FSmallIcon = TIcon();
    else
        FSmallIcon->SetIcon(QIcon(QPixmap::fromImage(small)), QSize(16, 16));
}

void TExeButton::WriteIcon(const TIcon &Value) {
    FIcon->Assign(Value);
    MakeSmallIcon();
}

void TExeButton::WriteFileName(const QString &Value) {
    if (Value == FFileName)
        return;
    FFileName = Value;
    const QString ext = ExtractFileExt(Value);
    FFileExt = ext.toUpper();
    // A name too long to use is held and shown, but no icon is looked up.
    FTargetPath = Value.size() <= MaxPathLength ? Value : QString();
    FIcon->SetIcon(FTargetPath.isEmpty() ? QIcon() : ExtractAssociatedIcon(FTargetPath));
    MakeSmallIcon();
    FCaption = ExtractFileName(Value);
    FFilePath = ExtractFilePath(Value);
    // By the extension's length in the name: its upper case may be longer.
    FCaption.chop(ext.size());
    UpdateLayout();
}

void TExeButton::Launch() {
    if (FFileName.size() > MaxPathLength)
        return;
    if (FFileExt != QLatin1String(".LNK")) {
        ShellOpenFile(FFileName, FFilePath);
        return;
    }
    QString target, folder;
    if (!ResolveShellLink(FFileName, target, folder))
        return;
    if (target.size() > MaxPathLength || folder.size() > MaxPathLength)
        return;
    FTargetPath = target;
    FWorkingDir = folder;
    ShellOpenFile(FTargetPath, FWorkingDir);
}

void TExeButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbRight)
        return;
    FDown = FLatch ? !FDown : true;
    Repaint();
}

void TExeButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (Button == mbRight)
        return;
    if (!FLatch)
        FDown = false;
    Repaint();
    // Strictly inside: the first row and column count as outside.
    if (X > 0 && X < Width() && Y > 0 && Y < Height() && FAutoRun)
        Launch();
}

void TExeButton::Paint() {
    TCanvas *canvas = Canvas();
    // The font's description only: the text keeps the window-text colour.
    canvas->Font = Font();
    canvas->FontColor = TColor();
    canvas->Brush.Color = Color();
    canvas->Brush.Style = bsSolid;
    const int width = Width(), height = Height();

    if (FBorder || FDown) {
        TColor first = cl3DLight(), second = cl3DDkShadow();
        if (FDown)
            std::swap(first, second);
        canvas->Pen.Mode = pmCopy;
        canvas->Pen.Color = first;
        canvas->MoveTo(0, height);
        canvas->LineTo(0, 0);
        canvas->LineTo(width - 1, 0);
        canvas->Pen.Color = second;
        canvas->LineTo(width - 1, height - 1);
        canvas->LineTo(0, height - 1);
    }

    if (FShowLabel && !FCaption.isEmpty())
        DrawLabel();

    if (FShowIcon) {
        const QImage image = (FLargeIcon ? *FIcon : *FSmallIcon).ToImage(FIconSize);
        if (!image.isNull())
            canvas->DrawImage(FIconLeft, FIconTop, image);
    }
}

void TExeButton::DrawLabel() {
    TCanvas *canvas = Canvas();
    QString text = FCaption;
    int band = Width() - 8;
    if (FShowIcon)
        band -= FIconSize;
    const int y = (Height() - canvas->TextHeight(FCaption)) / 2;
    int x = (band - canvas->TextWidth(text)) / 2;
    if (x < 0)
        x = 0;
    // A band narrower than nothing ends at the empty text, which draws nothing.
    while (!text.isEmpty() && canvas->TextWidth(text) + x > band) {
        ChopCharacters(text, 1);
        if (Characters(text) > 4) {
            ChopCharacters(text, 2);
            text += QStringLiteral("..");
        }
    }
    if (text.isEmpty())
        return;
    if (FShowIcon)
        x += FIconSize;
    canvas->TextOut(x + 4, y, text);
}

namespace exebuttn {
void Register() {
    RegisterComponents(QStringLiteral("QZ"), {QStringLiteral("TExeButton")});
}
} // namespace exebuttn
