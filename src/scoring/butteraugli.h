// The perceptual score: the Butteraugli distance between two pictures, as
// libjxl computes it through its public API. About 1.0 is where a careful
// viewer starts to tell the two apart; the max-norm is the worst spot's
// distance, the 3-norm an average that weighs bad spots more.
//
// libjxl needs about 230 bytes a pixel for one distance (2.8 GB for a 12 MP
// pair), so the pictures are compared in tiles, each with a border of its
// neighbours' pixels wide enough for libjxl's filters, and the tiles' maps
// are reduced to the two norms as they come: memory stays that of the tiles
// under way, whatever the picture's size.
#pragma once

#include <limits>

#include "scoring/luma.h"

namespace scoring {

struct Butteraugli {
    double maxNorm = std::numeric_limits<double>::quiet_NaN();
    double norm3 = std::numeric_limits<double>::quiet_NaN();
    bool valid() const { return maxNorm == maxNorm; }
};

// How the pictures are cut. tile: the side of the part of the map a tile
// gives (the tiles of a row or column are evened out, so none is a sliver);
// border: the pixels around it that libjxl sees too and whose map is thrown
// away. 0 for tile: the whole picture in one piece. With the defaults the
// norms of 22 photo pairs stayed within 0.015 % of the whole picture's (a
// border of 16 pixels gave 0.9 %), a tile takes about 40 ms of CPU and the
// whole distance no more CPU than in one piece (bench/scoring measures).
struct ButteraugliTiles {
    int tile = 256;
    int border = 32;
};

// Distance of `distorted` from `original` (both 8-bit sRGB): libjxl's
// distance map, tile by tile, its maximum and its 3-norm as libjxl's
// JxlButteraugliResultGetMaxDistance and JxlButteraugliResultGetDistance(3)
// compute them. The tiles run through `parallel`, one tile an item, so as
// many tiles are in memory as `parallel` runs at once; a `parallel` that
// skips items (the work was cancelled) makes the result invalid (NaN).
// Throws std::runtime_error when the sizes differ or libjxl fails.
Butteraugli butteraugli(const RgbImage &original, const RgbImage &distorted, const ParallelFor &parallel = {},
                        ButteraugliTiles tiles = {});

}  // namespace scoring
