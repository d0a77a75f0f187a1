// Colour profiles as a file could carry them: the whole input is the
// profile, read and used as every reader would use it. Whatever it holds,
// the conversion is built or refused with a note, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "colour.h"
#include "errors.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qzgfx;
    static const PixelLayout layouts[] = {PixelLayout::Bgr8, PixelLayout::Bgr16BigEndian, PixelLayout::Rgb16,
                                          PixelLayout::Cmyk8, PixelLayout::Cmyk8Inverted};
    // Layout and samples by length, so that every pair sees every kind of
    // profile.
    const PixelLayout layout = layouts[size % 5];
    const Samples samples = (size / 5) % 2 ? Samples::Grey : Samples::Colour;
    const Profile profile(data, data + size);
    try {
        clearNote();
        const ToSrgb colours = ToSrgb::prepare(profile, layout, samples);
        if (!colours && !profile.empty() && !lastNote()[0])
            __builtin_trap();  // refused without saying why
        // Every sample value in each channel, in each layout's width.
        constexpr int kWidth = 256, kHeight = 2;
        static uint8_t in[kWidth * 8 * kHeight];
        static uint8_t out[kWidth * 3 * kHeight];
        for (size_t i = 0; i < sizeof in; ++i)
            in[i] = uint8_t(i * 7 + (i >> 8));
        colours.convert(in, kWidth * 8, out, kWidth * 3, kWidth, kHeight);
    } catch (const std::exception &) {
        // Running out of memory is the only failure, and a refusal.
    }
    return 0;
}
