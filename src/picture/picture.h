// What the main window's additions may know of the open picture, and the
// few things they may ask of it. The window keeps the picture (its working
// files, the quality ladder, the measured sizes, its record) and tells this
// object at the points where something happens to it; the additions read,
// listen and ask here, and never see the window itself.
#pragma once

#include "graphics.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class QWidget;
class TAnyImage;
class TDragShape;
class TScrollBox;
class TStatusBar;
class TThumbnail;
class TTrackBar;

// Working files: 0..7 the JPEG variants, 8 the working bitmap, 9 the preview.
constexpr int WorkFileCount = 10;
constexpr int WorkFileNameSize = 256;  // at most 255 characters and the zero
constexpr int VariantCount = 8;
constexpr int WorkingBitmap = 8;
constexpr int PreviewFile = 9;

// The window's controls the additions attach to: they watch them, give
// them tooltips, lay overlays on the view and click the buttons as a user
// would. They neither move nor relabel them.
struct TPictureView {
    QWidget *Window = nullptr;
    TAnyImage *Image = nullptr;       // the preview, at 1:1
    TScrollBox *Scroller = nullptr;   // what the preview scrolls in
    TDragShape *Rectangle = nullptr;  // the crop rectangle
    TTrackBar *Slider = nullptr;
    TStatusBar *StatusBar = nullptr;
    QPushButton *OpenButton = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *CropButton = nullptr;
    QPushButton *CancelCropButton = nullptr;
    std::array<TThumbnail *, VariantCount> Tiles{};
    std::array<QLabel *, VariantCount> Captions{};
};

// Where the window's unit keeps the picture. Read where it lies, so that
// what an addition reads is always what the window has.
struct TPictureData {
    const char (*WorkFiles)[WorkFileNameSize] = nullptr;
    const int32_t *Qualities = nullptr;  // VariantCount of them
    const int32_t *VariantSizes = nullptr;
    const int32_t *PreviewSize = nullptr;
    const ImageInfo *Info = nullptr;
    const int32_t *Width = nullptr;
    const int32_t *Height = nullptr;
};

// What the window does when an addition asks.
struct TPictureRequests {
    std::function<void(int quality)> MoveSlider;
    std::function<void(const QString &fileName)> Open;
    std::function<bool(const QString &bitmapFile, const ImageInfo &info, QString *reason)> RestoreBitmap;
    std::function<QRect()> CropRectangle;
};

class TWorkingPicture : public QObject {
    Q_OBJECT
public:
    // A child of view.Window, found again from it by Of().
    TWorkingPicture(const TPictureView &view, const TPictureData &data, TPictureRequests requests,
                    const QString &programName);
    ~TWorkingPicture() override;
    // The picture of a main window; null for any other widget.
    static TWorkingPicture *Of(const QWidget *window);

    const TPictureView &View() const { return FView; }
    QWidget *Window() const { return FView.Window; }
    // The caption of the additions' messages.
    QString ProgramName() const { return FProgramName; }

    // The picture's size as the window reports it (the status line's); 0
    // before a picture.
    int Width() const { return *FData.Width; }
    int Height() const { return *FData.Height; }
    // The window's record of the working bitmap, as the library last filled it.
    const ImageInfo &Info() const { return *FData.Info; }
    // Working file `file`: 0..VariantCount-1 the variants, WorkingBitmap or
    // PreviewFile.
    const char *FileName(int file) const { return FData.WorkFiles[file]; }
    QString File(int file) const { return QString::fromUtf8(FData.WorkFiles[file]); }
    // The ladder's quality of a variant, and its file's size as last measured
    // (0 when it did not open).
    int Quality(int variant) const { return FData.Qualities[variant]; }
    int32_t VariantSize(int variant) const { return FData.VariantSizes[variant]; }
    int32_t PreviewSize() const { return *FData.PreviewSize; }
    int SliderQuality() const;
    // The part of the working bitmap that "Crop" would keep now; empty when
    // there is nothing to crop.
    QRect CropRectangle() const { return FRequests.CropRectangle(); }

    // The file the picture was read from, its size in bytes, what reading
    // it noted ("profile ignored: ..."), and the line that says what it was
    // ("source: JPEG about q87, 3,066,986 bytes"). Empty and 0 before a
    // picture.
    QString SourceFile() const { return FSourceFile; }
    int64_t SourceSize() const { return FSourceSize; }
    QString ReadNote() const { return FReadNote; }
    QString SourceLine() const { return FSourceLine; }

    // Requests, done as the window does them for the user: the slider moved
    // (the preview and the status line follow), a file opened as "Open
    // Image" opens the one its dialog returned, and a bitmap the library
    // wrote made the working bitmap again (false, with the reason, when it
    // could not be; nothing changes then).
    void MoveSlider(int quality) { FRequests.MoveSlider(quality); }
    void Open(const QString &fileName) { FRequests.Open(fileName); }
    bool RestoreBitmap(const QString &bitmapFile, const ImageInfo &info, QString *reason) {
        return FRequests.RestoreBitmap(bitmapFile, info, reason);
    }

    // The window's side: it tells at these points, and the signals follow.
    void PublishOpened(const QString &fileName, int format, const QString &readNote);
    void PublishVariantsChanging() { emit VariantsChanging(); }
    void PublishPreview() { emit PreviewChanged(); }
    void PublishWorkingBitmap() { emit WorkingBitmapChanged(); }
    void PublishCropStarting() { emit CropStarting(); }

signals:
    // A picture was read, before its variants are written: what was kept
    // of the one before no longer applies.
    void PictureOpened();
    // The working bitmap is about to be written at the ladder's qualities.
    void VariantsChanging();
    // The preview was written at the slider's quality and measured.
    void PreviewChanged();
    // A new working bitmap (opened, cropped or restored) has its variants
    // and its preview written.
    void WorkingBitmapChanged();
    // "Crop" is about to crop the working bitmap (still the one before).
    void CropStarting();

private:
    TPictureView FView;
    TPictureData FData;
    TPictureRequests FRequests;
    QString FProgramName;
    QString FSourceFile;
    int64_t FSourceSize = 0;
    QString FReadNote;
    QString FSourceLine;
};
