#include "quality/verdict.h"

#include "inspector/curvejob.h"

#include <algorithm>
#include <cmath>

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
