// The smaller-files JPEG encoder fed random bitmaps, sizes, qualities and
// the progressive flag: every file it writes must decode, to the size given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder.h"
#include "encoders.h"
#include "errors.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qzgfx;
    if (size < 5)
        return 0;
    // Sides up to 1024 x 64 cover every edge case of the MCU padding at
    // both samplings; the pixels repeat the rest of the input.
    const int width = 1 + ((data[0] | data[1] << 8) & 1023);
    const int height = 1 + (data[2] & 63);
    const int quality = data[3];  // outside 1..100 too: the encoder clamps
    const bool progressive = data[4] & 1;
    data += 5;
    size -= 5;
    Image img = Image::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = img.row(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = size ? data[(size_t(y) * width * 3 + x) % size] : uint8_t(x * 7 + y);
    }
    const std::vector<uint8_t> jpeg = encodeJpegSmaller(img, quality, progressive);
    try {
        const Bytes bytes{jpeg.data(), jpeg.size()};
        const Decoder &decoder = jpegDecoder();
        const Header header = decoder.readHeader(bytes);
        const Image back = decoder.decode(bytes, header, DecodeOptions{});
        if (back.width != width || back.height != height)
            __builtin_trap();
    } catch (const Error &) {
        __builtin_trap();  // our own file did not decode
    }
    return 0;
}
