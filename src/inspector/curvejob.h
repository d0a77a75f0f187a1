// The quality curve of one working bitmap: the bitmap written as JPEG at
// every quality the slider offers, each file measured and its luma scored
// against the bitmap's, exactly as vantrel-ladder --all does it. The work
// runs on threads of its own, one per core, each taking the next quality
// from a shared counter, below the GUI thread's priority, and can be
// cancelled at any time. The bitmap's luma is read once and shared; each
// worker keeps its own buffers from one quality to the next.
#pragma once

#include "graphics.h"
#include "scoring/luma.h"
#include "scoring/ssim.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace inspector {

constexpr int CurveMinQuality = 5;  // the slider's range
constexpr int CurveMaxQuality = 95;
constexpr int CurveCount = CurveMaxQuality - CurveMinQuality + 1;

struct CurvePoint {
    int quality = 0;
    int64_t size = -1;  // bytes; -1 until measured
    double ssim = std::numeric_limits<double>::quiet_NaN();
    double psnr = std::numeric_limits<double>::quiet_NaN();
    double distance = std::numeric_limits<double>::quiet_NaN();  // Butteraugli max-norm, when asked for
    bool known() const { return size >= 0; }
};

// The knee: the quality whose point on the curve of SSIM against file size,
// both scaled to 0..1 over the qualities measured, lies farthest above the
// straight line from the lowest quality's point to the highest's; past it,
// more bytes buy little more likeness. 0 when fewer than three points are
// known or none lies above the line.
int KneeQuality(const std::vector<CurvePoint> &points);

// The bytes a curve needs for an SSIM: interpolated on the size between the
// two qualities measured next to each other whose SSIMs enclose it, the
// lowest such pair, where SSIM does not rise steadily. -1 when no measured
// quality reaches the SSIM, or the curve starts above it (the bytes below
// its first point are not known).
double SizeAtSsim(const std::vector<CurvePoint> &points, double ssim);

// CPU seconds the workers spent, summed over them: writing each quality
// (the library's encode and file), reading it back and decoding its luma
// (with the bitmap's luma, read once), and the scores.
struct CurveCosts {
    double encode = 0;
    double decode = 0;
    double score = 0;
};

// The working bitmap's luma and what every SSIM against it needs, and its
// colour for the Butteraugli distance: each read by the first thread that
// asks for it and shared by all that measure it; what nobody asks for is
// never read.
class TBitmapReference {
public:
    explicit TBitmapReference(std::string bitmap) : FBitmap(std::move(bitmap)) {}
    // Throw std::runtime_error with the reason, scoring::Cancelled when
    // `stop` is set while they read.
    const scoring::SsimReference &Get(std::stop_token stop);
    const scoring::RgbImage &Rgb(std::stop_token stop);

private:
    std::string FBitmap;
    std::mutex FMutex;
    scoring::LumaPlane FLuma;
    std::unique_ptr<scoring::SsimReference> FSsim;  // of FLuma
    std::string FError;
    std::unique_ptr<scoring::RgbImage> FRgb;
    std::string FRgbError;
};

// A measuring thread's own buffers, the same sizes for every quality, so
// they are allocated once rather than once a quality.
struct TMeasureBuffers {
    std::vector<uint8_t> Bytes;
    scoring::LumaPlane Luma;
    scoring::RgbImage Rgb;  // only for the distance
};

// What MeasureQuality scores against the reference, besides the size.
enum TMeasureScores : unsigned {
    MeasureSsim = 1,      // SSIM and PSNR of the luma
    MeasureDistance = 2,  // the Butteraugli distance, as vantrel-ladder computes it
};

// One quality measured as the curve measures it, and as vantrel-ladder
// does: `bitmap` written by the library at `quality` to `file` (the same
// bytes as the window's files), the file's size, then the file removed and
// scored against the bitmap as `scores` asks (TMeasureScores; not without
// a reference: the scores stay NaN): its luma, and its colour for the
// Butteraugli distance, tile by tile on this thread. Throws
// std::runtime_error with the reason ("writing quality 35: ..."),
// scoring::Cancelled once `stop` is set, which the write, the decode and
// the scores all look at every few milliseconds (the distance between its
// tiles, each some 40 ms). costs, when given, gets this thread's CPU
// seconds added. options: the JPEG encoder's (none: the standard one), as
// the window writes with.
CurvePoint MeasureQuality(const std::string &bitmap, const std::string &file, const ImageInfo &info, int quality,
                          TBitmapReference *reference, TMeasureBuffers &buffers, std::stop_token stop,
                          CurveCosts *costs = nullptr, const QzJpegOptions *options = nullptr,
                          unsigned scores = MeasureSsim);

// A link at `to` to the file at `from`, or a copy where no link can be made;
// false when neither can. A link shares the file's identity, so the
// library's copy of a bitmap's pixels serves the window and the job alike.
bool LinkOrCopy(const std::string &from, const std::string &to);

// Lowers the calling thread's priority by `niceness` (the nice value is per
// thread on Linux): background work gives way to the window.
void LowerThreadPriority(int niceness);

class TCurveJob {
public:
    // bitmap: the working bitmap; the job keeps a link to the file as it is
    // now, so a bitmap replaced meanwhile (a new picture, a crop) does not mix
    // into this curve. prefix: where the job's own files go ("/tmp/x/curve").
    // threads: 0 for one per core. niceness: how far below the caller's
    // priority the workers run. finished: called once on the last worker's
    // thread as it stops (complete, failed or cancelled), so the caller need
    // not poll for the end. options: the JPEG encoder's, as MeasureQuality's.
    // known: qualities measured before of the same bitmap and encoder (a
    // curve cancelled and computed again), taken as they are.
    TCurveJob(const std::string &bitmap, const std::string &prefix, const ImageInfo &info, int threads = 0,
              int niceness = 10, std::function<void()> finished = {}, const QzJpegOptions &options = {},
              const std::vector<CurvePoint> &known = {});
    ~TCurveJob();  // cancels, waits, removes the job's files
    TCurveJob(const TCurveJob &) = delete;
    TCurveJob &operator=(const TCurveJob &) = delete;

    // Asks the workers to stop and waits until they have: each looks at its
    // stop every few milliseconds, inside an encode too.
    void Cancel();
    bool Running() const { return FActive.load() > 0; }
    bool Cancelled() const { return FStop.stop_requested(); }
    // Qualities measured so far, out of CurveCount.
    int Done() const { return FDone.load(); }
    bool Complete() const { return Done() == CurveCount; }
    // Why the job stopped early; empty otherwise.
    std::string Error() const;
    // All qualities 5..95 in order; those not measured yet have size -1.
    std::vector<CurvePoint> Points() const;
    CurveCosts Costs() const;

private:
    void Work(int niceness);
    void Fail(const std::string &reason);

    std::string FBitmap;  // the job's own link to the bitmap
    std::string FPrefix;
    ImageInfo FInfo;
    QzJpegOptions FOptions;
    std::stop_source FStop;  // a cancel, a failure, or the program's end
    std::atomic<int> FNext{0};
    std::atomic<int> FDone{0};
    std::atomic<int> FActive{0};
    mutable std::mutex FMutex;
    std::vector<CurvePoint> FPoints;  // guarded by FMutex
    std::string FError;               // guarded by FMutex
    std::vector<int> FWorkerIds;      // guarded by FMutex: the workers still in Work
    CurveCosts FCosts;                // guarded by FMutex
    std::function<void()> FFinished;
    TBitmapReference FReference;
    std::stop_callback<std::function<void()>> FOnEnding;  // after FStop
    std::vector<std::thread> FThreads;
};

}  // namespace inspector
