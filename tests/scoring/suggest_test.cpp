/*
 * Checks that suggest() names the lowest quality whose own measured distance is strictly below a
 * look's ceiling, and that it asks the same qualities whether or not a cache answers them. It also
 * checks that it marks the original as worth keeping when the suggested file is not smaller. A
 * Picture fake turns a distance function into a MeasureMany and logs each quality asked. The last
 * two tests cover provisionalSuggestion, which works from SSIM with partly known distances, and
 * the verdict, look and byte-formatting helpers.
 */
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "scoring/suggest.h"

using namespace scoring;

namespace {

// A picture's distances by quality; measured through a log so the test
// sees what the suggestion asked for.
struct Picture {
    std::function<double(int)> distance;
    // A vector rather than a set, so the order and any repeats of the qualities asked stay visible
    // to the ladder check.
    std::vector<int> asked;
    MeasureMany measure()
    {
        return [this](const std::vector<int> &qs) {
            std::vector<Measure> out;
            for (int q : qs) {
                EXPECT_GE(q, kMinQuality);
                EXPECT_LE(q, kMaxQuality);
                asked.push_back(q);
                // Size grows by 1,000 bytes per quality and SSIM is fixed at 0.9, so the cases
                // differ only in distance.
                out.push_back({int64_t(q) * 1000, 0.9, distance(q)});
            }
            return out;
        };
    }
};

double falling(int q) { return 40.0 / q; }  // 2.0 at q20

TEST(Suggestion, TheLowestQualityWhoseOwnDistanceMeetsTheLook)
{
    // With falling, the expected qualities put the ceilings at 1.0, 2.0 and 4.0 for Same, Close
    // and Visible. For example, 40/41 is below 1.0 but 40/40 is not, and 40/11 is below 4.0 but
    // 40/10 is not.
    const struct {
        const char *name;
        std::function<double(int)> distance;
        Look look;
        int quality;
    } cases[] = {
        {"falling", falling, Look::Close, 21},            // 40/20 = 2.0 is not below 2.0
        {"falling, same", falling, Look::Same, 41},
        {"falling, visible", falling, Look::Visible, 11},
        {"already at q5", [](int) { return 0.5; }, Look::Close, 5},
        {"only above the ladder", [](int q) { return q >= 88 ? 1.5 : 3.0; }, Look::Close, 88},
        {"not even q95", [](int) { return 5.0; }, Look::Close, 0},
        {"failed distances never meet", [](int q) { return q < 60 ? NAN : 0.5; }, Look::Same, 60},
        // Not steady: the suggestion still names a quality that meets the look itself.
        {"bumpy", [](int q) { return q == 44 || q == 46 ? 1.0 : 40.0 / q; }, Look::Close, 21},
    };
    for (const auto &c : cases) {
        Picture p{c.distance};
        const Suggestion s = suggest(p.measure(), c.look);
        EXPECT_EQ(s.quality, c.quality) << c.name;
        if (s.quality) {
            // The distance must be strictly below the ceiling, and the returned measure must be
            // that quality's own rather than a value between neighbours.
            EXPECT_LT(s.measure.distance, lookCeiling(c.look)) << c.name;
            EXPECT_EQ(s.measure.distance, c.distance(s.quality)) << c.name;
            EXPECT_EQ(s.measure.size, s.quality * 1000) << c.name;
            // The quality below was measured and misses, unless it is off the slider.
            if (s.quality > kMinQuality) {
                EXPECT_NE(std::find(p.asked.begin(), p.asked.end(), s.quality - 1), p.asked.end()) << c.name;
                EXPECT_FALSE(c.distance(s.quality - 1) < lookCeiling(c.look)) << c.name;
            }
        }
    }
}

TEST(Suggestion, AsksTheSameQualitiesWhateverWasMeasuredBefore)
{
    // A cache in front of the measuring changes what is computed, not what is asked.
    Picture first{falling};
    const Suggestion a = suggest(first.measure(), Look::Close);
    std::map<int, Measure> cache;
    Picture second{falling};
    const MeasureMany inner = second.measure();
    // Each quality is measured once through inner, then served from the map.
    const MeasureMany cached = [&](const std::vector<int> &qs) {
        std::vector<Measure> out;
        for (int q : qs) {
            if (!cache.count(q))
                cache[q] = inner({q}).front();
            out.push_back(cache[q]);
        }
        return out;
    };
    // Prefills 13 qualities (5, 12, ..., 89) before the suggestion runs.
    for (int q = 5; q <= 95; q += 7)
        cached({q});  // as if the slider had been there
    second.asked.clear();
    const Suggestion b = suggest(cached, Look::Close);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.measure.distance, b.measure.distance);
    // The ladder first, then a few steps of kSuggestProbes probes.
    ASSERT_GE(first.asked.size(), suggestionLadder().size());
    // The first eight asks must equal suggestionLadder() in order, which also requires the ladder
    // to have exactly eight entries.
    EXPECT_EQ(std::vector<int>(first.asked.begin(), first.asked.begin() + 8), suggestionLadder());
    // After the ladder, at most two refining steps of kSuggestProbes asks each are allowed.
    EXPECT_LE(first.asked.size(), suggestionLadder().size() + 2 * kSuggestProbes);
}

TEST(Suggestion, KeepTheOriginalWhenTheSuggestedFileIsNotSmaller)
{
    Picture p{falling};  // q21: 21,000 bytes
    const struct {
        int64_t source;
        bool keep;
    } cases[] = {{0, false}, {21001, false}, {21000, true}, {1724223, false}, {20000, true}};
    for (const auto &c : cases) {
        const Suggestion s = suggest(p.measure(), Look::Close, c.source);
        EXPECT_EQ(s.keepOriginal, c.keep) << c.source;
        EXPECT_EQ(keepOriginalSentence(s).empty(), !c.keep);
    }
    const Suggestion s = suggest(p.measure(), Look::Close, 20000);
    EXPECT_EQ(keepOriginalSentence(s),
              "Keep the original: q21 would take 21,000 bytes, the file you opened takes 20,000");
}

TEST(Suggestion, ForNowFromSsimNeverNamesAQualityKnownToMiss)
{
    auto m = [](int q, double ssim, double distance) { return MeasuredQuality{q, {q * 1000, ssim, distance}}; };
    // q30 reaches the SSIM floor, but q40's distance is known to miss: nothing at or below q40.
    EXPECT_EQ(provisionalSuggestion({m(30, 0.99, NAN), m(40, 0.99, 2.5), m(50, 0.99, NAN)}, Look::Close), 50);
    // q40's 1.5 meets the look and nothing measured misses, so the lowest quality reaching the
    // SSIM floor, q30, stands.
    EXPECT_EQ(provisionalSuggestion({m(30, 0.99, NAN), m(40, 0.99, 1.5)}, Look::Close), 30);
    // 0.97 falls short of the SSIM floor that 0.99 reaches, so q40 is the lowest.
    EXPECT_EQ(provisionalSuggestion({m(30, 0.97, NAN), m(40, 0.99, NAN)}, Look::Close), 40);
    // The only entry misses on distance, so nothing qualifies and the result is 0.
    EXPECT_EQ(provisionalSuggestion({m(80, 0.999, 2.1)}, Look::Close), 0);
    EXPECT_EQ(provisionalSuggestion({}, Look::Close), 0);
}

TEST(Suggestion, WordsAndUnits)
{
    // Bands turn at 1.0 and 4.0: 1.0 is already "nearly", 3.99 is still "slightly" and 4.0 is
    // "visibly". NaN has no words.
    EXPECT_EQ(std::string(verdictWords(verdictBand(0.5))), "looks the same");
    EXPECT_EQ(std::string(verdictWords(verdictBand(1.0))), "nearly the same");
    EXPECT_EQ(std::string(verdictWords(verdictBand(3.99))), "slightly worse");
    EXPECT_EQ(std::string(verdictWords(verdictBand(4.0))), "visibly worse");
    EXPECT_EQ(std::string(verdictWords(verdictBand(NAN))), "");
    for (const char *key : {"same", "close", "visible"})
        EXPECT_EQ(lookKey(*parseLook(key)), std::string(key));
    // Only lower-case keys parse, so "Close" gives an empty result.
    EXPECT_FALSE(parseLook("Close"));
    EXPECT_EQ(bytesWithUnit(900), "900 bytes");
    // Units step by 1024: 54,725 / 1,024 = 53.44 KiB and 1,724,223 / 1,048,576 = 1.644 MiB, each
    // shown to three significant figures. 900 gets no unit.
    EXPECT_EQ(bytesWithUnit(54725), "54,725 bytes (53.4 KiB)");
    EXPECT_EQ(bytesWithUnit(1724223), "1,724,223 bytes (1.64 MiB)");
    // Grouping keeps the minus sign in front of the first group.
    EXPECT_EQ(groupedBytes(-1234), "-1,234");
}

}  // namespace
