// Unit1: the main window TForm1 and the data the window keeps for the whole
// run: the ten working-file names, the quality ladder and the measured sizes.
#pragma once

#include "graphics.h"
#include "picture/picture.h"
#include "platform/dialogs.h"
#include "platform/settings.h"
#include "platform/stdctrls.h"

#include <QRect>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class TAnyImage;
class TDragShape;
class TQualityTools;
class TTempFolder;
class TThumbnail;

// The program's name; the settings section of every value.
extern const QString AppName;

// Working files (their roles: picture/picture.h).
extern char WorkFiles[WorkFileCount][WorkFileNameSize];

// The quality ladder, one entry per variant and thumbnail.
extern const int32_t Qualities[VariantCount];
// Sizes in bytes as last measured (0 when the file did not open).
extern int32_t VariantSizes[VariantCount];
extern int32_t PreviewSize;
// The window's one record for the graphics library.
extern ImageInfo CurrentInfo;

// The longest temporary-folder path (separator included) that leaves room
// for "temp00.jpg" in a 256-character name.
constexpr int MaxWorkFolderLength = WorkFileNameSize - 1 - 10;

class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget *AOwner = nullptr);
    ~TForm1() override;

    // The controls, in the order of the stored layout.
    TOpenDialog *load;
    TSaveDialog *save;
    QFrame *Panel3;
    TScrollBox *ScrollBox1;
    TAnyImage *AnyImage1;
    QFrame *Panel1;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    TTrackBar *TrackBar1;
    TScrollBox *ScrollBox2;
    TThumbnail *Thumbnail1;
    QLabel *Label1;
    TThumbnail *Thumbnail2;
    QLabel *Label2;
    TThumbnail *Thumbnail3;
    TThumbnail *Thumbnail4;
    TThumbnail *Thumbnail5;
    TThumbnail *Thumbnail6;
    TThumbnail *Thumbnail7;
    TThumbnail *Thumbnail8;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *Label7;
    QLabel *Label8;
    TDragShape *DragShape1;
    QPushButton *crop;
    QPushButton *Button4;
    QPushButton *Button5;
    TStatusBar *StatusBar1;
    TTempFolder *TempFolder1;

    // Event handlers.
    void FormClose(QObject *Sender, TCloseAction &Action);
    void loaditClick(QObject *Sender);
    void saveitClick(QObject *Sender);
    void SaveAs1Click(QObject *Sender);
    void About1Click(QObject *Sender);
    void Thumbnail1Click(QObject *Sender);
    void TrackBar1Change(QObject *Sender);
    void cropClick(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);

    // Opens a picture as "Open Image" does once its dialog returned the
    // file (the command line uses it too).
    void OpenPicture(const QString &fileName);

    // The part of the working bitmap that "Crop" would keep now: the
    // rectangle's bounds relative to the view, clipped to the picture.
    // Empty when there is nothing to crop.
    QRect CropRectangle() const;
    // Makes `bitmapFile` (a bitmap the library wrote, kept with the record
    // it filled) the working bitmap again and rebuilds everything from it
    // as opening a picture does; the file itself stays. False, with the
    // reason, when it could not be put in place; nothing changes then.
    bool RestoreWorkingBitmap(const QString &bitmapFile, const ImageInfo &info, QString *reason);

    // For tests and the headless run: what the window reports.
    int ImageWidth() const { return FImageWidth; }
    int ImageHeight() const { return FImageHeight; }
    TThumbnail *Thumb(int i) const { return FThumbs[i]; }
    QLabel *Caption(int i) const { return FLabels[i]; }
    // The scores, find-a-quality and blink (src/quality/), as the additions
    // were made for this window.
    TQualityTools *QualityTools() const { return FQuality; }

signals:
    // The picture's signals (TWorkingPicture), passed on for those who
    // follow the window itself.
    void WorkingBitmapChanged();
    void PictureOpened();
    void CropStarting();
    void PreviewChanged();

private:
    std::unique_ptr<TRegIniFile> FSettings;
    std::array<TThumbnail *, VariantCount> FThumbs{};
    std::array<QLabel *, VariantCount> FLabels{};
    int32_t FImageWidth = 0;
    int32_t FImageHeight = 0;
    // The outer bounds read from the settings, applied again when the window
    // is first shown: only then is its frame known.
    QRect FRestoredBounds;
    bool FBoundsPending = true;
    TQualityTools *FQuality = nullptr;
    // What the additions may know of the picture and ask of it; the window
    // tells it at the points where the picture changes.
    TWorkingPicture *FPicture = nullptr;
    void PublishPicture();

    void BuildVariants();
    // The preview that BuildVariants wrote beside the variants, at the
    // slider's quality, for the TrackBar1Change that ends it to take
    // instead of writing the same file again.
    struct TPreviewAhead {
        int quality = -1;  // none
        bool ok = false;
        ImageInfo info{};
        QString reason;
    };
    TPreviewAhead FPreviewAhead;
    // How the variants and the preview are written: the standard encoder
    // (zeroed) unless "Smaller files (same look)" is on.
    QzJpegOptions FJpegOptions{};
    // "Keep camera data (without GPS)" is on.
    bool FKeepCameraData = false;
    // The library's writer of the window's JPEGs, with FJpegOptions, and
    // the segments of camera data put in after; false with the reason.
    bool WriteJpeg(const char *destination, ImageInfo *info, int quality, const std::string &camera,
                   QString *reason) const;
    void SetJpegEncoder(int encoder);
    void SetKeepCameraData(bool on);
    // Writes the working bitmap as JPEG at quality into working file `file`.
    // On failure the stale file goes (it would pass for this quality) and
    // the failure is noted for the action's one message.
    bool WriteWorkJpeg(int file, int quality);
    void NoteFailedWrite(int file, int quality, const QString &reason);
    // The writes that failed during the user's current action (open, crop,
    // slider, tile), told in one message when the outermost action ends.
    class TWriteReport;
    int FReportDepth = 0;
    QStringList FFailedWrites;
    QString FFailureReason;
    // A preview written but not shown (its bitmap for the view could not be
    // written or read): told in the same message.
    QString FFailedView;
    void NoteFailedView(int quality, const QString &reason);
    void ReportFailedWrites();
    // A new working bitmap is shown from its top-left corner, with the crop
    // rectangle, if shown, on it.
    void ShowNewPicture();
    // "Save Image" under a name that says another format asks first.
    bool ConfirmSaveName(const QString &target);
    void FollowSaveName(const QString &target);
    void RestoreBounds();
    void BuildControls();
    void FormatWorkFiles();
    void DeleteWorkFiles();
    // Size of a file as the window measures it: 0 when it does not open.
    static int32_t MeasureFile(const char *fileName);
};

extern TForm1 *Form1;

// Makes the program's icons available (":/vantrel/..."); safe to call often.
void InitResources();
// The program's window icon, 32 x 32 in 16 colours.
QIcon ProgramIcon();
