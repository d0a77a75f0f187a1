/*
 * Picks the lowest quality whose measured file meets a target look, and turns bands and byte
 * counts into words. suggest measures the whole ladder in one call and takes the first rung that
 * meets the look as the top of a bracket; when no rung meets it, the highest quality is the top.
 * It then measures a few qualities inside the bracket each round until the bracket is one step
 * wide. compareWithSource marks whether the original is no larger, and provisionalSuggestion
 * answers from SSIM while distances are missing.
 */
#include "scoring/suggest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scoring {

namespace {

// The verdict bands' edges (picture/verdict.cpp says the same in words).
constexpr double kCeilings[] = {1.0, 2.0, 4.0};
// Indexed by int(look) like kCeilings and kKeys, so the enum's numbers and the order of these
// three entries must agree.
constexpr double kSsimFloors[] = {0.995, 0.985, 0.95};
constexpr const char *kKeys[] = {"same", "close", "visible"};
// Worded so that their order shows without the numbers.
constexpr const char *kVerdictWords[] = {"looks the same", "nearly the same", "slightly worse", "visibly worse"};

bool meets(const Measure &m, Look look) { return std::isfinite(m.distance) && m.distance < lookCeiling(look); }

}  // namespace

double lookCeiling(Look look) { return kCeilings[int(look)]; }
double lookSsimFloor(Look look) { return kSsimFloors[int(look)]; }
const char *lookKey(Look look) { return kKeys[int(look)]; }

std::optional<Look> parseLook(const std::string &key)
{
    for (int i = 0; i < 3; ++i)
        if (key == kKeys[i])
            return Look(i);
    return std::nullopt;
}

// Example: 1.5 is not below 1.0 but is below 2.0, so band 1; 4.0 is below no ceiling, so band 3.
int verdictBand(double distance)
{
    if (!std::isfinite(distance) || distance < 0)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (distance < kCeilings[i])
            return i;
    return 3;
}

const char *verdictWords(int band) { return band >= 0 && band < 4 ? kVerdictWords[band] : ""; }

std::vector<int> suggestionLadder() { return {10, 20, 30, 40, 50, 60, 70, 80}; }

Suggestion suggest(const MeasureMany &measure, Look look, int64_t sourceSize)
{
    Suggestion s;
    s.look = look;
    const std::vector<int> ladder = suggestionLadder();
    const std::vector<Measure> first = measure(ladder);
    // (lo, hi]: lo does not meet the target (or is below the slider), hi does.
    int lo = kMinQuality - 1, hi = 0;
    Measure atHi;
    for (size_t i = 0; i < ladder.size(); ++i) {
        if (meets(first[i], look)) {
            hi = ladder[i];
            atHi = first[i];
            break;
        }
        lo = ladder[i];
    }
    // No rung met: only the highest quality is tried, and lo stays at the last rung. If that
    // quality misses too, quality stays 0.
    if (hi == 0) {
        const Measure top = measure({kMaxQuality}).front();
        if (!meets(top, look))
            return s;  // not even the highest quality: no suggestion
        hi = kMaxQuality;
        atHi = top;
    }
    while (hi - lo > 1) {
        // kSuggestProbes qualities spread evenly over lo+1 .. hi-1.
        const int n = hi - lo - 1;
        std::vector<int> probes;
        for (int i = 0; i < std::min(n, kSuggestProbes); ++i) {
            // Example: lo 30 and hi 40 give n 9, and the probes are 31 + 9/4, 31 + 18/4 and 31 +
            // 27/4, that is 33, 35 and 37. The probes lie strictly inside the bracket, so each
            // round narrows it.
            const int q = lo + 1 + (i + 1) * n / (std::min(n, kSuggestProbes) + 1);
            if (probes.empty() || probes.back() != q)
                probes.push_back(q);
        }
        const std::vector<Measure> measures = measure(probes);
        int newLo = lo, newHi = hi;
        Measure newAtHi = atHi;
        for (size_t i = 0; i < probes.size(); ++i) {
            if (meets(measures[i], look)) {
                newHi = probes[i];
                newAtHi = measures[i];
                break;
            }
            newLo = probes[i];
        }
        lo = newLo;
        hi = newHi;
        atHi = newAtHi;
    }
    s.quality = hi;
    s.measure = atHi;
    compareWithSource(s, sourceSize);
    return s;
}

void compareWithSource(Suggestion &suggestion, int64_t sourceSize)
{
    suggestion.sourceSize = sourceSize > 0 ? sourceSize : 0;
    // Equal sizes count too: a file no smaller than the original is reason to keep the original.
    suggestion.keepOriginal =
        suggestion.quality > 0 && suggestion.sourceSize > 0 && suggestion.measure.size >= suggestion.sourceSize;
}

std::string keepOriginalSentence(const Suggestion &suggestion)
{
    if (!suggestion.keepOriginal)
        return {};
    return "Keep the original: q" + std::to_string(suggestion.quality) + " would take " +
           groupedBytes(suggestion.measure.size) + " bytes, the file you opened takes " +
           groupedBytes(suggestion.sourceSize);
}

int provisionalSuggestion(const std::vector<MeasuredQuality> &measured, Look look)
{
    // A quality at or below one whose distance is known to miss is no
    // candidate either: the distance grows as the quality falls.
    int highestMiss = 0;
    for (const MeasuredQuality &m : measured)
        if (!std::isnan(m.measure.distance) && !meets(m.measure, look))
            highestMiss = std::max(highestMiss, m.quality);
    int best = 0;
    for (const MeasuredQuality &m : measured) {
        const bool distanceKnown = !std::isnan(m.measure.distance);
        // Written as !(ssim >= floor) so that a NaN SSIM is rejected as well.
        if (m.quality <= highestMiss ||
            (distanceKnown ? !meets(m.measure, look) : !(m.measure.ssim >= lookSsimFloor(look))))
            continue;
        if (best == 0 || m.quality < best)
            best = m.quality;
    }
    return best;
}

std::string groupedBytes(int64_t n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string bytesWithUnit(int64_t n)
{
    std::string text = groupedBytes(n) + " bytes";
    char unit[32] = "";
    if (n >= 1024 * 1024)
        std::snprintf(unit, sizeof unit, " (%.2f MiB)", double(n) / (1024.0 * 1024.0));
    else if (n >= 1024)
        std::snprintf(unit, sizeof unit, " (%.1f KiB)", double(n) / 1024.0);
    return text + unit;
}

}  // namespace scoring
