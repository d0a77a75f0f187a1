#include "picture/verdict.h"

#include <cmath>

namespace {

struct TBand {
    const char *Words;
    double ButteraugliBelow;  // max-norm
    double SsimFrom;
    const char *ButteraugliRange;
    const char *SsimRange;
};

const TBand Bands[] = {
    {"looks the same", 1.0, 0.995, "Butteraugli below 1.0", "SSIM 0.995 or more"},
    {"differences only on close inspection", 2.0, 0.985, "Butteraugli 1.0 to 2.0", "SSIM 0.985 to 0.995"},
    {"visible on close inspection", 4.0, 0.95, "Butteraugli 2.0 to 4.0", "SSIM 0.95 to 0.985"},
    {"visibly worse", INFINITY, -INFINITY, "Butteraugli above 4.0", "SSIM below 0.95"},
};

}  // namespace

QString TVerdict::Words() const {
    return Band == TVerdictBand::Unknown ? QString() : QString::fromLatin1(Bands[int(Band)].Words);
}

QString TVerdict::Text() const {
    if (Band == TVerdictBand::Unknown)
        return {};
    const TBand &band = Bands[int(Band)];
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(band.Words),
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

