// Pictures with colour profiles, made at test time: profiles written by
// Little CMS's own constructors (or Debian's free profiles), carried by
// JPEG and PNG files written with libjpeg and libpng.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

namespace fixtures {

using Profile = std::vector<uint8_t>;

struct Chromaticities {
    double white[2], red[2], green[2], blue[2];
};

// Display P3: P3 primaries, D65, the sRGB tone curve. With tableSize, the
// curves are tables of that many entries, for a profile larger than one
// JPEG APP2 chunk.
Profile displayP3(int tableSize = 0);
// Adobe RGB (1998): Debian's compatible profile, or lcms's equivalent.
Profile adobeRgb();
Profile rgbProfile(const Chromaticities &c, double gamma);
// A CMYK profile of simple ink arithmetic, as a grid.
Profile cmykProfile();
// A grey profile: D50 white and a gamma curve.
Profile greyProfile(double gamma);

struct PngChunks {
    const Chromaticities *chrm = nullptr;  // with gAMA
    double gama = 0;                       // as stored: 1/2.2 for gamma 2.2
    bool srgb = false;
};

// rgb: width x height 8-bit RGB pixels. An empty profile writes none.
std::vector<uint8_t> jpegRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile,
                             bool reversedChunks = false);
std::vector<uint8_t> pngRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile,
                            const PngChunks &chunks = {});
std::vector<uint8_t> pngRgba16(const std::vector<uint16_t> &rgba, int width, int height, const Profile &profile);
// grey: width x height 8-bit samples, written as a one-component JPEG.
std::vector<uint8_t> jpegGrey(const std::vector<uint8_t> &grey, int width, int height, const Profile &profile);
// ink: 0 = none; stored inverted with an Adobe marker, as Adobe writes it.
std::vector<uint8_t> jpegCmyk(const std::vector<uint8_t> &ink, int width, int height, const Profile &profile);

// TIFF: samples per pixel 3 (RGB) or 4 (CMYK, 0 = no ink), 8 or 16 bits
// (native-endian samples), with the profile in tag 34675.
std::vector<uint8_t> tiffOf(const void *samples, int width, int height, int channels, int bits, const Profile &profile);
// Lossless WebP with an ICCP chunk.
std::vector<uint8_t> webpRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile);
// HEIC with the profile, or with nclx Display P3 colour information (else
// libheif's default nclx, which says sRGB); empty when no HEVC encoder is
// here.
std::vector<uint8_t> heicRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile,
                             bool nclxDisplayP3 = false);
// The RGB samples libheif decodes, without any colour conversion.
std::vector<uint8_t> decodeHeifRgb(const std::vector<uint8_t> &file);

QImage decodeJpegRgb(const std::vector<uint8_t> &file);
// The samples as stored, without any colour conversion.
std::vector<uint8_t> decodeJpegRaw(const std::vector<uint8_t> &file);

}  // namespace fixtures
