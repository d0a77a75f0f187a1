// One picture's quality ladder, file to file through the graphics library as
// the window does it: the picture is read once into a working bitmap, and
// each rung is that bitmap written as JPEG and measured as a file.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "scoring/butteraugli.h"
#include "graphics.h"
#include "batch/pool.h"
#include "scoring/luma.h"
#include "scoring/search.h"
#include "scoring/ssim.h"

namespace ladder {

// The scores and the search are the window's too.
using scoring::kMaxQuality;
using scoring::kMinQuality;
using scoring::LumaPlane;
using scoring::ParallelFor;
using scoring::psnr;
using scoring::ssim;
using scoring::Target;
using scoring::TargetResult;
using scoring::decodeJpegLuma;
using scoring::readBitmapLuma;

// The window's ladder.
std::vector<int> defaultQualities();
// Every quality the slider offers.
std::vector<int> allQualities();

struct Rung {
    int quality = 0;
    int64_t size = 0;  // bytes of the file, measured as the window measures it
    double ssim = std::numeric_limits<double>::quiet_NaN();
    double psnr = std::numeric_limits<double>::quiet_NaN();
    scoring::Butteraugli butteraugli;  // only when asked for: it is slow
    std::string file;  // the rung's JPEG in the work folder
    int encoder = QZ_ENCODER_STANDARD;  // which wrote it
    bool progressive = false;
};

// Thrown for anything that stops a picture; what() is the reason.
struct LadderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PictureLadder {
public:
    // workPrefix: where this picture's working files go, a path prefix inside
    // a private folder ("/tmp/vantrel-ladder-XXXXXX/3").
    // Every step stops with Cancelled once the pool is told to stop.
    // butteraugli: also the Butteraugli distances, each rung on one thread
    // (the rungs already keep the pool busy).
    PictureLadder(ThreadPool &pool, std::string source, std::string workPrefix, bool score,
                  bool butteraugli = false);
    ~PictureLadder();  // removes the working files
    PictureLadder(const PictureLadder &) = delete;
    PictureLadder &operator=(const PictureLadder &) = delete;

    // _anytobmps(source, bitmap, info, 0, 0), as the window opens a picture.
    void open();
    const ImageInfo &info() const { return info_; }
    // What the library remarked while reading ("profile ignored: ..."), or "".
    const std::string &note() const { return note_; }
    int64_t sourceSize() const { return sourceSize_; }
    const std::string &bitmapFile() const { return bitmap_; }

    // The JPEG encoder of every rung written from now on.
    void setEncoder(int encoder, bool progressive, bool baseline = false)
    {
        jpeg_.Encoder = encoder;
        jpeg_.Progressive = progressive;
        jpeg_.Baseline = baseline;
    }

    // JPEG segments (metadata) put into every rung written from now on.
    void setSegments(std::string segments) { segments_ = std::move(segments); }

    // Writes (and scores) the rungs not written yet, all at once on the pool.
    void evaluate(const std::vector<int> &qualities);
    // Every rung written so far, by quality.
    std::vector<Rung> rungs() const;
    Rung rung(int quality) const;

    // The shared search over 5..95, probing as many qualities per step as
    // the pool has threads.
    int highestWithin(int64_t maxSize);  // 0 if none
    int lowestReaching(double minSsim);  // 0 if none
    TargetResult find(const Target &target);

private:
    void writeRung(int quality);
    scoring::QualitySearch search();

    ThreadPool &pool_;
    std::string source_;
    std::string prefix_;
    std::string bitmap_;
    bool score_;
    bool butteraugli_;
    ImageInfo info_{};
    std::string note_;
    std::string segments_;
    QzJpegOptions jpeg_{};
    int64_t sourceSize_ = 0;
    LumaPlane sourceLuma_;
    std::unique_ptr<scoring::SsimReference> sourceSsim_;  // of sourceLuma_, for every rung
    scoring::RgbImage sourceRgb_;
    mutable std::mutex mutex_;
    std::map<int, Rung> rungs_;
    std::vector<std::string> written_;  // every rung's file, finished or not
};

}  // namespace ladder
