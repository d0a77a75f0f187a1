// Which quality meets a file-size budget, an SSIM floor, a Butteraugli
// ceiling, or several: a search over the slider's qualities that assumes
// size and SSIM grow with quality and the distance shrinks.
// Whoever searches supplies the measuring; the search only decides what to
// measure next.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace scoring {

constexpr int kMinQuality = 5;  // the window's slider
constexpr int kMaxQuality = 95;

struct Target {
    int64_t maxSize = -1;                                       // bytes; -1: no budget
    double minSsim = std::numeric_limits<double>::quiet_NaN();  // NaN: no floor
    double maxDistance = std::numeric_limits<double>::quiet_NaN();  // Butteraugli max-norm; NaN: none
    bool hasSize() const { return maxSize >= 0; }
    bool hasSsim() const { return minSsim == minSsim; }
    bool hasDistance() const { return maxDistance == maxDistance; }
    bool any() const { return hasSize() || hasSsim() || hasDistance(); }
};

struct TargetResult {
    int quality = 0;             // the answer; 0 when no quality meets the target
    int highestWithinSize = 0;   // when a budget was given; 0: even the lowest is too big
    int lowestReachingSsim = 0;  // when a floor was given; 0: even the highest falls short
    int lowestWithinDistance = 0;  // when a ceiling was given; 0: even the highest is too far
};

// What a quality gives: the file's bytes and its SSIM (NaN when unscored).
struct Measure {
    int64_t size = 0;
    double ssim = std::numeric_limits<double>::quiet_NaN();
    double distance = std::numeric_limits<double>::quiet_NaN();  // Butteraugli max-norm
};

// Measures the given qualities (all at once, if it likes) and returns their
// measures in the same order.
using MeasureMany = std::function<std::vector<Measure>(const std::vector<int> &qualities)>;

class QualitySearch {
public:
    // probesPerStep: how many qualities each step measures at once, so that
    // every thread has one.
    QualitySearch(MeasureMany measure, int probesPerStep);

    int highestWithin(int64_t maxSize);  // 0 if none
    int lowestReaching(double minSsim);  // 0 if none; NaN scores reach nothing
    int lowestWithin(double maxDistance);  // 0 if none; NaN distances are never within
    TargetResult find(const Target &target);

private:
    // Smallest q in [lo, hi] for which `above` holds (it holds from some q
    // on); hi + 1 when it holds nowhere.
    int boundary(int lo, int hi, const std::function<bool(const Measure &)> &above);
    Measure measureOne(int quality);

    MeasureMany measure_;
    int probes_;
};

}  // namespace scoring
