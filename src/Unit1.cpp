// The main window: opens one picture, writes it at the eight qualities of the
// ladder, shows the variants and a preview at the slider's quality, crops the
// working bitmap and saves the preview the user looked at.
#include "Unit1.h"

#include "aboutbox.h"
#include "additions.h"
#include "components/TempFolder.h"
#include "components/anyimage.h"
#include "components/dragshape.h"
#include "components/thumb.h"
#include "platform/application.h"
#include "platform/cursor.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/parallel.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <exception>
#include <utility>

const QString AppName = QStringLiteral("Vantrel");
// 1: "Smaller files (same look)" is on.
const QString SmallerFilesSetting = QStringLiteral("SmallerFiles");
// 1: "Keep camera data (without GPS)" is on.
const QString KeepCameraDataSetting = QStringLiteral("KeepCameraData");

char WorkFiles[WorkFileCount][WorkFileNameSize];
const int32_t Qualities[VariantCount] = {10, 20, 30, 40, 50, 60, 70, 80};
int32_t VariantSizes[VariantCount];
int32_t PreviewSize;
ImageInfo CurrentInfo;

TForm1 *Form1 = nullptr;

void InitResources() {
    // The icons are compiled into this static library; a linker keeps them
    // only when asked to.
    static const bool registered = [] {
        Q_INIT_RESOURCE(vantrel);
        return true;
    }();
    (void)registered;
}

QIcon ProgramIcon() {
    InitResources();
    return QIcon(QStringLiteral(":/vantrel/vantrel-window.png"));
}

namespace {

const char *const SettingsKey = "\\Software\\QZ";
constexpr int JpegFormat = 2;

// The folder the dialogs start in when nothing is stored yet.
QString DefaultFolder() { return QDir::homePath(); }

// The temporary folder as the environment names it, without the 255-character
// limit of the component's buffer, so an over-long one is seen as such.
QString FullTempFolder() {
    std::string folder = ExpandEnvironment("%temp%");
    if (folder == "%temp%")
        folder = ExpandEnvironment("%tmp%");
    QString path = QString::fromStdString(folder);
    return IncludeTrailingPathDelimiter(path);
}

// A stored value of another type (a list or binary data, from a damaged or
// foreign file) is as good as none: the window starts with its default
// rather than not at all.
QString ReadSetting(const TRegIniFile &settings, const QString &ident, const QString &defaultValue) {
    try {
        return settings.ReadString(AppName, ident, defaultValue);
    } catch (const EPlatformError &) {
        return defaultValue;
    }
}
int ReadSetting(const TRegIniFile &settings, const QString &ident, int defaultValue) {
    int value = 0;
    return ParseSettingsInteger(ReadSetting(settings, ident, QString()), value) ? value : defaultValue;
}

// Where a picture being opened is read to: it replaces the working bitmap
// only once it is known good, so a refused picture leaves the previous one
// usable.
QString StagedBitmapName() { return QString::fromUtf8(WorkFiles[WorkingBitmap]) + QStringLiteral(".new"); }

} // namespace

// Counts the nested actions; the outermost tells what failed when it ends.
class TForm1::TWriteReport {
public:
    explicit TWriteReport(TForm1 *form) : FForm(form) { ++FForm->FReportDepth; }
    ~TWriteReport() {
        if (--FForm->FReportDepth > 0)
            return;
        // An action cut short by an error has that error shown instead.
        if (std::uncaught_exceptions() > 0) {
            FForm->FFailedWrites.clear();
            FForm->FFailureReason.clear();
            FForm->FFailedView.clear();
            return;
        }
        FForm->ReportFailedWrites();
    }
    TWriteReport(const TWriteReport &) = delete;
    TWriteReport &operator=(const TWriteReport &) = delete;

private:
    TForm1 *FForm;
};

TForm1::TForm1(QWidget *AOwner) : TForm(AOwner) {
    BuildControls();

    FSettings = std::make_unique<TRegIniFile>(QString::fromLatin1(SettingsKey));
    FSettings->WriteString(AppName, QStringLiteral("Program"), TApplication::ExeName());
    FRestoredBounds.setWidth(ReadSetting(*FSettings, QStringLiteral("Width"), 512));
    FRestoredBounds.setHeight(ReadSetting(*FSettings, QStringLiteral("Height"), 360));
    FRestoredBounds.moveTop(ReadSetting(*FSettings, QStringLiteral("Top"), 40));
    FRestoredBounds.moveLeft(ReadSetting(*FSettings, QStringLiteral("Left"), 60));
    RestoreBounds();
    load->SetInitialDir(ReadSetting(*FSettings, QStringLiteral("Load"), DefaultFolder()));
    save->SetInitialDir(ReadSetting(*FSettings, QStringLiteral("Save"), DefaultFolder()));
    // Written only once changed, so a first start's settings stay as they were.
    if (ReadSetting(*FSettings, SmallerFilesSetting, 0) == 1)
        FJpegOptions.Encoder = QZ_ENCODER_SMALLER;
    FKeepCameraData = ReadSetting(*FSettings, KeepCameraDataSetting, 0) == 1;

    FThumbs = {Thumbnail1, Thumbnail2, Thumbnail3, Thumbnail4,
               Thumbnail5, Thumbnail6, Thumbnail7, Thumbnail8};
    FLabels = {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8};

    FormatWorkFiles();
    PublishPicture();
    FQuality = InstallAdditions(FPicture).Quality;
    // After the additions: those who follow the window hear of a change
    // once the additions have taken it in.
    connect(FPicture, &TWorkingPicture::PictureOpened, this, &TForm1::PictureOpened);
    connect(FPicture, &TWorkingPicture::CropStarting, this, &TForm1::CropStarting);
    connect(FPicture, &TWorkingPicture::PreviewChanged, this, &TForm1::PreviewChanged);
    connect(FPicture, &TWorkingPicture::WorkingBitmapChanged, this, &TForm1::WorkingBitmapChanged);
}

void TForm1::PublishPicture() {
    TPictureView view;
    view.Window = this;
    view.Image = AnyImage1;
    view.Scroller = ScrollBox1;
    view.Rectangle = DragShape1;
    view.Slider = TrackBar1;
    view.StatusBar = StatusBar1;
    view.OpenButton = Button1;
    view.SaveButton = Button2;
    view.CropButton = crop;
    view.CancelCropButton = Button5;
    view.Tiles = FThumbs;
    view.Captions = FLabels;
    const TPictureData data{WorkFiles, Qualities, VariantSizes, &PreviewSize, &CurrentInfo, &FImageWidth, &FImageHeight,
                            &FJpegOptions, &FKeepCameraData};
    TPictureRequests requests;
    // As the user's own move of the slider.
    requests.MoveSlider = [this](int quality) {
        TrackBar1->SetPosition(quality);
        TrackBar1Change(TrackBar1);
    };
    requests.Open = [this](const QString &fileName) { OpenPicture(fileName); };
    requests.RestoreBitmap = [this](const QString &bitmapFile, const ImageInfo &info, QString *reason) {
        return RestoreWorkingBitmap(bitmapFile, info, reason);
    };
    requests.CropRectangle = [this] { return CropRectangle(); };
    requests.SetJpegEncoder = [this](int encoder) { SetJpegEncoder(encoder); };
    requests.SetKeepCameraData = [this](bool on) { SetKeepCameraData(on); };
    requests.ReadSetting = [this](const QString &section, const QString &ident, const QString &defaultValue) {
        if (!FSettings || section == AppName)
            return defaultValue;
        try {
            return FSettings->ReadString(section, ident, defaultValue);
        } catch (const EPlatformError &) {
            return defaultValue;  // a value of another type, as the window's own
        }
    };
    requests.WriteSetting = [this](const QString &section, const QString &ident, const QString &value) {
        if (FSettings && section != AppName)
            FSettings->WriteString(section, ident, value);
    };
    FPicture = new TWorkingPicture(view, data, std::move(requests), AppName);
}

TForm1::~TForm1() = default;

void TForm1::RestoreBounds() {
    SetWidth(FRestoredBounds.width());
    SetHeight(FRestoredBounds.height());
    SetTop(FRestoredBounds.top());
    SetLeft(FRestoredBounds.left());
}

void TForm1::BuildControls() {
    InitResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vantrel"));
    setWindowIcon(ProgramIcon());
    // The layout's own bounds; the settings replace them.
    SetLeft(354);
    SetTop(177);
    SetWidth(669);
    SetHeight(551);

    load = new TOpenDialog(this);
    load->setObjectName(QStringLiteral("load"));
    load->SetDefaultExt(QStringLiteral("jpg"));
    // Every name a JPEG file goes by; the dialog matches them in any case.
    load->SetFilter(QStringLiteral("Jpeg File|*.jpg;*.jpeg;*.jpe;*.jfif|Any File|*.*"));
    save = new TSaveDialog(this);
    save->setObjectName(QStringLiteral("save"));
    save->SetDefaultExt(QStringLiteral("jpg"));
    save->SetFilter(QStringLiteral("JPeg File|*.jpg"));

    Panel3 = new QFrame(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameShape(QFrame::NoFrame);
    Panel3->setAccessibleName(QStringLiteral("Panel3"));

    ScrollBox1 = new TScrollBox(Panel3);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    AnyImage1 = new TAnyImage(ScrollBox1->Content());
    AnyImage1->setObjectName(QStringLiteral("AnyImage1"));
    AnyImage1->SetBounds(0, 0, 409, 369);
    AnyImage1->SetAutoSize(true);
    AnyImage1->WriteCenterOnParent(false);

    DragShape1 = new TDragShape(ScrollBox1->Content());
    DragShape1->setObjectName(QStringLiteral("DragShape1"));
    DragShape1->SetBounds(0, 0, 305, 249);
    TBrush clearBrush;
    clearBrush.Style = bsClear;
    DragShape1->SetBrush(clearBrush);
    TPen whitePen;
    whitePen.Color = Qt::white;
    DragShape1->SetPen(whitePen);
    DragShape1->SetVisible(false);

    Panel1 = new QFrame(Panel3);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);

    auto makeButton = [this](const char *name, const QString &caption, QRect bounds,
                             void (TForm1::*handler)(QObject *)) {
        auto *button = new QPushButton(caption, Panel1);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(bounds);
        connect(button, &QPushButton::clicked, this, [this, button, handler] { (this->*handler)(button); });
        return button;
    };
    Button1 = makeButton("Button1", QStringLiteral("Open Image"), QRect(16, 48, 129, 25), &TForm1::loaditClick);
    Button2 = makeButton("Button2", QStringLiteral("Save Image"), QRect(320, 48, 137, 25), &TForm1::saveitClick);
    Button3 = makeButton("Button3", QStringLiteral("About"), QRect(184, 48, 105, 25), &TForm1::About1Click);

    TrackBar1 = new TTrackBar(Panel1);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setGeometry(8, 4, 257, 41);
    TrackBar1->setOrientation(Qt::Horizontal);
    TrackBar1->SetMin(5);
    TrackBar1->SetMax(95);
    TrackBar1->SetPosition(50);
    TrackBar1->SetFrequency(5);
    TrackBar1->SetPageSize(1);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->OnChange = [this](QObject *Sender) { TrackBar1Change(Sender); };

    ScrollBox2 = new TScrollBox(this);
    ScrollBox2->setObjectName(QStringLiteral("ScrollBox2"));
    static const int thumbTops[VariantCount] = {0, 150, 300, 450, 600, 752, 904, 1056};
    static const int labelTops[VariantCount] = {128, 280, 432, 576, 728, 880, 1032, 1184};
    TThumbnail *thumbs[VariantCount];
    QLabel *labels[VariantCount];
    auto makeThumb = [&](int i) {
        auto *thumb = new TThumbnail(ScrollBox2->Content());
        thumb->setObjectName(QStringLiteral("Thumbnail%1").arg(i + 1));
        thumb->SetBounds(0, thumbTops[i], 128, 128);
        thumb->WriteBitmapSize(120);
        thumb->WriteShowLabel(false);
        thumb->SetTag(i);
        thumb->OnClick = [this](QObject *Sender) { Thumbnail1Click(Sender); };
        thumbs[i] = thumb;
    };
    auto makeLabel = [&](int i) {
        auto *label = new QLabel(QStringLiteral("..."), ScrollBox2->Content());
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->setGeometry(i == 1 ? -3 : 0, labelTops[i], 129, 17);
        label->setAlignment(Qt::AlignCenter);
        labels[i] = label;
    };
    // Created in the stored order: the first two pairs, then the other
    // thumbnails, then the other captions.
    makeThumb(0);
    makeLabel(0);
    makeThumb(1);
    makeLabel(1);
    for (int i = 2; i < VariantCount; ++i)
        makeThumb(i);
    for (int i = 2; i < VariantCount; ++i)
        makeLabel(i);
    ScrollBox2->UpdateRange();
    Thumbnail1 = thumbs[0];
    Thumbnail2 = thumbs[1];
    Thumbnail3 = thumbs[2];
    Thumbnail4 = thumbs[3];
    Thumbnail5 = thumbs[4];
    Thumbnail6 = thumbs[5];
    Thumbnail7 = thumbs[6];
    Thumbnail8 = thumbs[7];
    Label1 = labels[0];
    Label2 = labels[1];
    Label3 = labels[2];
    Label4 = labels[3];
    Label5 = labels[4];
    Label6 = labels[5];
    Label7 = labels[6];
    Label8 = labels[7];

    crop = makeButton("crop", QStringLiteral("Crop"), QRect(352, 8, 49, 25), &TForm1::cropClick);
    crop->setEnabled(false);
    Button4 = makeButton("Button4", QStringLiteral("Crop Image"), QRect(272, 8, 73, 25), &TForm1::Button4Click);
    Button5 = makeButton("Button5", QStringLiteral("Cancel"), QRect(408, 8, 49, 25), &TForm1::Button5Click);
    Button5->setEnabled(false);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(23);
    StatusBar1->SetSimpleText(QStringLiteral("..."));

    TempFolder1 = new TTempFolder(this);
    TempFolder1->SetName(QStringLiteral("TempFolder1"));

    // Alignment: the status bar along the bottom, the thumbnail strip along
    // the right edge above it, Panel3 in the rest; inside Panel3 the button
    // panel along the bottom and the preview's scroll box above it.
    auto *panelLayout = new QVBoxLayout(Panel3);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(ScrollBox1, 1);
    Panel1->setFixedHeight(82);
    panelLayout->addWidget(Panel1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(Panel3, 1);
    ScrollBox2->setFixedWidth(149);
    row->addWidget(ScrollBox2);

    auto *formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addLayout(row, 1);
    formLayout->addWidget(StatusBar1);

    OnClose = [this](QObject *Sender, TCloseAction &Action) { FormClose(Sender, Action); };
    // Before the first showing the window has no frame, so the outer bounds
    // set by the constructor were the client's; set them once more now, or
    // the window would grow by its frame at every start.
    OnShow = [this](QObject *) {
        if (!FBoundsPending)
            return;
        FBoundsPending = false;
        QTimer::singleShot(0, this, [this] { RestoreBounds(); });
    };
}

void TForm1::FormatWorkFiles() {
    std::memset(WorkFiles, 0, sizeof WorkFiles);
    if (!TempFolder1->Valid())
        throw EPlatformError(QStringLiteral("No temporary folder: neither TEMP nor TMP is set."));
    // The names must fit their 256-character buffers; a truncated name
    // would put the working files somewhere else entirely.
    const QByteArray folder = TempFolder1->Path().toUtf8();
    const QString full = FullTempFolder();
    if (folder.size() > MaxWorkFolderLength || full.toUtf8().size() > MaxWorkFolderLength)
        throw EPlatformError(QStringLiteral("The temporary folder \"%1\" is too long for the working files "
                                            "(at most %2 characters). Set TEMP to a shorter folder.")
                                 .arg(full)
                                 .arg(MaxWorkFolderLength));
    for (int i = 0; i < WorkFileCount; ++i)
        std::snprintf(WorkFiles[i], WorkFileNameSize, "%stemp%02d.jpg", folder.constData(), i);
}

void TForm1::DeleteWorkFiles() {
    for (int i = 0; i < WorkFileCount; ++i) {
        if (WorkFiles[i][0] != '\0')
            DeleteFile(QString::fromUtf8(WorkFiles[i]));  // one never written is passed over
    }
    if (WorkFiles[WorkingBitmap][0] != '\0')
        DeleteFile(StagedBitmapName());
}

int32_t TForm1::MeasureFile(const char *fileName) {
    const int64_t size = FileSizeOf(QString::fromUtf8(fileName));
    if (size < 0)
        return 0;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void TForm1::FormClose(QObject *, TCloseAction &) {
    // The working files go whatever happens to the settings.
    auto cleanup = qScopeGuard([this] {
        FSettings.reset();
        DeleteWorkFiles();
    });
    if (!FSettings)
        return;
    FPicture->PublishClosing();
    FSettings->WriteInteger(AppName, QStringLiteral("Width"), Width());
    FSettings->WriteInteger(AppName, QStringLiteral("Height"), Height());
    FSettings->WriteInteger(AppName, QStringLiteral("Top"), Top());
    FSettings->WriteInteger(AppName, QStringLiteral("Left"), Left());
    FSettings->WriteString(AppName, QStringLiteral("Load"), load->InitialDir());
    FSettings->WriteString(AppName, QStringLiteral("Save"), save->InitialDir());
    // Reports a settings file that cannot be written.
    FSettings->Flush();
}

void TForm1::loaditClick(QObject *) {
    if (!load->Execute(this))
        return;
    // Paint over where the dialog was before the picture is read, which can
    // take a while for a big photo.
    repaint();
    OpenPicture(load->FileName());
}

void TForm1::OpenPicture(const QString &fileName) {
    load->SetFileName(fileName);
    load->SetInitialDir(ExtractFileDir(fileName));
    save->SetInitialDir(load->InitialDir());
    if (load->FilterIndex() == 0)
        save->SetFileName(fileName);

    TBusyCursor busy;
    TWriteReport report(this);
    // A picture that cannot be read, that does not fit the disk, or that no
    // JPEG can hold must not pass for the one still shown: say so and keep
    // the previous picture, its files and its record as they are.
    const QString staged = StagedBitmapName();
    const QByteArray source = NativeFileName(fileName);
    const QByteArray stagedName = staged.toUtf8();
    ImageInfo info = CurrentInfo;
    QString reason;
    const bool read = _anytobmps(source.constData(), stagedName.constData(), &info, 0, 0) != 0;
    const QString note = read ? QString::fromUtf8(_qz_last_note()) : QString();
    if (!read)
        reason = QString::fromUtf8(_qz_last_error());
    else if (info.Width > QZ_JPEG_MAX_SIDE || info.Height > QZ_JPEG_MAX_SIDE)
        reason = QStringLiteral("The picture is %1 x %2 pixels; a JPEG holds at most %3 pixels a side.")
                     .arg(info.Width)
                     .arg(info.Height)
                     .arg(int(QZ_JPEG_MAX_SIDE));
    else if (!RenameFile(staged, QString::fromUtf8(WorkFiles[WorkingBitmap]), &reason))
        reason = QStringLiteral("Cannot replace the working bitmap: %1").arg(reason);
    if (!reason.isEmpty()) {
        DeleteFile(staged);
        MessageBox(this, QStringLiteral("Cannot open \"%1\".\n%2").arg(fileName, reason), AppName, MB_ICONERROR);
        return;
    }
    CurrentInfo = info;
    FImageWidth = CurrentInfo.Width;
    FImageHeight = CurrentInfo.Height;
    FPicture->PublishOpened(fileName, CurrentInfo.Format, note);
    BuildVariants();
    ShowNewPicture();
}

bool TForm1::RestoreWorkingBitmap(const QString &bitmapFile, const ImageInfo &info, QString *reason) {
    TBusyCursor busy;
    TWriteReport report(this);
    // Put in place by a new name for the same file (a copy where links are
    // not had), so the kept file stays for a later turn.
    const QString staged = StagedBitmapName();
    DeleteFile(staged);
    if (!LinkOrCopyFile(bitmapFile, staged, reason))
        return false;
    if (!RenameFile(staged, QString::fromUtf8(WorkFiles[WorkingBitmap]), reason)) {
        DeleteFile(staged);
        return false;
    }
    CurrentInfo = info;
    FImageWidth = CurrentInfo.Width;
    FImageHeight = CurrentInfo.Height;
    BuildVariants();
    ShowNewPicture();
    return true;
}

// Decoded pictures from this size on (bytes) are worth decoding ahead.
constexpr int64_t WorthDecodingAhead = int64_t(1) << 20;

void TForm1::BuildVariants() {
    FPicture->PublishVariantsChanging();
    // The eight writes run on every core; the tiles, sizes and captions are
    // still set one after another as each file is ready, and the handler
    // returns only when all is done. Each write has a record of its own.
    // The preview at the slider's quality is the last job: it is written
    // beside the variants, and TrackBar1Change below takes it as written.
    struct Written {
        int file = 0, quality = 0;
        int pcdCode = 0, jpegScale = -1;  // of the decode its tile will ask for; -1: none
        ImageInfo info;
        bool ok = false;
        QString reason;
    };
    std::array<Written, VariantCount + 1> written;
    for (int i = 0; i < VariantCount; ++i) {
        written[i] = {i, Qualities[i], FThumbs[i]->PhotoCdCode(), FThumbs[i]->JpegScaleCode(), CurrentInfo, false, {}};
        // A small picture's decode costs next to nothing where it is wanted;
        // done ahead, it would only scatter its memory across the threads.
        const int shift = std::clamp(written[i].jpegScale, 0, 3);
        if (int64_t(FImageWidth >> shift) * (FImageHeight >> shift) * 3 < WorthDecodingAhead)
            written[i].jpegScale = -1;
    }
    // Its decode for the view is not done ahead: it would wait, as large as
    // the picture, beside the last encodes, and measured slower.
    written[VariantCount] = {PreviewFile, TrackBar1->Position(), 0, -1, CurrentInfo, false, {}};
    // A copy the jobs read while the window's thread goes on.
    const std::string camera = FPicture->CameraSegments();
    TParallelJobs writes(VariantCount + 1, [this, &written, &camera](int i) {
        Written &w = written[i];
        w.ok = WriteJpeg(WorkFiles[w.file], &w.info, w.quality, camera, &w.reason);
        if (!w.ok)
            return;
        // The tile's decode, done here while the GUI thread is busy with the
        // tiles before: it then only writes and loads the bitmap.
        if (w.jpegScale >= 0)
            _qz_decode_ahead(WorkFiles[w.file], w.pcdCode, w.jpegScale);
    });
    for (int i = 0; i < VariantCount; ++i) {
        FThumbs[i]->WriteFileName(QString());
        VariantSizes[i] = 0;
        writes.WaitFor(i);
        if (written[i].ok)
            CurrentInfo = written[i].info;
        else
            NoteFailedWrite(i, Qualities[i], written[i].reason);
        FThumbs[i]->WriteFileName(QString::fromUtf8(WorkFiles[i]));
        // A tile that cannot show its file (no room for the bitmap it is
        // drawn from) says 0 and is told like a write that failed.
        if (written[i].ok && !FThumbs[i]->HasPicture())
            NoteFailedWrite(i, Qualities[i], QString::fromUtf8(_qz_last_error()));
        VariantSizes[i] = MeasureFile(WorkFiles[i]);
        FLabels[i]->setText(QString::number(Qualities[i]) + QStringLiteral("%  ") +
                            QString::number(VariantSizes[i]));
    }
    writes.WaitFor(VariantCount);
    const Written &preview = written[VariantCount];
    FPreviewAhead = {preview.quality, preview.ok, preview.info, preview.reason};
    // Taken by this call or by none.
    const auto forget = qScopeGuard([this] { FPreviewAhead = {}; });
    TrackBar1Change(nullptr);
    // The writes' threads leave freed pages in their own heaps; give them
    // back, or a long session keeps some megabytes more after each picture.
    malloc_trim(0);
    FPicture->PublishWorkingBitmap();
}

bool TForm1::WriteWorkJpeg(int file, int quality) {
    if (file == PreviewFile && FPreviewAhead.quality == quality) {
        const TPreviewAhead ahead = std::exchange(FPreviewAhead, {});
        if (ahead.ok) {
            CurrentInfo = ahead.info;
            return true;
        }
        NoteFailedWrite(file, quality, ahead.reason);
        return false;
    }
    QString reason;
    if (WriteJpeg(WorkFiles[file], &CurrentInfo, quality, FPicture->CameraSegments(), &reason))
        return true;
    NoteFailedWrite(file, quality, reason);
    return false;
}

bool TForm1::WriteJpeg(const char *destination, ImageInfo *info, int quality, const std::string &camera,
                       QString *reason) const {
    const bool written =
        FJpegOptions.Encoder == QZ_ENCODER_STANDARD && !FJpegOptions.Progressive
            ? _bmptoanys(WorkFiles[WorkingBitmap], destination, info, JpegFormat, quality) != 0
            : _bmptoanys_ex(WorkFiles[WorkingBitmap], destination, info, JpegFormat, quality, &FJpegOptions) != 0;
    if (!written) {
        *reason = QString::fromUtf8(_qz_last_error());
        return false;
    }
    // In the same job, so every size measured is that of the file kept.
    return InsertCameraData(destination, camera, reason);
}

void TForm1::SetJpegEncoder(int encoder) {
    if (encoder == FJpegOptions.Encoder)
        return;
    FJpegOptions.Encoder = encoder;
    if (FSettings)
        FSettings->WriteInteger(AppName, SmallerFilesSetting, encoder == QZ_ENCODER_SMALLER ? 1 : 0);
    FPicture->PublishEncoder();
    if (FImageWidth == 0)
        return;
    // Every size shown is then the size of a file this encoder wrote.
    TBusyCursor busy;
    TWriteReport report(this);
    BuildVariants();
}

void TForm1::SetKeepCameraData(bool on) {
    if (on == FKeepCameraData)
        return;
    FKeepCameraData = on;
    if (FSettings)
        FSettings->WriteInteger(AppName, KeepCameraDataSetting, on ? 1 : 0);
    FPicture->PublishKeepCameraData();
    if (FImageWidth == 0)
        return;
    TBusyCursor busy;
    TWriteReport report(this);
    BuildVariants();
}

void TForm1::NoteFailedWrite(int file, int quality, const QString &reason) {
    // The library keeps the previous file when a write fails; measured and
    // shown, it would pass for this quality.
    DeleteFile(QString::fromUtf8(WorkFiles[file]));
    FFailedWrites.append(file == PreviewFile ? QStringLiteral("the preview at %1%").arg(quality)
                                             : QStringLiteral("%1%").arg(quality));
    if (FFailureReason.isEmpty())
        FFailureReason = reason;
}

void TForm1::NoteFailedView(int quality, const QString &reason) {
    FFailedView = QStringLiteral("Cannot show the picture at quality %1 (the view shows none; \"Save Image\" "
                                 "saves the file the status line gives).\n%2")
                      .arg(quality)
                      .arg(reason.isEmpty() ? QStringLiteral("It could not be read back.") : reason);
}

void TForm1::ReportFailedWrites() {
    const QStringList failed = std::exchange(FFailedWrites, {});
    const QString reason = std::exchange(FFailureReason, {});
    const QString view = std::exchange(FFailedView, {});
    // Before any picture there is nothing to write, and nothing to tell.
    if ((failed.isEmpty() && view.isEmpty()) || FImageWidth == 0)
        return;
    QStringList parts;
    if (!failed.isEmpty()) {
        QString list = failed.join(QStringLiteral(", "));
        if (failed.size() > 1)
            list.replace(list.lastIndexOf(QStringLiteral(", ")), 2, QStringLiteral(" and "));
        parts << QStringLiteral("Cannot write the picture at %1 (shown without a picture, size 0).\n%2")
                     .arg(list, reason);
    }
    if (!view.isEmpty())
        parts << view;
    MessageBox(this, parts.join(QStringLiteral("\n\n")), AppName, MB_ICONERROR);
}

void TForm1::TrackBar1Change(QObject *) {
    TWriteReport report(this);
    AnyImage1->WriteFileName(QString());
    const int quality = TrackBar1->Position();
    const bool written = WriteWorkJpeg(PreviewFile, quality);
    // A view given a file it cannot load keeps what it showed, and the old
    // preview (another quality, or another picture) must not stay on show
    // for this one: it starts empty, and a load that fails leaves it so.
    AnyImage1->Picture()->Clear();
    AnyImage1->WriteFileName(QString::fromUtf8(WorkFiles[PreviewFile]));
    if (written && AnyImage1->Picture()->Width() == 0)
        NoteFailedView(quality, QString::fromUtf8(_qz_last_error()));
    PreviewSize = 0;
    PreviewSize = MeasureFile(WorkFiles[PreviewFile]);
    StatusBar1->SetSimpleText(QStringLiteral("Image ") + QString::number(FImageWidth) + QStringLiteral("x") +
                              QString::number(FImageHeight) + QStringLiteral("   Jpeg Quality ") +
                              QString::number(quality) + QStringLiteral("%  Filesize ") +
                              QString::number(PreviewSize));
    FPicture->PublishPreview();
}

void TForm1::Thumbnail1Click(QObject *Sender) {
    const int tag = TagOf(Sender);
    if (tag < 0 || tag >= VariantCount)
        return;
    TrackBar1->SetPosition(Qualities[tag]);
    TrackBar1Change(nullptr);
}

void TForm1::saveitClick(QObject *) {
    QString target;
    do {
        if (!save->Execute(this))
            return;
        target = save->FileName();
    } while (!ConfirmSaveName(target));
    FollowSaveName(target);

    // A byte copy of the preview, so the file saved is the one looked at.
    // The copy replaces the target only once complete; a failure leaves any
    // existing file as it was and is reported.
    const QString preview = QString::fromUtf8(WorkFiles[PreviewFile]);
    QString reason;
    if (FileSizeOf(preview) < 0 && FImageWidth == 0)
        reason = QStringLiteral("There is no picture to save yet: open one first.");
    else if (FileSizeOf(preview) < 0)
        reason = QStringLiteral("The picture at quality %1 could not be written, so there is nothing to save.")
                     .arg(TrackBar1->Position());
    else if (CopyFile(preview, target, false, &reason))
        return;
    MessageBox(this, QStringLiteral("Cannot save \"%1\".\n%2").arg(target, reason), AppName, MB_ICONERROR);
}

void TForm1::SaveAs1Click(QObject *) {
    save->SetFileName(QString());
    if (!save->Execute(this))
        return;
    FollowSaveName(save->FileName());
}

bool TForm1::ConfirmSaveName(const QString &target) {
    static const QStringList jpegExtensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                               QStringLiteral(".jpe"), QStringLiteral(".jfif"),
                                               QStringLiteral(".jif")};
    const QString ext = ExtractFileExt(target);
    if (ext.isEmpty() || jpegExtensions.contains(ext, Qt::CaseInsensitive))
        return true;
    // The file holds JPEG data whatever its name says; a viewer that goes by
    // the name may refuse it.
    return MessageBox(this,
                      QStringLiteral("\"%1\" ends in %2, but the picture is saved as JPEG data.\n"
                                     "Save it under this name anyway?")
                          .arg(ExtractFileName(target), ext),
                      AppName, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// Both dialogs move to the folder of the name chosen for saving, and the
// open dialog proposes that name.
void TForm1::FollowSaveName(const QString &target) {
    save->SetInitialDir(ExtractFileDir(target));
    load->SetInitialDir(save->InitialDir());
    load->SetFileName(target);
}

void TForm1::About1Click(QObject *) {
    if (!AboutForm)
        AboutForm = new TAboutForm(this);
    AboutForm->Description = QStringLiteral(
        "Program to display the results of various Jpeg Quality Settings and allow the saving of a "
        "selected filesize/quality compromise");
    AboutForm->ShowModal();
}

void TForm1::Button4Click(QObject *) {
    QRect shape(0, 0, AnyImage1->Width() / 2, AnyImage1->Height() / 2);
    // Zoomed, the view may be anywhere in the box and far bigger or smaller
    // than its visible area: the rectangle starts on the part in sight.
    if (AnyImage1->Zoom() != 1) {
        const QRect seen = QRect(0, 0, ScrollBox1->ClientWidth(), ScrollBox1->ClientHeight())
                               .intersected(QRect(AnyImage1->Left(), AnyImage1->Top(), AnyImage1->Width(),
                                                  AnyImage1->Height()));
        if (!seen.isEmpty() && !seen.contains(shape))
            shape = QRect(seen.x() + seen.width() / 4, seen.y() + seen.height() / 4, seen.width() / 2,
                          seen.height() / 2);
    }
    DragShape1->SetBounds(shape.x(), shape.y(), shape.width(), shape.height());
    DragShape1->SetVisible(true);
    DragShape1->raise();
    crop->setEnabled(true);
    Button4->setEnabled(false);
    Button5->setEnabled(true);
}

QRect TForm1::CropRectangle() const {
    // In the picture's own pixels, whatever the view's zoom.
    const QRect under = AnyImage1->PictureRect(QRect(DragShape1->Left() - AnyImage1->Left(),
                                                     DragShape1->Top() - AnyImage1->Top(), DragShape1->Width(),
                                                     DragShape1->Height()));
    int x = under.x();
    int y = under.y();
    int w = under.width();
    int h = under.height();
    // Clipped to the working bitmap's own size rather than the view's: a
    // view that came out narrower than its picture (or shows none after a
    // failed write) must not cut the picture's last columns or rows off.
    const int pictureWidth = FImageWidth;
    const int pictureHeight = FImageHeight;
    if (pictureWidth < w + x)
        w = pictureWidth - x;
    if (pictureHeight < h + y)
        h = pictureHeight - y;
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (w <= 0 || h <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
        return {};
    return QRect(x, y, w, h);
}

void TForm1::cropClick(QObject *Sender) {
    const QRect area = CropRectangle();
    const int x = area.x(), y = area.y(), w = area.width(), h = area.height();
    // A rectangle wholly outside the picture, or no picture, leaves nothing
    // to crop; the working bitmap stays as it is.
    if (!area.isEmpty()) {
        TBusyCursor busy;
        TWriteReport report(this);
        FPicture->PublishCropStarting();
        if (_bmpcrop(WorkFiles[WorkingBitmap], WorkFiles[WorkingBitmap], &CurrentInfo, x, y, w, h)) {
            // The status line tells the size of the picture now compressed.
            FImageWidth = CurrentInfo.Width;
            FImageHeight = CurrentInfo.Height;
            BuildVariants();
            Button5Click(Sender);
            ShowNewPicture();
            return;
        }
        // The library leaves the working bitmap as it was.
        FPicture->PublishCropFailed();
        MessageBox(this, QStringLiteral("Cannot crop the picture; it stays as it was.\n%1")
                             .arg(QString::fromUtf8(_qz_last_error())),
                   AppName, MB_ICONERROR);
    }
    Button5Click(Sender);
}

void TForm1::ShowNewPicture() {
    // A box scrolled far over a bigger picture would show only grey.
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
    if (DragShape1->isHidden())
        return;
    const QRect view(AnyImage1->Left(), AnyImage1->Top(), AnyImage1->Width(), AnyImage1->Height());
    const QRect shape(DragShape1->Left(), DragShape1->Top(), DragShape1->Width(), DragShape1->Height());
    // A rectangle that lies on the new picture stays where the user put it;
    // otherwise it starts again as "Crop Image" places it.
    if (!view.contains(shape)) {
        DragShape1->SetLeft(AnyImage1->Left());
        DragShape1->SetTop(AnyImage1->Top());
        DragShape1->SetWidth(AnyImage1->Width() / 2);
        DragShape1->SetHeight(AnyImage1->Height() / 2);
    }
}

void TForm1::Button5Click(QObject *) {
    Button4->setEnabled(true);
    crop->setEnabled(false);
    Button5->setEnabled(false);
    DragShape1->SetVisible(false);
}
