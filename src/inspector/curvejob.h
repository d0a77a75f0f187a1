// The quality curve of one working bitmap: the bitmap written as JPEG at
// every quality the slider offers, each file measured and its luma scored
// against the bitmap's, exactly as vantrel-ladder --all does it. The work
// runs on threads of its own, one per core, each taking the next quality
// from a shared counter, below the GUI thread's priority, and can be
// cancelled at any time. The bitmap's luma is read once and shared; each
// worker keeps its own buffers from one quality to the next.
#pragma once

#include "graphics.h"
#include "ssim.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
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
    bool known() const { return size >= 0; }
};

// The knee: the quality whose point on the curve of SSIM against file size,
// both scaled to 0..1 over the qualities measured, lies farthest above the
// straight line from the lowest quality's point to the highest's; past it,
// more bytes buy little more likeness. 0 when fewer than three points are
// known or none lies above the line.
int KneeQuality(const std::vector<CurvePoint> &points);

// CPU seconds the workers spent, summed over them: writing each quality
// (the library's encode and file), reading it back and decoding its luma
// (with the bitmap's luma, read once), and the scores.
struct CurveCosts {
    double encode = 0;
    double decode = 0;
    double score = 0;
};

class TCurveJob {
public:
    // bitmap: the working bitmap; the job keeps a link to the file as it is
    // now, so a bitmap replaced meanwhile (a new picture, a crop) does not mix
    // into this curve. prefix: where the job's own files go ("/tmp/x/curve").
    // threads: 0 for one per core. niceness: how far below the caller's
    // priority the workers run. finished: called once on the last worker's
    // thread as it stops (complete, failed or cancelled), so the caller need
    // not poll for the end.
    TCurveJob(const std::string &bitmap, const std::string &prefix, const ImageInfo &info, int threads = 0,
              int niceness = 10, std::function<void()> finished = {});
    ~TCurveJob();  // cancels, waits, removes the job's files
    TCurveJob(const TCurveJob &) = delete;
    TCurveJob &operator=(const TCurveJob &) = delete;

    // Asks the workers to stop and waits until they have.
    void Cancel();
    bool Running() const { return FActive.load() > 0; }
    bool Cancelled() const { return FCancel.load(); }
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
    std::atomic<bool> FCancel{false};
    std::atomic<int> FNext{0};
    std::atomic<int> FDone{0};
    std::atomic<int> FActive{0};
    mutable std::mutex FMutex;
    std::vector<CurvePoint> FPoints;  // guarded by FMutex
    std::string FError;               // guarded by FMutex
    CurveCosts FCosts;                // guarded by FMutex
    std::function<void()> FFinished;
    std::once_flag FLumaOnce;
    scoring::LumaPlane FLuma;          // the bitmap's luma, read by the first worker to need it
    std::unique_ptr<scoring::SsimReference> FSsim;  // and what every score needs of it
    std::string FLumaError;
    std::vector<std::thread> FThreads;
};

}  // namespace inspector
