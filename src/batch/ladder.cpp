/*
 * Turns one source picture into a ladder of JPEG rungs and measures each. open() converts the
 * source once into the working bitmap and, when asked, keeps its luma plane, an SSIM reference
 * built from it, and its RGB image. evaluate() writes the missing rungs in parallel on the pool
 * through writeRung(), which encodes the bitmap, adds the metadata segments, measures the file and
 * stores the Rung in a map guarded by mutex_. The searches drive evaluate() through a
 * QualitySearch. open() must run before any rung is written, since writeRung() reads the bitmap
 * and the SSIM reference. The destructor deletes the bitmap and every rung file listed.
 */
#include "batch/ladder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "scoring/luma.h"
#include "batch/metadata.h"

namespace fs = std::filesystem;

namespace ladder {

std::vector<int> defaultQualities()
{
    // Eight rungs, from 10 to 80 in steps of 10.
    return {10, 20, 30, 40, 50, 60, 70, 80};
}

std::vector<int> allQualities()
{
    std::vector<int> q;
    // Both ends are included.
    for (int i = kMinQuality; i <= kMaxQuality; ++i)
        q.push_back(i);
    return q;
}

PictureLadder::PictureLadder(ThreadPool &pool, std::string source, std::string workPrefix, bool score,
                             bool butteraugli)
    : pool_(pool), source_(std::move(source)), prefix_(std::move(workPrefix)), score_(score),
      butteraugli_(butteraugli)
{
    // The window's working bitmap is a bitmap whatever its name says; ours
    // says what it is.
    bitmap_ = prefix_ + ".bmp";
}

PictureLadder::~PictureLadder()
{
    ::unlink(bitmap_.c_str());
    // Files are listed before they are written, so a rung that failed part way is removed as well.
    for (const std::string &file : written_)
        ::unlink(file.c_str());
}

void PictureLadder::open()
{
    std::error_code ec;
    const auto size = fs::file_size(source_, ec);
    // Not knowing the size is not fatal in itself: except for a folder, the library's read below
    // reports what is wrong with the path.
    if (ec) {
        // The library's words for a missing or unreadable file are its own;
        // a folder is worth saying plainly.
        if (fs::is_directory(source_, ec))
            throw LadderError("is a folder (use --recursive to read the pictures in it)");
    }
    sourceSize_ = ec ? 0 : int64_t(size);
    info_ = ImageInfo{};
    // Checking before and after the slow conversion means a stop is noticed without waiting on the
    // next step.
    pool_.throwIfStopped();
    if (!_anytobmps(source_.c_str(), bitmap_.c_str(), &info_, 0, 0))
        throw LadderError(_qz_last_error());
    note_ = _qz_last_note();
    pool_.throwIfStopped();
    if (score_) {
        try {
            sourceLuma_ = readBitmapLuma(bitmap_);
            pool_.throwIfStopped();
            // The reference is built once and shared by every rung's SSIM. Its parallel loop runs
            // on the same pool.
            sourceSsim_ = std::make_unique<scoring::SsimReference>(
                sourceLuma_, [this](int count, const std::function<void(int)> &body) { parallelFor(pool_, count, body); });
        } catch (const Cancelled &) {
            throw;
        } catch (const std::exception &e) {
            throw LadderError(std::string("reading the working bitmap: ") + e.what());
        }
    }
    if (butteraugli_) {
        pool_.throwIfStopped();
        try {
            sourceRgb_ = scoring::readBitmapRgb(bitmap_);
        } catch (const std::exception &e) {
            throw LadderError(std::string("reading the working bitmap: ") + e.what());
        }
    }
}

void PictureLadder::writeRung(int quality)
{
    Rung r;
    r.quality = quality;
    r.file = prefix_ + "-q" + std::to_string(quality) + ".jpg";
    // For example, Baseline false, Progressive 0 and the smaller encoder give true. Baseline true
    // gives false whatever else is set.
    r.encoder = jpeg_.Encoder;
    // What the file is, not what was asked: the smaller encoder writes
    // progressive scans unless told otherwise.
    r.progressive = !jpeg_.Baseline && (jpeg_.Progressive != 0 || jpeg_.Encoder == QZ_ENCODER_SMALLER);
    // A record of its own per rung: the window's one record is updated by
    // each write, and the writes here run at once.
    ImageInfo info = info_;
    // The rung's file is listed before it is written, so that it goes with
    // the ladder whatever stops it.
    {
        std::lock_guard lock(mutex_);
        written_.push_back(r.file);
    }
    pool_.throwIfStopped();
    if (!_bmptoanys_ex(bitmap_.c_str(), r.file.c_str(), &info, QZ_FORMAT_JPEG, quality, &jpeg_))
        throw LadderError("writing quality " + std::to_string(quality) + ": " + _qz_last_error());
    pool_.throwIfStopped();
    // The segments go in after encoding, so they are part of the size measured below. An empty
    // reason means success.
    if (!segments_.empty()) {
        if (const std::string why = insertSegments(r.file, segments_); !why.empty())
            throw LadderError("adding the metadata to quality " + std::to_string(quality) + ": " + why);
    }
    std::error_code ec;
    const auto size = fs::file_size(r.file, ec);
    if (ec)
        throw LadderError("measuring quality " + std::to_string(quality) + ": " + ec.message());
    r.size = int64_t(size);
    if (score_) {
        pool_.throwIfStopped();
        LumaPlane luma;
        try {
            luma = decodeJpegLuma(r.file);
        } catch (const std::exception &e) {
            throw LadderError(std::string("decoding quality ") + std::to_string(quality) + ": " + e.what());
        }
        pool_.throwIfStopped();
        // SSIM goes through the shared reference, while PSNR compares the two raw planes.
        r.ssim = ssim(*sourceSsim_, luma, [this](int count, const std::function<void(int)> &body) {
            parallelFor(pool_, count, body);
        });
        r.psnr = psnr(sourceLuma_, luma);
    }
    if (butteraugli_) {
        pool_.throwIfStopped();
        try {
            r.butteraugli = scoring::butteraugli(sourceRgb_, scoring::decodeJpegRgb(r.file));
        } catch (const std::exception &e) {
            throw LadderError(std::string("scoring quality ") + std::to_string(quality) + ": " + e.what());
        }
    }
    // The rung is stored only once every step has succeeded. If a step throws, the quality stays
    // absent and a later evaluate() tries it again.
    std::lock_guard lock(mutex_);
    rungs_[quality] = std::move(r);
}

void PictureLadder::evaluate(const std::vector<int> &qualities)
{
    std::vector<int> todo;
    {
        // The check is done under the lock because writeRung() inserts into the map from other
        // threads. Duplicates are dropped as well: {30, 30, 40} with 40 already written leaves
        // {30}.
        std::lock_guard lock(mutex_);
        for (int q : qualities)
            if (!rungs_.count(q) && std::find(todo.begin(), todo.end(), q) == todo.end())
                todo.push_back(q);
    }
    if (todo.empty())
        return;
    TaskGroup group(pool_);
    for (int q : todo)
        group.run([this, q] { writeRung(q); });
    group.wait();
}

std::vector<Rung> PictureLadder::rungs() const
{
    std::lock_guard lock(mutex_);
    std::vector<Rung> out;
    // The map keeps the rungs ordered, so they come out in ascending quality.
    for (auto &[q, r] : rungs_)
        out.push_back(r);
    return out;
}

Rung PictureLadder::rung(int quality) const
{
    std::lock_guard lock(mutex_);
    auto it = rungs_.find(quality);
    // An unwritten quality returns a default Rung: quality 0, size 0 and NaN scores.
    return it == rungs_.end() ? Rung{} : it->second;
}

scoring::QualitySearch PictureLadder::search()
{
    return scoring::QualitySearch(
        [this](const std::vector<int> &qualities) {
            evaluate(qualities);
            std::vector<scoring::Measure> measures;
            for (int q : qualities) {
                const Rung r = rung(q);
                measures.push_back({r.size, r.ssim, r.butteraugli.maxNorm});
            }
            return measures;
        },
        int(pool_.concurrency()));
}

int PictureLadder::highestWithin(int64_t maxSize)
{
    // A fresh search is made for each call, but the rungs written earlier stay in rungs_ and are
    // not written again.
    return search().highestWithin(maxSize);
}

int PictureLadder::lowestReaching(double minSsim)
{
    return search().lowestReaching(minSsim);
}

TargetResult PictureLadder::find(const Target &target)
{
    return search().find(target);
}

}  // namespace ladder
