/*
 * Builds ICC profiles with lcms2 and serialises each to Profile bytes through save, then writes
 * small JPEG, PNG, TIFF, WebP and HEIF files that carry those profiles, and decodes JPEG and HEIF
 * back to samples. The profile builders feed the file writers: a caller makes a Profile, then
 * passes it with pixels to jpegRgb, pngRgb, tiffOf and the rest. An empty Profile means no profile
 * is embedded. JPEG profiles are split across APP2 markers, optionally last chunk first. PNG iCCP
 * and sRGB chunks are spliced in by hand after IHDR. Library failures become std::runtime_error,
 * except heicRgb and decodeHeifRgb, which return an empty vector when HEVC encoding or HEIF
 * decoding is not possible.
 */
#include "colour_fixtures.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include "fixtures.h"

namespace fixtures {

namespace fs = std::filesystem;

namespace {

// Asks lcms for the size with a null buffer first, then saves into a buffer of that size. The
// profile handle is closed here, so callers hand over ownership.
Profile save(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    if (!p || !cmsSaveProfileToMem(p, nullptr, &size))
        throw std::runtime_error("lcms cannot save the test profile");
    Profile bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// distinct: three copies of the curve, which lcms stores three times
// (one curve for all three is stored once).
Profile rgb(const Chromaticities &c, cmsToneCurve *curve, bool distinct = false)
{
    // Y of 1 for the white point and primaries only fills the xyY slots; the chromaticities define
    // the profile's RGB matrix.
    cmsCIExyY white{c.white[0], c.white[1], 1};
    cmsCIExyYTRIPLE primaries{{c.red[0], c.red[1], 1}, {c.green[0], c.green[1], 1}, {c.blue[0], c.blue[1], 1}};
    // Without distinct, the same curve pointer sits in all three slots.
    cmsToneCurve *curves[3] = {curve, distinct ? cmsDupToneCurve(curve) : curve,
                               distinct ? cmsDupToneCurve(curve) : curve};
    Profile p = save(cmsCreateRGBProfile(&white, &primaries, curves));
    // Each distinct curve object is freed exactly once. With distinct that is slots 2, 1 and 0;
    // otherwise only slot 0, since all three are the same object. rgb therefore owns the curve it
    // is given.
    for (int i = distinct ? 2 : 0; i >= 0; --i)
        cmsFreeToneCurve(curves[i]);
    return p;
}

// White at D65 and the Display P3 primaries, as x,y pairs in white, red, green, blue order.
const Chromaticities kP3{{0.3127, 0.3290}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};

// pub must stay the first member, so the err pointer libjpeg holds can be cast back to JpegError
// in jpegFail.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error exit, which would end the process, with a jump back to the
// setjmp in writeJpeg or decodeJpeg.
void jpegFail(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
}

}  // namespace

// The parameters are the sRGB curve as an lcms type-4 parametric curve. A positive tableSize
// resamples it evenly over 0..65535; with tableSize 5 the samples fall at 0, 16383, 32767, 49151
// and 65535, and the result has three separate tabulated copies. Otherwise the parametric curve is
// shared by all three channels.
Profile displayP3(int tableSize)
{
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    if (tableSize > 0) {
        std::vector<cmsUInt16Number> table(static_cast<size_t>(tableSize));
        for (int i = 0; i < tableSize; ++i)
            table[size_t(i)] = cmsEvalToneCurve16(curve, cmsUInt16Number(i * 65535 / (tableSize - 1)));
        cmsFreeToneCurve(curve);
        curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(tableSize), table.data());
        return rgb(kP3, curve, true);
    }
    return rgb(kP3, curve);
}

// A system file is preferred when present, so the bytes depend on the machine. The fallback uses
// Adobe RGB (1998) primaries with gamma 563/256 = 2.19921875.
Profile adobeRgb()
{
    const std::filesystem::path debian = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (std::filesystem::exists(debian))
        return readBytes(debian);
    return rgbProfile({{0.3127, 0.3290}, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}}, 563.0 / 256);
}

// A pure power curve; rgb takes it over and frees it.
Profile rgbProfile(const Chromaticities &c, double gamma)
{
    return rgb(c, cmsBuildGamma(nullptr, gamma));
}

Profile greyProfile(double gamma)
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    // D50 white point; the curve is freed once the profile has been saved.
    Profile p = save(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return p;
}

// Builds a version 4.3 input-class profile from CMYK to Lab. Its AToB0 pipeline is identity
// curves, a 16-bit grid, then identity curves. Each grid node takes k = 1 - K and each channel =
// (1 - ink) * k. So no ink gives RGB white, full K gives black, and full C alone gives (0, 65535,
// 65535); that RGB is then taken from sRGB to Lab.
Profile cmykProfile()
{
    // The grid maps ink to Lab through the naive CMYK-to-RGB arithmetic
    // and sRGB: simple, but a real lookup-table profile as printers' are.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    // 9 points along each of the 4 inputs gives 9^4 = 6561 nodes, each with 3 outputs.
    cmsStage *grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) -> cmsInt32Number {
            const double k = 1 - in[3] / 65535.0;
            cmsUInt16Number rgb[3];
            for (int i = 0; i < 3; ++i)
                rgb[i] = cmsUInt16Number(std::lround((1 - in[i] / 65535.0) * k * 65535));
            // cargo is toLab, passed as the last argument below; it stays alive until after the
            // profile is saved.
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
            return 1;
        },
        toLab, 0);
    // lutAtoBType stores curves around the grid; identities here.
    cmsPipeline *lut = cmsPipelineAlloc(nullptr, 4, 3);
    // A null curve table asks lcms for identity curves.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    Profile bytes = save(p);
    // The pipeline, the transform and the two helper profiles are released only after save has
    // serialised p.
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return bytes;
}

namespace {

// Writes a JPEG of `components` samples a pixel; the profile goes into APP2
// chunks of at most 65519 bytes, in file order or last first.
std::vector<uint8_t> writeJpeg(const uint8_t *pixels, int width, int height, int components, J_COLOR_SPACE space,
                               const Profile &profile, bool reversed)
{
    // The compress struct and its error record live together on the heap. On failure the jump
    // lands at setjmp, which destroys the compressor and frees the memory buffer before throwing.
    auto state = std::make_unique<std::pair<jpeg_compress_struct, JpegError>>();
    jpeg_compress_struct &c = state->first;
    c.err = jpeg_std_error(&state->second.pub);
    state->second.pub.error_exit = jpegFail;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(state->second.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        throw std::runtime_error("libjpeg failed writing a fixture");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    // One APP2 payload holds at most 65533 bytes, and 14 go to "ICC_PROFILE\0" plus the sequence
    // and count bytes, leaving 65519. A 140000-byte profile gives 3 chunks of 65519, 65519 and
    // 8962 bytes; an empty one gives none.
    constexpr size_t kChunk = 65519;
    const size_t chunks = (profile.size() + kChunk - 1) / kChunk;
    for (size_t k = 0; k < chunks; ++k) {
        // In reversed order, the chunks are written last first, but each keeps its own 1-based
        // sequence number, so a reader must reorder them.
        const size_t i = reversed ? chunks - 1 - k : k;
        std::vector<uint8_t> marker{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        marker.push_back(uint8_t(i + 1));
        marker.push_back(uint8_t(chunks));
        const size_t from = i * kChunk, to = std::min(profile.size(), from + kChunk);
        marker.insert(marker.end(), profile.begin() + long(from), profile.begin() + long(to));
        // Markers must go after jpeg_start_compress and before the first scanline.
        jpeg_write_marker(&c, JPEG_APP0 + 2, marker.data(), unsigned(marker.size()));
    }
    for (int y = 0; y < height; ++y) {
        // Input rows are packed with no padding: width * components bytes each.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(y) * size_t(width) * size_t(components));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The output colour space is set after reading the header and before starting the decompressor;
// the buffer is sized from the output dimensions and components.
std::vector<uint8_t> decodeJpeg(const std::vector<uint8_t> &file, J_COLOR_SPACE out, int &width, int &height)
{
    auto state = std::make_unique<std::pair<jpeg_decompress_struct, JpegError>>();
    jpeg_decompress_struct &d = state->first;
    d.err = jpeg_std_error(&state->second.pub);
    state->second.pub.error_exit = jpegFail;
    if (setjmp(state->second.jump)) {
        jpeg_destroy_decompress(&d);
        throw std::runtime_error("libjpeg failed reading a fixture");
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = out;
    jpeg_start_decompress(&d);
    width = int(d.output_width);
    height = int(d.output_height);
    std::vector<uint8_t> px(size_t(width) * height * size_t(d.output_components));
    while (d.output_scanline < d.output_height) {
        // Each scanline lands at its own row offset, since libjpeg advances output_scanline by the
        // rows it actually returns.
        JSAMPROW row = px.data() + size_t(d.output_scanline) * width * size_t(d.output_components);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return px;
}

uint32_t crcOf(const uint8_t *p, size_t n)
{
    // zlib's CRC-32 started from 0, as PNG requires.
    return uint32_t(crc32(0, p, uInt(n)));
}

// PNG chunk layout: a big-endian length of the data alone, then the type and data, then a
// big-endian CRC over the type and data.
void putChunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    const uint32_t n = uint32_t(data.size());
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), len, len + 4);
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = crcOf(body.data(), body.size());
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out.insert(out.end(), c, c + 4);
}

// Declared ahead because writePng uses it before its definition.
std::vector<uint8_t> iccpChunk(const Profile &profile);

// A PNG written by libpng; an iCCP chunk holding `profile` as it is (libpng
// would check it and refuse a broken one) goes in after IHDR.
std::vector<uint8_t> writePng(const uint8_t *pixels, int width, int height, int depth, int type, size_t rowBytes,
                              const Profile &profile, const PngChunks &chunks)
{
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed writing a fixture");
    }
    // libpng writes through this callback into file; no flush function is given.
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (chunks.chrm) {
        const Chromaticities &c = *chunks.chrm;
        png_set_cHRM(png, info, c.white[0], c.white[1], c.red[0], c.red[1], c.green[0], c.green[1], c.blue[0],
                     c.blue[1]);
        // gAMA is written only together with cHRM.
        png_set_gAMA(png, info, chunks.gama);
    }
    png_write_info(png, info);
    // The swap is set after png_write_info, so it affects only the sample rows.
    if (depth == 16)
        png_set_swap(png);  // our samples are native little-endian
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + size_t(y) * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Chunks libpng would check and refuse go in after IHDR by hand.
    std::vector<uint8_t> out(file.begin(), file.begin() + 33);  // signature and IHDR
    if (chunks.srgb)
        putChunk(out, "sRGB", {0});
    if (!profile.empty())
        putChunk(out, "iCCP", iccpChunk(profile));
    out.insert(out.end(), file.begin() + 33, file.end());
    return out;
}

// iCCP data is the profile name "x", its NUL terminator, compression method 0, then the zlib
// stream. packed starts as the bound and is updated by compress to the real length.
std::vector<uint8_t> iccpChunk(const Profile &profile)
{
    std::vector<uint8_t> iccp{'x', 0, 0};
    uLongf packed = compressBound(uLong(profile.size()));
    std::vector<uint8_t> z(packed);
    compress(z.data(), &packed, profile.data(), uLong(profile.size()));
    iccp.insert(iccp.end(), z.begin(), z.begin() + long(packed));
    return iccp;
}

}  // namespace

std::vector<uint8_t> jpegRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile,
                             bool reversedChunks)
{
    return writeJpeg(rgb.data(), width, height, 3, JCS_RGB, profile, reversedChunks);
}

std::vector<uint8_t> jpegGrey(const std::vector<uint8_t> &grey, int width, int height, const Profile &profile)
{
    return writeJpeg(grey.data(), width, height, 1, JCS_GRAYSCALE, profile, false);
}

// Stores 255 - ink, so the samples in the file are inverted relative to the ink passed in.
std::vector<uint8_t> jpegCmyk(const std::vector<uint8_t> &ink, int width, int height, const Profile &profile)
{
    std::vector<uint8_t> inverted(ink.size());
    for (size_t i = 0; i < ink.size(); ++i)
        inverted[i] = uint8_t(255 - ink[i]);
    return writeJpeg(inverted.data(), width, height, 4, JCS_CMYK, profile, false);
}

std::vector<uint8_t> pngRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile,
                            const PngChunks &chunks)
{
    return writePng(rgb.data(), width, height, 8, PNG_COLOR_TYPE_RGB, size_t(width) * 3, profile, chunks);
}

std::vector<uint8_t> pngRgba16(const std::vector<uint16_t> &rgba, int width, int height, const Profile &profile)
{
    // 8 bytes a pixel: four 16-bit samples in native order, which writePng byte-swaps.
    return writePng(reinterpret_cast<const uint8_t *>(rgba.data()), width, height, 16, PNG_COLOR_TYPE_RGB_ALPHA,
                    size_t(width) * 8, profile, {});
}

std::vector<uint8_t> tiffOf(const void *samples, int width, int height, int channels, int bits, const Profile &profile)
{
    // libtiff writes to a path, so the file goes through a temporary file named by process id and
    // is removed after it is read back.
    const fs::path path = fs::temp_directory_path() / ("colour-fixture-" + std::to_string(::getpid()) + ".tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("TIFFOpen failed");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    // Four channels are written as separated (ink); anything else is marked RGB.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    if (!profile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    // bits / 8 requires bits to be a multiple of 8.
    const size_t row = size_t(width) * channels * (bits / 8);
    for (int y = 0; y < height; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t *>(static_cast<const uint8_t *>(samples) + row * y), uint32_t(y), 0);
    TIFFClose(tif);
    std::vector<uint8_t> bytes = readBytes(path);
    fs::remove(path);
    return bytes;
}

std::vector<uint8_t> webpRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile)
{
    uint8_t *encoded = nullptr;
    // Lossless encoding, with a stride of width * 3; libwebp allocates encoded.
    const size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &encoded);
    WebPMux *mux = WebPMuxNew();
    const WebPData image{encoded, size}, icc{profile.data(), profile.size()};
    // A final argument of 1 makes the mux take its own copy of the data.
    WebPMuxSetImage(mux, &image, 1);
    if (!profile.empty())
        WebPMuxSetChunk(mux, "ICCP", &icc, 1);
    WebPData out{};
    const WebPMuxError e = WebPMuxAssemble(mux, &out);
    std::vector<uint8_t> bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    WebPFree(encoded);
    // The error is checked only after everything is freed, so a throw leaks nothing.
    if (e != WEBP_MUX_OK)
        throw std::runtime_error("WebPMux failed");
    return bytes;
}

std::vector<uint8_t> heicRgb(const std::vector<uint8_t> &rgb, int width, int height, const Profile &profile,
                             bool nclxDisplayP3)
{
    // An empty result signals that no HEVC encoder exists, so callers must treat empty as
    // unavailable.
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return {};
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
        heif_context_free(ctx);
        return {};
    }
    heif_encoder_set_lossy_quality(enc, 95);
    heif_image *him = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &him);
    heif_image_add_plane(him, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t *p = heif_image_get_plane(him, heif_channel_interleaved, &stride);
    // Rows are copied one by one, because the plane's stride may be wider than width * 3.
    for (int y = 0; y < height; ++y)
        std::memcpy(p + size_t(y) * size_t(stride), rgb.data() + size_t(y) * width * 3, size_t(width) * 3);
    heif_color_profile_nclx *nclx = heif_nclx_color_profile_alloc();
    if (nclxDisplayP3)
        heif_nclx_color_profile_set_color_primaries(nclx, heif_color_primaries_SMPTE_EG_432_1);
    heif_nclx_color_profile_set_transfer_characteristics(nclx, heif_transfer_characteristic_IEC_61966_2_1);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
    // An ICC profile takes precedence; the nclx description is attached to the image only when
    // there is none and Display P3 was asked for.
    if (!profile.empty())
        heif_image_set_raw_color_profile(him, "prof", profile.data(), profile.size());
    else if (nclxDisplayP3)
        heif_image_set_nclx_color_profile(him, nclx);
    heif_encoding_options *options = heif_encoding_options_alloc();
    options->output_nclx_profile = nclx;  // the same matrix for the pixels
    options->macOS_compatibility_workaround_no_nclx_profile = 0;  // else no nclx is written
    heif_image_handle *handle = nullptr;
    heif_error e = heif_context_encode_image(ctx, him, enc, options, &handle);
    std::vector<uint8_t> bytes;
    if (e.code == heif_error_Ok) {
        // Version 1 writer that appends each block it is given to the vector passed as user data.
        heif_writer writer{1, [](heif_context *, const void *data, size_t size, void *user) {
                               auto *out = static_cast<std::vector<uint8_t> *>(user);
                               out->insert(out->end(), static_cast<const uint8_t *>(data),
                                           static_cast<const uint8_t *>(data) + size);
                               return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                           }};
        e = heif_context_write(ctx, &writer, &bytes);
    }
    if (handle)
        heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(him);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    // The error is thrown only after every libheif object is released.
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string("HEIF encode failed: ") + e.message);
    return bytes;
}

// Any read or decode failure returns an empty vector instead of throwing. Reading without a copy
// is possible because file outlives ctx within this call.
std::vector<uint8_t> decodeHeifRgb(const std::vector<uint8_t> &file)
{
    heif_context *ctx = heif_context_alloc();
    heif_image_handle *handle = nullptr;
    heif_image *img = nullptr;
    std::vector<uint8_t> rgb;
    if (heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const uint8_t *p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(img, heif_channel_interleaved);
        const int h = heif_image_get_height(img, heif_channel_interleaved);
        // Only w * 3 bytes are taken from each row, dropping the stride padding.
        for (int y = 0; y < h; ++y)
            rgb.insert(rgb.end(), p + size_t(y) * stride, p + size_t(y) * stride + size_t(w) * 3);
    }
    if (img)
        heif_image_release(img);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return rgb;
}

QImage decodeJpegRgb(const std::vector<uint8_t> &file)
{
    int w = 0, h = 0;
    const std::vector<uint8_t> px = decodeJpeg(file, JCS_RGB, w, h);
    // QImage rows may be padded to 4 bytes, so pixels are copied row by row rather than in one
    // block.
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        std::memcpy(img.scanLine(y), px.data() + size_t(y) * w * 3, size_t(w) * 3);
    return img;
}

std::vector<uint8_t> decodeJpegRaw(const std::vector<uint8_t> &file)
{
    int w = 0, h = 0;
    // CMYK output returns the samples as stored; for files from jpegCmyk that is 255 - ink.
    return decodeJpeg(file, JCS_CMYK, w, h);
}

}  // namespace fixtures
