#include "components/anyimage.h"

#include "platform/component.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/stdctrls.h"

#include <QApplication>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The expansion is offered 250 characters of the buffer.
constexpr unsigned ExpandOffered = 250;

// The client size of the control the image sits in. A child of a scroll
// box lives in the box's content widget, which grows with its children; the
// box's visible area is what it is centred in.
QSize ParentClientSize(const QWidget *parent)
{
    if (const QWidget *viewport = parent->parentWidget()) {
        if (const auto *box = qobject_cast<const TScrollBox *>(viewport->parentWidget())) {
            if (box->Content() == parent)
                return QSize(box->ClientWidth(), box->ClientHeight());
        }
    }
    return parent->contentsRect().size();
}

// The room a fitted picture has: the box's visible area without scroll
// bars (a fitted picture needs none).
QSize FitArea(const QWidget *parent)
{
    if (const QWidget *viewport = parent->parentWidget()) {
        if (const auto *box = qobject_cast<const TScrollBox *>(viewport->parentWidget())) {
            if (box->Content() == parent)
                return box->maximumViewportSize();
        }
    }
    return parent->contentsRect().size();
}

// Rounds a picture edge: a view edge that lies on a picture pixel's far
// half takes that pixel in.
int RoundEdge(double value) { return int(std::floor(value + 0.5)); }

} // namespace

TAnyImage::TAnyImage(QWidget *AParent)
    : TImage(AParent)
    , FInfo(std::make_unique<ImageInfo>())
{
    std::memset(FInfo.get(), 0, sizeof(ImageInfo));
    FPCDSize = p768x512;
    FJpegScale = jsFull;
    FCenterOnParent = true;
    FAutoFlush = true;
    FTruColor = true;
    FProportional = true;
    if (!ExpandFolderVariable("%temp%", FExpandBuffer, ExpandOffered))
        ExpandFolderVariable("%tmp%", FExpandBuffer, ExpandOffered);
    FTempFolder = QString::fromLocal8Bit(FExpandBuffer);
    if (!FTempFolder.endsWith(QLatin1Char('/')))
        FTempFolder += QLatin1Char('/');
}

TAnyImage::~TAnyImage()
{
    ReleaseLibrary();
    FInfo.reset();
}

void TAnyImage::WriteFileName(const QString &Value)
{
    if (Value == FFileName)
        return;
    FFileName = Value;
    LoadImageFile(Value);
}

void TAnyImage::WriteJpegScale(int Value)
{
    if (Value == FJpegScale)
        return;
    FJpegScale = static_cast<Jpegscale>(qBound(0, Value, 2));
    if (FExtension == QLatin1String(".JPG"))
        LoadImageFile(FFileName);
}

void TAnyImage::WritePCDSize(int Value)
{
    if (Value == FPCDSize)
        return;
    FPCDSize = static_cast<Pcdsize>(qBound(0, Value, 2));
    if (FExtension == QLatin1String(".PCD"))
        LoadImageFile(FFileName);
}

void TAnyImage::WriteTruColor(bool Value)
{
    if (Value == FTruColor)
        return;
    FTruColor = Value;
    LoadImageFile(FFileName);
}

void TAnyImage::WriteAutoFlush(bool Value)
{
    FAutoFlush = Value;
    ReleaseLibrary();
}

void TAnyImage::WriteProportional(bool Value)
{
    FProportional = Value;
    if (FProportional) {
        SetAutoSize(false);
        SetStretch(true);
        FitProportional();
    }
}

void TAnyImage::WriteCenterOnParent(bool Value)
{
    if (Value == FCenterOnParent)
        return;
    FCenterOnParent = Value;
    if (FCenterOnParent)
        LoadImageFile(FFileName);
}

void TAnyImage::FitProportional()
{
    const int pw = Picture()->Width();
    const int ph = Picture()->Height();
    // An empty picture (or one with a zero side) has no aspect ratio to fit:
    // the bounds stay as they are.
    if (pw <= 0 || ph <= 0)
        return;
    // Exact integer arithmetic, no floating ratio. A floating ratio rounds
    // 4 / 3, 16 / 9 and most other common shapes to just below their value,
    // so a control that AutoSize had just made the picture's size lost its
    // last column (never shown, never croppable). Computed exactly, the width
    // for the control's height, truncated, is the picture's own there; where
    // the shapes really differ the rule is as before: a width (truncated)
    // beyond the control's makes the width stay and the height shrink.
    const int64_t W = Width();
    const int64_t H = Height();
    int newWidth;
    int newHeight = Height();
    const int64_t fullWidth = H * pw / ph;
    if (fullWidth > W) {
        newWidth = Width();
        newHeight = static_cast<int>(W * ph / pw);
    } else {
        newWidth = static_cast<int>(fullWidth);
    }

    // Without a parent there is nothing to centre in; the position stays.
    if (FCenterOnParent && parentWidget()) {
        const QSize client = ParentClientSize(parentWidget());
        if (newWidth < client.width())
            SetLeft((client.width() - newWidth) / 2);
        if (newHeight < client.height())
            SetTop((client.height() - newHeight) / 2);
    }
    if (newWidth != Width())
        SetWidth(newWidth);
    if (newHeight != Height())
        SetHeight(newHeight);
}

void TAnyImage::SetZoom(double zoom)
{
    FZoom = zoom > 0 ? zoom : FitZoom;
    ApplyZoom();
}

void TAnyImage::ApplyZoom()
{
    const int pw = Picture()->Width();
    const int ph = Picture()->Height();
    if (!AutoSize() || pw <= 0 || ph <= 0) {
        FViewScale = 1;
        TImage::PictureChanged();
        return;
    }
    const double dpr = devicePixelRatioF();
    double scale = FZoom / dpr;
    if (FZoom == FitZoom) {
        const QSize area = parentWidget() ? FitArea(parentWidget()) : size();
        scale = std::min({double(area.width()) / pw, double(area.height()) / ph, 1 / dpr});
        // Never below a pixel a side.
        scale = std::max(scale, 1.0 / std::min(pw, ph));
    }
    if (scale != FViewScale)
        FReduced = QImage();
    FViewScale = scale;
    if (scale == 1) {
        TImage::PictureChanged();
        return;
    }
    // Fitted, cut down: a view one pixel too big would call for scroll
    // bars. Otherwise rounded up, so no part of a pixel is left out.
    const bool fit = FZoom == FitZoom;
    const int w = std::max(1, fit ? int(pw * scale + 1e-6) : int(std::ceil(pw * scale - 1e-6)));
    const int h = std::max(1, fit ? int(ph * scale + 1e-6) : int(std::ceil(ph * scale - 1e-6)));
    if (w != width() || h != height())
        SetBounds(Left(), Top(), w, h);
    update();
}

void TAnyImage::PictureChanged()
{
    FReduced = QImage();
    ApplyZoom();
}

QPointF TAnyImage::MapScale() const
{
    const int pw = Picture()->Width();
    const int ph = Picture()->Height();
    if (FViewScale == 1 || pw <= 0 || ph <= 0 || FViewScale * devicePixelRatioF() >= 1)
        return {FViewScale, FViewScale};
    // A reduced picture fills the view exactly, whose sides are whole
    // pixels: its edges are the picture's.
    return {double(Width()) / pw, double(Height()) / ph};
}

QRect TAnyImage::PictureRect(const QRect &viewRect) const
{
    const QPointF s = MapScale();
    const int left = RoundEdge(viewRect.left() / s.x());
    const int top = RoundEdge(viewRect.top() / s.y());
    const int right = RoundEdge((viewRect.left() + viewRect.width()) / s.x());
    const int bottom = RoundEdge((viewRect.top() + viewRect.height()) / s.y());
    return QRect(left, top, right - left, bottom - top);
}

QRect TAnyImage::ViewRect(const QRect &pictureRect) const
{
    const QPointF s = MapScale();
    const int left = RoundEdge(pictureRect.left() * s.x());
    const int top = RoundEdge(pictureRect.top() * s.y());
    const int right = RoundEdge((pictureRect.left() + pictureRect.width()) * s.x());
    const int bottom = RoundEdge((pictureRect.top() + pictureRect.height()) * s.y());
    return QRect(left, top, right - left, bottom - top);
}

void TAnyImage::Paint()
{
    if (FViewScale == 1 || Stretch() || Picture()->kind() != TPicture::Bitmap) {
        TImage::Paint();
        return;
    }
    const QImage &image = Picture()->bitmap().Image();
    if (image.isNull())
        return;
    QPainter *painter = Canvas()->Painter();
    const double dpr = devicePixelRatioF();
    const double deviceScale = FViewScale * dpr;
    if (deviceScale >= 1) {
        // One picture pixel on one device pixel, or a block of them, sharp;
        // only the part in sight is scaled (a whole 24 MP picture at 4:1
        // would also run past the raster engine's fixed-point range).
        QRect area = visibleRegion().boundingRect();
        if (area.isEmpty())
            area = rect();
        const QRect source = QRect(int(std::floor(area.left() / FViewScale)), int(std::floor(area.top() / FViewScale)),
                                   int(std::ceil(area.width() / FViewScale)) + 2,
                                   int(std::ceil(area.height() / FViewScale)) + 2)
                                 .intersected(image.rect());
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawImage(QRectF(source.x() * FViewScale, source.y() * FViewScale, source.width() * FViewScale,
                                  source.height() * FViewScale),
                           image, source);
        return;
    }
    const int w = std::max(1, RoundEdge(width() * dpr));
    const int h = std::max(1, RoundEdge(height() * dpr));
    if (FReduced.isNull() || FReduced.size() != QSize(w, h)) {
        FReduced = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        FReduced.setDevicePixelRatio(dpr);
    }
    painter->drawImage(QPointF(0, 0), FReduced);
}

void TAnyImage::ReleaseLibrary()
{
    // The routines belong to the library: they go with it.
    FConvert = nullptr;
    FPicValid = nullptr;
    if (FLibrary) {
        FreeLibrary(FLibrary);
        FLibrary = nullptr;
    }
}

void TAnyImage::LoadImageFile(const QString &Name)
{
    FFileName = Name;
    // Locale-blind upper-casing: the extensions compared are ASCII, and a
    // Turkish locale would turn ".ico" into ".İCO".
    FExtension = ExtractFileExt(Name).toUpper();

    if (FExtension == QLatin1String(".ICO") || FExtension == QLatin1String(".WMF")
        || FExtension == QLatin1String(".EMF")) {
        Picture()->LoadFromFile(Name);
        return;
    }

    FInfo->ReadFlags = 0;

    if (!FLibrary) {
        FLibrary = LoadLibrary("qzgfx");
        if (!FLibrary) {
            MessageBox(QApplication::focusWidget(), QStringLiteral("Cannot find qzgfx.dll"),
                       QStringLiteral("AnyImage"), MB_ICONERROR);
            return;
        }
    }

    FConvert = reinterpret_cast<TAnyToBmp>(GetProcAddress(FLibrary, FTruColor ? "_anytobmps" : "_anyto256"));
    FPicValid = reinterpret_cast<TPicValid>(GetProcAddress(FLibrary, "_Pic_Valid"));
    if (!FConvert || !FPicValid) {
        MessageBox(QApplication::focusWidget(), QStringLiteral("Cannot find Routine"), QStringLiteral("QZGfx"),
                   MB_ICONERROR);
    } else {
        QString baseName = ExtractFileName(Name);
        baseName.chop(ExtractFileExt(baseName).size());
        FTempBitmap = FTempFolder + QLatin1Char('x') + baseName + QStringLiteral(".bmp");

        const QByteArray source = QFile::encodeName(Name);
        const QByteArray bitmap = QFile::encodeName(FTempBitmap);
        if (FPicValid(source.constData())) {
            if (FConvert(source.constData(), bitmap.constData(), FInfo.get(), FPCDSize + 1, FJpegScale)) {
                // A bitmap the platform cannot read still must not outlive
                // the load, nor keep the library held: clean up, then let
                // the error go on to whoever assigned the property.
                try {
                    Picture()->LoadFromFile(FTempBitmap);
                } catch (...) {
                    DeleteFile(FTempBitmap);
                    if (FAutoFlush)
                        ReleaseLibrary();
                    throw;
                }
                // A zoomed view is sized by its zoom, already in proportion.
                if (FProportional && FViewScale == 1)
                    FitProportional();
            }
        }
        DeleteFile(FTempBitmap);
    }

    if (FAutoFlush)
        ReleaseLibrary();
}

namespace anyimage {
void Register()
{
    RegisterComponents(QStringLiteral("QZ"), {QStringLiteral("TAnyImage")});
}
} // namespace anyimage
