/*
 * Turns the command-line words into an Options value and supplies the help text. parseOptions
 * walks the arguments once: words not starting with a dash become inputs, and each option either
 * sets a field or takes a value, from "--name=value" or from the next word. Checks between options
 * wait until after the loop, so options may come in any order. parseQualities expands a list of
 * qualities and ranges, and parseInt is the digit-only number reader shared with --threads. Every
 * rejection throws std::invalid_argument with a message meant for the user; --help and --version
 * skip the checks between options.
 */
#include "ladder/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace ladder {

namespace {

// Accepts plain decimal digits only, so a sign, a space or a decimal point fails, and so does an
// empty string. At most nine digits keeps std::stoi from overflowing: 999999999 is below
// 2147483647.
std::optional<int> parseInt(const std::string &text)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    return std::stoi(text);
}

}  // namespace

// Items are separated by commas, and spaces inside an item are ignored. Each item is either a
// quality or a range "a-b" that includes both ends. For example, "10, 20-22,20" gives 10,20,21,22.
// The whole list fails if any one item fails.
std::optional<std::vector<int>> parseQualities(const std::string &text)
{
    std::vector<int> out;
    size_t start = 0;
    // The "<=" also processes the text after the last comma, so a trailing comma leaves an empty
    // item and is rejected. Empty text is rejected too, because its single item is empty.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(start, comma - start);
        item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
        // The text is split at the first dash only. "5-9-10" leaves "9-10" as the upper bound,
        // which fails the digit check. "-5" leaves an empty lower bound, so a negative number can
        // never get through.
        const size_t dash = item.find('-');
        std::optional<int> a, b;
        if (dash == std::string::npos) {
            a = b = parseInt(item);
        } else {
            a = parseInt(item.substr(0, dash));
            b = parseInt(item.substr(dash + 1));
        }
        // Because a <= b is also required, checking a >= 1 and b <= 100 bounds every quality in
        // the range. A reversed range such as "95-5" is rejected, not swapped.
        if (!a || !b || *a < 1 || *b > 100 || *a > *b)
            return std::nullopt;
        for (int q = *a; q <= *b; ++q)
            out.push_back(q);
        // When the last item ended at the end of the text, this moves start past text.size() and
        // ends the loop.
        start = comma + 1;
    }
    // Overlapping items such as "5-10,8" leave each quality once, in ascending order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.empty())
        return std::nullopt;
    return out;
}

// The default ladder goes in first and is replaced only by --qualities, or by --all after the
// loop. The local flags record what was given, for the checks after the loop. onlyInputs turns on
// after "--".
Options parseOptions(const std::vector<std::string> &args)
{
    Options o;
    o.qualities = defaultQualities();
    bool all = false, listed = false, onlyInputs = false, verdictGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" is an input, not an option. So is an empty word, and so is every word after
        // "--", even one such as "-q".
        if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        // Only long options split at "=". "--out=" gives an empty inline value, which the option's
        // own empty check rejects. A short form such as "-q=5" stays whole and falls through to
        // "unknown option".
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Without an inline value, this takes the next word even if it starts with a dash, and
        // advances i so the loop does not read that word again. For example, "-q -a" tries "-a" as
        // a quality list and fails.
        auto value = [&]() -> std::string {
            if (hasInline)
                return inlineValue;
            if (i + 1 >= args.size())
                throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        // Rejects "--force=yes" and similar, since a flag given a value by "=" would otherwise
        // silently drop it.
        auto flag = [&] {
            if (hasInline)
                throw std::invalid_argument(arg + " takes no value");
        };
        if (arg == "-h" || arg == "--help") {
            flag();
            o.help = true;
        } else if (arg == "--version") {
            flag();
            o.version = true;
        } else if (arg == "-q" || arg == "--qualities") {
            // A repeated --qualities replaces the earlier list rather than adding to it.
            const std::string v = value();
            auto q = parseQualities(v);
            if (!q)
                throw std::invalid_argument("bad quality list \"" + v +
                                            "\": give qualities 1 to 100 separated by commas, or ranges like 5-95");
            o.qualities = *q;
            listed = true;
        } else if (arg == "-a" || arg == "--all") {
            flag();
            all = true;
        } else if (arg == "-n" || arg == "--no-score") {
            flag();
            o.score = false;
        } else if (arg == "-s" || arg == "--target-size") {
            const std::string v = value();
            auto s = parseSize(v);
            if (!s)
                throw std::invalid_argument("bad size \"" + v + "\": give bytes, or a number with K, KB, M or MB");
            o.target.maxSize = *s;
        } else if (arg == "-m" || arg == "--min-ssim") {
            const std::string v = value();
            char *end = nullptr;
            // end must reach the string's terminator, so "0.9x" is rejected. The separate empty
            // check is needed because strtod leaves end at the terminator of an empty string.
            const double s = std::strtod(v.c_str(), &end);
            // The range test is negated rather than written as s <= 0 || s > 1, so that a NaN,
            // which fails every comparison, is rejected too.
            if (v.empty() || *end != '\0' || !(s > 0 && s <= 1))
                throw std::invalid_argument("bad SSIM \"" + v + "\": give a number above 0 and at most 1");
            o.target.minSsim = s;
        } else if (arg == "-b" || arg == "--butteraugli") {
            flag();
            o.butteraugli = true;
        } else if (arg == "-d" || arg == "--max-distance") {
            const std::string v = value();
            char *end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            // Same parse as for SSIM. The limit is strictly between 0 and 1000, and a NaN is
            // rejected the same way.
            if (v.empty() || *end != '\0' || !(d > 0 && d < 1000))
                throw std::invalid_argument("bad distance \"" + v + "\": give a Butteraugli distance above 0, such as 1.5");
            o.target.maxDistance = d;
            // A distance target needs Butteraugli scores, so it turns them on without requiring
            // -b.
            o.butteraugli = true;
        } else if (arg == "--suggest") {
            flag();
            o.suggest = true;
        } else if (arg == "--target-verdict") {
            const std::string v = value();
            const auto look = scoring::parseLook(v);
            if (!look)
                throw std::invalid_argument("bad verdict \"" + v + "\": give same, close or visible");
            o.targetVerdict = *look;
            verdictGiven = true;
        } else if (arg == "-o" || arg == "--out") {
            // The value can be empty only through "--out=" or an empty next word, and both are
            // refused here.
            o.outDir = value();
            if (o.outDir.empty())
                throw std::invalid_argument("--out needs a folder");
        } else if (arg == "-f" || arg == "--force") {
            flag();
            o.force = true;
        } else if (arg == "--json") {
            flag();
            o.json = true;
        } else if (arg == "--encoder") {
            const std::string v = value();
            // Only the two exact names are accepted; matching is case-sensitive.
            if (v == "standard")
                o.encoder = QZ_ENCODER_STANDARD;
            else if (v == "smaller")
                o.encoder = QZ_ENCODER_SMALLER;
            else
                throw std::invalid_argument("bad encoder \"" + v + "\": give standard or smaller");
        } else if (arg == "--progressive") {
            flag();
            o.progressive = true;
        } else if (arg == "--baseline") {
            flag();
            o.baseline = true;
        } else if (arg == "--keep-metadata") {
            flag();
            o.keepMetadata = true;
        } else if (arg == "--keep-gps") {
            flag();
            o.keepGps = true;
        } else if (arg == "-r" || arg == "--recursive") {
            flag();
            o.recursive = true;
        } else if (arg == "--files-from") {
            o.filesFrom = value();
            if (o.filesFrom.empty())
                throw std::invalid_argument("--files-from needs a file, or - for standard input");
        } else if (arg == "-0" || arg == "--null") {
            flag();
            o.nullSeparated = true;
        } else if (arg == "--shard") {
            const std::string v = value();
            auto s = parseShard(v);
            if (!s)
                throw std::invalid_argument("bad shard \"" + v +
                                            "\": give K/N, the share K of N with K from 0 to N - 1 (N at most " +
                                            std::to_string(kMaxShards) + ")");
            o.shard = *s;
        } else if (arg == "--manifest") {
            o.manifest = value();
            if (o.manifest.empty())
                throw std::invalid_argument("--manifest needs a file");
        } else if (arg == "--summary") {
            flag();
            o.summary = true;
        } else if (arg == "--tree") {
            // Each --tree adds a folder, so several may be given.
            o.trees.push_back(value());
            if (o.trees.back().empty())
                throw std::invalid_argument("--tree needs a folder");
        } else if (arg == "--quiet") {
            flag();
            o.quiet = true;
        } else if (arg == "--threads") {
            const std::string v = value();
            auto n = parseInt(v);
            // The cast to unsigned happens only after n >= 1 is known, so a negative value cannot
            // wrap around to a large count.
            if (!n || *n < 1 || unsigned(*n) > kMaxThreads)
                throw std::invalid_argument("bad thread count \"" + v + "\"");
            o.threads = unsigned(*n);
        } else {
            // This also catches short options written with their value attached, such as "-q5",
            // and clusters such as "-af".
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    // Returning here lets "--help" or "--version" succeed with no pictures and alongside otherwise
    // conflicting options. Bad option values have already thrown inside the loop.
    if (o.help || o.version)
        return o;
    if (all && listed)
        throw std::invalid_argument("--qualities and --all choose the rungs both; give one");
    // The --all ladder is applied after the loop, so its position relative to other options does
    // not matter.
    if (all)
        o.qualities = allQualities();
    // Records whether the rungs were chosen explicitly; --suggest below refuses a chosen set.
    o.qualitiesGiven = all || listed;
    if (!o.score && o.target.hasSsim())
        throw std::invalid_argument("--min-ssim needs the scores; drop --no-score");
    // The message names whichever option asked for Butteraugli. If both -b and -d were given, it
    // names --max-distance.
    if (!o.score && o.butteraugli)
        throw std::invalid_argument(std::string(o.target.hasDistance() ? "--max-distance" : "--butteraugli") +
                                    " needs the scores; drop --no-score");
    if (verdictGiven && !o.suggest)
        throw std::invalid_argument("--target-verdict is the look --suggest aims for; give --suggest too");
    // Any target, or any explicit choice of rungs, conflicts with --suggest, since --suggest picks
    // the quality itself.
    if (o.suggest && (o.target.any() || o.qualitiesGiven))
        throw std::invalid_argument("--suggest chooses the quality itself; leave out the targets and the rungs");
    if (o.suggest && !o.score)
        throw std::invalid_argument("--suggest needs the scores; drop --no-score");
    // Butteraugli is turned on only after the --no-score checks. The check just above covers
    // --suggest itself, so the earlier Butteraugli check never sees this setting.
    if (o.suggest)
        o.butteraugli = true;
    if (o.keepGps && !o.keepMetadata)
        throw std::invalid_argument("--keep-gps keeps a part of the metadata; give --keep-metadata too");
    if (o.nullSeparated && o.filesFrom.empty())
        throw std::invalid_argument("--null is for the list of --files-from; give that too");
    if (!o.trees.empty() && !o.summary)
        throw std::invalid_argument("--tree is for --summary; give that too");
    // With --summary, the positional inputs are manifests, not pictures, so at least one is
    // required.
    if (o.summary && o.inputs.empty())
        throw std::invalid_argument("--summary needs the manifests to sum up");
    // A --files-from list alone is enough, since its contents are read later. Otherwise at least
    // one positional input is needed.
    if (o.inputs.empty() && o.filesFrom.empty())
        throw std::invalid_argument("no picture given");
    return o;
}

// A raw string literal, so "\n" and "\x1b" in the text appear as written, with their backslashes,
// instead of becoming control characters.
std::string usageText()
{
    return R"(Usage: vantrel-ladder [OPTIONS] PICTURE...
       vantrel-ladder [OPTIONS] --files-from FILE [PICTURE...]

Writes each picture as JPEG at a ladder of qualities, exactly as Vantrel's
window does (same library, same encoder settings), and prints for each rung
its quality, its size in bytes, the size as a share of the source file, bits
per pixel, and two scores of the luma against the source: SSIM (Gaussian
window 11, sigma 1.5, full resolution) and PSNR in dB (luma only).

Rungs:
  -q, --qualities LIST  qualities to write, 1 to 100: "10,20,35" or "5-95"
                        (default: the window's ladder 10,20,...,80)
  -a, --all             every quality of the window's slider, 5 to 95
  -n, --no-score        sizes only: leave SSIM and PSNR out (faster)
  -b, --butteraugli     also the Butteraugli distance (libjxl's) of each rung:
                        its max-norm (about 1.0: hard to tell apart) and its
                        3-norm; slow (about 0.7 s a megapixel on one core)
                        and large (about 250 bytes a pixel for each thread)

Encoding:
      --encoder NAME    standard: libjpeg-turbo's own quantiser, baseline
                        4:2:0, the window's files (the default); smaller: our
                        own encoder, the same look in fewer bytes (tables of
                        its own, adaptive dead zone, 4:4:4 from quality 94)
      --progressive     progressive scans with the standard encoder (a few
                        per cent smaller; every decoder reads them); the
                        smaller encoder writes them by default
      --baseline        baseline scans with either, the plainest file

Targets (a search over 5..95 that assumes size and SSIM grow with quality):
  -s, --target-size SIZE  the highest quality whose file is at most SIZE;
                        SIZE in bytes, or with K/KB (1024) or M/MB (1024 K)
  -m, --min-ssim S      the lowest quality whose SSIM is at least S (0 < S <= 1)
  -d, --max-distance D  the lowest quality whose Butteraugli max-norm distance
                        is at most D (implies --butteraugli)
                        With SIZE: the lowest quality that reaches S (or D)
                        within SIZE, or a clear "none".
                        The table then shows the qualities the search tried.

Suggestion (the window's, by the same code):
      --suggest         the lowest quality whose file meets the target look,
                        as its own Butteraugli max-norm says; a JPEG source
                        that is smaller than that file is said to be the one
                        to keep ("keep_original" in the JSON)
      --target-verdict V  the look: same (Butteraugli below 1.0), close
                        (below 2.0, the default) or visible (below 4.0)

Output:
  -o, --out DIR         write the chosen file (with a target) or every rung
                        (without) to DIR as NAME-qQQ.jpg for NAME.jpg, and
                        as FILE.qQQ.jpg for any other FILE (p.png.q30.jpg),
                        so no two pictures share a name; DIR is created.
                        Rungs already there from this ladder (in DIR, when
                        it is inside a folder read) are not read again
  -f, --force           overwrite existing files in DIR (kept otherwise);
                        a picture being read is never overwritten
      --keep-metadata   copy the EXIF, XMP and comments of a JPEG, PNG, WebP
                        or HEIF picture into every rung; the orientation is
                        set to 1 (the rungs are upright), the EXIF thumbnail
                        and all GPS data (where the photo was taken) are
                        dropped. The table and JSON give the bytes added.
                        Without it nothing is copied.
      --keep-gps        with --keep-metadata: keep the GPS data too
      --json            print the results as JSON (a PSNR of null means the
                        rung's luma equals the source's)
  -r, --recursive       read the pictures in the folders given, and below;
                        symbolic links to folders are named, not followed
      --threads N       use N threads (default: every core)
      --quiet           no progress line (shown only on a terminal anyway)
  -h, --help            this text
      --version         the program's version

Many processes or machines:
      --files-from FILE also the pictures (or, with -r, folders) named in FILE,
                        one a line; - reads standard input. A relative name's
                        folders are mirrored under --out
  -0, --null            the names in that list end with NUL (find -print0)
      --shard K/N       take only share K of N (K from 0 to N - 1): the
                        pictures whose name (below the folder given, with -r;
                        the file name alone for one named on the command
                        line) hashes to K by FNV-1a 64 modulo N. N processes
                        given the same command split the work with no list;
                        pictures that would write the same files share one
      --manifest FILE   append one JSON line for each picture as it ends (its
                        record as --json gives it, with the file's size and
                        modification time); pictures recorded there as done,
                        with the same size and time, are skipped, so the same
                        command run again resumes where it was stopped;
                        a picture that failed is tried again, and so is one
                        recorded under other settings (output folder,
                        qualities or target, encoder, --progressive, the
                        metadata options) or whose files are gone or
                        changed. One run at a time: a second run on the
                        same manifest stops at once (status 4)
      --summary MANIFEST...  sum up manifests instead of laddering: the
                        pictures done and failed, bytes read and written,
                        and each failure (--json: the same as JSON)
      --tree DIR        with --summary: also count the pictures below DIR
                        (named as the run named them) not done yet

Pictures are read in any format the graphics library reads, from regular
files only (a FIFO or a device is refused). Errors go to standard error and
name the file; one bad picture does not stop the others. Control characters
in names are shown escaped (\n, \x1b).
Ctrl-C (SIGINT), SIGTERM or SIGHUP stops the program within a second; its
working folder and unfinished files go with it. So does a reader of its
output that goes (| head), silently, by SIGPIPE.

Exit status (stable: scripts and schedulers may rely on it):
  0        all went well (or nothing was left to do)
  1        some picture, or a file to write, failed; the others are done
  2        a bad command line: nothing was done
  3        no quality meets the target for some picture (none failed)
  4        another run is using the manifest: nothing was done
  128 + N  stopped by signal N (130 for Ctrl-C, 143 for SIGTERM)
)";
}

}  // namespace ladder
