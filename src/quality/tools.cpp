#include "tools.h"

#include "blink.h"
#include "components/thumb.h"
#include "findquality.h"
#include "picture/picture.h"
#include "picture/viewmenu.h"
#include "platform/menus.h"
#include "platform/stdctrls.h"
#include "scorejob.h"
#include "scoretext.h"

#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>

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
    connect(FJob, &TScoreJob::Scored, this, &TQualityTools::UpdateTip);
    FBlink = new TBlink(picture);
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
}

TQualityTools::~TQualityTools() = default;

void TQualityTools::VariantsChanging() {
    FJob->Cancel();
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
        return;
    }
    FJob->RestartPreview();
    UpdateTip(PreviewSlot);
}

void TQualityTools::UpdateTip(int slot) {
    const int width = FPicture->Info().Width, height = FPicture->Info().Height;
    const int64_t sourceSize = FPicture->SourceSize();
    if (slot == PreviewSlot) {
        QString tip;
        if (FPicture->PreviewSize() > 0)
            tip = ScoreText(FPreviewQuality, FPicture->PreviewSize(), sourceSize, width, height, FJob->Scores(slot));
        const QString sourceLine = FPicture->SourceLine();
        if (!sourceLine.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + sourceLine;
        // A note from reading says where the picture shown differs from the
        // file: a profile left unused, metadata cut.
        const QString readNote = FPicture->ReadNote();
        if (!readNote.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("note: ") + readNote;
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
