// The C entry points. Each one catches everything, returns its boolean and
// leaves the reason in the thread's error text; the work is done by the
// decoders and writers behind them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "graphics.h"

#include "cache.h"
#include "decoder.h"
#include "encoders.h"
#include "errors.h"
#include "fileio.h"
#include "picture_limits.h"
#include "quantize.h"

// Gives each entry point C linkage and default visibility, so it is exported under its plain name
// even when the rest of the library is built with hidden symbols.
#define QZGFX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qzgfx;

namespace {

// Runs one call's work and turns its outcome into the C result: 1 with an empty error text on
// success, else 0 with the exception's message. The remark text is cleared first, so any remark
// seen afterwards belongs to this call. It is noexcept, so no exception crosses into the C caller.
template <class F>
int32_t guard(F &&work) noexcept
{
    clearNote();
    try {
        work();
        setLastError("");
        return 1;
    } catch (const std::bad_alloc &) {
        setLastError("out of memory");
    } catch (const std::exception &e) {
        setLastError(e.what());
    } catch (...) {
        setLastError("internal error");
    }
    return 0;
}

std::string pathOf(const char *p)
{
    // A null pointer becomes an empty path, because building a std::string from a null pointer is
    // undefined.
    return p ? std::string(p) : std::string();
}

struct Loaded {
    Header header;
    Image image;
};

// The header of a file, refused when the picture it claims is too large in
// itself or for the file: nothing is allocated for a picture before this.
Header checkedHeader(const Decoder &decoder, const FileData &file)
{
    Header header = decoder.readHeader(file.bytes());
    // The claimed size is checked against the file's length as well as on its own.
    checkLimits(header.width, header.height, file.size);
    return header;
}

Loaded decodeFile(const FileData &file, int pcdCode, int jpegScale)
{
    // The decoder is chosen from the file's bytes, not from its name.
    const Decoder &decoder = decoderFor(file.bytes());
    Loaded l;
    l.header = checkedHeader(decoder, file);
    DecodeOptions options;
    options.jpegScale = jpegScale;
    options.pcdCode = pcdCode;
    l.image = decoder.decode(file.bytes(), l.header, options);
    return l;
}

Loaded loadPicture(const char *source, int pcdCode, int jpegScale)
{
    // Frees the bitmaps this thread remembered but never read back, before memory is taken for a
    // new picture.
    forgetUnreadOfThisThread();
    const std::string path = pathOf(source);
    // The file is read all the same: its identity says whether a picture
    // decoded ahead is still this file's.
    FileData file = readFile(path);
    // A parked picture is used only if its path, identity, pcdCode and jpegScale all match; a
    // mismatching entry for the path is discarded by the take.
    if (auto ready = takeDecodedAhead(path, file.identity, pcdCode, jpegScale)) {
        // The remark and profile the decode ahead left are set again, so the caller sees what a
        // fresh decode would have reported.
        if (!ready->note.empty())
            setNote(ready->note);
        setConvertedProfile(ready->profile);
        return {ready->header, std::move(ready->image)};
    }
    return decodeFile(file, pcdCode, jpegScale);
}

// The pixels of a bitmap given to the writing calls: from memory when the
// file is the one we last wrote or read and is unchanged.
std::shared_ptr<const Image> bitmapPixels(const char *bitmap)
{
    const std::string path = pathOf(bitmap);
    // The lookup comes before forgetUnreadOfThisThread: a hit is marked as read, so it survives
    // the forgetting. A bitmap this thread has just written and not yet read would otherwise be
    // dropped right before it is wanted.
    auto hit = cachedPixels(identityOf(path));
    forgetUnreadOfThisThread();
    if (hit)
        return hit;
    FileData file = readFile(path);
    const Decoder &decoder = decoderFor(file.bytes());
    Header header = checkedHeader(decoder, file);
    auto image = std::make_shared<const Image>(decoder.decode(file.bytes(), header, DecodeOptions{}));
    // Remembered under the file's identity, so later calls on the unchanged file decode nothing.
    rememberPixels(file.identity, image);
    return image;
}

void fillRead(ImageInfo *info, const Header &h, int width, int height, int colors, const FileIdentity &written)
{
    // A null info record is allowed; the call still succeeds.
    if (!info)
        return;
    info->Width = width;
    info->Height = height;
    info->Format = h.format;
    info->BitsPerPixel = h.bitsPerPixel;
    // Width and Height are the output's size; SourceWidth and SourceHeight are what the file's
    // header claims.
    info->SourceWidth = h.width;
    info->SourceHeight = h.height;
    info->Orientation = h.orientation;
    info->Colors = colors;
    info->XDpi = h.xdpi;
    info->YDpi = h.ydpi;
    // Keeps the low 32 bits of the size, read as signed: a 5 GiB file (0x140000000) reports
    // 0x40000000.
    info->FileSize = int32_t(uint32_t(uint64_t(written.size)));
    static_assert(sizeof info->Notes == kNotesSize, "the record holds every remark kept");
    // The copies include the terminating zero; the asserts tie each buffer's size to the size of
    // the text that is kept.
    std::memcpy(info->Notes, lastNote(), std::strlen(lastNote()) + 1);
    static_assert(sizeof info->Profile == kProfileNameSize, "the record holds the name kept");
    std::memcpy(info->Profile, convertedProfile(), std::strlen(convertedProfile()) + 1);
}

// Sets only the size fields and leaves the rest of the record as the caller gave it.
void fillWritten(ImageInfo *info, int width, int height, const FileIdentity &written)
{
    if (!info)
        return;
    info->Width = width;
    info->Height = height;
    info->FileSize = int32_t(uint32_t(uint64_t(written.size)));
}

int32_t convertToPalette(const char *source, const char *bitmap, ImageInfo *info, int32_t pcdCode,
                         int32_t jpegScale, bool grey)
{
    return guard([&] {
        Loaded l = loadPicture(source, pcdCode, jpegScale);
        Indexed px = grey ? greyscale(l.image) : quantize256(l.image);
        AtomicFile out(pathOf(bitmap));
        // The 8-bit bitmap is not remembered, so a later call that reads it back decodes it from
        // disk.
        writeBmp8(px.width, px.height, px.indices.get(), px.stride, px.palette, px.colors, out);
        FileIdentity id = out.commit();
        fillRead(info, l.header, px.width, px.height, px.colors, id);
    });
}

}  // namespace

QZGFX_EXPORT int32_t _anytobmps(const char *source, const char *bitmap, ImageInfo *info, int32_t pcdCode,
                                int32_t jpegScale)
{
    return guard([&] {
        Loaded l = loadPicture(source, pcdCode, jpegScale);
        // Moved into a shared image so the same pixels can be written and then kept in the cache
        // without a copy.
        auto image = std::make_shared<const Image>(std::move(l.image));
        AtomicFile out(pathOf(bitmap));
        writeBmp24(*image, out);
        FileIdentity id = out.commit();
        // The working bitmap is kept under the written file's identity, so the encodes that follow
        // read it from memory.
        rememberPixels(id, image);
        fillRead(info, l.header, image->width, image->height, 0, id);
    });
}

QZGFX_EXPORT int32_t _qz_decode_ahead(const char *source, int32_t pcdCode, int32_t jpegScale)
{
    return guard([&] {
        const std::string path = pathOf(source);
        // Returns success without decoding, so the caller cannot tell a skipped decode from a kept
        // one.
        if (!roomAhead(path))
            return;  // the taker is behind: it decodes for itself
        FileData file = readFile(path);
        Loaded l = decodeFile(file, pcdCode, jpegScale);
        // The remark and profile are taken from this thread's state right after the decode; guard
        // cleared the remark first.
        keepDecodedAhead(path, file.identity, pcdCode, jpegScale,
                         std::make_shared<DecodedAhead>(DecodedAhead{l.header, std::move(l.image), lastNote(), convertedProfile()}));
    });
}

QZGFX_EXPORT int32_t _anyto256(const char *source, const char *bitmap, ImageInfo *info, int32_t pcdCode,
                               int32_t jpegScale)
{
    return convertToPalette(source, bitmap, info, pcdCode, jpegScale, false);
}

QZGFX_EXPORT int32_t _anytogrey(const char *source, const char *bitmap, ImageInfo *info, int32_t pcdCode,
                                int32_t jpegScale)
{
    return convertToPalette(source, bitmap, info, pcdCode, jpegScale, true);
}

QZGFX_EXPORT int32_t _Pic_Valid(const char *fileName)
{
    return guard([&] {
        forgetUnreadOfThisThread();
        FileData file = readFile(pathOf(fileName));
        // Only the header and limits are checked; no pixels are decoded or allocated.
        checkedHeader(decoderFor(file.bytes()), file);
    });
}

QZGFX_EXPORT int32_t _bmptoanys_ex(const char *bitmap, const char *destination, ImageInfo *info, int32_t format,
                                   int32_t quality, const QzJpegOptions *options)
{
    return guard([&] {
        // The format and encoder are checked before the bitmap is loaded, so a bad request costs
        // no decode.
        if (format != QZ_FORMAT_BMP && format != QZ_FORMAT_JPEG && format != QZ_FORMAT_PNG &&
            format != QZ_FORMAT_PNM)
            fail("unsupported output format " + std::to_string(format));
        // A null options pointer gives a value-initialised record, with every field zero.
        const QzJpegOptions jpeg = options ? *options : QzJpegOptions{};
        if (format == QZ_FORMAT_JPEG && jpeg.Encoder != QZ_ENCODER_STANDARD && jpeg.Encoder != QZ_ENCODER_SMALLER)
            fail("unknown JPEG encoder " + std::to_string(jpeg.Encoder));
        std::shared_ptr<const Image> image = bitmapPixels(bitmap);
        // Quality is clamped to 1 to 100: 0 becomes 1, and 150 becomes 100.
        const int q = std::clamp<int32_t>(quality, 1, 100);
        AtomicFile out(pathOf(destination));
        switch (format) {
        case QZ_FORMAT_BMP: writeBmp24(*image, out); break;
        case QZ_FORMAT_JPEG:
            // Baseline wins over Progressive. The smaller encoder goes progressive whenever
            // Baseline is 0; the standard one goes progressive only when Progressive is set and
            // Baseline is not.
            if (jpeg.Encoder == QZ_ENCODER_SMALLER)
                writeJpegSmaller(*image, q, out, jpeg.Baseline == 0);
            else
                writeJpeg(*image, q, out, jpeg.Progressive != 0 && jpeg.Baseline == 0);
            break;
        case QZ_FORMAT_PNG: writePng(*image, out); break;
        // After the check above, only PNM can reach this branch.
        default: writePpm(*image, out); break;
        }
        FileIdentity id = out.commit();
        if (format == QZ_FORMAT_BMP)
            rememberPixels(id, image);
        fillWritten(info, image->width, image->height, id);
        // Reports the clamped quality, and only for JPEG output.
        if (info && format == QZ_FORMAT_JPEG)
            info->Quality = q;
    });
}

QZGFX_EXPORT int32_t _bmptoanys(const char *bitmap, const char *destination, ImageInfo *info, int32_t format,
                                int32_t quality)
{
    return _bmptoanys_ex(bitmap, destination, info, format, quality, nullptr);
}

QZGFX_EXPORT int32_t _bmpcrop(const char *source, const char *destination, ImageInfo *info, int32_t x, int32_t y,
                              int32_t width, int32_t height)
{
    return guard([&] {
        std::shared_ptr<const Image> src = bitmapPixels(source);
        // Clip in 64 bits: x + width may overflow 32.
        const int64_t left = std::max<int64_t>(x, 0);
        const int64_t top = std::max<int64_t>(y, 0);
        // Example: x = -10, width = 50 on a 30-pixel-wide bitmap gives left 0 and right min(40,
        // 30) = 30, so 30 columns are kept.
        const int64_t right = std::min<int64_t>(int64_t(x) + width, src->width);
        const int64_t bottom = std::min<int64_t>(int64_t(y) + height, src->height);
        // Refuses non-positive sizes and rectangles lying wholly outside the picture.
        if (width <= 0 || height <= 0 || right <= left || bottom <= top)
            fail("empty crop rectangle: " + std::to_string(x) + ", " + std::to_string(y) + ", " +
                 std::to_string(width) + " x " + std::to_string(height));
        auto crop = std::make_shared<Image>(Image::allocate(int(right - left), int(bottom - top)));
        for (int row = 0; row < crop->height; ++row)
            std::memcpy(crop->row(row), src->row(int(top) + row) + size_t(left) * 3, size_t(crop->width) * 3);
        AtomicFile out(pathOf(destination));
        writeBmp24(*crop, out);
        FileIdentity id = out.commit();
        // The crop is remembered, so encoding it next reads no file.
        rememberPixels(id, crop);
        fillWritten(info, crop->width, crop->height, id);
    });
}

QZGFX_EXPORT const char *_qz_last_error(void)
{
    return lastError();
}

QZGFX_EXPORT const char *_qz_last_note(void)
{
    return lastNote();
}
