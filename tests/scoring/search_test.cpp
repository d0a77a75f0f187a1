#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "scoring/search.h"

using namespace scoring;

namespace {

// A curve whose size and SSIM grow with quality, measured by a counter so
// that the test sees what the search asked for.
struct Curve {
    std::set<int> measured;
    Measure at(int q) const { return {int64_t(q) * 1000, 0.5 + q / 200.0}; }
    MeasureMany measure()
    {
        return [this](const std::vector<int> &qs) {
            std::vector<Measure> out;
            for (int q : qs) {
                EXPECT_GE(q, kMinQuality);
                EXPECT_LE(q, kMaxQuality);
                measured.insert(q);
                out.push_back(at(q));
            }
            return out;
        };
    }
};

TEST(QualitySearch, FindsTheBoundaryWhateverTheProbesPerStep)
{
    struct Case {
        Target target;
        int quality, highest, lowest;
    };
    auto target = [](int64_t size, double ssim) {
        Target t;
        t.maxSize = size;
        t.minSsim = ssim;
        return t;
    };
    const double none = std::nan("");
    const std::vector<Case> cases = {
        {target(42'500, none), 42, 42, 0},       // budget between two qualities
        {target(42'000, none), 42, 42, 0},       // exactly one quality's size
        {target(4'999, none), 0, 0, 0},          // even the lowest is too big
        {target(1'000'000, none), 95, 95, 0},    // every quality fits
        {target(-1, 0.8), 60, 0, 60},            // floor exactly met
        {target(-1, 0.99), 0, 0, 0},             // the highest falls short
        {target(-1, 0.1), 5, 0, 5},              // the lowest already reaches it
        {target(70'000, 0.8), 60, 70, 60},       // both met
        {target(50'000, 0.8), 0, 50, 60},        // floor needs more than the budget allows
    };
    for (int probes : {1, 2, 7}) {
        for (const Case &c : cases) {
            Curve curve;
            QualitySearch search(curve.measure(), probes);
            const TargetResult r = search.find(c.target);
            EXPECT_EQ(r.quality, c.quality) << c.target.maxSize << " " << c.target.minSsim << " probes " << probes;
            EXPECT_EQ(r.highestWithinSize, c.highest);
            EXPECT_EQ(r.lowestReachingSsim, c.lowest);
            // A search, not a sweep.
            EXPECT_LT(curve.measured.size(), 30u);
        }
    }
}

// The distance ceiling alone and with the other two: the lowest quality
// within every score bound, and the budget only says whether it fits.
TEST(QualitySearch, DistanceCeilingCombinesWithTheOtherBounds)
{
    struct Case {
        int64_t size;
        double ssim, distance;
        int quality, lowestWithin;
    };
    const double none = std::nan("");
    // distance(q) = 10 - q / 10: 3.0 at q70, 1.0 at q90
    const std::vector<Case> cases = {
        {-1, none, 3.0, 70, 70},          // exactly met
        {-1, none, 3.05, 70, 70},         // between two qualities
        {-1, none, 0.4, 0, 0},            // even q95 is too far
        {-1, 0.8, 3.0, 70, 70},           // the distance asks more than the SSIM (q60)
        {-1, 0.9, 3.0, 80, 70},           // the SSIM asks more
        {75'000, none, 3.0, 70, 70},      // fits the budget
        {65'000, none, 3.0, 0, 70},       // does not fit
    };
    for (int probes : {1, 3}) {
        for (const Case &c : cases) {
            Curve curve;
            MeasureMany inner = curve.measure();
            QualitySearch search(
                [&](const std::vector<int> &qs) {
                    std::vector<Measure> out = inner(qs);
                    for (size_t i = 0; i < qs.size(); ++i)
                        out[i].distance = 10 - qs[i] / 10.0;
                    return out;
                },
                probes);
            Target t;
            t.maxSize = c.size;
            t.minSsim = c.ssim;
            t.maxDistance = c.distance;
            const TargetResult r = search.find(t);
            EXPECT_EQ(r.quality, c.quality) << c.size << " " << c.ssim << " " << c.distance << " probes " << probes;
            EXPECT_EQ(r.lowestWithinDistance, c.lowestWithin);
        }
    }
}

TEST(QualitySearch, UnscoredQualitiesReachNoFloor)
{
    QualitySearch search([](const std::vector<int> &qs) { return std::vector<Measure>(qs.size(), Measure{1, std::nan("")}); }, 2);
    EXPECT_EQ(search.lowestReaching(0.5), 0);
    EXPECT_EQ(search.lowestWithin(1.0), 0);
}

}  // namespace
