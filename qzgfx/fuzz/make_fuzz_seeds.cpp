// Writes the seed corpus of the fuzz targets: a small picture in every
// format the library reads, and bitmaps of every kind the BMP reader knows.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <lcms2.h>

#include "colour.h"
#include "encoders.h"
#include "fileio.h"
#include "image.h"

namespace fs = std::filesystem;
using namespace qzgfx;

namespace {

// Set by main from its argument before any writer runs; every helper names its output relative to
// these, so nothing may be written before main assigns them.
fs::path readDir, bmpDir, profileDir;

void save(const fs::path &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads a whole file into memory; a file that cannot be opened gives an empty vector rather than
// an error.
std::vector<uint8_t> slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A small BGR test picture: blue rises by 16 per column, green by 20 per row, and red alternates
// between 200 and 30 in a checkerboard. At 33 columns the blue ramp wraps, since column 16 gives
// 256, which is stored as 0.
Image picture(int w, int h)
{
    Image img = Image::allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = img.row(y) + 3 * x;
            p[0] = uint8_t(x * 16);
            p[1] = uint8_t(y * 20);
            p[2] = uint8_t((x ^ y) & 1 ? 200 : 30);
        }
    return img;
}

// Writes a seed through the library's own writer inside an AtomicFile and commits it before any
// copy is taken, so the bitmap folder gets the finished file.
template <class Write>
void viaLibrary(const std::string &name, Write write)
{
    AtomicFile out((readDir / name).string());
    write(out);
    out.commit();
    // The length test keeps compare inside the name; this way p24.bmp, the library's 24-bit
    // output, also reaches the BMP target.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0)
        fs::copy_file(readDir / name, bmpDir / name, fs::copy_options::overwrite_existing);
}

// Appends the low 16 bits, low byte first. Higher bits are dropped, so a width of 70000 would be
// written as 4464.
void put16(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Appends four bytes, low byte first: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// Builds a whole BMP file in memory: the 14-byte file header, an info header of headerSize bytes,
// then extra (a palette or colour masks) and the pixel bytes. The pixel offset points just past
// extra; for bits1.bmp that is 14 + 40 + 8 = 62, which gives a file size of 70.
std::vector<uint8_t> bmp(uint32_t headerSize, int32_t w, int32_t h, int bpp, uint32_t compression,
                         const std::vector<uint8_t> &extra, const std::vector<uint8_t> &pixels, uint32_t colors = 0)
{
    std::vector<uint8_t> info;
    // A 12-byte header is the OS/2 core layout: 16-bit sides and no compression, size or
    // colour-count fields, so those arguments go unused here.
    if (headerSize == 12) {
        put32(info, 12);
        put16(info, uint32_t(w));
        put16(info, uint32_t(h));
        put16(info, 1);
        put16(info, uint32_t(bpp));
    } else {
        put32(info, headerSize);
        put32(info, uint32_t(w));
        put32(info, uint32_t(h));
        put16(info, 1);
        put16(info, uint32_t(bpp));
        put32(info, compression);
        put32(info, uint32_t(pixels.size()));
        put32(info, 2835);
        put32(info, 2835);
        put32(info, colors);
        put32(info, 0);
        // Pads the 64- and 124-byte headers with zero fields after the 40 bytes written; at 40 it
        // changes nothing.
        info.resize(headerSize, 0);
    }
    std::vector<uint8_t> f = {'B', 'M'};
    const uint32_t offset = uint32_t(14 + info.size() + extra.size());
    put32(f, uint32_t(offset + pixels.size()));
    put32(f, 0);
    put32(f, offset);
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), extra.begin(), extra.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// Builds n palette entries of three bytes each, or four with a zero last byte when entry is 4; the
// 12-byte core header takes three-byte entries and the others take four.
std::vector<uint8_t> palette(int n, int entry)
{
    std::vector<uint8_t> p;
    for (int i = 0; i < n; ++i) {
        p.push_back(uint8_t(i * 37));
        p.push_back(uint8_t(i * 91));
        p.push_back(uint8_t(255 - i * 13));
        if (entry == 4)
            p.push_back(0);
    }
    return p;
}

// Hand-built bitmaps covering several bit depths, OS/2 and larger headers, a negative height for
// top-down rows, both run-length compressions and colour masks. Rows are padded to four bytes:
// bits1 has 7 one-bit pixels per row, one byte rounded up to four, so its two rows take the 8
// bytes of rows1.
void bitmaps()
{
    std::vector<uint8_t> rows1 = {0xA5, 0, 0, 0, 0x5A, 0, 0, 0};
    std::vector<uint8_t> rows4 = {0x01, 0x23, 0x45, 0x60, 0x76, 0x54, 0x32, 0x10};
    std::vector<uint8_t> rows8 = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"bits1.bmp", bmp(40, 7, 2, 1, 0, palette(2, 4), rows1)},
        {"bits4.bmp", bmp(40, 7, 2, 4, 0, palette(16, 4), rows4)},
        {"bits8_topdown.bmp", bmp(40, 8, -2, 8, 0, palette(8, 4), rows8, 8)},
        {"os2_core.bmp", bmp(12, 8, 2, 8, 0, palette(256, 3), rows8)},
        {"os2_v2.bmp", bmp(64, 8, 2, 8, 0, palette(256, 4), rows8)},
        {"rle8.bmp", bmp(40, 6, 3, 8, 1, palette(8, 4), {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 4, 3, 0, 0, 6, 5, 0, 1}, 8)},
        {"rle4.bmp", bmp(40, 6, 2, 4, 2, palette(8, 4), {6, 0x12, 0, 0, 0, 6, 0x34, 0x51, 0x23, 0, 0, 1}, 8)},
        {"bits16.bmp", bmp(40, 3, 1, 16, 0, {}, {0, 0x7C, 0xE0, 0x03, 0x1F, 0, 0, 0})},
        {"bits16_565.bmp", bmp(40, 2, 2, 16, 3, {0, 0xF8, 0, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0}, {0, 0xF8, 0xE0, 7, 0x1F, 0, 0xFF, 0xFF})},
        {"bits32.bmp", bmp(40, 2, 1, 32, 0, {}, {0, 0, 255, 0, 10, 20, 30, 0})},
        {"bits32_v5_masks.bmp", [] {
             std::vector<uint8_t> hdr;
             auto f = bmp(124, 2, 1, 32, 3, {}, {255, 0, 0, 0, 1, 2, 3, 0});
             // Masks inside the header, red in the low byte.
             const uint32_t masks[3] = {0xFF, 0xFF00, 0xFF0000};
             // The 14-byte file header plus the 40 base bytes of the info header put the three
             // masks at file offsets 54, 58 and 62, over the zeros that bmp left there.
             for (int i = 0; i < 3; ++i)
                 for (int b = 0; b < 4; ++b)
                     f[14 + 40 + 4 * i + b] = uint8_t(masks[i] >> (8 * b));
             return f;
         }()},
    };
    for (const auto &[name, bytes] : cases) {
        save(bmpDir, name, bytes);
        save(readDir, name, bytes);
    }
}

// giflib's output callback: UserData is the vector given to EGifOpen, and returning len tells
// giflib that every byte was taken.
int gifWrite(GifFileType *gif, const GifByteType *data, int len)
{
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// Builds a 12 by 10 screen with a four-colour global map and colour 3 marked transparent, holding
// one 10 by 8 frame at (1, 1), so part of the screen stays uncovered. The two calls differ only in
// the interlace flag of the frame.
void gifSeed(bool interlace)
{
    std::vector<uint8_t> bytes;
    int err = 0;
    GifFileType *g = EGifOpen(&bytes, gifWrite, &err);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(4, colours);
    // true asks for GIF89, which the graphics control extension needs.
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, 12, 10, 2, 0, map);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 3;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    EGifPutImageDesc(g, 1, 1, 10, 8, interlace, nullptr);
    GifPixelType line[10];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x)
            line[x] = GifPixelType((x + y) % 4);
        EGifPutLine(g, line, 10);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    save(readDir, interlace ? "interlaced.gif" : "plain.gif", bytes);
}

// Writes the picture as 8-bit RGB TIFF with the given compression, one interleaved row at a time.
// Four rows per strip split the 12-row picture into three strips, so a reader must step between
// strips.
void tiffSeed(const Image &img, uint16_t compression, const char *name)
{
    const fs::path p = readDir / name;
    TIFF *t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(img.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(img.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint8_t> row(size_t(img.width) * 3);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + size_t(c)] = img.row(y)[x * 3 + 2 - c];
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}

// Writes one lossy seed at quality 80 and one lossless. Both encoders read the BGR rows using the
// picture's stride and return a buffer that WebPFree releases.
void webpSeed(const Image &img)
{
    uint8_t *out = nullptr;
    size_t n = WebPEncodeBGR(img.pixels.get(), img.width, img.height, int(img.stride), 80, &out);
    save(readDir, "lossy.webp", std::vector<uint8_t>(out, out + n));
    WebPFree(out);
    n = WebPEncodeLosslessBGR(img.pixels.get(), img.width, img.height, int(img.stride), &out);
    save(readDir, "lossless.webp", std::vector<uint8_t>(out, out + n));
    WebPFree(out);
}

// Seeds only what this libheif build can encode. Without an HEVC or AV1 encoder that file is left
// out, and so is one whose encoding fails.
void heifSeed(const Image &img, heif_compression_format format, const char *name)
{
    if (!heif_have_encoder_for_format(format))
        return;
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    if (heif_context_get_encoder_for_format(ctx, format, &enc).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(enc, 50);
        heif_image *him = nullptr;
        heif_image_create(img.width, img.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &him);
        heif_image_add_plane(him, heif_channel_interleaved, img.width, img.height, 8);
        int stride = 0;
        uint8_t *p = heif_image_get_plane(him, heif_channel_interleaved, &stride);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                for (int c = 0; c < 3; ++c)
                    p[y * stride + x * 3 + c] = img.row(y)[x * 3 + 2 - c];
        if (heif_context_encode_image(ctx, him, enc, nullptr, nullptr).code == heif_error_Ok)
            heif_context_write_to_file(ctx, (readDir / name).c_str());
        heif_image_release(him);
        heif_encoder_release(enc);
    }
    heif_context_free(ctx);
}

// Serialises an lcms2 profile: the first call, with a null buffer, asks for the size and the
// second fills it. The profile is closed in every case, so the caller hands over ownership; a null
// profile gives an empty vector, which is saved as an empty file.
std::vector<uint8_t> saved(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (p && cmsSaveProfileToMem(p, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(p, bytes.data(), &size);
    }
    if (p)
        cmsCloseProfile(p);
    return bytes;
}

// Profiles of every kind the readers meet: matrix-shaper RGB, grey, Lab
// (lookup tables), and Debian's free ones where installed; one also inside
// a JPEG for the read target.
void profileSeeds()
{
    const Chromaticities p3{{0.3127, 0.3290}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
    const Profile display = profileFrom(p3, ToneCurve::Srgb);
    save(profileDir, "p3.icc", display);
    save(profileDir, "gamma.icc", profileFrom(p3, ToneCurve::Gamma, 2.2));
    save(profileDir, "srgb.icc", saved(cmsCreate_sRGBProfile()));
    save(profileDir, "lab.icc", saved(cmsCreateLab4Profile(nullptr)));
    cmsToneCurve *g = cmsBuildGamma(nullptr, 1.8);
    save(profileDir, "grey.icc", saved(cmsCreateGrayProfile(cmsD50_xyY(), g)));
    cmsFreeToneCurve(g);
    std::error_code ec;
    // The error_code overloads do not throw: a missing folder ends the loop at once, and a size
    // that cannot be read comes back as the largest value, so that file is skipped.
    for (const auto &e : fs::directory_iterator("/usr/share/color/icc", ec))
        if (e.path().extension() == ".icc" && e.file_size(ec) <= 65536)
            save(profileDir, e.path().filename().string(), slurp(e.path()));
    auto jpeg = slurp(readDir / "q75.jpg");
    // The APP2 length is stored high byte first. It counts two length bytes, 12 for the tag with
    // its null, two chunk numbers and then the profile, so 16 plus its size: a 500-byte profile
    // gives 516, stored as 0x02 0x04.
    std::vector<uint8_t> app2{0xFF, 0xE2, uint8_t((display.size() + 16) >> 8), uint8_t(display.size() + 16)};
    const char tag[] = "ICC_PROFILE";
    app2.insert(app2.end(), tag, tag + sizeof tag);
    app2.push_back(1);
    app2.push_back(1);
    app2.insert(app2.end(), display.begin(), display.end());
    // Offset 2 puts the marker right after SOI, ahead of everything the encoder wrote; the source
    // is q75.jpg, which main writes before calling this function.
    jpeg.insert(jpeg.begin() + 2, app2.begin(), app2.end());
    save(readDir, "p3.jpg", jpeg);
}

}  // namespace

// Takes one folder and fills its fuzz_read, fuzz_bmp and fuzz_profile subfolders. Any
// std::exception from a writer ends the run with 1, and a wrong argument count ends it with 2.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seeds folder>\n", argv[0]);
        return 2;
    }
    readDir = fs::path(argv[1]) / "fuzz_read";
    bmpDir = fs::path(argv[1]) / "fuzz_bmp";
    profileDir = fs::path(argv[1]) / "fuzz_profile";
    fs::create_directories(readDir);
    fs::create_directories(bmpDir);
    fs::create_directories(profileDir);
    try {
        // 16 pixels wide fills one 16-pixel 4:2:0 MCU exactly, while q20's 33 by 9 leaves partial
        // MCUs in both directions.
        const Image img = picture(16, 12);
        viaLibrary("q75.jpg", [&](AtomicFile &f) { writeJpeg(img, 75, f); });
        viaLibrary("q20.jpg", [&](AtomicFile &f) { writeJpeg(picture(33, 9), 20, f); });
        viaLibrary("p.png", [&](AtomicFile &f) { writePng(img, f); });
        viaLibrary("p24.bmp", [&](AtomicFile &f) { writeBmp24(img, f); });
        viaLibrary("p.ppm", [&](AtomicFile &f) { writePpm(img, f); });
        save(readDir, "plain.pgm", {'P', '2', '\n', '#', ' ', 'c', '\n', '2', ' ', '2', '\n', '9', '\n', '0', ' ', '3', ' ', '6', ' ', '9', '\n'});
        save(readDir, "plain.pbm", {'P', '1', '\n', '3', ' ', '2', '\n', '1', '0', '1', '0', '1', '0', '\n'});
        save(readDir, "raw.pbm", {'P', '4', '\n', '9', ' ', '2', '\n', 0xA5, 0x80, 0x5A, 0x00});
        save(readDir, "wide.pgm", {'P', '5', '\n', '2', ' ', '1', '\n', '6', '5', '5', '3', '5', '\n', 0x12, 0x34, 0xFF, 0xFF});
        // A JPEG with an EXIF orientation.
        auto jpeg = slurp(readDir / "q75.jpg");
        const uint8_t exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
        // Inserted at offset 2, right after SOI, as in profileSeeds.
        jpeg.insert(jpeg.begin() + 2, exif, exif + sizeof exif);
        save(readDir, "exif6.jpg", jpeg);
        bitmaps();
        profileSeeds();
        gifSeed(false);
        gifSeed(true);
        tiffSeed(img, COMPRESSION_NONE, "plain.tif");
        tiffSeed(img, COMPRESSION_LZW, "lzw.tif");
        tiffSeed(img, COMPRESSION_ADOBE_DEFLATE, "deflate.tif");
        webpSeed(img);
        heifSeed(img, heif_compression_HEVC, "p.heic");
        heifSeed(img, heif_compression_AV1, "p.avif");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
