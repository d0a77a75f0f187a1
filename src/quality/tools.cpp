#include "tools.h"

#include "Unit1.h"
#include "blink.h"
#include "components/thumb.h"
#include "findquality.h"
#include "platform/files.h"
#include "platform/menus.h"
#include "report.h"
#include "scorejob.h"
#include "scoretext.h"
#include "viewmenu.h"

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

TQualityTools::TQualityTools(TForm1 *form) : QObject(form), FForm(form) {
    FJob = new TScoreJob(this);
    connect(FJob, &TScoreJob::Scored, this, &TQualityTools::UpdateTip);
    FBlink = new TBlink(form);
    for (int i = 0; i < VariantCount; ++i) {
        auto *watch = new THoverWatch(this, FJob, i);
        form->Thumb(i)->installEventFilter(watch);
        form->Caption(i)->installEventFilter(watch);
    }

    const QKeySequence findKeys(Qt::CTRL | Qt::Key_F);
    auto *shortcut = new QShortcut(findKeys, form);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, form, [form] { FindQuality(form); });
    QAction *find = ViewContextMenu(form)->addAction(QStringLiteral("Find a quality..."), form,
                                                     [form] { FindQuality(form); });
    find->setShortcut(findKeys);
    find->setObjectName(QStringLiteral("FindQualityAction"));
}

TQualityTools::~TQualityTools() = default;

void TQualityTools::SourceOpened(const QString &fileName, int format, const QString &readNote) {
    FReadNote = readNote;
    FSourceSize = FileSizeOf(fileName);
    if (FSourceSize < 0)
        FSourceSize = 0;
    const scoring::SourceQuality quality = format == QZ_FORMAT_JPEG ? scoring::estimateJpegQualityOfFile(NativeFileName(fileName).toStdString())
                                                       : scoring::SourceQuality();
    FSourceLine = SourceText(QString::fromStdString(ladder::formatName(format)), quality, FSourceSize);
}

void TQualityTools::VariantsChanging() {
    FJob->Cancel();
    FBlink->BitmapChanged();
    FVariantsPending = true;
}

void TQualityTools::PreviewWritten(int quality) {
    FPreviewQuality = quality;
    if (FForm->ImageWidth() == 0 || !FScoring)
        return;  // nothing opened yet: nothing to score
    if (FVariantsPending) {
        FVariantsPending = false;
        std::array<QString, ScoreSlots> files;
        for (int i = 0; i < VariantCount; ++i)
            files[i] = VariantSizes[i] > 0 ? QString::fromUtf8(WorkFiles[i]) : QString();
        files[PreviewSlot] = PreviewSize > 0 ? QString::fromUtf8(WorkFiles[PreviewFile]) : QString();
        FJob->Start(QString::fromUtf8(WorkFiles[WorkingBitmap]), files);
        for (int i = 0; i < ScoreSlots; ++i)
            UpdateTip(i);
        return;
    }
    FJob->RestartPreview();
    UpdateTip(PreviewSlot);
}

void TQualityTools::UpdateTip(int slot) {
    const int width = CurrentInfo.Width, height = CurrentInfo.Height;
    if (slot == PreviewSlot) {
        QString tip;
        if (PreviewSize > 0)
            tip = ScoreText(FPreviewQuality, PreviewSize, FSourceSize, width, height, FJob->Scores(slot));
        if (!FSourceLine.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + FSourceLine;
        // A note from reading says where the picture shown differs from the
        // file: a profile left unused, metadata cut.
        if (!FReadNote.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("note: ") + FReadNote;
        FForm->StatusBar1->setToolTip(tip);
        return;
    }
    const QString tip = VariantSizes[slot] > 0 ? ScoreText(Qualities[slot], VariantSizes[slot], FSourceSize, width,
                                                           height, FJob->Scores(slot))
                                               : QString();
    FForm->Thumb(slot)->setToolTip(tip);
    FForm->Caption(slot)->setToolTip(tip);
}
