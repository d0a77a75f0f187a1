/*
 * Works out a quality suggestion on a worker thread that first links the working bitmap to a file
 * of its own, then runs the suggestion search. The search's measure callback looks each quality up
 * in a distance cache keyed by the bitmap's identity on disk and measures only the misses, a few
 * at once, storing each new measure back. Result and error are published under a mutex before
 * Finished is posted.
 */
#include "quality/suggestjob.h"

#include "inspector/curvejob.h"
#include "picture/source.h"
#include "platform/handover.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prefix P and quality 7 give "P-q07.jpg"; each quality has its own file, so probes of different
// qualities measured at once never write the same file.
std::string QualityFile(const std::string &prefix, int quality) {
    char name[24];
    std::snprintf(name, sizeof name, "-q%02d.jpg", quality);
    return prefix + name;
}

}  // namespace

std::string TDistanceCache::BitmapIdentity(const std::string &bitmap) {
    // A bitmap written again (a crop, a new picture) is a new file or at
    // least a new time; the same file keeps its measures across toggles.
    struct stat st{};
    // An unreadable file gives the empty identity, which Put refuses, so nothing is kept for it.
    if (::stat(bitmap.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
           std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

void TDistanceCache::Put(const Key &key, const scoring::Measure &measure) {
    // Measures without a finite distance are not kept, so a later Get misses and that quality is
    // measured again.
    if (key.Bitmap.empty() || !std::isfinite(measure.distance))
        return;
    std::lock_guard lock(FMutex);
    // Every entry shares one bitmap identity, so checking the first one is enough; a put for
    // another bitmap empties the map before storing.
    if (!FMeasures.empty() && FMeasures.begin()->first.Bitmap != key.Bitmap)
        FMeasures.clear();  // another picture: the old one's go
    FMeasures[key] = measure;
}

std::optional<scoring::Measure> TDistanceCache::Get(const Key &key) const {
    std::lock_guard lock(FMutex);
    const auto it = FMeasures.find(key);
    if (it == FMeasures.end())
        return std::nullopt;
    return it->second;
}

TSuggestRun::TSuggestRun(const std::string &bitmap, const std::string &prefix, const ImageInfo &info,
                         const QzJpegOptions &options, bool cameraData, int64_t addedBytes, scoring::Look look,
                         int64_t sourceSize, TDistanceCache *cache, int niceness, QObject *parent)
    : QObject(parent), FLink(prefix + ".bmp"), FPrefix(prefix), FIdentity(TDistanceCache::BitmapIdentity(bitmap)),
      FInfo(info), FOptions(options), FCameraData(cameraData), FAddedBytes(addedBytes), FLook(look),
      FSourceSize(sourceSize), FCache(cache), FNiceness(niceness),
      FWorker([this, bitmap](std::stop_token stop) {
          ::unlink(FLink.c_str());
          // A stale link from an earlier run is removed first; when the bitmap can be neither
          // linked nor copied, the run ends at once with an error and Finished, and Work never
          // runs.
          if (!inspector::LinkOrCopy(bitmap, FLink)) {
              std::lock_guard lock(FMutex);
              FError = QStringLiteral("cannot read the working bitmap");
              FRunning = false;
              PostCall(this, [this] { emit Finished(); });
              return;
          }
          Work(stop);
      }),
      FOnEnding(EndingToken(), [this] { FWorker.request_stop(); }) {}

// Requesting the stop before joining lets the measuring see it and end early; the link is removed
// only after the thread that reads it has ended.
TSuggestRun::~TSuggestRun() {
    FWorker.request_stop();
    if (FWorker.joinable())
        FWorker.join();
    ::unlink(FLink.c_str());
}

bool TSuggestRun::Running() const {
    std::lock_guard lock(FMutex);
    return FRunning;
}

scoring::Suggestion TSuggestRun::Result() const {
    std::lock_guard lock(FMutex);
    return FResult;
}

QString TSuggestRun::Error() const {
    std::lock_guard lock(FMutex);
    return FError;
}

void TSuggestRun::Work(std::stop_token stop) {
    const TBackgroundThread background;
    inspector::LowerThreadPriority(FNiceness);
    inspector::TBitmapReference reference(FLink);
    // A few probes at once: each holds a decoded file and its tiles.
    const int threads = int(std::clamp(TParallelJobs::Cores(), 1u, unsigned(scoring::kSuggestProbes)));
    std::vector<inspector::TMeasureBuffers> buffers(size_t(threads) + 1);
    auto measure = [&](const std::vector<int> &qualities) {
        std::vector<scoring::Measure> measures(qualities.size());
        std::vector<size_t> todo;
        for (size_t i = 0; i < qualities.size(); ++i) {
            const auto known = FCache->Get({FIdentity, qualities[i], FOptions.Encoder, FCameraData});
            if (known)
                measures[i] = *known;
            else
                todo.push_back(i);
        }
        std::vector<inspector::CurvePoint> points(todo.size());
        {
            // Each job takes the buffers of the thread slot it runs in.
            std::mutex slotsMutex;
            std::vector<bool> slotBusy(size_t(threads) + 1, false);
            TParallelJobs probes(
                int(todo.size()),
                [&](int j) {
                    // A job claims the lowest free slot under slotsMutex and frees it when done,
                    // also when MeasureQuality throws, so each slot's buffers serve one job at a
                    // time.
                    size_t slot = 0;
                    {
                        std::lock_guard lock(slotsMutex);
                        while (slotBusy[slot])
                            ++slot;
                        slotBusy[slot] = true;
                    }
                    const int q = qualities[todo[size_t(j)]];
                    try {
                        points[size_t(j)] = inspector::MeasureQuality(
                            FLink, QualityFile(FPrefix, q), FInfo, q, &reference, buffers[slot], stop, nullptr,
                            &FOptions, inspector::MeasureSsim | inspector::MeasureDistance);
                    } catch (...) {
                        std::lock_guard lock(slotsMutex);
                        slotBusy[slot] = false;
                        throw;
                    }
                    std::lock_guard lock(slotsMutex);
                    slotBusy[slot] = false;
                },
                unsigned(threads), true);
            for (int j = 0; j < int(todo.size()); ++j)
                probes.WaitFor(j);
        }
        for (size_t j = 0; j < todo.size(); ++j) {
            const inspector::CurvePoint &p = points[j];
            // The size kept counts the camera data the window adds: 600,000 encoded bytes with
            // 12,345 added are kept as 612,345.
            scoring::Measure m{p.size + FAddedBytes, p.ssim, p.distance};
            measures[todo[j]] = m;
            FCache->Put({FIdentity, p.quality, FOptions.Encoder, FCameraData}, m);
        }
        return measures;
    };
    scoring::Suggestion result;
    QString error;
    try {
        // A cancellation leaves the default Suggestion in the result, with "cancelled" as its
        // error.
        result = scoring::suggest(measure, FLook, FSourceSize);
    } catch (const scoring::Cancelled &) {
        error = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    {
        // All three are set under one lock, so a reader that sees FRunning false also sees the
        // final result and error.
        std::lock_guard lock(FMutex);
        FResult = result;
        FError = error;
        FRunning = false;
    }
    // The destructor joins this thread first, so the object outlives the call.
    PostCall(this, [this] { emit Finished(); });
}

QString SuggestionSentence(const scoring::Suggestion &s) {
    // A quality of zero or less is the case with no answer; the sentence then names kMaxQuality
    // and the words of the look asked for.
    if (s.quality <= 0)
        return QStringLiteral("Suggested: none (not even q%1 looks %2 or better)")
            .arg(scoring::kMaxQuality)
            .arg(QString::fromLatin1(scoring::verdictWords(int(s.look))));
    // The words come from the band of the measured distance, not from the look asked for, so they
    // can read better than the target named after "below".
    QString text = QStringLiteral("Suggested: q%1 (%2: Butteraugli %3, below %4; %5)")
                       .arg(s.quality)
                       .arg(QString::fromLatin1(scoring::verdictWords(scoring::verdictBand(s.measure.distance))))
                       .arg(s.measure.distance, 0, 'f', 2)
                       .arg(scoring::lookCeiling(s.look), 0, 'f', 1)
                       .arg(QString::fromStdString(scoring::bytesWithUnit(s.measure.size)));
    if (s.keepOriginal)
        text += QLatin1Char('\n') + QString::fromStdString(scoring::keepOriginalSentence(s));
    return text;
}
