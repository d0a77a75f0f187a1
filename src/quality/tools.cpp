#include "quality/tools.h"

#include "quality/blink.h"
#include "components/thumb.h"
#include "quality/findquality.h"
#include "picture/picture.h"
#include "picture/viewmenu.h"
#include "platform/menus.h"
#include "platform/stdctrls.h"
#include "quality/scorejob.h"
#include "quality/scoretext.h"
#include "quality/verdict.h"

#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <limits>

namespace {

// Enter on a tile: its Butteraugli distance comes next.
class THoverWatch : public QObject {
public:
    THoverWatch(QObject *parent, TScoreJob *job, int slot) : QObject(parent), FJob(job), FSlot(slot) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Enter)
            FJob->Prefer(FSlot);
        return false;
    }

private:
    TScoreJob *FJob;
    int FSlot;
};

}  // namespace

TQualityTools::TQualityTools(TWorkingPicture *picture) : QObject(picture->Window()), FPicture(picture) {
    QWidget *form = picture->Window();
    FJob = new TScoreJob(this);
    connect(FJob, &TScoreJob::Scored, this, [this](int slot) {
        const TFileScores scores = FJob->Scores(slot);
        FPicture->PublishDistance(slot, scores.ButteraugliDone && scores.Distance.valid()
                                            ? scores.Distance.maxNorm
                                            : std::numeric_limits<double>::quiet_NaN());
        UpdateTip(slot);
        UpdateSuggestion();
    });
    connect(picture, &TWorkingPicture::SuggestionChanged, this, [this] { UpdateTip(PreviewSlot); });
    connect(picture, &TWorkingPicture::CurveKneeChanged, this, [this] { UpdateSuggestion(); });
    FBlink = new TBlink(picture);
    connect(FBlink, &TBlink::ShowingChanged, this, [this] { UpdateTip(PreviewSlot); });
    for (int i = 0; i < VariantCount; ++i) {
        auto *watch = new THoverWatch(this, FJob, i);
        picture->View().Tiles[i]->installEventFilter(watch);
        picture->View().Captions[i]->installEventFilter(watch);
    }
    connect(picture, &TWorkingPicture::VariantsChanging, this, &TQualityTools::VariantsChanging);
    connect(picture, &TWorkingPicture::PreviewChanged, this, &TQualityTools::PreviewWritten);

    const QKeySequence findKeys(Qt::CTRL | Qt::Key_F);
    auto *shortcut = new QShortcut(findKeys, form);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, form, [form] { FindQuality(form); });
    QAction *find = ViewContextMenu(picture)->addAction(QStringLiteral("Find a quality..."), form,
                                                        [form] { FindQuality(form); });
    find->setShortcut(findKeys);
    find->setObjectName(QStringLiteral("FindQualityAction"));

    QAction *suggested = ViewContextMenu(picture)->addAction(QStringLiteral("Go to the suggested quality"));
    suggested->setObjectName(QStringLiteral("SuggestedQualityAction"));
    suggested->setEnabled(false);
    connect(suggested, &QAction::triggered, picture, [picture] {
        if (picture->SuggestedQuality() > 0)
            picture->MoveSlider(picture->SuggestedQuality());
    });
    connect(picture, &TWorkingPicture::SuggestionChanged, suggested, [suggested, picture] {
        const int quality = picture->SuggestedQuality();
        suggested->setEnabled(quality > 0);
        suggested->setText(quality > 0 ? QStringLiteral("Go to the suggested quality (q%1)").arg(quality)
                                       : QStringLiteral("Go to the suggested quality"));
        suggested->setToolTip(picture->SuggestionText());
    });

    QAction *smaller = ViewContextMenu(picture)->addAction(QString::fromLatin1(SmallerFilesCaption));
    smaller->setObjectName(QStringLiteral("SmallerFilesAction"));
    smaller->setCheckable(true);
    smaller->setChecked(picture->SmallerFiles());
    smaller->setToolTip(QString::fromLatin1(SmallerFilesTip));
    connect(smaller, &QAction::triggered, picture, [picture](bool on) { picture->SetSmallerFiles(on); });
    connect(picture, &TWorkingPicture::EncoderChanged, smaller,
            [smaller, picture] { smaller->setChecked(picture->SmallerFiles()); });

    QAction *camera = ViewContextMenu(picture)->addAction(QString::fromLatin1(KeepCameraDataCaption));
    camera->setObjectName(QStringLiteral("KeepCameraDataAction"));
    camera->setCheckable(true);
    camera->setChecked(picture->KeepCameraData());
    camera->setToolTip(QString::fromLatin1(KeepCameraDataTip));
    connect(camera, &QAction::triggered, picture, [picture](bool on) { picture->SetKeepCameraData(on); });
    connect(picture, &TWorkingPicture::KeepCameraDataChanged, camera, [this, camera, picture] {
        camera->setChecked(picture->KeepCameraData());
        UpdateTip(PreviewSlot);
    });
}

TQualityTools::~TQualityTools() = default;

void TQualityTools::VariantsChanging() {
    FJob->Cancel();
    for (int slot = 0; slot < ScoreSlots; ++slot)
        FPicture->PublishDistance(slot, std::numeric_limits<double>::quiet_NaN());
    FPicture->PublishSuggestion(0, {});
    FBlink->BitmapChanged();
    FVariantsPending = true;
}

void TQualityTools::PreviewWritten() {
    FPreviewQuality = FPicture->SliderQuality();
    if (FPicture->Width() == 0 || !FScoring)
        return;  // nothing opened yet: nothing to score
    if (FVariantsPending) {
        FVariantsPending = false;
        std::array<QString, ScoreSlots> files;
        for (int i = 0; i < VariantCount; ++i)
            files[i] = FPicture->VariantSize(i) > 0 ? FPicture->File(i) : QString();
        files[PreviewSlot] = FPicture->PreviewSize() > 0 ? FPicture->File(PreviewFile) : QString();
        FJob->Start(FPicture->File(WorkingBitmap), files);
        for (int i = 0; i < ScoreSlots; ++i)
            UpdateTip(i);
        UpdateSuggestion();
        return;
    }
    FJob->RestartPreview();
    FPicture->PublishDistance(PreviewSlot, std::numeric_limits<double>::quiet_NaN());
    UpdateSuggestion();
    UpdateTip(PreviewSlot);
}

void TQualityTools::UpdateSuggestion() {
    std::vector<TScoredQuality> measured;
    for (int i = 0; i < VariantCount; ++i)
        if (FPicture->VariantSize(i) > 0)
            measured.push_back({FPicture->Quality(i), FPicture->VariantSize(i), FJob->Scores(i)});
    if (FPicture->PreviewSize() > 0 && FPreviewQuality > 0)
        measured.push_back({FPreviewQuality, FPicture->PreviewSize(), FJob->Scores(PreviewSlot)});
    const TSuggestion suggestion = Suggest(measured, FPicture->CurveKnee());
    FPicture->PublishSuggestion(suggestion.Quality, suggestion.Text());
}

void TQualityTools::UpdateTip(int slot) {
    const int width = FPicture->Info().Width, height = FPicture->Info().Height;
    const int64_t sourceSize = FPicture->SourceSize();
    if (slot == PreviewSlot) {
        QString tip;
        if (FPicture->PreviewSize() > 0)
            tip = ScoreText(FPreviewQuality, FPicture->PreviewSize(), sourceSize, width, height, FJob->Scores(slot));
        const QString suggestion = FPicture->SuggestionText();
        if (!tip.isEmpty() && !suggestion.isEmpty())
            tip += QStringLiteral("\n") + suggestion;
        if (!tip.isEmpty() && FPicture->SmallerFiles())
            tip += QStringLiteral("\nwritten by the smaller-files encoder");
        const QString camera = FPicture->CameraLines();
        if (!camera.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + camera;
        const QString sourceLine = FPicture->SourceLine();
        if (!sourceLine.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + sourceLine;
        // A note from reading says where the picture shown differs from the
        // file: a profile left unused, metadata cut.
        const QString readNote = FPicture->ReadNote();
        if (!readNote.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("note: ") + readNote;
        if (FBlink->Showing())
            tip = QStringLiteral("Showing the original (the working bitmap) while Space or the middle button is "
                                 "held") + (tip.isEmpty() ? QString() : QStringLiteral("\n")) + tip;
        FPicture->View().StatusBar->setToolTip(tip);
        return;
    }
    const int32_t size = FPicture->VariantSize(slot);
    const QString tip = size > 0 ? ScoreText(FPicture->Quality(slot), size, sourceSize, width, height,
                                             FJob->Scores(slot))
                                 : QString();
    FPicture->View().Tiles[slot]->setToolTip(tip);
    FPicture->View().Captions[slot]->setToolTip(tip);
}
