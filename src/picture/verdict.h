// What a file's scores mean, in plain words, on one scale from best to
// worst (the words are scoring/suggest.h's, so the command line says the
// same; docs/inspector.md repeats them): from the Butteraugli distance
// (max-norm) once it is known, from SSIM until then or where it failed.
//   Butteraugli below 1.0, SSIM 0.995 or more:  "looks the same"
//   below 2.0,             SSIM 0.985 or more:  "nearly the same"
//   below 4.0,             SSIM 0.95 or more:   "slightly worse"
//   above,                 below:               "visibly worse"
#pragma once

#include <QString>

enum class TVerdictBand { Unknown = -1, Same = 0, CloseOnly = 1, CloseVisible = 2, Worse = 3 };

struct TVerdict {
    TVerdictBand Band = TVerdictBand::Unknown;
    bool FromSsim = false;  // Butteraugli not (yet) known
    // "looks the same (Butteraugli below 1.0)"; empty when nothing is known.
    QString Text() const;
    // "looks the same"; empty when nothing is known.
    QString Words() const;
};

// NaN for what is not known.
TVerdict VerdictOf(double butteraugliMaxNorm, double ssim);
