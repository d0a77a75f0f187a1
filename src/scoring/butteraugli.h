// The perceptual score: the Butteraugli distance between two pictures, as
// libjxl computes it through its public API. About 1.0 is where a careful
// viewer starts to tell the two apart; the max-norm is the worst spot's
// distance, the 3-norm an average that weighs bad spots more.
#pragma once

#include <limits>

#include "luma.h"

namespace scoring {

struct Butteraugli {
    double maxNorm = std::numeric_limits<double>::quiet_NaN();
    double norm3 = std::numeric_limits<double>::quiet_NaN();
    bool valid() const { return maxNorm == maxNorm; }
};

// Distance of `distorted` from `original` (both 8-bit sRGB). threads: 1
// computes on the caller; n > 1 on libjxl's thread-pool runner with n
// threads. Throws std::runtime_error when the sizes differ or libjxl fails.
// Slow: about 0.7 s for a 1 MP pair on one core.
Butteraugli butteraugli(const RgbImage &original, const RgbImage &distorted, unsigned threads = 1);

}  // namespace scoring
