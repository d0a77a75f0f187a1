// Size limits applied to every picture from its header, before the pixels
// are allocated.
#pragma once

#include <cstdint>

namespace qzgfx {

constexpr int64_t kMaxSide = 65535;
// 2^28 pixels: 768 MB as BGR, more than any camera makes today and still
// allocatable on an ordinary desktop.
constexpr int64_t kDefaultMaxPixels = int64_t(1) << 28;

// The area limit, QZGFX_MAX_PIXELS when set to a positive number.
int64_t maxPixels();

// Throws "picture too large: W x H" (or "invalid picture size") when the
// picture may not be read.
void checkLimits(int64_t width, int64_t height);

// The most pixels a file may claim per byte it holds. The best any format
// we read does on a real picture is a blank bilevel page in CCITT G4, some
// 40,000 pixels a byte; a claim beyond that is a truncated file or a bomb
// whose decoding would fill memory for nothing.
constexpr int64_t kMaxPixelsPerByte = int64_t(1) << 16;

// checkLimits, and throws "picture too large for its file: W x H in N bytes"
// when a file of fileBytes cannot hold the picture.
void checkLimits(int64_t width, int64_t height, uint64_t fileBytes);

}  // namespace qzgfx
