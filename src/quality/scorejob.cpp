#include "scorejob.h"

#include "luma.h"
#include "pool.h"
#include "ssim.h"

#include "platform/handover.h"

#include <exception>
#include <optional>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>

TScoreJob::TScoreJob(QObject *parent) : QObject(parent) {
    FWorker = std::jthread([this](std::stop_token stop) { Work(stop); });
}

TScoreJob::~TScoreJob() {
    FWorker.request_stop();
    FChanged.notify_all();
    FWorker.join();
}

void TScoreJob::Start(const QString &bitmap, const std::array<QString, ScoreSlots> &files) {
    {
        std::lock_guard lock(FMutex);
        ++FEpoch;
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
        ++FEpoch;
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
    ++FEpoch;
    FBitmap.clear();
    ++FBitmapGeneration;
    for (int i = 0; i < ScoreSlots; ++i) {
        FScores[i] = TFileScores();
        FNeedLuma[i] = FNeedDistance[i] = false;
        ++FSlotGeneration[i];
    }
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
    // Scores give way to everything else: this thread, and the threads it
    // starts, run only on a core that nothing else wants (the policy is per
    // thread on Linux and inherited by new threads). At nice +10 the
    // Butteraugli of the picture before made the next opening a fifth
    // slower; idle, it costs the opening nothing.
    const sched_param none{};
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    ladder::ThreadPool pool(ladder::ThreadPool::defaultWorkers());
    // The bands of a score, and the tiles of a distance, stop once the work
    // changed or the window closes; the result is then dropped, or the step
    // queued again when it is still wanted.
    unsigned epoch = 0;
    std::atomic<bool> aborted{false};
    const scoring::ParallelFor parallel = [&](int count, const std::function<void(int)> &body) {
        ladder::parallelFor(pool, count, [&](int i) {
            if (FEpoch.load(std::memory_order_relaxed) != epoch || stop.stop_requested()) {
                aborted = true;
                return;
            }
            body(i);
        });
    };

    // The working bitmap as last read, for the generation it was read for.
    unsigned lumaGeneration = 0, rgbGeneration = 0;
    std::optional<scoring::LumaPlane> bitmapLuma;
    std::optional<scoring::RgbImage> bitmapRgb;

    std::unique_lock lock(FMutex);
    while (!stop.stop_requested()) {
        const Step step = NextStep();
        if (step.Slot < 0) {
            FChanged.wait(lock, stop, [this] { return NextStep().Slot >= 0; });
            continue;
        }
        const int slot = step.Slot;
        (step.Luma ? FNeedLuma : FNeedDistance)[slot] = false;
        const unsigned bitmapGeneration = FBitmapGeneration;
        const unsigned slotGeneration = FSlotGeneration[slot];
        const std::string bitmap = FBitmap.toStdString();
        const std::string file = FFiles[slot].toStdString();
        epoch = FEpoch.load();
        aborted = false;
        FBusy = true;
        lock.unlock();

        TFileScores result;
        try {
            if (step.Luma) {
                if (!bitmapLuma || lumaGeneration != bitmapGeneration) {
                    bitmapLuma.reset();
                    bitmapLuma = scoring::readBitmapLuma(bitmap);
                    lumaGeneration = bitmapGeneration;
                }
                const scoring::LumaPlane luma = scoring::decodeJpegLuma(file);
                result.Ssim = scoring::ssim(*bitmapLuma, luma, parallel);
                result.Psnr = scoring::psnr(*bitmapLuma, luma);
            } else {
                if (bitmapLuma && lumaGeneration != bitmapGeneration)
                    bitmapLuma.reset();  // room for the colour
                if (!bitmapRgb || rgbGeneration != bitmapGeneration) {
                    bitmapRgb.reset();
                    bitmapRgb = scoring::readBitmapRgb(bitmap);
                    rgbGeneration = bitmapGeneration;
                }
                // Tile by tile on the pool: every core that is idle, a tile
                // in memory for each, and it stops between tiles.
                result.Distance = scoring::butteraugli(*bitmapRgb, scoring::decodeJpegRgb(file), parallel);
            }
        } catch (const std::exception &e) {
            result.Failure = QString::fromUtf8(e.what());
        }

        lock.lock();
        FBusy = false;
        // Stale when the picture or this file changed meanwhile.
        if (bitmapGeneration != FBitmapGeneration || slotGeneration != FSlotGeneration[slot])
            continue;
        if (aborted) {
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
