/*
 * Places a file's scores on a four-step scale, best first: from the Butteraugli max-norm distance
 * when it is finite and non-negative, otherwise from SSIM unless that is NaN. The band index picks
 * both the shared words and the range text here, so the table order must match TVerdictBand.
 */
#include "picture/verdict.h"

#include "scoring/suggest.h"

#include <cmath>

namespace {

struct TBand {
    double ButteraugliBelow;  // max-norm
    double SsimFrom;
    const char *ButteraugliRange;
    const char *SsimRange;
};

// Indexed by TVerdictBand; the infinite last row catches whatever the rows above miss, so
// Butteraugli 1.5 fails row 0 and lands in row 1.
const TBand Bands[] = {
    {1.0, 0.995, "Butteraugli below 1.0", "SSIM 0.995 or more"},
    {2.0, 0.985, "Butteraugli 1.0 to 2.0", "SSIM 0.985 to 0.995"},
    {4.0, 0.95, "Butteraugli 2.0 to 4.0", "SSIM 0.95 to 0.985"},
    {INFINITY, -INFINITY, "Butteraugli above 4.0", "SSIM below 0.95"},
};

}  // namespace

QString TVerdict::Words() const {
    return Band == TVerdictBand::Unknown ? QString() : QString::fromLatin1(scoring::verdictWords(int(Band)));
}

QString TVerdict::Text() const {
    if (Band == TVerdictBand::Unknown)
        return {};
    const TBand &band = Bands[int(Band)];
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(scoring::verdictWords(int(Band))),
                                         FromSsim ? QStringLiteral("%1; Butteraugli not known").arg(QString::fromLatin1(band.SsimRange))
                                                  : QString::fromLatin1(band.ButteraugliRange));
}

TVerdict VerdictOf(double butteraugliMaxNorm, double ssim) {
    TVerdict verdict;
    if (std::isfinite(butteraugliMaxNorm) && butteraugliMaxNorm >= 0) {
        for (int i = 0; i < 4; ++i)
            if (butteraugliMaxNorm < Bands[i].ButteraugliBelow) {
                verdict.Band = TVerdictBand(i);
                break;
            }
        return verdict;
    }
    // SSIM decides only without a usable Butteraugli: 0.99 misses 0.995 and lands in band 1; both
    // NaN leaves Unknown.
    if (!std::isnan(ssim)) {
        verdict.FromSsim = true;
        for (int i = 0; i < 4; ++i)
            if (ssim >= Bands[i].SsimFrom) {
                verdict.Band = TVerdictBand(i);
                break;
            }
    }
    return verdict;
}

