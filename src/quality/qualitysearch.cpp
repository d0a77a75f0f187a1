#include "quality/qualitysearch.h"

#include "batch/report.h"
#include "picture/source.h"
#include "platform/handover.h"
#include "platform/parallel.h"
#include "batch/pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most steps QualitySearch's boundary takes over `n` qualities with
// `probes` at a time: the probes split the range, and the search goes on in
// one of the pieces.
int BoundarySteps(int n, int probes) {
    if (n <= 0)
        return 0;
    const int p = std::min(n, probes);
    int worst = 0, lo = 0;
    for (int i = 0; i < p; ++i) {
        const int q = (i + 1) * n / (p + 1);
        worst = std::max(worst, BoundarySteps(q - lo, probes));
        lo = q + 1;
    }
    return 1 + std::max(worst, BoundarySteps(n - lo, probes));
}

int SearchSteps(const scoring::Target &target, int probes) {
    const int n = scoring::kMaxQuality - scoring::kMinQuality + 1;
    const int boundaries = int(target.hasSsim()) + int(target.hasDistance()) + int(target.hasSize());
    // With a floor and a budget, the floor's answer is measured against the
    // budget once more.
    const int check = target.hasSize() && (target.hasSsim() || target.hasDistance()) ? 1 : 0;
    // Without an SSIM floor the answer's SSIM is measured at the end.
    const int answer = target.hasSsim() ? 0 : 1;
    return boundaries * BoundarySteps(n, probes) + check + answer;
}

// What the searches measure of a quality besides its size: only what the
// target asks for (the distance is slow).
unsigned ScoresFor(const scoring::Target &target) {
    return (target.hasSsim() ? inspector::MeasureSsim : 0u) | (target.hasDistance() ? inspector::MeasureDistance : 0u);
}

std::string Grouped(int64_t n) { return GroupedNumber(n).toStdString(); }

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string QualityFile(const std::string &prefix, int quality) {
    char name[24];
    std::snprintf(name, sizeof name, "-q%02d.jpg", quality);
    return prefix + name;
}

} // namespace

TQualitySearch::TQualitySearch(const std::string &bitmap, const std::string &prefix, const ImageInfo &info,
                               const scoring::Target &target, int probes, int niceness, QObject *parent,
                               const QzJpegOptions &options, int64_t addedBytes)
    : QObject(parent), FLink(prefix + ".bmp"), FPrefix(prefix), FInfo(info), FOptions(options),
      FAddedBytes(addedBytes), FTarget(target),
      // As many as the ladder's pool runs at once: the same probes, so the
      // same answer even where size or SSIM do not grow steadily.
      FProbes(probes > 0 ? probes : int(ladder::ThreadPool::defaultWorkers()) + 1), FNiceness(niceness),
      FSteps(SearchSteps(target, FProbes)),
      FWorker([this, bitmap](std::stop_token stop) {
          ::unlink(FLink.c_str());
          if (!inspector::LinkOrCopy(bitmap, FLink)) {
              std::lock_guard lock(FMutex);
              FError = QStringLiteral("cannot read the working bitmap %1").arg(QString::fromStdString(bitmap));
              FRunning = false;
              PostCall(this, [this] { emit Finished(); });
              return;
          }
          Work(stop);
      }),
      FOnEnding(EndingToken(), [this] { FWorker.request_stop(); }) {}

TQualitySearch::~TQualitySearch() {
    FWorker.request_stop();
    if (FWorker.joinable())
        FWorker.join();
    ::unlink(FLink.c_str());
}

void TQualitySearch::Cancel() { FWorker.request_stop(); }

bool TQualitySearch::Running() const {
    std::lock_guard lock(FMutex);
    return FRunning;
}

int TQualitySearch::StepsDone() const {
    std::lock_guard lock(FMutex);
    return FDone;
}

bool TQualitySearch::Cancelled() const {
    std::lock_guard lock(FMutex);
    return FCancelled;
}

QString TQualitySearch::Error() const {
    std::lock_guard lock(FMutex);
    return FError;
}

scoring::TargetResult TQualitySearch::Result() const {
    std::lock_guard lock(FMutex);
    return FResult;
}

inspector::CurvePoint TQualitySearch::Answer() const {
    std::lock_guard lock(FMutex);
    return FAnswer;
}

QString TQualitySearch::Sentence() const {
    std::lock_guard lock(FMutex);
    return FSentence;
}

bool TQualitySearch::StillCurrent(const std::string &bitmap) const { return SameFile(FLink, bitmap); }

void TQualitySearch::Work(std::stop_token stop) {
    const TBackgroundThread background;
    // Below the window, so that it answers as quickly as without the
    // search; the probes' threads inherit it.
    inspector::LowerThreadPriority(FNiceness);
    // The bitmap's luma and colour are read when first asked for, once for
    // every probe: the luma for an SSIM floor (or the answer's SSIM at the
    // end), the colour only for a ceiling on the distance.
    inspector::TBitmapReference reference(FLink);
    const unsigned scores = ScoresFor(FTarget);
    std::vector<inspector::TMeasureBuffers> buffers(static_cast<size_t>(FProbes));
    std::map<int, inspector::CurvePoint> measured;
    auto stepDone = [this] {
        int done;
        {
            std::lock_guard lock(FMutex);
            done = ++FDone;
        }
        PostCall(this, [this, done] { emit Progress(done, FSteps); });
    };

    auto measure = [&](const std::vector<int> &qualities) {
        std::vector<int> todo;
        for (int q : qualities)
            if (!measured.count(q) && std::find(todo.begin(), todo.end(), q) == todo.end())
                todo.push_back(q);
        std::vector<inspector::CurvePoint> points(todo.size());
        {
            TParallelJobs probes(
                int(todo.size()),
                [&](int i) {
                    const int q = todo[size_t(i)];
                    points[size_t(i)] = inspector::MeasureQuality(FLink, QualityFile(FPrefix, q), FInfo, q,
                                                                  scores ? &reference : nullptr,
                                                                  buffers[size_t(i)], stop, nullptr, &FOptions,
                                                                  scores);
                    const inspector::CurvePoint p = points[size_t(i)];
                    PostCall(this, [this, p] {
                        emit Measured(p.quality, p.known() ? p.size + FAddedBytes : -1, p.ssim, p.distance);
                    });
                },
                unsigned(FProbes), true);
            for (int i = 0; i < int(todo.size()); ++i)
                probes.WaitFor(i);
        }
        for (inspector::CurvePoint p : points) {
            if (p.known())
                p.size += FAddedBytes;
            measured[p.quality] = p;
        }
        std::vector<scoring::Measure> measures;
        for (int q : qualities) {
            const inspector::CurvePoint &p = measured[q];
            measures.push_back({p.size, p.ssim, p.distance});
        }
        stepDone();
        return measures;
    };

    scoring::TargetResult result;
    inspector::CurvePoint answer;
    QString error;
    bool cancelled = false;
    try {
        result = scoring::QualitySearch(measure, FProbes).find(FTarget);
        if (result.quality) {
            answer = measured[result.quality];
            if (std::isnan(answer.ssim)) {
                // Said with the answer whatever the target; one more measure.
                const inspector::CurvePoint scored =
                    inspector::MeasureQuality(FLink, QualityFile(FPrefix, result.quality), FInfo, result.quality,
                                              &reference, buffers[0], stop, nullptr, &FOptions,
                                              inspector::MeasureSsim);
                answer.ssim = scored.ssim;
                answer.psnr = scored.psnr;
                stepDone();
            }
        }
    } catch (const scoring::Cancelled &) {
        cancelled = true;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    QString sentence;
    if (!cancelled && error.isEmpty()) {
        ladder::PictureReport report;
        report.searched = true;
        report.target = FTarget;
        report.result = result;
        report.butteraugli = FTarget.hasDistance();
        for (const auto &[q, p] : measured) {
            ladder::Rung rung;
            rung.quality = q;
            rung.size = p.size;
            rung.ssim = p.ssim;
            rung.psnr = p.psnr;
            rung.butteraugli.maxNorm = p.distance;
            report.rungs.push_back(rung);
        }
        sentence = QString::fromStdString(ladder::targetSentence(report, Grouped));
    }
    {
        std::lock_guard lock(FMutex);
        FResult = result;
        FAnswer = answer;
        FError = error;
        FCancelled = cancelled;
        FSentence = sentence;
        FRunning = false;
    }
    // The destructor joins this thread first, so the object outlives the call.
    PostCall(this, [this] { emit Finished(); });
}

