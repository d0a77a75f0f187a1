// HEIC and AVIF through libheif: the primary picture, with the file's own
// rotation and mirroring applied, alpha composited over white, and its
// colours (an ICC profile or nclx primaries and transfer) made sRGB.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <libheif/heif.h>

#include "colour.h"
#include "decoder.h"
#include "errors.h"
#include "picture_limits.h"

namespace qzgfx {

namespace {

// heif_init runs once per process, before any context is allocated; call_once makes a second
// thread starting a decode wait until it has finished.
void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// heif_main_brand takes an int size, so the probe is capped at 1 MiB. AVIF stills and sequences
// both count.
bool isAvif(Bytes data)
{
    heif_brand b = heif_main_brand(data.data, int(std::min<size_t>(data.size, 1 << 20)));
    return b == heif_avif || b == heif_avis;
}

// Owns the four libheif objects of one decode. The destructor releases them in the reverse order
// of acquisition and skips any still null, so a partly opened object cleans up too.
struct Heif {
    heif_context *ctx = nullptr;
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    heif_decoding_options *options = nullptr;

    // Opening is not done in a constructor: a throw there would skip the
    // destructor and leak the context.
    void open(Bytes data)
    {
        initOnce();
        ctx = heif_context_alloc();
        if (!ctx)
            fail("out of memory");
        // libheif takes the limit as a side and allows its square as the area.
        const int64_t side = std::min<int64_t>(kMaxSide, int64_t(std::ceil(std::sqrt(double(maxPixels())))));
        heif_context_set_maximum_image_size_limit(ctx, int(side));
        // The context reads data in place, so the bytes must outlive this Heif object; they do,
        // since it lives in the calling method.
        check(heif_context_read_from_memory_without_copy(ctx, data.data, data.size, nullptr));
        check(heif_context_get_primary_image_handle(ctx, &handle));
    }
    ~Heif()
    {
        if (options)
            heif_decoding_options_free(options);
        if (image)
            heif_image_release(image);
        if (handle)
            heif_image_handle_release(handle);
        if (ctx)
            heif_context_free(ctx);
    }
    // Turns libheif's two unsupported codes into an unsupported-format message and every other
    // failure into a HEIF one, using fallback text where libheif gives no message.
    static void check(heif_error e)
    {
        if (e.code == heif_error_Ok)
            return;
        if (e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype)
            fail(std::string("unsupported format: ") + (e.message ? e.message : "HEIF"));
        fail(std::string("HEIF: ") + (e.message ? e.message : "corrupt data"));
    }
};

// The picture's ICC profile, or one built from its nclx description; empty
// for sRGB and for what says nothing.
Profile colourProfile(const heif_image_handle *handle)
{
    // An embedded ICC profile takes precedence; if fetching it fails, the nclx description is
    // tried instead.
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size > 0) {
        Profile p(size);
        if (heif_image_handle_get_raw_color_profile(handle, p.data()).code == heif_error_Ok)
            return p;
    }
    heif_color_profile_nclx *nclx = nullptr;
    const heif_error e = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    if (e.code != heif_error_Ok || !nclx) {
        // Unknown primaries come back as an error with the description
        // already handed over; it is ours to free either way.
        if (nclx)
            heif_nclx_color_profile_free(nclx);
        return {};
    }
    // Read before the description is freed.
    const auto primaries = nclx->color_primaries;
    const auto transfer = nclx->transfer_characteristics;
    const Chromaticities c{{nclx->color_primary_white_x, nclx->color_primary_white_y},
                           {nclx->color_primary_red_x, nclx->color_primary_red_y},
                           {nclx->color_primary_green_x, nclx->color_primary_green_y},
                           {nclx->color_primary_blue_x, nclx->color_primary_blue_y}};
    heif_nclx_color_profile_free(nclx);
    // Video's curves (BT.709, BT.2020) are shown on displays as sRGB is, so
    // are taken for it; HDR curves (PQ, HLG) are not ours to tone-map.
    ToneCurve curve = ToneCurve::Srgb;
    double gamma = 0;
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: break;
    case heif_transfer_characteristic_linear: curve = ToneCurve::Linear; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: curve = ToneCurve::Gamma, gamma = 2.2; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: curve = ToneCurve::Gamma, gamma = 2.8; break;
    default:
        setNote("profile ignored: unsupported transfer characteristics " + std::to_string(int(transfer)));
        return {};
    }
    // BT.709 primaries are sRGB's own, and unspecified ones are taken as them. For example,
    // BT.2020 primaries with a BT.709 curve still get a profile built with the sRGB curve.
    const bool srgbPrimaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               primaries == heif_color_primaries_unspecified;
    if (srgbPrimaries && curve == ToneCurve::Srgb)
        return {};
    return profileFrom(c, curve, gamma);
}

class HeifDecoder final : public Decoder {
public:
    const char *name() const override { return "HEIF"; }

    // Bytes 4 to 7 must name the ftyp box and bytes 8 to 11 its major brand; only the major brand
    // is compared.
    bool sniff(Bytes data) const override
    {
        if (data.size < 12 || std::memcmp(data.data + 4, "ftyp", 4) != 0)
            return false;
        static const char *const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                             "mif1", "msf1", "avif", "avis"};
        for (const char *b : brands)
            if (std::memcmp(data.data + 8, b, 4) == 0)
                return true;
        return false;
    }

    Header readHeader(Bytes data) const override
    {
        Heif h;
        h.open(data);
        Header hd;
        hd.format = isAvif(data) ? 9 : 8;
        hd.width = heif_image_handle_get_width(h.handle);
        hd.height = heif_image_handle_get_height(h.handle);
        int luma = heif_image_handle_get_luma_bits_per_pixel(h.handle);
        // bitsPerPixel is luma bits times three or four channels: 10-bit with alpha gives 40. A
        // zero or negative count is taken as 8.
        hd.bitsPerPixel = (luma > 0 ? luma : 8) * (heif_image_handle_has_alpha_channel(h.handle) ? 4 : 3);
        return hd;
    }

    Image decode(Bytes data, const Header &, const DecodeOptions &) const override
    {
        Heif h;
        h.open(data);
        const int w = heif_image_handle_get_width(h.handle);
        const int hh = heif_image_handle_get_height(h.handle);
        checkLimits(w, hh);
        const bool alpha = heif_image_handle_has_alpha_channel(h.handle);
        h.options = heif_decoding_options_alloc();
        // Asks libheif for 8-bit interleaved RGB, or RGBA when there is alpha, whatever depth the
        // file stores.
        Heif::check(heif_decode_image(h.handle, &h.image, heif_colorspace_RGB,
                                      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                      h.options));
        int stride = 0;
        const uint8_t *px = heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
        const int iw = heif_image_get_width(h.image, heif_channel_interleaved);
        const int ih = heif_image_get_height(h.image, heif_channel_interleaved);
        // The plane must exist, match the handle's sides and hold a whole row, because the loops
        // below read 3 or 4 bytes per pixel at stride steps.
        if (!px || iw != w || ih != hh || stride < w * (alpha ? 4 : 3))
            fail("HEIF: corrupt data");
        Image img = Image::allocate(w, hh);
        for (int y = 0; y < hh; ++y) {
            const uint8_t *s = px + size_t(y) * size_t(stride);
            uint8_t *o = img.row(y);
            if (!alpha) {
                for (int x = 0; x < w; ++x, s += 3, o += 3) {
                    o[0] = s[2];
                    o[1] = s[1];
                    o[2] = s[0];
                }
            } else {
                for (int x = 0; x < w; ++x, s += 4, o += 3) {
                    // Composites over white with rounding: c = 0 at alpha 128 gives (0 + 255 × 127
                    // + 127) / 255 = 127, and alpha 0 always gives 255.
                    unsigned a = s[3], rest = 255 - a;
                    o[0] = uint8_t((s[2] * a + 255 * rest + 127) / 255);
                    o[1] = uint8_t((s[1] * a + 255 * rest + 127) / 255);
                    o[2] = uint8_t((s[0] * a + 255 * rest + 127) / 255);
                }
            }
        }
        // The profile is applied after compositing, so the white background is converted along
        // with the picture.
        const Profile profile = colourProfile(h.handle);
        convertToSrgb(img, profile, samplesFor(img, profile));
        return img;
    }
};

}  // namespace

// A single instance, built on the first call; C++ makes that initialisation thread-safe.
const Decoder &heifDecoder()
{
    static const HeifDecoder decoder;
    return decoder;
}

}  // namespace qzgfx
