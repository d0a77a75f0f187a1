// Colour management: every reader hands over the picture's colour profile
// (or none) with its pixels, and the pixels leave the library as sRGB, the
// only colours a bitmap or a JPEG without a profile can say. Little CMS does
// the work; a picture without a profile is left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace qzgfx {

// An ICC profile as the file carries it; empty when the file says nothing
// (or says sRGB, which needs nothing done).
using Profile = std::vector<uint8_t>;

// A profile for colours given as primaries and a tone curve (PNG's cHRM and
// gAMA, HEIF's nclx).
struct Chromaticities {
    double white[2], red[2], green[2], blue[2];  // CIE xy
};
enum class ToneCurve { Srgb, Gamma, Linear };
// gamma: the decoding exponent, for ToneCurve::Gamma. Empty when lcms
// cannot build it (degenerate primaries).
Profile profileFrom(const Chromaticities &c, ToneCurve curve, double gamma = 0);

// How a reader lays out the rows it hands over for conversion. Alpha is
// composited over white before, in the source's own precision.
enum class PixelLayout {
    Bgr8,           // the library's own rows (grey pictures too, B = G = R)
    Bgr16BigEndian, // PNG's 16-bit samples after png_set_bgr
    Rgb16,          // native-endian 16-bit samples
    Cmyk8,          // 0 = no ink
    Cmyk8Inverted,  // 0 = full ink, as Adobe writes CMYK JPEGs
};

// What a picture's samples stand for, whatever their layout (a grey one
// comes as three equal channels): a profile is used only when its colour
// space is the picture's. The CMYK layouts are CMYK whatever this says.
enum class Samples { Colour, Grey };

struct Transform;

// The conversion of one picture to sRGB. Transforms are kept by the
// profile's checksum, so the pictures of one camera share one.
class ToSrgb {
public:
    ToSrgb() = default;
    // Empty (converts nothing) for an empty profile, and for one that is
    // broken, hostile or of another colour space than the picture's: then
    // the picture is read as it is and the note "profile ignored: <why>" is
    // left for the caller.
    static ToSrgb prepare(const Profile &profile, PixelLayout layout, Samples samples);

    explicit operator bool() const { return bool(transform_); }
    // height rows of width pixels, in `layout`, to 8-bit BGR rows. `in` and
    // `out` may be the same rows when the layout is Bgr8. Large pictures
    // are split among threads.
    void convert(const uint8_t *in, size_t inStride, uint8_t *out, size_t outStride, int width, int height) const;
    // The library's own picture, in place.
    void convert(Image &img) const { convert(img.pixels.get(), img.stride, img.pixels.get(), img.stride, img.width, img.height); }

private:
    std::shared_ptr<const Transform> transform_;
};

// Converts the library's own picture in place when the profile says it is
// not sRGB already.
void convertToSrgb(Image &img, const Profile &profile, Samples samples);
// For a reader that cannot tell whether the picture it decoded to RGB was a
// grey one (libheif): Grey when the profile is a grey profile and every
// pixel is grey (B = G = R), so that a grey profile still serves a grey
// picture and never greys a colour one.
Samples samplesFor(const Image &img, const Profile &profile);

}  // namespace qzgfx
