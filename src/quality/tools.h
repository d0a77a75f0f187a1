// What the main window gains beyond its ladder, kept out of its unit: the
// scores in the tiles' and the status line's tooltips, what the source file
// was, find-a-quality (Ctrl+F and the view's context menu) and the blink
// comparison. They follow the window's picture.
#pragma once

#include "quality/suggestjob.h"

#include <QObject>
#include <memory>

class TBlink;
class TScoreJob;
class TWorkingPicture;

class TQualityTools : public QObject {
    Q_OBJECT
public:
    // Made once per main window, as its child.
    explicit TQualityTools(TWorkingPicture *picture);
    ~TQualityTools() override;

    // Off: no scores are computed (a baseline for the benchmarks).
    void SetScoring(bool on) { FScoring = on; }

    TScoreJob *Job() const { return FJob; }
    TBlink *Blink() const { return FBlink; }
    // The suggestion's own distances are being measured.
    bool SuggestionRunning() const { return FRun && FRun->Running(); }

private:
    // The working bitmap is about to be written at the ladder's qualities:
    // the scores under way are stale.
    void VariantsChanging();
    // The preview was written at the slider's quality and measured.
    void PreviewWritten();
    void UpdateTip(int slot);
    // The quality the tiles' and the preview's scores suggest, told to the
    // picture (the status line's tooltip, the menu and the Inspector).
    void UpdateSuggestion();
    // The cache's key of a slot's file as the window writes it now.
    TDistanceCache::Key KeyOf(int quality) const;
    // The suggestion's own run: started once the tiles' distances are known,
    // for the bitmap, encoder, camera data and look of now, and kept until
    // one of them changes.
    void StartSuggestion();
    void DropSuggestion();
    TWorkingPicture *FPicture;
    TDistanceCache FCache;
    std::unique_ptr<TSuggestRun> FRun;
    std::string FRunKey;  // what FRun works (or worked) for
    TScoreJob *FJob;
    TBlink *FBlink;
    int FPreviewQuality = 0;
    bool FVariantsPending = false;
    bool FScoring = true;
};
