// TIFF through libtiff's RGBA interface: whatever libtiff can turn into
// RGBA (any bit depth, palette, YCbCr, CMYK, most compressions), first page,
// alpha composited over white. With an ICC profile (tag 34675), CMYK and
// 16-bit RGB strips are read as stored and converted from there. Errors are collected per file, not through
// libtiff's process-wide handlers, so threads do not meet.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>

#include "colour.h"
#include "decoder.h"
#include "errors.h"
#include "picture_limits.h"

namespace qzgfx {

namespace {

// Holds the in-memory file that libtiff reads through the callbacks below, plus the first error
// text. `pos` may be moved past the end by a seek, and `readProc` then reads nothing. An empty
// `message` means no error has been reported yet; the read loops and `raise` test its first byte.
struct Source {
    Bytes data;
    toff_t pos = 0;
    char message[256] = "";
};

// Copies at most the bytes left after `pos`, so a read near the end comes back short. For example,
// asking for 100 bytes with 40 left copies 40 and returns 40. A negative size, or a position at or
// past the end, returns 0.
tmsize_t readProc(thandle_t h, void *buf, tmsize_t size)
{
    auto *s = static_cast<Source *>(h);
    if (size < 0 || s->pos >= s->data.size)
        return 0;
    size_t n = std::min<size_t>(size_t(size), s->data.size - s->pos);
    std::memcpy(buf, s->data.data + s->pos, n);
    s->pos += n;
    return tmsize_t(n);
}
// The file is opened for reading only, so any write reports failure with -1.
tmsize_t writeProc(thandle_t, void *, tmsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t off, int whence)
{
    auto *s = static_cast<Source *>(h);
    // Any `whence` other than `SEEK_CUR` or `SEEK_END` counts from the start. The result is not
    // clamped to the data size.
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size : 0;
    s->pos = base + off;
    return s->pos;
}
// Nothing to release: the `Source` lives on inside its `Tiff` object.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Source *>(h)->data.size; }
// Offers the whole buffer and its full size as the file's mapping, and returns 1 for success;
// `unmapProc` then has nothing to undo.
int mapProc(thandle_t h, void **base, toff_t *size)
{
    auto *s = static_cast<Source *>(h);
    *base = const_cast<uint8_t *>(s->data.data);
    *size = s->data.size;
    return 1;
}
void unmapProc(thandle_t, void *, toff_t) {}

// Keeps only the first error of a file; later ones are dropped. The text is formatted into 200
// bytes, then prefixed and cut to fit 256, e.g. "TIFF: TIFFReadDirectory: " and then the message.
// Returning 1 keeps libtiff's process-wide handler from being called.
int errorHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    auto *s = static_cast<Source *>(user);
    if (!s->message[0]) {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(s->message, sizeof s->message, "TIFF: %s%s%s", module ? module : "", module ? ": " : "", text);
    }
    return 1;
}
// Warnings are discarded; returning 1 keeps them from the process-wide handler too.
int warningHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// libtiff keeps `&source` as both the client handle and the handler argument. The object therefore
// has to stay where it was built while `tif` is open.
struct Tiff {
    Source source;
    TIFF *tif = nullptr;

    explicit Tiff(Bytes data)
    {
        source.data = data;
        // The options carry the per-file handlers and the allocation cap; they are needed only
        // during the open call.
        TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(opts, errorHandler, &source);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, warningHandler, &source);
        // One buffer of strips or tiles; real files stay far below, hostile
        // ones claim gigabytes.
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 256 << 20);
        tif = TIFFClientOpenExt("memory", "rm", &source, readProc, writeProc, seekProc, closeProc, sizeProc,
                                mapProc, unmapProc, opts);
        TIFFOpenOptionsFree(opts);
        // A failed open throws with the first collected message, or the generic text when libtiff
        // gave none.
        if (!tif)
            raise();
    }
    ~Tiff()
    {
        if (tif)
            TIFFClose(tif);
    }
    [[noreturn]] void raise() const { fail(source.message[0] ? source.message : "corrupt TIFF data"); }
};

// Returns an empty `Profile` when the tag is absent or has no data; otherwise it builds one from
// the tag's bytes.
Profile iccProfile(TIFF *tif)
{
    uint32_t size = 0;
    void *data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) || !data)
        return {};
    const auto *p = static_cast<const uint8_t *>(data);
    return Profile(p, p + size);
}

// `OtherLayout` and `ProfileRefused` both fall back to the RGBA interface. They differ in whether
// the file's profile is still applied there.
enum class Stored { OtherLayout, Read, ProfileRefused };

// CMYK or 16-bit RGB in upright, contiguous strips: the samples as stored
// go to the colour conversion. Files laid out otherwise, and those whose
// profile is refused, are left to the RGBA interface.
Stored readStoredSamples(Tiff &t, Image &img, const Profile &profile)
{
    // The defaults make absent tags read as contiguous, top-left and CMYK inks. `photometric`
    // stays 0 when absent, which matches neither case below.
    uint16_t photometric = 0, bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT,
             inkset = INKSET_CMYK;
    TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_INKSET, &inkset);
    // The scanline loop needs strips with one plane, read top row first.
    if (TIFFIsTiled(t.tif) || planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT)
        return Stored::OtherLayout;
    PixelLayout layout;
    // A file with extra samples, such as alpha, has a different sample count and so takes the RGBA
    // path.
    if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && bits == 8 && samples == 4)
        layout = PixelLayout::Cmyk8;
    else if (photometric == PHOTOMETRIC_RGB && bits == 16 && samples == 3)
        layout = PixelLayout::Rgb16;
    else
        return Stored::OtherLayout;
    // A width of 1000 expects 4000 bytes per row for CMYK and 6000 for 16-bit RGB. Any other
    // scanline size falls back, so each scanline fills the row buffer exactly.
    const tmsize_t rowBytes = TIFFScanlineSize(t.tif);
    const size_t expected = size_t(img.width) * (layout == PixelLayout::Cmyk8 ? 4 : 6);
    if (rowBytes <= 0 || size_t(rowBytes) != expected)
        return Stored::OtherLayout;
    const ToSrgb colours = ToSrgb::prepare(profile, layout, Samples::Colour);
    // Nothing has been read yet, so the RGBA path still starts from the first row.
    if (!colours)
        return Stored::ProfileRefused;
    std::unique_ptr<uint8_t[]> row(new uint8_t[expected]);
    for (int y = 0; y < img.height; ++y) {
        // An error libtiff reported during the read also ends the decode, even when the call
        // itself returned success.
        if (TIFFReadScanline(t.tif, row.get(), uint32_t(y), 0) < 0 || t.source.message[0])
            t.raise();
        colours.convert(row.get(), 0, img.row(y), 0, img.width, 1);
    }
    return Stored::Read;
}

class TiffDecoder final : public Decoder {
public:
    const char *name() const override { return "TIFF"; }

    bool sniff(Bytes data) const override
    {
        if (data.size < 4)
            return false;
        const uint8_t *p = data.data;
        // Matches "II" followed by 42 or 43 as a little-endian 16-bit value, or "MM" followed by
        // it big-endian; 43 marks BigTIFF.
        return (p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
               (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43));
    }

    Header readHeader(Bytes data) const override
    {
        Tiff t(data);
        uint32_t w = 0, h = 0;
        uint16_t bits = 1, samples = 1, unit = RESUNIT_INCH;
        float xres = 0, yres = 0;
        TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        Header hd;
        hd.format = 4;
        // Absent size tags leave 0; values above the largest `int` are clamped to it.
        hd.width = int(std::min<uint32_t>(w, 0x7FFFFFFF));
        hd.height = int(std::min<uint32_t>(h, 0x7FFFFFFF));
        // For example, 8 bits times 4 samples gives 32.
        hd.bitsPerPixel = bits * samples;
        if (TIFFGetField(t.tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t.tif, TIFFTAG_YRESOLUTION, &yres)) {
            TIFFGetFieldDefaulted(t.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
            // Centimetre values become DPI: 118.11 × 2.54 + 0.5 gives 300. With no unit, f is 0
            // and both DPI values become 0. Values outside (0, 1e6) leave the header's defaults.
            double f = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
            if (xres > 0 && yres > 0 && xres < 1e6 && yres < 1e6) {
                hd.xdpi = int(xres * f + 0.5);
                hd.ydpi = int(yres * f + 0.5);
            }
        }
        char why[1024] = "";
        // A file the RGBA interface cannot read is refused here, even when its stored samples
        // would suit `readStoredSamples`.
        if (!TIFFRGBAImageOK(t.tif, why))
            fail(std::string("unsupported TIFF: ") + why);
        return hd;
    }

    Image decode(Bytes data, const Header &, const DecodeOptions &) const override
    {
        Tiff t(data);
        uint32_t w = 0, h = 0;
        TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h);
        // Checked before anything is allocated. The `Image` is allocated first because
        // `readStoredSamples` writes into it directly.
        checkLimits(w, h);
        Image img = Image::allocate(int(w), int(h));
        const Profile profile = iccProfile(t.tif);
        // Without a profile, the stored path is skipped and libtiff's own RGBA conversion is used.
        switch (profile.empty() ? Stored::OtherLayout : readStoredSamples(t, img, profile)) {
        case Stored::Read: return img;
        case Stored::ProfileRefused: return decodeRgba(t, std::move(img), {});  // as if it had none
        default: return decodeRgba(t, std::move(img), profile);
        }
    }

private:
    static Image decodeRgba(Tiff &t, Image img, const Profile &profile)
    {
        const uint32_t w = uint32_t(img.width), h = uint32_t(img.height);
        std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(w) * h]);
        // The whole first page goes into one w × h raster with its origin at the top left; a
        // libtiff error stops the read and throws.
        if (!TIFFReadRGBAImageOriented(t.tif, w, h, raster.get(), ORIENTATION_TOPLEFT, 1) || t.source.message[0])
            t.raise();
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t *s = raster.get() + size_t(y) * w;
            uint8_t *o = img.row(int(y));
            // libtiff hands RGBA premultiplied (associated alpha), so over
            // white each channel is c + (255 - a).
            for (uint32_t x = 0; x < w; ++x, o += 3) {
                // For example, a = 128 and red 100 gives 100 + 127 = 227. The `min` keeps a
                // channel above its alpha from passing 255.
                unsigned a = TIFFGetA(s[x]), rest = 255 - a;
                // Output pixels are stored in blue, green, red order.
                o[0] = uint8_t(std::min(255u, TIFFGetB(s[x]) + rest));
                o[1] = uint8_t(std::min(255u, TIFFGetG(s[x]) + rest));
                o[2] = uint8_t(std::min(255u, TIFFGetR(s[x]) + rest));
            }
        }
        uint16_t photometric = PHOTOMETRIC_RGB;
        // If the tag is absent, the image is treated as colour.
        TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        convertToSrgb(img, profile, grey ? Samples::Grey : Samples::Colour);
        return img;
    }
};

}  // namespace

const Decoder &tiffDecoder()
{
    // One shared instance, initialised once even when first calls happen at the same time.
    static const TiffDecoder decoder;
    return decoder;
}

}  // namespace qzgfx
