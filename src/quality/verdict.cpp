/*
 * Maps a file's scores to a verdict, with NaN for any score not yet measured.
 */
#include "quality/verdict.h"

#include <cmath>

TVerdict VerdictOf(const TFileScores &scores) {
    const double distance = scores.ButteraugliDone && scores.Distance.valid() ? scores.Distance.maxNorm : NAN;
    return VerdictOf(distance, scores.LumaDone ? scores.Ssim : NAN);
}
