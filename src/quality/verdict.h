// What a file's scores mean, in plain words. The bands are written here
// once (the README repeats them): from the Butteraugli distance (max-norm)
// once it is known, from SSIM until then or where it failed.
//   Butteraugli below 1.0, SSIM 0.995 or more:  "looks the same"
//   below 2.0,             SSIM 0.985 or more:  "differences only on close inspection"
//   below 4.0,             SSIM 0.95 or more:   "visible on close inspection"
//   above,                 below:               "visibly worse"
#pragma once

#include "scorejob.h"

#include <QString>
#include <vector>

enum class TVerdictBand { Unknown = -1, Same = 0, CloseOnly = 1, CloseVisible = 2, Worse = 3 };

struct TVerdict {
    TVerdictBand Band = TVerdictBand::Unknown;
    bool FromSsim = false;  // Butteraugli not (yet) known
    // "looks the same (Butteraugli below 1.0)"; empty when nothing is known.
    QString Text() const;
};

TVerdict VerdictOf(const TFileScores &scores);
TVerdict VerdictOf(double butteraugliMaxNorm, double ssim);

// The quality to suggest from what the tiles and the preview measured:
// the lowest whose verdict is "looks the same", else the knee of the curve
// of every quality when it is known (curveKnee), else the knee of their
// sizes against SSIM. 0 and an empty reason when too little is known yet.
struct TScoredQuality {
    int Quality = 0;
    int64_t Size = 0;
    TFileScores Scores;
};
struct TSuggestion {
    int Quality = 0;
    QString Reason;  // "the lowest quality that looks the same"
    QString Text() const;  // "Suggested: q60 (the lowest quality that looks the same)"
};
TSuggestion Suggest(const std::vector<TScoredQuality> &measured, int curveKnee = 0);
