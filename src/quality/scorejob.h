// The window's scores, computed on a thread of their own so that the window
// answers at once: SSIM and PSNR of the luma of each variant and of the
// preview against the working bitmap first, then the slow Butteraugli
// distances, the preview's first, then the tile under the mouse, then the
// rest. A new picture, a crop or a new preview makes what was under way
// stale: it stops within milliseconds and is dropped, never shown for the
// wrong file. The program's end stops it as well.
#pragma once

#include "scoring/butteraugli.h"

#include <QObject>
#include <QString>

#include <array>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

constexpr int ScoreSlots = 9;     // the eight variants, then the preview
constexpr int PreviewSlot = 8;
// How far below the window the scores run (a nice level; see Work).
constexpr int ScoreNiceness = 5;

struct TFileScores {
    bool LumaDone = false;         // SSIM and PSNR tried (NaN when they failed)
    bool ButteraugliDone = false;  // likewise the distances
    double Ssim = std::numeric_limits<double>::quiet_NaN();
    double Psnr = std::numeric_limits<double>::quiet_NaN();
    scoring::Butteraugli Distance;
    QString Failure;               // why a score is missing, if one failed
};

class TScoreJob : public QObject {
    Q_OBJECT
public:
    explicit TScoreJob(QObject *parent = nullptr);
    ~TScoreJob() override;  // drops the work and waits for the one step under way

    // Scores every slot's file against the bitmap, all anew.
    void Start(const QString &bitmap, const std::array<QString, ScoreSlots> &files);
    // The preview file was written again: only its slot starts over.
    void RestartPreview();
    // Drops all work and every result.
    void Cancel();
    // The slot's file was measured before (the same bitmap, quality, encoder
    // and camera data): its distance is taken as it is and not measured again.
    void SetKnownDistance(int slot, double maxNorm);
    // The slot whose Butteraugli distance comes next after the preview's.
    void Prefer(int slot);

    TFileScores Scores(int slot) const;
    // No step is waiting or under way.
    bool Idle() const;

signals:
    // A score of the slot arrived (on the thread of this object).
    void Scored(int slot);

private:
    struct Step {
        int Slot = -1;
        bool Luma = false;
    };
    Step NextStep() const;  // with the mutex held
    void Work(std::stop_token stop);

    mutable std::mutex FMutex;
    std::condition_variable_any FChanged;
    QString FBitmap;
    std::array<QString, ScoreSlots> FFiles;
    std::array<TFileScores, ScoreSlots> FScores;
    std::array<bool, ScoreSlots> FNeedLuma{};
    std::array<bool, ScoreSlots> FNeedDistance{};
    std::array<unsigned, ScoreSlots> FSlotGeneration{};
    unsigned FBitmapGeneration = 0;
    // The step under way's own stop: every change of work sets it, so that
    // the step ends within milliseconds instead of finishing for nothing.
    std::stop_source FStepStop;
    int FPreferred = -1;
    int FStepSlot = -1;  // the slot of the step under way
    bool FBusy = false;
    std::jthread FWorker;  // started after everything it reads
    std::stop_callback<std::function<void()>> FOnEnding;  // after FWorker
};
