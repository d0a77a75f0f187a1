// TAnyImage: an image control that shows a picture file of any format the
// graphics library reads, through a temporary bitmap the library writes.
#pragma once

#include "graphics.h"
#include "platform/dynlib.h"
#include "platform/image.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <memory>

enum Jpegscale { jsFull, jsHalf, jsQuarter };
enum Pcdsize { p192x128, p384x256, p768x512 };

class TAnyImage : public TImage {
    Q_OBJECT
    // Published, in declaration order; the two scales as their codes 0..2.
    Q_PROPERTY(int JpegScale READ JpegScaleCode WRITE WriteJpegScale)
    Q_PROPERTY(int PCDSize READ PCDSizeCode WRITE WritePCDSize)
    Q_PROPERTY(QString FileName READ FileName WRITE WriteFileName)
    Q_PROPERTY(bool TruColor READ TruColor WRITE WriteTruColor)
    Q_PROPERTY(bool AutoFlush READ AutoFlush WRITE WriteAutoFlush)
    Q_PROPERTY(bool CenterOnParent READ CenterOnParent WRITE WriteCenterOnParent)
    Q_PROPERTY(bool Proportional READ Proportional WRITE WriteProportional)
public:
    explicit TAnyImage(QWidget *AParent = nullptr);
    ~TAnyImage() override;

    Jpegscale JpegScale() const { return FJpegScale; }
    Pcdsize PCDSize() const { return FPCDSize; }
    QString FileName() const { return FFileName; }
    bool TruColor() const { return FTruColor; }
    bool AutoFlush() const { return FAutoFlush; }
    bool CenterOnParent() const { return FCenterOnParent; }
    bool Proportional() const { return FProportional; }
    int JpegScaleCode() const { return int(FJpegScale); }
    int PCDSizeCode() const { return int(FPCDSize); }

    virtual void WriteFileName(const QString &Value);
    virtual void WriteJpegScale(int Value);
    virtual void WritePCDSize(int Value);
    virtual void WriteTruColor(bool Value);
    virtual void WriteAutoFlush(bool Value);
    virtual void WriteProportional(bool Value);
    virtual void WriteCenterOnParent(bool Value);
    virtual void FitProportional();

    // Zoom, in device pixels per picture pixel (1: one picture pixel on one
    // device pixel, also on a HiDPI screen), or FitZoom: the whole picture
    // in the scroll box's visible area, never enlarged past 1:1. Applies
    // while AutoSize is on; assigning re-applies, so a resized box refits.
    static constexpr double FitZoom = 0;
    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);
    // View pixels (the control's own) per picture pixel now; 1 keeps the
    // control at the picture's size, drawn as the base class draws it.
    double ViewScale() const { return FViewScale; }
    // The picture pixels under a rectangle in the control's coordinates,
    // edges rounded to whole pixels; not clipped to the picture.
    QRect PictureRect(const QRect &viewRect) const;
    // The control's rectangle over picture pixels (the inverse, rounded).
    QRect ViewRect(const QRect &pictureRect) const;

    void ReleaseLibrary();
    bool LibraryLoaded() const { return FLibrary != nullptr; }
    const ImageInfo *Info() const { return FInfo.get(); }
    QString TempFolder() const { return FTempFolder; }

protected:
    void LoadImageFile(const QString &Name);
    void Paint() override;
    void PictureChanged() override;

private:
    HMODULE FLibrary = nullptr;
    TAnyToBmp FConvert = nullptr;
    TPicValid FPicValid = nullptr;
    QString FTempBitmap;
    QString FFileName;
    QString FExtension;
    std::unique_ptr<ImageInfo> FInfo;
    Jpegscale FJpegScale = jsFull;
    Pcdsize FPCDSize = p768x512;
    bool FTruColor = true;
    bool FAutoFlush = true;
    bool FProportional = true;
    bool FCenterOnParent = true;
    char FExpandBuffer[251] = {};
    QString FTempFolder;
    double FZoom = 1;
    double FViewScale = 1;
    // The picture made smaller for a zoom below one device pixel per
    // picture pixel, at the device size: made once per picture and zoom,
    // so a repaint (a scroll, a crop drag) only copies it.
    QImage FReduced;
    void ApplyZoom();
    // View pixels per picture pixel across and down, as drawn.
    QPointF MapScale() const;
};

// Puts the class on the component palette page "QZ".
namespace anyimage {
void Register();
}
