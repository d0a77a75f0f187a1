#include "search.h"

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
            const int q = lo + (i + 1) * n / (p + 1);
            if (probes.empty() || probes.back() != q)
                probes.push_back(q);
        }
        const std::vector<Measure> measures = measure_(probes);
        int newLo = lo, newHi = hi;
        for (size_t i = 0; i < probes.size(); ++i) {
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
    const int q = boundary(kMinQuality, kMaxQuality, [&](const Measure &m) { return m.size > maxSize; }) - 1;
    return q < kMinQuality ? 0 : q;
}

int QualitySearch::lowestReaching(double minSsim)
{
    const int q = boundary(kMinQuality, kMaxQuality, [&](const Measure &m) { return m.ssim >= minSsim; });
    return q > kMaxQuality ? 0 : q;
}

TargetResult QualitySearch::find(const Target &target)
{
    TargetResult result;
    if (target.hasSsim())
        result.lowestReachingSsim = lowestReaching(target.minSsim);
    if (target.hasSize())
        result.highestWithinSize = highestWithin(target.maxSize);
    if (target.hasSsim() && target.hasSize()) {
        const int q = result.lowestReachingSsim;
        if (q != 0 && measureOne(q).size <= target.maxSize)
            result.quality = q;
    } else {
        result.quality = target.hasSsim() ? result.lowestReachingSsim : result.highestWithinSize;
    }
    return result;
}

}  // namespace scoring
