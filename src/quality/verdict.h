// The verdict of a file's scores (picture/verdict.h), and the quality to
// suggest from them.
#pragma once

#include "picture/verdict.h"
#include "quality/scorejob.h"

#include <QString>
#include <vector>

TVerdict VerdictOf(const TFileScores &scores);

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
