#include "verdict.h"

#include "inspector/curvejob.h"

#include <algorithm>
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

TVerdict VerdictOf(const TFileScores &scores) {
    const double distance = scores.ButteraugliDone && scores.Distance.valid() ? scores.Distance.maxNorm : NAN;
    return VerdictOf(distance, scores.LumaDone ? scores.Ssim : NAN);
}

QString TSuggestion::Text() const {
    return Quality > 0 ? QStringLiteral("Suggested: q%1 (%2)").arg(Quality).arg(Reason) : QString();
}

TSuggestion Suggest(const std::vector<TScoredQuality> &measured, int curveKnee) {
    TSuggestion suggestion;
    for (const TScoredQuality &m : measured) {
        const TVerdict verdict = VerdictOf(m.Scores);
        if (verdict.Band == TVerdictBand::Same && !verdict.FromSsim &&
            (suggestion.Quality == 0 || m.Quality < suggestion.Quality))
            suggestion.Quality = m.Quality;
    }
    if (suggestion.Quality > 0) {
        suggestion.Reason = QStringLiteral("the lowest quality measured that looks the same");
        return suggestion;
    }
    if (curveKnee > 0) {
        suggestion.Quality = curveKnee;
        suggestion.Reason = QStringLiteral("the knee: above it, more bytes buy little more likeness");
        return suggestion;
    }
    std::vector<inspector::CurvePoint> points;
    for (const TScoredQuality &m : measured) {
        if (!m.Scores.LumaDone || std::isnan(m.Scores.Ssim) || m.Size <= 0)
            continue;
        inspector::CurvePoint p;
        p.quality = m.Quality;
        p.size = m.Size;
        p.ssim = m.Scores.Ssim;
        points.push_back(p);
    }
    std::sort(points.begin(), points.end(), [](const auto &a, const auto &b) { return a.quality < b.quality; });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const auto &a, const auto &b) { return a.quality == b.quality; }),
                 points.end());
    suggestion.Quality = inspector::KneeQuality(points);
    if (suggestion.Quality > 0)
        suggestion.Reason = QStringLiteral("the knee: above it, more bytes buy little more likeness");
    return suggestion;
}
