/*
 * Finds qualities that meet targets by narrowing a range in rounds. Each round hands a batch of
 * evenly spaced qualities to the caller's measuring function and keeps only the part between the
 * last failing probe and the first passing one. The three single-target searches share this; find
 * combines their answers.
 */
#include "scoring/search.h"

#include <algorithm>

namespace scoring {

QualitySearch::QualitySearch(MeasureMany measure, int probesPerStep)
    : measure_(std::move(measure)), probes_(std::max(1, probesPerStep))
{
}

Measure QualitySearch::measureOne(int quality)
{
    return measure_({quality}).front();
}

int QualitySearch::boundary(int lo, int hi, const std::function<bool(const Measure &)> &above)
{
    while (lo <= hi) {
        const int n = hi - lo + 1;
        const int p = std::min(n, probes_);
        std::vector<int> probes;
        for (int i = 0; i < p; ++i) {
            // For 5..95 with four probes, n is 91 and the probes are 23, 41, 59 and 77; in small
            // ranges division can repeat a quality, which is measured once.
            const int q = lo + (i + 1) * n / (p + 1);
            if (probes.empty() || probes.back() != q)
                probes.push_back(q);
        }
        const std::vector<Measure> measures = measure_(probes);
        int newLo = lo, newHi = hi;
        for (size_t i = 0; i < probes.size(); ++i) {
            // The first probe where `above` holds caps the range; every probe before it raises the
            // floor.
            if (above(measures[i])) {
                newHi = probes[i] - 1;
                break;
            }
            newLo = probes[i] + 1;
        }
        lo = newLo;
        hi = newHi;
    }
    return lo;
}

int QualitySearch::highestWithin(int64_t maxSize)
{
    // The first quality over budget, less one; when even 5 is over, that gives 4, so 0.
    const int q = boundary(kMinQuality, kMaxQuality, [&](const Measure &m) { return m.size > maxSize; }) - 1;
    return q < kMinQuality ? 0 : q;
}

int QualitySearch::lowestReaching(double minSsim)
{
    const int q = boundary(kMinQuality, kMaxQuality, [&](const Measure &m) { return m.ssim >= minSsim; });
    return q > kMaxQuality ? 0 : q;
}

int QualitySearch::lowestWithin(double maxDistance)
{
    const int q = boundary(kMinQuality, kMaxQuality, [&](const Measure &m) { return m.distance <= maxDistance; });
    return q > kMaxQuality ? 0 : q;
}

TargetResult QualitySearch::find(const Target &target)
{
    TargetResult result;
    if (target.hasSsim())
        result.lowestReachingSsim = lowestReaching(target.minSsim);
    if (target.hasDistance())
        result.lowestWithinDistance = lowestWithin(target.maxDistance);
    if (target.hasSize())
        result.highestWithinSize = highestWithin(target.maxSize);
    if (!target.hasSsim() && !target.hasDistance()) {
        result.quality = result.highestWithinSize;
        return result;
    }
    // The score floors give the lowest quality that meets them all; a budget
    // then only says whether that quality fits.
    int q = 0;
    bool met = true;
    if (target.hasSsim()) {
        q = result.lowestReachingSsim;
        met = q != 0;
    }
    if (target.hasDistance()) {
        q = std::max(q, result.lowestWithinDistance);
        met = met && result.lowestWithinDistance != 0;
    }
    // Size grows with quality, so only q itself is measured against the budget.
    if (met && target.hasSize() && measureOne(q).size > target.maxSize)
        met = false;
    result.quality = met ? q : 0;
    return result;
}

}  // namespace scoring
