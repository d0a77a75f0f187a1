#include "inspector/curvejob.h"

#include "scoring/butteraugli.h"
#include "scoring/luma.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/resource.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace inspector {

namespace {

std::string QualityFile(const std::string &prefix, int quality) {
    char name[24];
    std::snprintf(name, sizeof name, "-q%02d.jpg", quality);
    return prefix + name;
}

// Copies a file when a link cannot be made (another file system cannot
// happen here, but a file system without links can).
bool CopyBytes(const std::string &from, const std::string &to) {
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[1 << 16];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = std::fwrite(buffer, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (out)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

// The library's writes on this thread stop with `stop` while this lives.
class TLibraryStop {
public:
    explicit TLibraryStop(std::stop_token stop) : FStop(std::move(stop)) { _qz_set_stop(&Stopped, this); }
    ~TLibraryStop() { _qz_set_stop(nullptr, nullptr); }
    TLibraryStop(const TLibraryStop &) = delete;
    TLibraryStop &operator=(const TLibraryStop &) = delete;

private:
    static int32_t Stopped(void *self) { return static_cast<TLibraryStop *>(self)->FStop.stop_requested(); }
    std::stop_token FStop;
};

// CPU time of the calling thread, in seconds.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

int KneeQuality(const std::vector<CurvePoint> &points) {
    std::vector<const CurvePoint *> known;
    for (const CurvePoint &p : points)
        if (p.known() && !std::isnan(p.ssim))
            known.push_back(&p);
    if (known.size() < 3)
        return 0;
    double minSize = known.front()->size, maxSize = minSize;
    double minSsim = known.front()->ssim, maxSsim = minSsim;
    for (const CurvePoint *p : known) {
        minSize = std::min(minSize, double(p->size));
        maxSize = std::max(maxSize, double(p->size));
        minSsim = std::min(minSsim, p->ssim);
        maxSsim = std::max(maxSsim, p->ssim);
    }
    if (maxSize <= minSize || maxSsim <= minSsim)
        return 0;
    auto x = [&](const CurvePoint *p) { return (p->size - minSize) / (maxSize - minSize); };
    auto y = [&](const CurvePoint *p) { return (p->ssim - minSsim) / (maxSsim - minSsim); };
    const CurvePoint *first = known.front(), *last = known.back();
    const double dx = x(last) - x(first), dy = y(last) - y(first);
    const double length = std::hypot(dx, dy);
    if (length == 0)
        return 0;
    int knee = 0;
    double best = 0;
    for (const CurvePoint *p : known) {
        // Signed distance above the chord (left of the direction first->last).
        const double d = (dx * (y(p) - y(first)) - dy * (x(p) - x(first))) / length;
        if (d > best) {
            best = d;
            knee = p->quality;
        }
    }
    return knee;
}

double SizeAtSsim(const std::vector<CurvePoint> &points, double ssim) {
    const CurvePoint *before = nullptr;
    for (const CurvePoint &p : points) {
        if (!p.known() || std::isnan(p.ssim))
            continue;
        if (p.ssim >= ssim) {
            if (!before)
                return p.ssim == ssim ? double(p.size) : -1;
            const double t = (ssim - before->ssim) / (p.ssim - before->ssim);
            return double(before->size) + t * double(p.size - before->size);
        }
        before = &p;
    }
    return -1;
}

const scoring::SsimReference &TBitmapReference::Get(std::stop_token stop) {
    std::lock_guard lock(FMutex);
    if (!FSsim && FError.empty()) {
        try {
            FLuma = scoring::readBitmapLuma(FBitmap, stop);
            FSsim = std::make_unique<scoring::SsimReference>(FLuma, scoring::ParallelFor(), stop);
        } catch (const scoring::Cancelled &) {
            FLuma = scoring::LumaPlane();  // the next one to ask reads it again
            throw;
        } catch (const std::exception &e) {
            FError = e.what();
        }
    }
    if (!FError.empty())
        throw std::runtime_error("reading the working bitmap: " + FError);
    return *FSsim;
}

const scoring::RgbImage &TBitmapReference::Rgb(std::stop_token stop) {
    std::lock_guard lock(FMutex);
    if (!FRgb && FRgbError.empty()) {
        try {
            FRgb = std::make_unique<scoring::RgbImage>(scoring::readBitmapRgb(FBitmap, stop));
        } catch (const scoring::Cancelled &) {
            throw;  // the next one to ask reads it again
        } catch (const std::exception &e) {
            FRgbError = e.what();
        }
    }
    if (!FRgbError.empty())
        throw std::runtime_error("reading the working bitmap: " + FRgbError);
    return *FRgb;
}

CurvePoint MeasureQuality(const std::string &bitmap, const std::string &file, const ImageInfo &info, int quality,
                          TBitmapReference *reference, TMeasureBuffers &buffers, std::stop_token stop,
                          CurveCosts *costs, const QzJpegOptions *options, unsigned scores) {
    const std::string which = " quality " + std::to_string(quality) + ": ";
    double clock = ThreadSeconds();
    auto lap = [&clock] {
        const double now = ThreadSeconds(), spent = now - clock;
        clock = now;
        return spent;
    };
    {
        // The encoder is the library's, whose only way out is a file. A
        // record of its own: the window's is the GUI thread's.
        const TLibraryStop libraryStop(stop);
        ImageInfo own = info;
        if (!_bmptoanys_ex(bitmap.c_str(), file.c_str(), &own, QZ_FORMAT_JPEG, quality, options)) {
            if (stop.stop_requested())
                throw scoring::Cancelled();
            throw std::runtime_error("writing" + which + _qz_last_error());
        }
    }
    const double encode = lap();
    // The file lives only until it is read back.
    try {
        scoring::readFile(file, buffers.Bytes);
    } catch (const std::exception &e) {
        ::unlink(file.c_str());
        throw std::runtime_error("measuring" + which + e.what());
    }
    ::unlink(file.c_str());
    CurvePoint point;
    point.quality = quality;
    point.size = int64_t(buffers.Bytes.size());
    if (costs)
        costs->encode += encode;
    if (!reference)
        return point;
    const scoring::SsimReference *ssim = scores & MeasureSsim ? &reference->Get(stop) : nullptr;
    const scoring::RgbImage *rgb = scores & MeasureDistance ? &reference->Rgb(stop) : nullptr;
    double bitmapRead = lap();  // the first measure's, once
    try {
        if (ssim) {
            scoring::decodeJpegLuma(buffers.Bytes.data(), buffers.Bytes.size(), file, buffers.Luma, stop);
            const double decode = lap() + bitmapRead;
            bitmapRead = 0;
            point.ssim = scoring::ssim(*ssim, buffers.Luma, {}, stop);
            point.psnr = scoring::psnr(ssim->plane(), buffers.Luma);
            if (costs) {
                costs->decode += decode;
                costs->score += lap();
            }
        }
        if (rgb) {
            scoring::decodeJpegRgb(buffers.Bytes.data(), buffers.Bytes.size(), file, buffers.Rgb, stop);
            const double decode = lap() + bitmapRead;
            // The tiles one after another on this thread (the callers
            // measure a quality on each core already), the stop seen
            // between them: one tile's memory at a time, whatever the size.
            const scoring::ParallelFor tiles = [&stop](int count, const std::function<void(int)> &body) {
                for (int i = 0; i < count && !stop.stop_requested(); ++i)
                    body(i);
            };
            point.distance = scoring::butteraugli(*rgb, buffers.Rgb, tiles).maxNorm;
            if (stop.stop_requested())
                throw scoring::Cancelled();
            if (costs) {
                costs->decode += decode;
                costs->score += lap();
            }
        }
    } catch (const scoring::Cancelled &) {
        throw;
    } catch (const std::exception &e) {
        throw std::runtime_error("scoring" + which + e.what());
    }
    return point;
}

bool LinkOrCopy(const std::string &from, const std::string &to) {
    return ::link(from.c_str(), to.c_str()) == 0 || CopyBytes(from, to);
}

void LowerThreadPriority(int niceness) {
    if (niceness > 0)
        ::setpriority(PRIO_PROCESS, ::gettid(), std::min(19, ::getpriority(PRIO_PROCESS, ::gettid()) + niceness));
}

TCurveJob::TCurveJob(const std::string &bitmap, const std::string &prefix, const ImageInfo &info, int threads,
                     int niceness, std::function<void()> finished, const QzJpegOptions &options,
                     const std::vector<CurvePoint> &known)
    : FBitmap(prefix + ".bmp"), FPrefix(prefix), FInfo(info), FOptions(options), FFinished(std::move(finished)), FReference(FBitmap),
      FOnEnding(EndingToken(), [this] { FStop.request_stop(); }) {
    FPoints.resize(CurveCount);
    for (int i = 0; i < CurveCount; ++i)
        FPoints[i].quality = CurveMinQuality + i;
    for (const CurvePoint &p : known)
        if (p.known() && p.quality >= CurveMinQuality && p.quality <= CurveMaxQuality &&
            !FPoints[p.quality - CurveMinQuality].known()) {
            FPoints[p.quality - CurveMinQuality] = p;
            ++FDone;
        }
    ::unlink(FBitmap.c_str());
    if (!LinkOrCopy(bitmap, FBitmap)) {
        FError = "cannot read the working bitmap " + bitmap;
        FStop.request_stop();
        return;
    }
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min(threads, CurveCount);
    FActive = threads;
    for (int i = 0; i < threads; ++i)
        FThreads.emplace_back([this, niceness] { Work(niceness); });
}

TCurveJob::~TCurveJob() {
    Cancel();
    ::unlink(FBitmap.c_str());
}

void TCurveJob::Cancel() {
    FStop.request_stop();
    {
        // Below the window they may wait long for a core on a busy machine;
        // the window waits for them now.
        std::lock_guard lock(FMutex);
        for (int tid : FWorkerIds)
            LiftThreadPriority(tid);
    }
    for (std::thread &t : FThreads)
        if (t.joinable())
            t.join();
}

std::string TCurveJob::Error() const {
    std::lock_guard lock(FMutex);
    return FError;
}

std::vector<CurvePoint> TCurveJob::Points() const {
    std::lock_guard lock(FMutex);
    return FPoints;
}

CurveCosts TCurveJob::Costs() const {
    std::lock_guard lock(FMutex);
    return FCosts;
}

void TCurveJob::Fail(const std::string &reason) {
    {
        std::lock_guard lock(FMutex);
        if (FError.empty())
            FError = reason;
    }
    FStop.request_stop();
}

void TCurveJob::Work(int niceness) {
    const TBackgroundThread background;
    // Below the GUI thread, so a slider step while the curve computes takes
    // about as long as without it. Lowered and recorded at once, so that a
    // Cancel that lifts the workers cannot come in between.
    {
        std::lock_guard lock(FMutex);
        LowerThreadPriority(niceness);
        FWorkerIds.push_back(int(::gettid()));
    }
    const std::stop_token stop = FStop.get_token();
    TMeasureBuffers buffers;
    while (!stop.stop_requested()) {
        const int i = FNext++;
        if (i >= CurveCount)
            break;
        const int quality = CurveMinQuality + i;
        if (FPoints[i].known())
            continue;  // measured before; only this worker reads it now
        try {
            CurveCosts costs;
            const CurvePoint point =
                MeasureQuality(FBitmap, QualityFile(FPrefix, quality), FInfo, quality, &FReference, buffers, stop, &costs,
                               &FOptions);
            {
                std::lock_guard lock(FMutex);
                FPoints[i] = point;
                FCosts.encode += costs.encode;
                FCosts.decode += costs.decode;
                FCosts.score += costs.score;
            }
            ++FDone;
        } catch (const scoring::Cancelled &) {
            break;
        } catch (const std::exception &e) {
            Fail(e.what());
            break;
        }
    }
    {
        std::lock_guard lock(FMutex);
        FWorkerIds.erase(std::find(FWorkerIds.begin(), FWorkerIds.end(), int(::gettid())));
    }
    // The last one out says so. The owner may destroy the job as soon as it
    // hears; the destructor joins this thread, so the call completes first.
    if (--FActive == 0 && FFinished)
        FFinished();
}

} // namespace inspector
