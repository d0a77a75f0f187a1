#include "quality/scorejob.h"

#include "scoring/luma.h"
#include "scoring/ssim.h"

#include "inspector/curvejob.h"
#include "platform/handover.h"
#include "platform/parallel.h"

#include <exception>
#include <optional>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>

TScoreJob::TScoreJob(QObject *parent)
    : QObject(parent), FWorker([this](std::stop_token stop) { Work(stop); }),
      FOnEnding(EndingToken(), [this] { FWorker.request_stop(); }) {}

TScoreJob::~TScoreJob() {
    FWorker.request_stop();  // the wait and the step under way see it
    FWorker.join();
}

void TScoreJob::Start(const QString &bitmap, const std::array<QString, ScoreSlots> &files) {
    {
        std::lock_guard lock(FMutex);
        FStepStop.request_stop();
        FBitmap = bitmap;
        FFiles = files;
        ++FBitmapGeneration;
        for (int i = 0; i < ScoreSlots; ++i) {
            FScores[i] = TFileScores();
            FNeedLuma[i] = FNeedDistance[i] = !files[i].isEmpty();
            ++FSlotGeneration[i];
        }
    }
    FChanged.notify_all();
}

void TScoreJob::RestartPreview() {
    {
        std::lock_guard lock(FMutex);
        // A tile's distance under way goes on: only the preview's own step
        // is stale. Stopping it threw away up to a whole distance per step.
        if (FStepSlot == PreviewSlot)
            FStepStop.request_stop();
        if (FBitmap.isEmpty())
            return;
        FScores[PreviewSlot] = TFileScores();
        FNeedLuma[PreviewSlot] = FNeedDistance[PreviewSlot] = true;
        ++FSlotGeneration[PreviewSlot];
    }
    FChanged.notify_all();
}

void TScoreJob::Cancel() {
    std::lock_guard lock(FMutex);
    FStepStop.request_stop();
    FBitmap.clear();
    ++FBitmapGeneration;
    for (int i = 0; i < ScoreSlots; ++i) {
        FScores[i] = TFileScores();
        FNeedLuma[i] = FNeedDistance[i] = false;
        ++FSlotGeneration[i];
    }
}

void TScoreJob::SetKnownDistance(int slot, double maxNorm) {
    {
        std::lock_guard lock(FMutex);
        if (FBitmap.isEmpty() || FFiles[slot].isEmpty() || FScores[slot].ButteraugliDone)
            return;
        if (FStepSlot == slot && !FNeedLuma[slot])
            FStepStop.request_stop();
        FNeedDistance[slot] = false;
        FScores[slot].ButteraugliDone = true;
        FScores[slot].Distance.maxNorm = maxNorm;
    }
    PostCall(this, [this, slot] { emit Scored(slot); });
}

void TScoreJob::Prefer(int slot) {
    std::lock_guard lock(FMutex);
    FPreferred = slot;
}

TFileScores TScoreJob::Scores(int slot) const {
    std::lock_guard lock(FMutex);
    return FScores[slot];
}

bool TScoreJob::Idle() const {
    std::lock_guard lock(FMutex);
    return !FBusy && NextStep().Slot < 0;
}

TScoreJob::Step TScoreJob::NextStep() const {
    // The quick scores of all nine first, the preview's leading; then the
    // distances, the preview's, the preferred tile's, the others in order.
    if (FNeedLuma[PreviewSlot])
        return {PreviewSlot, true};
    for (int i = 0; i < ScoreSlots; ++i)
        if (FNeedLuma[i])
            return {i, true};
    if (FNeedDistance[PreviewSlot])
        return {PreviewSlot, false};
    if (FPreferred >= 0 && FPreferred < ScoreSlots && FNeedDistance[FPreferred])
        return {FPreferred, false};
    for (int i = 0; i < ScoreSlots; ++i)
        if (FNeedDistance[i])
            return {i, false};
    return {};
}

void TScoreJob::Work(std::stop_token stop) {
    const TBackgroundThread background;
    // Scores give way to the window but still move on a machine whose
    // cores are all busy: a nice level, inherited by the threads it starts.
    // Run only on idle cores, a 24 MP photo's verdicts never came while
    // other work ran; at nice 10 they take a tenth of a core beside one
    // busy process, at ScoreNiceness a quarter.
    inspector::LowerThreadPriority(ScoreNiceness);
    // The bands of a score on every core, on threads that are background
    // work too: the program's end lifts them with this one.
    const scoring::ParallelFor parallel = [](int count, const std::function<void(int)> &body) {
        TParallelJobs bands(count, body, 0, true);
        for (int i = 0; i < count; ++i)
            bands.WaitFor(i);
    };

    // The working bitmap as last read, for the generation it was read for.
    unsigned lumaGeneration = 0, rgbGeneration = 0;
    std::optional<scoring::LumaPlane> bitmapLuma;
    std::optional<scoring::RgbImage> bitmapRgb;

    std::unique_lock lock(FMutex);
    while (!stop.stop_requested()) {
        const Step step = NextStep();
        if (step.Slot < 0) {
            // Nothing left: the bitmap's planes (84 MB at 12 MP) go back
            // while the window sits idle; the next slider step reads them
            // again from the page cache in a fraction of its distance.
            bitmapLuma.reset();
            bitmapRgb.reset();
            FChanged.wait(lock, stop, [this] { return NextStep().Slot >= 0; });
            continue;
        }
        const int slot = step.Slot;
        (step.Luma ? FNeedLuma : FNeedDistance)[slot] = false;
        const unsigned bitmapGeneration = FBitmapGeneration;
        const unsigned slotGeneration = FSlotGeneration[slot];
        const std::string bitmap = FBitmap.toStdString();
        const std::string file = FFiles[slot].toStdString();
        // This step's stop: any change of work sets it, and so does the
        // end of this thread.
        FStepStop = std::stop_source();
        const std::stop_token stepStop = FStepStop.get_token();
        FBusy = true;
        FStepSlot = slot;
        const std::stop_callback ending(stop, [source = FStepStop]() mutable { source.request_stop(); });
        lock.unlock();

        TFileScores result;
        bool cancelled = false;
        try {
            if (step.Luma) {
                if (!bitmapLuma || lumaGeneration != bitmapGeneration) {
                    bitmapLuma.reset();
                    bitmapLuma = scoring::readBitmapLuma(bitmap, stepStop);
                    lumaGeneration = bitmapGeneration;
                }
                const scoring::LumaPlane luma = scoring::decodeJpegLuma(file, stepStop);
                result.Ssim = scoring::ssim(*bitmapLuma, luma, parallel, stepStop);
                result.Psnr = scoring::psnr(*bitmapLuma, luma);
            } else {
                // Room for the colour: the luma steps come first, so the
                // plane (96 MB at 24 MP) is needed again only after a
                // slider step, and read again then.
                bitmapLuma.reset();
                if (!bitmapRgb || rgbGeneration != bitmapGeneration) {
                    bitmapRgb.reset();
                    bitmapRgb = scoring::readBitmapRgb(bitmap, stepStop);
                    rgbGeneration = bitmapGeneration;
                }
                // Tile by tile on every idle core, a tile in memory for
                // each; the step's stop is seen between tiles.
                const scoring::ParallelFor tiles = [&](int count, const std::function<void(int)> &body) {
                    parallel(count, [&](int i) {
                        if (!stepStop.stop_requested())
                            body(i);
                    });
                };
                result.Distance = scoring::butteraugli(*bitmapRgb, scoring::decodeJpegRgb(file, stepStop), tiles);
                if (stepStop.stop_requested())
                    throw scoring::Cancelled();
            }
        } catch (const scoring::Cancelled &) {
            cancelled = true;
        } catch (const std::exception &e) {
            result.Failure = QString::fromUtf8(e.what());
        }

        lock.lock();
        FBusy = false;
        FStepSlot = -1;
        // Stale when the picture or this file changed meanwhile.
        if (bitmapGeneration != FBitmapGeneration || slotGeneration != FSlotGeneration[slot])
            continue;
        if (!step.Luma && FScores[slot].ButteraugliDone)
            continue;  // known meanwhile (SetKnownDistance)
        if (cancelled) {
            // Stopped for other work: done again when its turn comes.
            (step.Luma ? FNeedLuma : FNeedDistance)[slot] = true;
            continue;
        }
        TFileScores &scores = FScores[slot];
        if (step.Luma) {
            scores.LumaDone = true;
            scores.Ssim = result.Ssim;
            scores.Psnr = result.Psnr;
        } else {
            scores.ButteraugliDone = true;
            scores.Distance = result.Distance;
        }
        if (!result.Failure.isEmpty())
            scores.Failure = result.Failure;
        // Queued to this object's thread; the destructor joins this thread
        // first, so the object outlives the call.
        PostCall(this, [this, slot] { emit Scored(slot); });
    }
}
