// The command line of vantrel-ladder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/size.h"
#include "graphics.h"
#include "batch/ladder.h"
#include "ladder/shard.h"
#include "scoring/suggest.h"

namespace ladder {

// The most threads --threads gives.
inline constexpr unsigned kMaxThreads = 1024;

struct Options {
    std::vector<std::string> inputs;
    std::vector<int> qualities;  // ascending, no repeats
    bool qualitiesGiven = false;  // --qualities or --all
    bool score = true;
    bool butteraugli = false;  // --butteraugli, or implied by --max-distance
    Target target;
    bool suggest = false;  // --suggest: the window's suggestion, for the look of --target-verdict
    scoring::Look targetVerdict = scoring::kDefaultLook;
    std::string outDir;  // empty: write nothing
    bool force = false;
    bool json = false;
    bool recursive = false;
    bool keepMetadata = false;  // EXIF, XMP and comments into the rungs
    bool keepGps = false;
    int encoder = QZ_ENCODER_STANDARD;  // --encoder standard|smaller
    bool progressive = false;
    bool baseline = false;  // wins over --progressive and the smaller encoder's default
    unsigned threads = 0;  // 0: every core
    std::string filesFrom;  // --files-from: more pictures, listed; "-" is standard input
    bool nullSeparated = false;  // --null: that list's names end with NUL, not newline
    Shard shard;  // --shard K/N
    std::string manifest;  // --manifest: a record of each picture done, for a resumed run
    bool quiet = false;  // no progress line
    bool summary = false;  // --summary: the inputs are manifests, to sum up
    std::vector<std::string> trees;  // --tree: with --summary, the pictures still to do
    bool help = false;
    bool version = false;
};

// Throws std::invalid_argument with a message fit for the user.
Options parseOptions(const std::vector<std::string> &args);

// "10,20,35" and ranges "5-95"; each 1..100.
std::optional<std::vector<int>> parseQualities(const std::string &text);

std::string usageText();

}  // namespace ladder
