/*
 * Connects scoring to the window's picture. A score job measures each tile's file and the
 * preview's file against the working bitmap. Each result is published to the picture, cached under
 * bitmap, quality, encoder and camera data, and shown in the tile and status-line tooltips.
 * VariantsChanging cancels the job and flags a restart, which the next PreviewWritten carries out
 * over every slot, reusing cached distances. UpdateSuggestion publishes a provisional SSIM-based
 * quality until every tile's distance is known; it then starts a suggestion run whose finished
 * result takes over. The constructor also adds find-a-quality, go-to-suggestion and two checkable
 * encoder options to the view's context menu.
 */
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
#include <QFileInfo>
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
    // Returns false so Enter still reaches the tile or caption; the filter only asks the job to
    // take this slot sooner.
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
    // A slot's max-norm is published, or NaN while Butteraugli is not done or is invalid, so no
    // stale distance stays on show. A valid distance is cached only when both the slot's quality
    // and its size are positive, so PreviewWritten can reuse it for the same file.
    connect(FJob, &TScoreJob::Scored, this, [this](int slot) {
        const TFileScores scores = FJob->Scores(slot);
        FPicture->PublishDistance(slot, scores.ButteraugliDone && scores.Distance.valid()
                                            ? scores.Distance.maxNorm
                                            : std::numeric_limits<double>::quiet_NaN());
        if (scores.ButteraugliDone && scores.Distance.valid()) {
            // The preview's quality is the slider's when the preview was written, kept in
            // FPreviewQuality, not the slider's now.
            const int quality = slot == PreviewSlot ? FPreviewQuality : FPicture->Quality(slot);
            const int64_t size = slot == PreviewSlot ? FPicture->PreviewSize() : FPicture->VariantSize(slot);
            if (quality > 0 && size > 0)
                FCache.Put(KeyOf(quality), {size, scores.Ssim, scores.Distance.maxNorm});
        }
        UpdateTip(slot);
        UpdateSuggestion();
    });
    // The look is read from the Suggestion/TargetVerdict setting; a missing or unparsable value
    // falls back to scoring::kDefaultLook.
    picture->SetTargetLook(int(scoring::parseLook(picture->ReadSetting(QStringLiteral("Suggestion"),
                                                                        QStringLiteral("TargetVerdict"),
                                                                        QString::fromLatin1(scoring::lookKey(
                                                                            scoring::kDefaultLook)))
                                                      .toStdString())
                                    .value_or(scoring::kDefaultLook)));
    // The look is part of the run's key, so a new look drops the run and UpdateSuggestion starts
    // another once the tiles are known.
    connect(picture, &TWorkingPicture::TargetLookChanged, this, [this] {
        FPicture->WriteSetting(QStringLiteral("Suggestion"), QStringLiteral("TargetVerdict"),
                               QString::fromLatin1(scoring::lookKey(scoring::Look(FPicture->TargetLook()))));
        DropSuggestion();
        UpdateSuggestion();
    });
    connect(picture, &TWorkingPicture::SuggestionChanged, this, [this] { UpdateTip(PreviewSlot); });
    connect(picture, &TWorkingPicture::DistanceProgressChanged, this, [this] { UpdateTip(PreviewSlot); });
    FBlink = new TBlink(picture);
    connect(FBlink, &TBlink::ShowingChanged, this, [this] { UpdateTip(PreviewSlot); });
    // One filter serves both a tile and its caption, so hovering either one promotes that slot.
    for (int i = 0; i < VariantCount; ++i) {
        auto *watch = new THoverWatch(this, FJob, i);
        picture->View().Tiles[i]->installEventFilter(watch);
        picture->View().Captions[i]->installEventFilter(watch);
    }
    connect(picture, &TWorkingPicture::VariantsChanging, this, &TQualityTools::VariantsChanging);
    connect(picture, &TWorkingPicture::PreviewChanged, this, &TQualityTools::PreviewWritten);

    const QKeySequence findKeys(Qt::CTRL | Qt::Key_F);
    auto *shortcut = new QShortcut(findKeys, form);
    // Window context lets Ctrl+F fire anywhere in the window, not only over the view whose menu
    // also shows the key.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, form, [form] { FindQuality(form); });
    QAction *find = ViewContextMenu(picture)->addAction(QStringLiteral("Find a quality..."), form,
                                                        [form] { FindQuality(form); });
    find->setShortcut(findKeys);
    find->setObjectName(QStringLiteral("FindQualityAction"));

    QAction *suggested = ViewContextMenu(picture)->addAction(QStringLiteral("Go to the suggested quality"));
    suggested->setObjectName(QStringLiteral("SuggestedQualityAction"));
    suggested->setEnabled(false);
    // Moves the slider only while a positive suggestion exists; 0 means none.
    connect(suggested, &QAction::triggered, picture, [picture] {
        if (picture->SuggestedQuality() > 0)
            picture->MoveSlider(picture->SuggestedQuality());
    });
    // Enabled and labelled with the quality, e.g. "(q82)", only while a suggestion above 0 is
    // published.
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
    // A change of encoder can change SmallerFiles, so the check mark follows the picture rather
    // than the last click.
    connect(picture, &TWorkingPicture::EncoderChanged, smaller,
            [smaller, picture] { smaller->setChecked(picture->SmallerFiles()); });

    QAction *camera = ViewContextMenu(picture)->addAction(QString::fromLatin1(KeepCameraDataCaption));
    camera->setObjectName(QStringLiteral("KeepCameraDataAction"));
    camera->setCheckable(true);
    camera->setChecked(picture->KeepCameraData());
    camera->setToolTip(QString::fromLatin1(KeepCameraDataTip));
    connect(camera, &QAction::triggered, picture, [picture](bool on) { picture->SetKeepCameraData(on); });
    // Camera data also appears in the status-line tip, so the preview's tip is rebuilt.
    connect(picture, &TWorkingPicture::KeepCameraDataChanged, camera, [this, camera, picture] {
        camera->setChecked(picture->KeepCameraData());
        UpdateTip(PreviewSlot);
    });
}

TQualityTools::~TQualityTools() = default;

// Every slot's published distance and the suggestion are cleared. Scoring restarts only in the
// next PreviewWritten, which FVariantsPending tells to start all slots.
void TQualityTools::VariantsChanging() {
    FJob->Cancel();
    DropSuggestion();
    for (int slot = 0; slot < ScoreSlots; ++slot)
        FPicture->PublishDistance(slot, std::numeric_limits<double>::quiet_NaN());
    FPicture->PublishSuggestion(0, {});
    FBlink->BitmapChanged();
    FVariantsPending = true;
}

void TQualityTools::PreviewWritten() {
    // Recorded before the early return, so tips and cache keys use the written quality even when
    // scoring is off.
    FPreviewQuality = FPicture->SliderQuality();
    if (FPicture->Width() == 0 || !FScoring)
        return;  // nothing opened yet: nothing to score
    if (FVariantsPending) {
        FVariantsPending = false;
        std::array<QString, ScoreSlots> files;
        for (int i = 0; i < VariantCount; ++i)
            files[i] = FPicture->VariantSize(i) > 0 ? FPicture->File(i) : QString();
        files[PreviewSlot] = FPicture->PreviewSize() > 0 ? FPicture->File(PreviewFile) : QString();
        // Cached distances are handed to the job after it starts, and only for slots that have a
        // file.
        FJob->Start(FPicture->File(WorkingBitmap), files);
        // What was measured before of the same files is not measured again.
        for (int i = 0; i < ScoreSlots; ++i) {
            const int quality = i == PreviewSlot ? FPreviewQuality : FPicture->Quality(i);
            if (const auto known = files[i].isEmpty() ? std::nullopt : FCache.Get(KeyOf(quality)))
                FJob->SetKnownDistance(i, known->distance);
        }
        for (int i = 0; i < ScoreSlots; ++i)
            UpdateTip(i);
        UpdateSuggestion();
        return;
    }
    // Only the preview changed: the tiles' scores stay. Only the preview slot is rescored, its
    // distance cleared to NaN, and a cached one reused if the same quality was measured before.
    FJob->RestartPreview();
    FPicture->PublishDistance(PreviewSlot, std::numeric_limits<double>::quiet_NaN());
    if (const auto known = FCache.Get(KeyOf(FPreviewQuality)))
        FJob->SetKnownDistance(PreviewSlot, known->distance);
    UpdateSuggestion();
    UpdateTip(PreviewSlot);
}

// Only the quality varies between slots; StartSuggestion passes 0 so that the run's key rests on
// bitmap, encoder and camera data alone.
TDistanceCache::Key TQualityTools::KeyOf(int quality) const {
    return {TDistanceCache::BitmapIdentity(FPicture->FileName(WorkingBitmap)), quality,
            FPicture->JpegOptions().Encoder, FPicture->KeepCameraData()};
}

void TQualityTools::DropSuggestion() {
    FRun.reset();
    FRunKey.clear();
}

void TQualityTools::StartSuggestion() {
    const TDistanceCache::Key key = KeyOf(0);
    // The target look is appended, giving for example "bitmap/encoder/1/look". An unchanged key
    // keeps the running or finished run, and an empty bitmap identity starts none.
    const std::string runKey = key.Bitmap + '/' + std::to_string(key.Encoder) + '/' +
                               std::to_string(int(key.CameraData)) + '/' + std::to_string(FPicture->TargetLook());
    if (key.Bitmap.empty() || runKey == FRunKey)
        return;
    // The opened JPEG competes only with files of the same pixels.
    const int64_t sourceSize = FPicture->SourceIsJpeg() && !FPicture->Cropped() ? FPicture->SourceSize() : 0;
    const QString prefix = QFileInfo(FPicture->File(WorkingBitmap)).absolutePath() + QStringLiteral("/suggest");
    FRunKey = runKey;
    // The old run is destroyed before the new one is made, so the two never exist at once.
    FRun.reset();
    FRun = std::make_unique<TSuggestRun>(FPicture->FileName(WorkingBitmap), prefix.toStdString(), FPicture->Info(),
                                         FPicture->JpegOptions(), key.CameraData,
                                         int64_t(FPicture->CameraSegments().size()),
                                         scoring::Look(FPicture->TargetLook()), sourceSize, &FCache, ScoreNiceness);
    // When the run finishes, UpdateSuggestion prefers its result to the provisional one.
    connect(FRun.get(), &TSuggestRun::Finished, this, [this] { UpdateSuggestion(); });
}

// Only slots with a file and a positive quality count as wanted. Example: with five such slots and
// three distances done, "3 of 5" is published. At least one pending slot is then a tile, so no run
// starts yet. Slots with SSIM carry NaN as the distance while Butteraugli is pending.
void TQualityTools::UpdateSuggestion() {
    int done = 0, wanted = 0;
    bool variantsKnown = true;
    std::vector<scoring::MeasuredQuality> measured;
    for (int slot = 0; slot < ScoreSlots; ++slot) {
        const int64_t size = slot == PreviewSlot ? FPicture->PreviewSize() : FPicture->VariantSize(slot);
        const int quality = slot == PreviewSlot ? FPreviewQuality : FPicture->Quality(slot);
        if (size <= 0 || quality <= 0)
            continue;
        const TFileScores scores = FJob->Scores(slot);
        ++wanted;
        done += scores.ButteraugliDone ? 1 : 0;
        // Only tiles gate the run; the preview may still be pending.
        if (slot != PreviewSlot && !scores.ButteraugliDone)
            variantsKnown = false;
        if (scores.LumaDone)
            measured.push_back({quality, {size, scores.Ssim,
                                          scores.ButteraugliDone ? scores.Distance.maxNorm
                                                                 : std::numeric_limits<double>::quiet_NaN()}});
    }
    FPicture->PublishDistanceProgress(done, wanted);
    // Progress is published even when scoring is off; only the suggestion is cleared.
    if (wanted == 0 || !FScoring) {
        FPicture->PublishSuggestion(0, {});
        return;
    }
    // The tiles' distances come first (they are shown, and the suggestion
    // starts from them); then the suggestion's own run.
    if (variantsKnown)
        StartSuggestion();
    // A finished run without error wins. A run still going, or one that failed, falls back to the
    // provisional quality, where 0 gives an empty text.
    if (FRun && !FRun->Running() && FRun->Error().isEmpty()) {
        const scoring::Suggestion s = FRun->Result();
        FPicture->PublishSuggestion(s.quality, SuggestionSentence(s));
        return;
    }
    const int quality = scoring::provisionalSuggestion(measured, scoring::Look(FPicture->TargetLook()));
    FPicture->PublishSuggestion(
        quality, quality > 0 ? QStringLiteral("Suggested for now: q%1 (rests on SSIM until Butteraugli is known: "
                                              "Butteraugli %2 of %3)")
                                   .arg(quality)
                                   .arg(done)
                                   .arg(wanted)
                             : QString());
}

// The preview slot's tip goes to the status bar and joins several lines. A tile's tip goes to both
// its tile and its caption.
void TQualityTools::UpdateTip(int slot) {
    const int width = FPicture->Info().Width, height = FPicture->Info().Height;
    const int64_t sourceSize = FPicture->SourceSize();
    if (slot == PreviewSlot) {
        QString tip;
        if (FPicture->PreviewSize() > 0)
            tip = ScoreText(FPreviewQuality, FPicture->PreviewSize(), sourceSize, width, height, FJob->Scores(slot));
        const QString suggestion = FPicture->SuggestionText();
        // The suggestion, the progress and the smaller-files line only join a tip that has scores.
        // The camera, source and note lines appear on their own as well.
        if (!tip.isEmpty() && !suggestion.isEmpty())
            tip += QStringLiteral("\n") + suggestion;
        // Progress while the distances come, beside the suggestion they feed.
        if (!tip.isEmpty() && FPicture->DistancesDone() < FPicture->DistancesWanted())
            tip += QStringLiteral("\nButteraugli %1 of %2").arg(FPicture->DistancesDone()).arg(FPicture->DistancesWanted());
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
        // The blink line is put first, above everything else.
        if (FBlink->Showing())
            tip = QStringLiteral("Showing the original (the working bitmap) while Space or the middle button is "
                                 "held") + (tip.isEmpty() ? QString() : QStringLiteral("\n")) + tip;
        FPicture->View().StatusBar->setToolTip(tip);
        return;
    }
    // A tile without a file gets an empty tip, which clears any old one.
    const int32_t size = FPicture->VariantSize(slot);
    const QString tip = size > 0 ? ScoreText(FPicture->Quality(slot), size, sourceSize, width, height,
                                             FJob->Scores(slot))
                                 : QString();
    FPicture->View().Tiles[slot]->setToolTip(tip);
    FPicture->View().Captions[slot]->setToolTip(tip);
}
