// The suggestion, defined once for the window and vantrel-ladder --suggest:
// the lowest quality whose file, written as the caller writes it (its
// encoder, its camera data), meets a target look measured on that file:
// a Butteraugli max-norm below the target band's ceiling.
//
// The qualities it measures follow a fixed plan that depends only on what
// the measures say: the window's ladder (10 to 80) first, then a search
// inside the first step that meets the target, a fixed number of probes at
// a time. So the answer depends on the picture, the encoder, the camera
// data and the target, never on what the caller happened to measure
// before (a cache only saves time), nor on the number of cores.
#pragma once

#include "scoring/search.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scoring {

// The looks a user can aim for, best first; each is a verdict band.
enum class Look { Same = 0, Close = 1, Visible = 2 };
inline constexpr Look kDefaultLook = Look::Close;

// The band's Butteraugli ceiling (max-norm, strictly below): 1.0, 2.0, 4.0.
double lookCeiling(Look look);
// The band's SSIM floor (at least), used only until the distances are known:
// 0.995, 0.985, 0.95.
double lookSsimFloor(Look look);
// "same", "close", "visible": the command line's and the settings' words.
const char *lookKey(Look look);
std::optional<Look> parseLook(const std::string &key);

// The qualities measured first, all at once: the window's ladder.
std::vector<int> suggestionLadder();
// Probes per step inside the bracket: fixed, so that every machine asks the
// same qualities.
inline constexpr int kSuggestProbes = 3;

struct Suggestion {
    int quality = 0;  // 0: not even the highest quality meets the target
    Measure measure;  // the suggested file's (size as written, SSIM, distance)
    Look look = kDefaultLook;
    // The picture opened was a JPEG of sourceSize bytes and the suggested
    // file would not be smaller: keeping the original is the better choice.
    bool keepOriginal = false;
    int64_t sourceSize = 0;  // 0: not known or not comparable
};

// measure must give each quality's size and Butteraugli distance (NaN when
// it failed: a failed distance never meets the target), and its SSIM where
// it can. sourceSize: the opened file's bytes when it is a JPEG whose pixels
// are the ones measured (not cropped), else 0.
Suggestion suggest(const MeasureMany &measure, Look look, int64_t sourceSize = 0);

// Marks keepOriginal from the measures and sourceSize.
void compareWithSource(Suggestion &suggestion, int64_t sourceSize);

// "Keep the original: q47 would take 1,912,300 bytes, the file you opened
// takes 1,724,223"; "" when the suggestion does not say so.
std::string keepOriginalSentence(const Suggestion &suggestion);

// While the distances are not all known: the lowest quality among those
// measured whose SSIM reaches the band's floor and whose distance, where
// known, is within the ceiling, above every quality whose distance is known
// to miss; 0 when none. It rests on SSIM and says so.
struct MeasuredQuality {
    int quality = 0;
    Measure measure;
};
int provisionalSuggestion(const std::vector<MeasuredQuality> &measured, Look look);

// The verdict scale, best to worst: 0 "looks the same", 1 "nearly the
// same", 2 "slightly worse", 3 "visibly worse"; each band's Butteraugli
// ceiling is the Look of the same number's (the last has none). -1 for a
// distance not known.
int verdictBand(double distance);
const char *verdictWords(int band);  // "" for -1

// 1234567 -> "1,234,567".
std::string groupedBytes(int64_t n);
// "1,234,567 bytes (1.18 MiB)", "53,442 bytes (52.2 KiB)", "900 bytes".
std::string bytesWithUnit(int64_t n);

}  // namespace scoring
