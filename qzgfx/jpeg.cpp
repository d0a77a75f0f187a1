// JPEG through libjpeg-turbo's libjpeg API: DCT-domain scaling, EXIF
// orientation, the ICC profile of the APP2 chunks, and a premature end of
// data treated as the failure it is.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "colour.h"
#include "decoder.h"
#include "encoders.h"
#include "errors.h"
#include "picture_limits.h"
#include "stop.h"

namespace qzgfx {

namespace {

// libjpeg reports errors by calling error_exit, which must not return; we
// longjmp back to the setjmp in the function that called libjpeg, which then
// throws. Everything that function changes after setjmp lives in a heap
// object, so nothing depends on registers restored by longjmp.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 32];
};

void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(err->message, sizeof err->message, "JPEG: %s", text);
    longjmp(err->jump, 1);
}

// Warnings libjpeg lets pass but that mean the picture is not all there.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level != -1)
        return;
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        std::snprintf(err->message, sizeof err->message, "truncated JPEG data");
        longjmp(err->jump, 1);
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        std::snprintf(err->message, sizeof err->message, "corrupt JPEG data");
        longjmp(err->jump, 1);
    default:
        break;  // extraneous bytes and the like: harmless, as every viewer treats them
    }
}

// A progressive file can repeat scans without end; each one costs a pass over
// the coefficients. 500 is far above what any encoder writes (libjpeg-turbo's
// own tools use the same bound).
constexpr int kMaxScans = 500;

void progressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "corrupt JPEG data: too many scans");
        longjmp(err->jump, 1);
    }
}

struct Decompress {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    bool created = false;
    Image image;
    Header header;
    std::unique_ptr<JSAMPROW[]> rows;
    std::unique_ptr<uint8_t[]> cmyk;
    ToSrgb colours;

    Decompress()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.emit_message = emitMessage;
        err.message[0] = '\0';
        progress.progress_monitor = progressMonitor;
    }
    ~Decompress()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// The EXIF orientation tag (0x0112) of IFD0, 0 when absent or unreadable.
int exifOrientation(const uint8_t *p, size_t n)
{
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return 0;
    p += 6;
    n -= 6;
    bool le;
    if (p[0] == 'I' && p[1] == 'I')
        le = true;
    else if (p[0] == 'M' && p[1] == 'M')
        le = false;
    else
        return 0;
    auto u16 = [&](size_t o) { return le ? le16(p + o) : be16(p + o); };
    auto u32 = [&](size_t o) { return le ? le32(p + o) : be32(p + o); };
    size_t ifd = u32(4);
    if (ifd > n || n - ifd < 2)
        return 0;
    size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        size_t e = ifd + 2 + i * 12;
        if (e > n || n - e < 12)
            return 0;
        if (u16(e) == 0x0112) {
            // SHORT, stored in the first two bytes of the value field.
            int v = u16(e) == 0x0112 && u16(e + 2) == 3 ? u16(e + 8) : 0;
            return v >= 1 && v <= 8 ? v : 0;
        }
    }
    return 0;
}

// Reads the header into d (within d's setjmp scope).
void readHeaderInto(Decompress &d, Bytes data)
{
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data.data, static_cast<unsigned long>(data.size));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    Header &h = d.header;
    h.format = 2;
    h.width = int(d.cinfo.image_width);
    h.height = int(d.cinfo.image_height);
    h.bitsPerPixel = d.cinfo.num_components * 8;
    if (d.cinfo.saw_JFIF_marker && d.cinfo.X_density && d.cinfo.Y_density) {
        if (d.cinfo.density_unit == 1) {
            h.xdpi = d.cinfo.X_density;
            h.ydpi = d.cinfo.Y_density;
        } else if (d.cinfo.density_unit == 2) {
            h.xdpi = int(d.cinfo.X_density * 2.54 + 0.5);
            h.ydpi = int(d.cinfo.Y_density * 2.54 + 0.5);
        }
    }
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && (h.orientation = exifOrientation(m->data, m->data_length)))
            break;
}

// The ICC profile of the APP2 chunks, put together in their numbered order
// by libjpeg-turbo. Chunks that do not make a whole profile (one missing,
// numbered twice) are told and left out.
Profile iccProfile(Decompress &d)
{
    bool any = false;
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m && !any; m = m->next)
        any = m->marker == JPEG_APP0 + 2 && m->data_length >= 14 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0;
    if (!any)
        return {};
    JOCTET *data = nullptr;
    unsigned int size = 0;
    if (!jpeg_read_icc_profile(&d.cinfo, &data, &size) || !data) {
        setNote("profile ignored: incomplete profile chunks");
        return {};
    }
    Profile p(data, data + size);
    std::free(data);
    return p;
}

class JpegDecoder final : public Decoder {
public:
    const char *name() const override { return "JPEG"; }

    bool sniff(Bytes data) const override
    {
        return data.size >= 3 && data.data[0] == 0xFF && data.data[1] == 0xD8 && data.data[2] == 0xFF;
    }

    Header readHeader(Bytes data) const override
    {
        auto d = std::make_unique<Decompress>();
        if (setjmp(d->err.jump))
            fail(d->err.message);
        readHeaderInto(*d, data);
        return d->header;
    }

    Image decode(Bytes data, const Header &, const DecodeOptions &options) const override
    {
        auto d = std::make_unique<Decompress>();
        if (setjmp(d->err.jump))
            fail(d->err.message);
        readHeaderInto(*d, data);
        checkLimits(d->header.width, d->header.height);
        jpeg_decompress_struct &c = d->cinfo;
        int scale = options.jpegScale < 0 ? 0 : options.jpegScale > 3 ? 3 : options.jpegScale;
        c.scale_num = 1;
        c.scale_denom = 1u << scale;
        bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
        c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
        // Adobe writes CMYK inverted (0 = full ink); that is nearly every CMYK JPEG.
        const bool inverted = c.saw_Adobe_marker;
        d->colours = ToSrgb::prepare(
            iccProfile(*d), !cmyk ? PixelLayout::Bgr8 : inverted ? PixelLayout::Cmyk8Inverted : PixelLayout::Cmyk8,
            c.jpeg_color_space == JCS_GRAYSCALE ? Samples::Grey : Samples::Colour);
        jpeg_calc_output_dimensions(&c);
        d->image = Image::allocate(int(c.output_width), int(c.output_height));
        jpeg_start_decompress(&c);
        Image &img = d->image;
        if (!cmyk) {
            // Hand libjpeg as many rows as it will take at a time.
            d->rows.reset(new JSAMPROW[img.height]);
            for (int y = 0; y < img.height; ++y)
                d->rows[y] = img.row(y);
            while (c.output_scanline < c.output_height)
                jpeg_read_scanlines(&c, d->rows.get() + c.output_scanline,
                                    c.output_height - c.output_scanline);
            d->colours.convert(img);
        } else {
            d->cmyk.reset(new uint8_t[size_t(img.width) * 4]);
            JSAMPROW row = d->cmyk.get();
            while (c.output_scanline < c.output_height) {
                int y = int(c.output_scanline);
                jpeg_read_scanlines(&c, &row, 1);
                uint8_t *out = img.row(y);
                if (d->colours) {
                    d->colours.convert(row, 0, out, 0, img.width, 1);
                    continue;
                }
                // Without a profile, the plain arithmetic every viewer uses.
                const uint8_t *in = row;
                for (int x = 0; x < img.width; ++x, in += 4, out += 3) {
                    unsigned C = in[0], M = in[1], Y = in[2], K = in[3];
                    if (!inverted) {
                        C = 255 - C; M = 255 - M; Y = 255 - Y; K = 255 - K;
                    }
                    out[0] = uint8_t((Y * K + 127) / 255);
                    out[1] = uint8_t((M * K + 127) / 255);
                    out[2] = uint8_t((C * K + 127) / 255);
                }
            }
        }
        jpeg_finish_decompress(&c);
        Image result = std::move(d->image);
        int orientation = d->header.orientation;
        d.reset();
        return applyOrientation(std::move(result), orientation);
    }
};

// Called by libjpeg between scanline blocks and, in the Huffman-optimised
// second pass, between rows of blocks: a caller's stop ends the write there.
void stopMonitor(j_common_ptr cinfo)
{
    if (!stopRequested())
        return;
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "cancelled");
    longjmp(err->jump, 1);
}

// The file's bytes in memory, in a vector this side owns. libjpeg's own
// memory destination keeps the buffer it grew to out of the caller's reach
// until the write ends, so a write given up half-way (an error, a stop)
// would leave the caller a pointer it had already freed.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<JOCTET> bytes;
};

void initDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<VectorDestination *>(cinfo->dest);
    bool ok = true;
    try {
        d->bytes.resize(size_t(1) << 16);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->pub.next_output_byte = d->bytes.data();
    d->pub.free_in_buffer = d->bytes.size();
}

// Called with the buffer full: it doubles.
boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<VectorDestination *>(cinfo->dest);
    const size_t used = d->bytes.size();
    bool ok = true;
    try {
        d->bytes.resize(used * 2);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->pub.next_output_byte = d->bytes.data() + used;
    d->pub.free_in_buffer = d->bytes.size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<VectorDestination *>(cinfo->dest);
    d->bytes.resize(d->bytes.size() - d->pub.free_in_buffer);
}

struct Compress {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress{};
    VectorDestination destination{};
    bool created = false;
    std::unique_ptr<JSAMPROW[]> rows;

    Compress()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.message[0] = '\0';
        progress.progress_monitor = stopMonitor;
        destination.pub.init_destination = initDestination;
        destination.pub.empty_output_buffer = emptyOutputBuffer;
        destination.pub.term_destination = termDestination;
    }
    ~Compress()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

// Sets up a compressor of three components writing into e's bytes, with
// libjpeg's defaults. Within the caller's setjmp scope.
void startCompress(Compress &e, int width, int height, J_COLOR_SPACE input)
{
    jpeg_compress_struct &c = e.cinfo;
    jpeg_create_compress(&c);
    e.created = true;
    c.progress = &e.progress;  // after the create, which clears the record
    c.dest = &e.destination.pub;
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = input;
    jpeg_set_defaults(&c);
}

}  // namespace

const Decoder &jpegDecoder()
{
    static const JpegDecoder decoder;
    return decoder;
}

void writeJpeg(const Image &img, int quality, AtomicFile &out, bool progressive)
{
    auto e = std::make_unique<Compress>();
    if (setjmp(e->err.jump))
        fail(e->err.message);
    jpeg_compress_struct &c = e->cinfo;
    startCompress(*e, img.width, img.height, JCS_EXT_BGR);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    // 4:2:0, which jpeg_set_defaults chooses already; said here so that it stays.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
    c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    e->rows.reset(new JSAMPROW[img.height]);
    for (int y = 0; y < img.height; ++y)
        e->rows[y] = const_cast<JSAMPROW>(img.row(y));
    // In blocks, so that the monitor is asked often: 64 rows of a 6000-wide
    // picture are a few milliseconds of work.
    constexpr JDIMENSION kBlockRows = 64;
    while (c.next_scanline < c.image_height)
        jpeg_write_scanlines(&c, e->rows.get() + c.next_scanline,
                             std::min(kBlockRows, c.image_height - c.next_scanline));
    jpeg_finish_compress(&c);
    out.write(e->destination.bytes.data(), e->destination.bytes.size());
}

// A progression made for size rather than for an early preview: the DC of
// all three components whole in one scan; the two lowest AC coefficients of
// each component alone, where they are large and correlated; then the rest
// of each component's AC with its two low bits held back, and those bits
// refined one at a time. Holding bits back leaves long runs of zeros in the
// first pass and cheap correction bits in the refinements. Each scan gets
// Huffman tables optimised for it alone.
const jpeg_scan_info kSizeScans[] = {
    {3, {0, 1, 2, 0}, 0, 0, 0, 0},
    {1, {0, 0, 0, 0}, 1, 2, 0, 0},  {1, {1, 0, 0, 0}, 1, 2, 0, 0},  {1, {2, 0, 0, 0}, 1, 2, 0, 0},
    {1, {0, 0, 0, 0}, 3, 63, 0, 2}, {1, {1, 0, 0, 0}, 3, 63, 0, 2}, {1, {2, 0, 0, 0}, 3, 63, 0, 2},
    {1, {0, 0, 0, 0}, 3, 63, 2, 1}, {1, {1, 0, 0, 0}, 3, 63, 2, 1}, {1, {2, 0, 0, 0}, 3, 63, 2, 1},
    {1, {0, 0, 0, 0}, 3, 63, 1, 0}, {1, {1, 0, 0, 0}, 3, 63, 1, 0}, {1, {2, 0, 0, 0}, 3, 63, 1, 0},
};

std::vector<uint8_t> jpegFromCoefficients(const CoefficientJpeg &jpeg,
                                          const std::function<void(int mcuRow, McuRowBlocks &)> &fill)
{
    static_assert(sizeof(JCOEF) == sizeof(int16_t) && sizeof(JOCTET) == sizeof(uint8_t));
    auto e = std::make_unique<Compress>();
    // Set before the setjmp and only read after it: plain heap data.
    auto arrays = std::make_unique<jvirt_barray_ptr[]>(3);
    auto blocks = std::make_unique<McuRowBlocks>();
    if (setjmp(e->err.jump))
        fail(e->err.message);
    jpeg_compress_struct &c = e->cinfo;
    startCompress(*e, jpeg.width, jpeg.height, JCS_YCbCr);
    c.optimize_coding = TRUE;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < 3; ++i) {
        hmax = std::max(hmax, jpeg.hsamp[i]);
        vmax = std::max(vmax, jpeg.vsamp[i]);
    }
    const int mcusWide = (jpeg.width + 8 * hmax - 1) / (8 * hmax);
    const int mcusHigh = (jpeg.height + 8 * vmax - 1) / (8 * vmax);
    for (int i = 0; i < 3; ++i) {
        jpeg_component_info &comp = c.comp_info[i];
        comp.h_samp_factor = jpeg.hsamp[i];
        comp.v_samp_factor = jpeg.vsamp[i];
        comp.quant_tbl_no = i;
        unsigned int table[64];
        for (int k = 0; k < 64; ++k)
            table[k] = jpeg.quant[i][k];
        jpeg_add_quant_table(&c, i, table, 100, TRUE);
        // Whole MCUs: libjpeg pads the picture to them, and so do we.
        blocks->wide[i] = mcusWide * jpeg.hsamp[i];
        arrays[i] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, FALSE,
                                                  JDIMENSION(blocks->wide[i]), JDIMENSION(mcusHigh * jpeg.vsamp[i]),
                                                  JDIMENSION(jpeg.vsamp[i]));
    }
    if (jpeg.progressive) {
        c.scan_info = kSizeScans;
        c.num_scans = int(std::size(kSizeScans));
    }
    jpeg_write_coefficients(&c, arrays.get());
    for (int row = 0; row < mcusHigh; ++row) {
        for (int i = 0; i < 3; ++i) {
            JBLOCKARRAY b = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[i],
                                                         JDIMENSION(row * jpeg.vsamp[i]), JDIMENSION(jpeg.vsamp[i]),
                                                         TRUE);
            for (int r = 0; r < jpeg.vsamp[i]; ++r)
                blocks->rows[i][r] = reinterpret_cast<int16_t *>(b[r][0]);
        }
        fill(row, *blocks);
    }
    jpeg_finish_compress(&c);
    return std::move(e->destination.bytes);
}

}  // namespace qzgfx
