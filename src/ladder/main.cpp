// vantrel-ladder: the window's quality ladder on the command line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <poll.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics.h"
#include "ladder/interrupt.h"
#include "batch/ladder.h"
#include "ladder/manifest.h"
#include "batch/metadata.h"
#include "ladder/options.h"
#include "ladder/output.h"
#include "platform/workfolder_core.h"
#include "batch/pool.h"
#include "ladder/progress.h"
#include "batch/report.h"
#include "ladder/summary.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using namespace ladder;

namespace {

constexpr const char *kProgram = "vantrel-ladder";
constexpr const char *kWorkPrefix = "vantrel-ladder-";
// The exit status when another run holds the manifest (see --help).
constexpr int kExitManifestBusy = 4;

using FileId = std::pair<dev_t, ino_t>;

struct Input {
    std::string file;       // as the user will recognise it
    fs::path outFolder;     // where its outputs go, relative to the output folder
    std::string error;      // set when the input cannot be a picture at all
    std::string sameNames = {};  // an earlier input whose outputs have this one's names
    std::optional<FileId> id = {};  // the file's, when it is one
    SourceStamp stamp = {};  // its size and time, when it is a file

    // The outputs are named after the source's own name.
    std::string sourceName() const { return fs::path(file).filename().string(); }
    fs::path output(const std::string &outDir, int quality) const
    {
        return fs::path(outDir) / outFolder / outputName(sourceName(), quality);
    }
    // The place its outputs are named by: two inputs write the same files
    // exactly when their places are equal, so a picture's share is decided
    // by it, and such inputs always fall in one share.
    std::string place() const { return (outFolder / sourceName()).lexically_normal().string(); }
};

const char *kindOfFile(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a file";
    }
}

// Opened without waiting (a FIFO with no writer would block the open, a
// read from it forever) and taken only when it is a regular file, before
// the library reads it by name. Sets the input's error or its identity.
void checkRegularFile(Input &in)
{
    const int fd = ::open(in.file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        in.error = std::string("cannot open: ") + std::strerror(errno);
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        in.error = std::string("cannot read: ") + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        in.error = "is a folder (use --recursive to read the pictures in it)";
    else if (!S_ISREG(st.st_mode))
        in.error = std::string("not a regular file: ") + kindOfFile(st.st_mode);
    else {
        in.id = FileId(st.st_dev, st.st_ino);
        in.stamp = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    ::close(fd);
}

// Two pictures can map to the same output names (a.png and a.jpg). The
// first in the order of the inputs keeps them, whichever finishes first,
// and the other writes nothing rather than overwrite it.
void markSameNames(std::vector<Input> &inputs)
{
    std::map<std::string, std::string> owner;
    for (Input &in : inputs) {
        if (!in.error.empty())
            continue;
        auto [it, fresh] = owner.emplace(in.place(), in.file);
        if (!fresh)
            in.sameNames = it->second;
    }
}

// Where a picture named in a --files-from list writes: below the output
// folder as below the current one, when the name is relative and stays
// inside; by its name alone otherwise.
fs::path listedFolder(const std::string &name)
{
    const fs::path p = fs::path(name).lexically_normal();
    if (p.is_absolute() || p.empty() || *p.begin() == "..")
        return {};
    return p.parent_path();
}

// The pictures given and those found in the folders given, each only in
// the share of --shard: a picture's share is decided by the place of its
// outputs (its name below the folder given, or the name given when a
// picture named alone writes into the output folder itself), so it is the
// same in every process whatever its current folder. An input that is no
// picture at all is told by one share only; a name on the command line
// that is not there at all is told by every share, since a tree missing on
// one machine (a mount that failed) would otherwise pass there as done.
// Files in a walked folder that are where this run writes a rung (an
// output folder inside the tree) are left out, and so are symbolic links
// to folders: each is said in `notes`, by the share of its place.
std::vector<Input> collectInputs(const Options &o, const std::vector<std::string> &listed,
                                 std::vector<std::pair<std::string, std::string>> &notes)
{
    struct Found {
        Input input;
        bool everyShare = false;  // a name given that is not there
        std::string outputOf;  // the place of the input this file is a rung of, if it lies where one goes
        size_t given = 0;
    };
    std::vector<Found> all;
    std::vector<std::pair<std::string, std::string>> folderErrors;  // told when their share takes them
    std::error_code ec;
    const fs::path outDir = o.outDir.empty() ? fs::path() : fs::weakly_canonical(o.outDir, ec);
    std::vector<std::string> givens = o.inputs;
    givens.insert(givens.end(), listed.begin(), listed.end());
    for (size_t g = 0; g < givens.size(); ++g) {
        const std::string &given = givens[g];
        const bool fromList = g >= o.inputs.size();
        if (!fs::is_directory(given, ec)) {
            Found f{{given, fromList ? listedFolder(given) : fs::path(), ""}, false, "", g};
            if (!fromList && !fs::exists(fs::symlink_status(given, ec)))
                f.everyShare = true;
            all.push_back(std::move(f));
            continue;
        }
        const bool tellsOfFolder = o.shard.takes(given);
        if (!o.recursive) {
            if (tellsOfFolder)
                all.push_back({{given, {}, "is a folder (use --recursive to read the pictures in it)"}, false, "", g});
            continue;
        }
        // The output folder's place in this tree, when it is in it.
        std::optional<fs::path> outInTree;
        if (!outDir.empty()) {
            const fs::path rel = outDir.lexically_relative(fs::weakly_canonical(given, ec));
            if (!rel.empty() && *rel.begin() != "..")
                outInTree = rel;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec), end;
        if (ec) {
            if (tellsOfFolder)
                all.push_back({{given, {}, "cannot read the folder: " + ec.message()}, false, "", g});
            continue;
        }
        for (; it != end; it.increment(ec)) {
            if (ec)
                break;
            std::error_code linkEc;
            if (it->is_symlink(linkEc) && looksLikePicture(it->path()) && !fs::exists(it->path(), linkEc)) {
                if (o.shard.takes(it->path().lexically_relative(given).native()))
                    notes.emplace_back(it->path().string(), "left out: a symbolic link to nothing");
                continue;
            }
            if (it->is_symlink(linkEc) && it->is_directory(linkEc)) {
                // Not followed: a link back up the tree would never end,
                // and one into it would ladder its pictures twice.
                if (o.shard.takes(it->path().lexically_relative(given).native()))
                    notes.emplace_back(it->path().string(),
                                       "left out: a symbolic link to a folder, not followed (give the folder "
                                       "itself to ladder the pictures in it)");
                continue;
            }
            if (it->is_regular_file(ec) && looksLikePicture(it->path()))
                found.push_back(it->path());
        }
        if (ec) {
            if (tellsOfFolder)
                all.push_back({{given, {}, "cannot read the folder: " + ec.message()}, false, "", g});
            continue;
        }
        if (found.empty()) {
            if (tellsOfFolder)
                all.push_back({{given, {}, "no pictures found in the folder"}, false, "", g});
            continue;
        }
        std::sort(found.begin(), found.end());
        for (const fs::path &p : found) {
            const fs::path rel = p.lexically_relative(given);
            Found f{{p.string(), rel.parent_path(), ""}, false, "", g};
            if (outInTree) {
                const fs::path inOut = *outInTree == "." ? rel : rel.lexically_relative(*outInTree);
                if (!inOut.empty() && *inOut.begin() != "..")
                    if (const auto rung = parseOutputName(inOut.filename().string()))
                        f.outputOf = (inOut.parent_path() / rung->first).lexically_normal().string();
            }
            all.push_back(std::move(f));
        }
    }
    // A file where a rung of another input goes is that rung (written by an
    // earlier run), not a picture to ladder again.
    std::unordered_set<std::string> places;
    for (const Found &f : all)
        if (f.input.error.empty())
            places.insert(f.input.place());
    std::map<size_t, size_t> leftOut;  // by the folder given
    std::vector<Input> inputs;
    for (Found &f : all) {
        if (!f.outputOf.empty() && places.count(f.outputOf)) {
            ++leftOut[f.given];
            continue;
        }
        if (f.input.error.empty() && !f.everyShare && !o.shard.takes(f.input.place()))
            continue;
        inputs.push_back(std::move(f.input));
        if (inputs.back().error.empty())
            checkRegularFile(inputs.back());
    }
    for (const auto &[g, count] : leftOut)
        if (o.shard.takes(givens[g]))
            notes.emplace_back(givens[g], std::to_string(count) + (count == 1 ? " file" : " files") +
                                              " left out: where this ladder writes its rungs (" + o.outDir +
                                              "), the rungs of pictures in the tree");
    return inputs;
}

// Prints the reports in the order of the inputs as soon as each is ready,
// and keeps one progress line on a terminal's standard error.
class Printer {
public:
    Printer(size_t count, bool json, bool score, bool quiet)
        : slots_(count), json_(json), score_(score), progress_(!quiet && ::isatty(STDERR_FILENO) == 1),
          total_(count), start_(std::chrono::steady_clock::now())
    {
        if (json_)
            std::fputs("{\"pictures\": [\n", stdout);
    }

    void started(const std::string &file)
    {
        std::lock_guard lock(mutex_);
        current_ = printable(file);
        drawProgress();
    }

    // Messages to standard error, clear of the progress line.
    void error(const std::string &file, const std::string &message)
    {
        std::lock_guard lock(mutex_);
        clearProgress();
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, printable(file).c_str(), printable(message).c_str());
        drawProgress();
    }

    void done(size_t index, PictureReport report)
    {
        std::lock_guard lock(mutex_);
        ++done_;
        slots_[index] = std::move(report);
        clearProgress();
        while (next_ < slots_.size() && slots_[next_]) {
            const PictureReport &r = *slots_[next_];
            if (json_) {
                std::fputs(printed_ ? ",\n  " : "  ", stdout);
                std::fputs((r.ok && !r.printed.empty() ? r.printed : formatJson(r, score_)).c_str(), stdout);
                ++printed_;
            } else if (r.ok) {
                if (printed_++)
                    std::fputs("\n", stdout);
                std::fputs((r.printed.empty() ? formatText(r, score_) : r.printed).c_str(), stdout);
            }
            slots_[next_].reset();
            ++next_;
        }
        // A write the reader's end refused (a pipe it closed) marks the
        // stream; the pipe itself says whether it has a reader any more.
        std::fflush(stdout);
        if (std::ferror(stdout)) {
            pollfd output{STDOUT_FILENO, 0, 0};
            if (::poll(&output, 1, 0) > 0 && (output.revents & POLLERR))
                stopForClosedOutput();
        }
        drawProgress();
    }

    // Stopped: the JSON is left unfinished, as the results are.
    void finish(int failed, int unmet, bool stopped)
    {
        std::lock_guard lock(mutex_);
        clearProgress();
        progress_ = false;
        if (json_ && !stopped)
            std::printf("\n], \"failed\": %d, \"unmet\": %d}\n", failed, unmet);
        std::fflush(stdout);
    }

private:
    void clearProgress()
    {
        if (progress_)
            std::fputs("\r\033[K", stderr);
    }
    void drawProgress()
    {
        if (!progress_ || done_ >= total_)
            return;
        winsize ws{};
        const size_t columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        const std::string line = "\r\033[K" + progressLine(done_, total_, elapsed.count(), current_, columns);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::vector<std::optional<PictureReport>> slots_;
    size_t next_ = 0;
    int printed_ = 0;
    bool json_, score_, progress_;
    size_t total_, done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::string current_;
};

struct Run {
    const Options &options;
    ThreadPool &pool;
    Printer &printer;
    std::string workDir;
    std::set<FileId> inputIds;  // no output may replace one of them
    Manifest *manifest = nullptr;  // --manifest
    std::string asked;  // what this run asks for, as the manifest records it
    std::atomic<int> failed{0}, unmet{0};
};

// Whether a destination is a picture being read (by its name, a hard link
// or a symbolic one): --force would replace it, and without --force the
// user would be told to use it.
bool isAnInput(const Run &run, const fs::path &dest)
{
    struct stat st;
    return ::stat(dest.c_str(), &st) == 0 && run.inputIds.count(FileId(st.st_dev, st.st_ino)) > 0;
}

// Returns whether the line is in the manifest.
bool recordLine(Run &run, const Input &in, PictureReport &report, const std::vector<OutputStamp> &outputs)
{
    if (!run.manifest)
        return false;
    const std::string why = run.manifest->append(
        manifestLine(formatJson(report, run.options.score), in.file, in.stamp, run.asked, outputs));
    if (!why.empty()) {
        report.writeErrors.push_back(why);
        run.printer.error(in.file, why);
    }
    return why.empty();
}

// The rungs are copied beside their places first, then recorded as written,
// and only then given their names: a file under a rung's name is always one
// the manifest knows, so a run that was killed between the two finds it
// recorded and replaces it, and never mistakes it for a file of the user's.
// Ends with the picture's line in the manifest.
void writeOutputs(Run &run, const Input &in, PictureLadder &lad, PictureReport &report)
{
    const Options &o = run.options;
    std::vector<int> chosen;
    if (report.searched) {
        if (report.result.quality)
            chosen.push_back(report.result.quality);
    } else {
        chosen = o.qualities;
    }
    auto fail = [&](const std::string &error) {
        report.writeErrors.push_back(error);
        run.printer.error(in.file, error);
    };
    std::vector<std::unique_ptr<StagedCopy>> staged;
    std::vector<OutputStamp> outputs;
    for (int q : chosen) {
        run.pool.throwIfStopped();
        const fs::path dest = in.output(o.outDir, q);
        std::error_code ec;
        if (!in.sameNames.empty()) {
            fail("not written: " + dest.string() + " has the name of a rung of " + in.sameNames);
        } else if (isAnInput(run, dest)) {
            fail("not written: " + dest.string() + " is one of the pictures read");
        } else if (fs::create_directories(dest.parent_path(), ec); ec) {
            fail("cannot create " + dest.parent_path().string() + ": " + ec.message());
        } else {
            auto copy = std::make_unique<StagedCopy>();
            if (const std::string error = copy->stage(lad.rung(q).file, dest.string()); !error.empty()) {
                fail(error);
                continue;
            }
            outputs.push_back({dest.string(), q, copy->size(), copy->mtimeNs(), copy->hash()});
            report.written.push_back(dest.string());
            staged.push_back(std::move(copy));
        }
    }
    run.pool.throwIfStopped();
    if (!run.manifest) {
        report.written.clear();
        for (auto &copy : staged) {
            if (const std::string error = copy->commit(o.force); error.empty())
                report.written.push_back(copy->target());
            else
                fail(error);
        }
        return;
    }
    if (!recordLine(run, in, report, outputs)) {
        report.written.clear();  // unrecorded, they would pass for the user's files later
        return;
    }
    const auto ours = [&](const std::string &path) {
        return [&run, &in, path](int64_t size, uint64_t hash) { return run.manifest->wrote(in.file, path, size, hash); };
    };
    bool lost = false;
    for (size_t i = 0; i < staged.size(); ++i) {
        if (const std::string error = staged[i]->commit(o.force, ours(staged[i]->target())); !error.empty()) {
            fail(error);
            std::erase(report.written, staged[i]->target());
            lost = true;
        }
    }
    // The line said more than was written: the last line for a file counts.
    if (lost)
        recordLine(run, in, report, {});
}

// --suggest's answer for one picture, as a line or a JSON object.
std::string suggestionOutput(const PictureReport &r, const scoring::Suggestion &s, bool json)
{
    const char *verdict = scoring::verdictWords(scoring::verdictBand(s.measure.distance));
    auto number = [](const char *fmt, double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, fmt, v);
        return std::isfinite(v) ? std::string(buf) : std::string("null");
    };
    if (json) {
        std::string o = "{\"file\": " + jsonString(r.file);
        o += ", \"target_verdict\": " + jsonString(scoring::lookKey(s.look));
        o += ", \"suggested_quality\": " + (s.quality ? std::to_string(s.quality) : std::string("null"));
        o += ", \"verdict\": " + (s.quality ? jsonString(verdict) : std::string("null"));
        o += ", \"butteraugli_max\": " + (s.quality ? number("%.6f", s.measure.distance) : "null");
        o += ", \"ssim\": " + (s.quality ? number("%.6f", s.measure.ssim) : "null");
        o += ", \"size\": " + (s.quality ? std::to_string(s.measure.size) : std::string("null"));
        o += ", \"source_size\": " + std::to_string(r.sourceSize);
        o += std::string(", \"keep_original\": ") + (s.keepOriginal ? "true" : "false") + "}";
        return o;
    }
    std::string o = printable(r.file) + ": ";
    if (!s.quality)
        return o + "no quality up to " + std::to_string(kMaxQuality) + " looks " +
               scoring::verdictWords(int(s.look)) + " or better\n";
    o += "q" + std::to_string(s.quality) + ", " + std::to_string(s.measure.size) + " bytes, " + verdict +
         " (Butteraugli " + number("%.2f", s.measure.distance) + ", SSIM " + number("%.4f", s.measure.ssim) + ")\n";
    if (s.keepOriginal)
        o += "  " + scoring::keepOriginalSentence(s) + "\n";
    return o;
}

void processPicture(Run &run, const Input &in, size_t index)
{
    const Options &o = run.options;
    PictureReport report;
    report.file = in.file;
    if (run.pool.stopping())
        return;
    run.printer.started(in.file);
    bool recorded = false;
    try {
        if (!in.error.empty())
            throw LadderError(in.error);
        PictureLadder lad(run.pool, in.file, run.workDir + "/" + std::to_string(index), o.score, o.butteraugli);
        report.butteraugli = o.butteraugli;
        lad.setEncoder(o.encoder, o.progressive, o.baseline);
        lad.open();
        if (!lad.note().empty())
            run.printer.error(in.file, lad.note());
        report.note = lad.note();
        if (o.keepMetadata) {
            const Metadata m = readMetadata(in.file);
            if (!m.note.empty()) {
                run.printer.error(in.file, m.note);
                report.note += (report.note.empty() ? "" : "; ") + m.note;
            }
            Dropped dropped;
            const std::string segments =
                jpegSegments(m, o.keepGps, uint32_t(lad.info().Width), uint32_t(lad.info().Height), &dropped);
            if (!dropped.xmpPacket.empty()) {
                const std::string why = "XMP packet " + dropped.xmpPacket + ": left out";
                run.printer.error(in.file, why);
                report.note += (report.note.empty() ? "" : "; ") + why;
            }
            report.metadataDropped = dropped.describe();
            lad.setSegments(segments);
            report.keptMetadata = true;
            report.metadataBytes = int64_t(segments.size());
            report.metadataKinds = describeSegments(segments);
        }
        report.width = lad.info().Width;
        report.height = lad.info().Height;
        report.format = lad.info().Format;
        report.sourceSize = lad.sourceSize();
        if (o.target.hasSsim() && (report.width < 11 || report.height < 11))
            throw LadderError("too small for SSIM, which needs at least 11 x 11 pixels");
        if (o.suggest) {
            const scoring::MeasureMany measure = [&lad](const std::vector<int> &qualities) {
                lad.evaluate(qualities);
                std::vector<scoring::Measure> measures;
                for (int q : qualities) {
                    const Rung r = lad.rung(q);
                    measures.push_back({r.size, r.ssim, r.butteraugli.maxNorm});
                }
                return measures;
            };
            const scoring::Suggestion s = scoring::suggest(
                measure, o.targetVerdict, report.format == QZ_FORMAT_JPEG ? report.sourceSize : 0);
            // Recorded as a search for the distance, so that --out writes the
            // suggested file and a picture with none counts as unmet.
            report.searched = true;
            report.target.maxDistance = scoring::lookCeiling(o.targetVerdict);
            report.result.quality = report.result.lowestWithinDistance = s.quality;
            report.printed = suggestionOutput(report, s, o.json);
        } else if (!o.target.any() || o.qualitiesGiven)
            lad.evaluate(o.qualities);
        if (o.target.any()) {
            report.searched = true;
            report.target = o.target;
            report.result = lad.find(o.target);
        }
        report.rungs = lad.rungs();
        report.ok = true;
        if (!o.outDir.empty()) {
            writeOutputs(run, in, lad, report);
            recorded = true;
        }
    } catch (const Cancelled &) {
        return;  // nothing is reported of a picture cut short
    } catch (const std::exception &e) {
        report.ok = false;
        report.error = e.what();
        run.printer.error(in.file, report.error);
    }
    if (!recorded)
        recordLine(run, in, report, {});
    if (!report.ok || !report.writeErrors.empty())
        ++run.failed;
    else if (report.searched && !report.result.quality) {
        ++run.unmet;
        run.printer.error(in.file, "no quality meets the target");
    }
    run.printer.done(index, std::move(report));
}

// What a run asks for that its outputs depend on, as the manifest records
// it: a picture recorded as done under other settings is done again.
std::string askedJson(const Options &o)
{
    std::string out = o.outDir.empty() ? "" : fs::path(o.outDir).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();  // "web/" is "web"
    std::string j = "{\"out\": " + jsonString(out);
    j += ", \"qualities\": ";
    if (!o.target.any() || o.qualitiesGiven) {
        j += "[";
        for (size_t i = 0; i < o.qualities.size(); ++i)
            j += (i ? ", " : "") + std::to_string(o.qualities[i]);
        j += "]";
    } else {
        j += "null";
    }
    char number[64];
    auto real = [&](double v) {
        std::snprintf(number, sizeof number, "%.17g", v);
        return std::string(number);
    };
    j += ", \"target\": {\"size\": " + (o.target.maxSize > 0 ? std::to_string(o.target.maxSize) : "null");
    j += ", \"min_ssim\": " + (o.target.hasSsim() ? real(o.target.minSsim) : "null");
    j += ", \"max_distance\": " + (o.target.hasDistance() ? real(o.target.maxDistance) : "null") + "}";
    j += std::string(", \"encoder\": \"") + (o.encoder == QZ_ENCODER_SMALLER ? "smaller" : "standard") + "\"";
    j += std::string(", \"progressive\": ") + (o.progressive ? "true" : "false");
    j += std::string(", \"baseline\": ") + (o.baseline ? "true" : "false");
    j += std::string(", \"keep_metadata\": ") + (o.keepMetadata ? "true" : "false");
    j += std::string(", \"keep_gps\": ") + (o.keepGps ? "true" : "false") + "}";
    return j;
}

// The names in a --files-from list ("-": standard input).
bool readList(const std::string &file, bool nul, std::vector<std::string> &names, std::string &why)
{
    const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::string("cannot open the list: ") + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot read the list: ") + std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    if (fd != STDIN_FILENO)
        ::close(fd);
    names = splitList(text, nul);
    return why.empty();
}

int usageError(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", kProgram, printable(message).c_str(), kProgram);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef M_MMAP_THRESHOLD
    // Every rung allocates and frees the same large encoder buffers. Served
    // by mmap they are faulted in afresh each time, and each munmap stalls
    // the other threads; kept in the heap they are reused.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &e) {
        return usageError(e.what());
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, VANTREL_VERSION);
        return 0;
    }

    if (options.summary)
        return summarize(options.inputs, options.trees, options.json);

    // Before any thread starts, so that every thread leaves the signals to
    // the one that waits for them.
    watchSignals();
    if (!options.outDir.empty()) {
        const std::string why = prepareOutputFolder(options.outDir);
        if (!why.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, printable(options.outDir).c_str(), why.c_str());
            return 1;
        }
    }
    std::vector<std::string> listed;
    if (!options.filesFrom.empty()) {
        std::string why;
        if (!readList(options.filesFrom, options.nullSeparated, listed, why)) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, printable(options.filesFrom).c_str(), why.c_str());
            return 1;
        }
    }
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<Input> inputs = collectInputs(options, listed, notes);
    listed = {};
    for (const auto &[file, note] : notes)
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, printable(file).c_str(), printable(note).c_str());
    // Every picture given, those a resumed run passes over too.
    std::set<FileId> inputIds;
    for (const Input &in : inputs)
        if (in.id)
            inputIds.insert(*in.id);
    // Names first, so that the owner of an output name stays the same when
    // a resumed run passes over the pictures done.
    markSameNames(inputs);
    Manifest manifest;
    int unmetBefore = 0;  // pictures passed over as done whose record says no quality met the target
    const std::string asked = askedJson(options);
    if (!options.manifest.empty()) {
        std::unordered_set<std::string_view> names;
        for (const Input &in : inputs)
            names.insert(in.file);
        const std::string why =
            manifest.open(options.manifest, [&names](const std::string &file) { return names.count(file) > 0; });
        if (!why.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, printable(options.manifest).c_str(), why.c_str());
            return manifest.busy() ? kExitManifestBusy : 1;
        }
        if (!manifest.lockNote().empty())
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, printable(options.manifest).c_str(),
                         manifest.lockNote().c_str());
        if (manifest.skipped())
            std::fprintf(stderr, "%s: %s: %zu %s passed over: no record (cut short, longer than %zu KiB, or not one)\n",
                         kProgram, printable(options.manifest).c_str(), manifest.skipped(),
                         manifest.skipped() == 1 ? "line" : "lines", kMaxManifestLine / 1024);
        const size_t before = inputs.size();
        std::erase_if(inputs, [&](const Input &in) {
            const bool done = in.error.empty() && manifest.done(in.file, in.stamp, asked, [&](int q) {
                                  return in.output(options.outDir, q).string();
                              });
            if (done && manifest.unmet(in.file)) {
                // The same answer again: the run's status keeps saying so.
                ++unmetBefore;
                if (!options.quiet)
                    std::fprintf(stderr, "%s: %s: no quality meets the target (recorded in %s)\n", kProgram,
                                 printable(in.file).c_str(), printable(options.manifest).c_str());
            }
            return done;
        });
        if (inputs.empty() && before > 0)
            std::fprintf(stderr, "%s: nothing to do: all %zu pictures are done already (in %s)\n", kProgram, before,
                         printable(options.manifest).c_str());
        else if (inputs.size() < before && !options.quiet)
            std::fprintf(stderr, "%s: %zu of %zu pictures are done already (in %s)\n", kProgram,
                         before - inputs.size(), before, printable(options.manifest).c_str());
    }
    if (stopFlag())
        endStopped();

    // The working bitmaps and rungs live in a folder only we can enter,
    // locked while we run; those of ladders that ended without removing
    // theirs (killed) go first.
    const std::string temp = workfolder::UserTempFolder();
    workfolder::SweepStale(temp, kWorkPrefix);
    int lockFd = -1;
    const char *failedStep = "";
    const std::string workDir = workfolder::Make(temp, kWorkPrefix, lockFd, failedStep);
    if (workDir.empty()) {
        std::fprintf(stderr, "%s: cannot %s a working folder in %s: %s\n", kProgram, failedStep,
                     printable(temp).c_str(), std::strerror(errno));
        return 1;
    }
    setWorkFolder(workDir);  // lockFd stays open, and the lock held, until the program ends

    int failed, unmet;
    {
        ThreadPool pool(options.threads ? options.threads - 1 : ThreadPool::defaultWorkers(), &stopFlag());
        Printer printer(inputs.size(), options.json, options.score, options.quiet);
        Run run{options, pool, printer, workDir, std::move(inputIds),
                options.manifest.empty() ? nullptr : &manifest, asked};
        try {
            // Pictures queue behind the rungs of those already open.
            TaskGroup pictures(pool, false);
            for (size_t i = 0; i < inputs.size(); ++i)
                pictures.run([&run, &inputs, i] { processPicture(run, inputs[i], i); });
            pictures.wait();
        } catch (const Cancelled &) {
        }
        failed = run.failed;
        unmet = run.unmet + unmetBefore;
        printer.finish(failed, unmet, pool.stopping());
    }
    if (stopFlag())
        endStopped();
    workfolder::RemoveTree(workDir.c_str());
    return failed ? 1 : unmet ? 3 : 0;
}
