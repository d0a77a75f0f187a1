// Where a run over many processes stands, from their manifests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ladder {

struct Summary {
    size_t manifests = 0;
    size_t skippedLines = 0;  // cut short, too long or no record
    size_t done = 0, failed = 0;
    std::optional<size_t> pending;  // only when the trees were given
    int64_t bytesIn = 0;   // the sources of the pictures done
    int64_t bytesOut = 0;  // the files they wrote
    std::vector<std::pair<std::string, std::string>> failures;  // file, why
};

// Reads the manifests (the last line for a picture counts, across them in
// the order given) and, when `trees` are given, walks them for the
// pictures not recorded as done with their present size and time. Returns
// "" or why a manifest could not be read.
std::string summarizeManifests(const std::vector<std::string> &manifests, const std::vector<std::string> &trees,
                               Summary &summary);
std::string formatSummary(const Summary &s);
std::string formatSummaryJson(const Summary &s);

// --summary: prints the summary; returns the exit status.
int summarize(const std::vector<std::string> &manifests, const std::vector<std::string> &trees, bool json);

}  // namespace ladder
