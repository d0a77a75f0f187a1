#include "inspector/curvejob.h"

#include "luma.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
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

TCurveJob::TCurveJob(const std::string &bitmap, const std::string &prefix, const ImageInfo &info, int threads,
                     int niceness, std::function<void()> finished)
    : FBitmap(prefix + ".bmp"), FPrefix(prefix), FInfo(info), FFinished(std::move(finished)) {
    FPoints.resize(CurveCount);
    for (int i = 0; i < CurveCount; ++i)
        FPoints[i].quality = CurveMinQuality + i;
    ::unlink(FBitmap.c_str());
    // A link shares the file's identity, so the library's copy of the
    // bitmap's pixels serves the window and this job alike.
    if (::link(bitmap.c_str(), FBitmap.c_str()) != 0 && !CopyBytes(bitmap, FBitmap)) {
        FError = "cannot read the working bitmap " + bitmap;
        FCancel = true;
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
    FCancel = true;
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
    FCancel = true;
}

void TCurveJob::Work(int niceness) {
    // Below the GUI thread, so a slider step while the curve computes takes
    // about as long as without it. On Linux the nice value is per thread.
    if (niceness > 0)
        ::setpriority(PRIO_PROCESS, ::gettid(), std::min(19, ::getpriority(PRIO_PROCESS, ::gettid()) + niceness));
    // This worker's: each quality's file and luma, the same sizes every time,
    // so they are allocated once rather than 91 times.
    std::vector<uint8_t> bytes;
    scoring::LumaPlane luma;
    while (!FCancel) {
        const int i = FNext++;
        if (i >= CurveCount)
            break;
        const int quality = CurveMinQuality + i;
        // The encoder is the library's, whose only way out is a file: the
        // same bytes as the ladder's and the window's files. The file lives
        // only until it is read back.
        const std::string file = QualityFile(FPrefix, quality);
        try {
            CurveCosts costs;
            double clock = ThreadSeconds();
            auto lap = [&clock] {
                const double now = ThreadSeconds(), spent = now - clock;
                clock = now;
                return spent;
            };
            // A record of its own: the window's is the GUI thread's.
            ImageInfo info = FInfo;
            if (!_bmptoanys(FBitmap.c_str(), file.c_str(), &info, QZ_FORMAT_JPEG, quality)) {
                Fail("writing quality " + std::to_string(quality) + ": " + _qz_last_error());
                break;
            }
            costs.encode = lap();
            try {
                scoring::readFile(file, bytes);
            } catch (const std::exception &e) {
                ::unlink(file.c_str());
                Fail("measuring quality " + std::to_string(quality) + ": " + e.what());
                break;
            }
            ::unlink(file.c_str());
            if (FCancel)
                break;
            std::call_once(FLumaOnce, [this] {
                try {
                    FLuma = scoring::readBitmapLuma(FBitmap);
                    FSsim = std::make_unique<scoring::SsimReference>(FLuma);
                } catch (const std::exception &e) {
                    FLumaError = e.what();
                }
            });
            if (!FLumaError.empty()) {
                Fail("reading the working bitmap: " + FLumaError);
                break;
            }
            scoring::decodeJpegLuma(bytes.data(), bytes.size(), file, luma);
            costs.decode = lap();
            CurvePoint point;
            point.quality = quality;
            point.size = int64_t(bytes.size());
            point.ssim = scoring::ssim(*FSsim, luma);
            point.psnr = scoring::psnr(FLuma, luma);
            costs.score = lap();
            {
                std::lock_guard lock(FMutex);
                FPoints[i] = point;
                FCosts.encode += costs.encode;
                FCosts.decode += costs.decode;
                FCosts.score += costs.score;
            }
            ++FDone;
        } catch (const std::exception &e) {
            ::unlink(file.c_str());
            Fail("scoring quality " + std::to_string(quality) + ": " + e.what());
            break;
        }
    }
    // The last one out says so. The owner may destroy the job as soon as it
    // hears; the destructor joins this thread, so the call completes first.
    if (--FActive == 0 && FFinished)
        FFinished();
}

} // namespace inspector
