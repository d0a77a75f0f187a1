// What the main window's additions may know of the open picture, and the
// few things they may ask of it. The window keeps the picture (its working
// files, the quality ladder, the measured sizes, its record) and tells this
// object at the points where something happens to it; the additions read,
// listen and ask here, and never see the window itself.
#pragma once

#include "graphics.h"
#include "picture/camera.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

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

// The words of the toggle of the window's JPEG encoder, wherever it is offered.
inline constexpr char SmallerFilesCaption[] = "Smaller files (same look)";
inline constexpr char SmallerFilesTip[] =
    "Write the variants and the preview with the smaller-files encoder: the same look in about 5 to 25 % fewer "
    "bytes, still a standard JPEG every program reads. Off: libjpeg-turbo's standard encoder.";

// The words of the toggle that carries the source's camera data into the
// window's JPEGs.
inline constexpr char KeepCameraDataCaption[] = "Keep camera data (without GPS)";
inline constexpr char KeepCameraDataTip[] =
    "Copy the photo's EXIF, XMP, IPTC and comments into the variants, the preview and the saved file, as "
    "vantrel-ladder --keep-metadata does: the orientation set to upright, the EXIF thumbnail dropped, and where "
    "the photo was taken (GPS and place names) left out. Off: the files carry no camera data.";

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
    // How the window writes its JPEGs (the variants and the preview).
    const QzJpegOptions *JpegOptions = nullptr;
    // "Keep camera data (without GPS)" is on.
    const bool *KeepCameraData = nullptr;
};

// What the window does when an addition asks.
struct TPictureRequests {
    std::function<void(int quality)> MoveSlider;
    std::function<void(const QString &fileName)> Open;
    std::function<bool(const QString &bitmapFile, const ImageInfo &info, QString *reason)> RestoreBitmap;
    std::function<QRect()> CropRectangle;
    // The JPEG encoder the window writes with from now on (QZ_ENCODER_*):
    // an open picture's variants and preview are written again with it,
    // and the choice is kept in the window's settings.
    std::function<void(int encoder)> SetJpegEncoder;
    // Whether the source's camera data goes into the window's JPEGs from
    // now on: written again as SetJpegEncoder writes them, and kept.
    std::function<void(bool on)> SetKeepCameraData;
    // Values of the additions' own in the window's settings file, each in a
    // section of its own (never the window's): read with a default, and
    // written when the window writes its own.
    std::function<QString(const QString &section, const QString &ident, const QString &defaultValue)> ReadSetting;
    std::function<void(const QString &section, const QString &ident, const QString &value)> WriteSetting;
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
    // How the window writes its JPEGs; what measures a quality as the
    // window would write it writes with the same.
    const QzJpegOptions &JpegOptions() const { return *FData.JpegOptions; }
    bool SmallerFiles() const { return FData.JpegOptions->Encoder == QZ_ENCODER_SMALLER; }
    bool KeepCameraData() const { return *FData.KeepCameraData; }
    // What the window puts into each JPEG it writes right after writing it:
    // the source's camera data, read and cleaned once per opened picture
    // (a crop keeps it); "" when the toggle is off or nothing is kept. Asked
    // on the window's thread, before the writes.
    const std::string &CameraSegments();
    // For the status line's tooltip: what camera data the source carried
    // and what became of it, and the colour profile converted to sRGB, one
    // a line; "" when the source had neither.
    QString CameraLines();

    // The file the picture was read from, its size in bytes, what reading
    // it noted ("profile ignored: ..."), and the line that says what it was
    // ("source: JPEG about q87, 3,066,986 bytes"). Empty and 0 before a
    // picture.
    QString SourceFile() const { return FSourceFile; }
    int64_t SourceSize() const { return FSourceSize; }
    QString ReadNote() const { return FReadNote; }
    QString SourceLine() const { return FSourceLine; }
    // The picture opened was a JPEG file: one a smaller file could replace.
    bool SourceIsJpeg() const { return FSourceIsJpeg; }
    // The working bitmap is no longer the picture as opened (a crop): the
    // source's size then compares with the uncropped original.
    bool Cropped() const {
        return Width() > 0 && (Info().Width != FOpenedWidth || Info().Height != FOpenedHeight);
    }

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
    QString ReadSetting(const QString &section, const QString &ident, const QString &defaultValue) const {
        return FRequests.ReadSetting(section, ident, defaultValue);
    }
    void WriteSetting(const QString &section, const QString &ident, const QString &value) {
        FRequests.WriteSetting(section, ident, value);
    }
    // "Smaller files (same look)" on or off, as its menu entry does it.
    void SetSmallerFiles(bool on) { FRequests.SetJpegEncoder(on ? QZ_ENCODER_SMALLER : QZ_ENCODER_STANDARD); }
    // "Keep camera data (without GPS)" on or off, as its menu entry does it.
    void SetKeepCameraData(bool on) { FRequests.SetKeepCameraData(on); }

    // The quality the scores suggest so far, and the sentence that says
    // why ("Suggested: q60 (the lowest quality measured that looks the
    // same)"); 0 and empty while too little is known. Told by the scores.
    int SuggestedQuality() const { return FSuggested; }
    QString SuggestionText() const { return FSuggestion; }
    void PublishSuggestion(int quality, const QString &text);
    // The Butteraugli distance (max-norm) of a variant (0..VariantCount-1)
    // or of the preview (VariantCount) once the scores have it; NaN until
    // then. Told by the scores.
    double Distance(int slot) const { return FDistances[size_t(slot)]; }
    void PublishDistance(int slot, double distance) {
        FDistances[size_t(slot)] = distance;
        emit DistanceChanged(slot);
    }

    // The look the suggestion aims for (scoring::Look: 0 same, 1 close, 2
    // visible), kept in the settings; the suggestion follows a change.
    int TargetLook() const { return FTargetLook; }
    void SetTargetLook(int look) {
        if (std::exchange(FTargetLook, look) != look)
            emit TargetLookChanged();
    }
    // How many of the files shown (the variants and the preview) have their
    // Butteraugli distance measured, of how many there are; told by the scores.
    int DistancesDone() const { return FDistancesDone; }
    int DistancesWanted() const { return FDistancesWanted; }
    void PublishDistanceProgress(int done, int wanted) {
        FDistancesDone = done;
        FDistancesWanted = wanted;
        emit DistanceProgressChanged();
    }

    // The knee of the Inspector's curve of every quality, once complete;
    // 0 otherwise. Told by the Inspector.
    int CurveKnee() const { return FCurveKnee; }
    void PublishCurveKnee(int quality) {
        if (std::exchange(FCurveKnee, quality) != quality)
            emit CurveKneeChanged();
    }

    // The window's side: it tells at these points, and the signals follow.
    void PublishOpened(const QString &fileName, int format, const QString &readNote);
    void PublishVariantsChanging() { emit VariantsChanging(); }
    void PublishPreview() { emit PreviewChanged(); }
    void PublishWorkingBitmap() { emit WorkingBitmapChanged(); }
    void PublishCropStarting() { emit CropStarting(); }
    void PublishCropFailed() { emit CropFailed(); }
    void PublishEncoder() { emit EncoderChanged(); }
    void PublishKeepCameraData() { emit KeepCameraDataChanged(); }
    void PublishClosing() { emit WindowClosing(); }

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
    // That crop did not happen: the working bitmap is still the one before.
    void CropFailed();
    // The window writes with another JPEG encoder (before it writes the
    // open picture's files again).
    void EncoderChanged();
    // The window keeps the camera data or stops (before it writes the open
    // picture's files again).
    void KeepCameraDataChanged();
    // The window is closing and about to write its settings: what the
    // additions keep there is written now.
    void WindowClosing();
    void CurveKneeChanged();
    void DistanceChanged(int slot);
    // The suggested quality or its reason changed.
    void SuggestionChanged();
    void TargetLookChanged();
    void DistanceProgressChanged();

private:
    TPictureView FView;
    TPictureData FData;
    TPictureRequests FRequests;
    QString FProgramName;
    QString FSourceFile;
    int64_t FSourceSize = 0;
    bool FSourceIsJpeg = false;
    QString FReadNote;
    QString FSourceLine;
    int FOpenedWidth = 0, FOpenedHeight = 0;
    TCameraData FCamera;
    QString FConvertedProfile;
    int FSuggested = 0;
    int FCurveKnee = 0;
    int FTargetLook = 1;
    int FDistancesDone = 0, FDistancesWanted = 0;
    std::array<double, VariantCount + 1> FDistances = MakeUnknownDistances();
    static std::array<double, VariantCount + 1> MakeUnknownDistances() {
        std::array<double, VariantCount + 1> unknown;
        unknown.fill(std::numeric_limits<double>::quiet_NaN());
        return unknown;
    }
    QString FSuggestion;
};
