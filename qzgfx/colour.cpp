#include "colour.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <lcms2.h>

#include "errors.h"

namespace qzgfx {

namespace {

// Profiles larger than this are no camera's or editor's; a JPEG can carry
// 255 APP2 chunks of 64 KB, which is where this comes from.
constexpr size_t kMaxProfile = size_t(16) << 20;
// The ICC header.
constexpr size_t kHeaderSize = 128;

// What lcms said last on this thread, for the note. A plain buffer, as the
// error text (the library is loaded and unloaded).
thread_local char lcmsMessage[160];

void onLcmsError(cmsContext, cmsUInt32Number, const char *text)
{
    if (!lcmsMessage[0])
        std::snprintf(lcmsMessage, sizeof lcmsMessage, "%s", text ? text : "error");
}

// One context for the library, with our own error handler: lcms's default
// one writes nothing, but a global handler would be shared with whatever
// else in the process uses lcms.
cmsContext context()
{
    static cmsContext ctx = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(c, onLcmsError);
        return c;
    }();
    return ctx;
}

struct ProfileHandle {
    cmsHPROFILE h = nullptr;
    ~ProfileHandle()
    {
        if (h)
            cmsCloseProfile(h);
    }
};

uint64_t checksum(const Profile &p)
{
    uint64_t x = 14695981039346656037ull;  // FNV-1a
    for (uint8_t b : p)
        x = (x ^ b) * 1099511628211ull;
    return x;
}

int layoutChannels(PixelLayout layout)
{
    return layout == PixelLayout::Cmyk8 || layout == PixelLayout::Cmyk8Inverted ? 4 : 3;
}

// The lcms pixel format of the input, for a profile of colour space `space`;
// 0 when the two do not fit together.
cmsUInt32Number inputFormat(PixelLayout layout, Samples samples, uint32_t space)
{
    const bool cmyk = layoutChannels(layout) == 4;
    if (cmyk)
        return space != cmsSigCmykData ? 0 : layout == PixelLayout::Cmyk8 ? TYPE_CMYK_8 : TYPE_CMYK_8_REV;
    // A grey profile read from the first of three channels would make any
    // colour picture grey; an RGB one would tint a grey picture.
    if ((space == cmsSigGrayData) != (samples == Samples::Grey))
        return 0;
    if (space == cmsSigRgbData) {
        switch (layout) {
        case PixelLayout::Bgr8: return TYPE_BGR_8;
        case PixelLayout::Bgr16BigEndian: return TYPE_BGR_16_SE;
        default: return TYPE_RGB_16;
        }
    }
    if (space == cmsSigGrayData) {
        // A grey picture expanded to three equal channels: the first is the
        // grey, the other two are skipped.
        switch (layout) {
        case PixelLayout::Bgr8: return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
        case PixelLayout::Bgr16BigEndian:
            return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(2) | EXTRA_SH(2) | ENDIAN16_SH(1);
        default: return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(2) | EXTRA_SH(2);
        }
    }
    return 0;
}

const char *spaceName(uint32_t s)
{
    switch (s) {
    case cmsSigRgbData: return "an RGB";
    case cmsSigGrayData: return "a grey";
    case cmsSigCmykData: return "a CMYK";
    default: return "an unsupported";
    }
}

}  // namespace

struct Transform {
    cmsHTRANSFORM h = nullptr;
    ~Transform()
    {
        if (h)
            cmsDeleteTransform(h);
    }
};

namespace {

struct Cached {
    uint64_t sum;
    PixelLayout layout;
    Samples samples;
    Profile profile;
    std::shared_ptr<const Transform> transform;
    std::string why;  // when there is no transform
    std::string name;  // when there is one
};

// Kept by checksum, most recently used first. A few: the pictures in a
// folder come from a handful of cameras.
constexpr size_t kCached = 8;
std::mutex cacheMutex;
std::list<Cached> cache;

// The profile's description as the record keeps it: a file's bytes, so
// printable ASCII only.
std::string describe(cmsHPROFILE h)
{
    char text[kProfileNameSize] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text - 1);
    std::string name;
    for (const char *c = text; *c; ++c)
        name += *c >= 0x20 && *c < 0x7F ? *c : '?';
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name.empty() ? "unnamed" : name;
}

// Builds the transform, or says why not; `name` is the profile's.
std::shared_ptr<const Transform> build(const Profile &profile, PixelLayout layout, Samples samples, std::string &why,
                                       std::string &name)
{
    if (profile.size() < kHeaderSize + 4) {
        why = "truncated profile";
        return nullptr;
    }
    if (profile.size() > kMaxProfile) {
        why = "profile too large";
        return nullptr;
    }
    // The header's own size: a profile cut short says more than it has.
    const uint32_t declared = (uint32_t(profile[0]) << 24) | (uint32_t(profile[1]) << 16) |
                              (uint32_t(profile[2]) << 8) | uint32_t(profile[3]);
    if (declared > profile.size()) {
        why = "truncated profile";
        return nullptr;
    }
    if (std::memcmp(profile.data() + 36, "acsp", 4) != 0) {
        why = "not an ICC profile";
        return nullptr;
    }
    lcmsMessage[0] = '\0';
    ProfileHandle source;
    source.h = cmsOpenProfileFromMemTHR(context(), profile.data(), cmsUInt32Number(profile.size()));
    if (!source.h) {
        why = lcmsMessage[0] ? lcmsMessage : "unreadable profile";
        return nullptr;
    }
    // The class and the colour space from the header's bytes: any value may
    // stand there, and lcms hands them back as enums that cannot hold it.
    auto at = [&](size_t o) {
        return (uint32_t(profile[o]) << 24) | (uint32_t(profile[o + 1]) << 16) | (uint32_t(profile[o + 2]) << 8) |
               uint32_t(profile[o + 3]);
    };
    const uint32_t cls = at(12);
    if (cls == uint32_t(cmsSigLinkClass) || cls == uint32_t(cmsSigAbstractClass) ||
        cls == uint32_t(cmsSigNamedColorClass)) {
        why = "not a device profile";
        return nullptr;
    }
    const uint32_t space = at(16);
    const cmsUInt32Number format = inputFormat(layout, samples, space);
    if (!format) {
        why = std::string(spaceName(space)) + " profile for " +
              (layoutChannels(layout) == 4 ? "a CMYK" : samples == Samples::Grey ? "a grey" : "an RGB") + " picture";
        return nullptr;
    }
    ProfileHandle srgb;
    srgb.h = cmsCreate_sRGBProfileTHR(context());
    if (!srgb.h)
        throw std::bad_alloc();
    auto t = std::make_shared<Transform>();
    t->h = cmsCreateTransformTHR(context(), source.h, format, srgb.h, TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC,
                                 cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (!t->h) {
        why = lcmsMessage[0] ? lcmsMessage : "unusable profile";
        return nullptr;
    }
    name = describe(source.h);
    return t;
}

}  // namespace

ToSrgb ToSrgb::prepare(const Profile &profile, PixelLayout layout, Samples samples)
{
    if (layoutChannels(layout) == 4)
        samples = Samples::Colour;
    ToSrgb result;
    if (profile.empty())
        return result;
    const uint64_t sum = checksum(profile);
    // Building happens under the lock too: two threads opening pictures of
    // one camera build its transform once.
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->sum == sum && it->layout == layout && it->samples == samples && it->profile == profile) {
            cache.splice(cache.begin(), cache, it);
            result.transform_ = it->transform;
            if (!result.transform_)
                setNote("profile ignored: " + it->why);
            else
                setConvertedProfile(it->name);
            return result;
        }
    }
    std::string why, name;
    std::shared_ptr<const Transform> t = build(profile, layout, samples, why, name);
    if (!t)
        setNote("profile ignored: " + why);
    else
        setConvertedProfile(name);
    // A refused profile is remembered too, so that it is not parsed again.
    cache.push_front({sum, layout, samples, profile, t, why, name});
    if (cache.size() > kCached)
        cache.pop_back();
    result.transform_ = std::move(t);
    return result;
}

void ToSrgb::convert(const uint8_t *in, size_t inStride, uint8_t *out, size_t outStride, int width,
                     int height) const
{
    if (!transform_ || width <= 0 || height <= 0)
        return;
    cmsHTRANSFORM h = transform_->h;
    auto band = [&](int first, int last) {
        cmsDoTransformLineStride(h, in + size_t(first) * inStride, out + size_t(first) * outStride,
                                 cmsUInt32Number(width), cmsUInt32Number(last - first), cmsUInt32Number(inStride),
                                 cmsUInt32Number(outStride), 0, 0);
    };
    // A transform may be used by several threads at once; a large picture
    // is shared among the cores, as its decoding cannot be.
    const size_t pixels = size_t(width) * size_t(height);
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    const int parts = pixels >= (size_t(1) << 20) ? int(std::min<size_t>(cores, size_t(height))) : 1;
    if (parts <= 1) {
        band(0, height);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(parts - 1));
    auto bound = [&](int i) { return int(int64_t(height) * i / parts); };
    try {
        for (int i = 1; i < parts; ++i)
            helpers.emplace_back(band, bound(i), bound(i + 1));
    } catch (const std::system_error &) {
        // No thread to be had: the rest in this one.
        const int done = int(helpers.size()) + 1;
        band(bound(done), height);
    }
    band(0, bound(1));
    for (std::thread &t : helpers)
        t.join();
}

void convertToSrgb(Image &img, const Profile &profile, Samples samples)
{
    if (ToSrgb t = ToSrgb::prepare(profile, PixelLayout::Bgr8, samples))
        t.convert(img);
}

Samples samplesFor(const Image &img, const Profile &profile)
{
    if (profile.size() < kHeaderSize || std::memcmp(profile.data() + 16, "GRAY", 4) != 0)
        return Samples::Colour;
    for (int y = 0; y < img.height; ++y) {
        const uint8_t *p = img.row(y);
        for (int x = 0; x < img.width; ++x, p += 3)
            if (p[0] != p[1] || p[1] != p[2])
                return Samples::Colour;
    }
    return Samples::Grey;
}

Profile profileFrom(const Chromaticities &c, ToneCurve curve, double gamma)
{
    cmsCIExyY white{c.white[0], c.white[1], 1.0};
    cmsCIExyYTRIPLE primaries{{c.red[0], c.red[1], 1.0}, {c.green[0], c.green[1], 1.0}, {c.blue[0], c.blue[1], 1.0}};
    if (white.y <= 0 || primaries.Red.y <= 0 || primaries.Green.y <= 0 || primaries.Blue.y <= 0)
        return {};
    cmsToneCurve *tone = nullptr;
    switch (curve) {
    case ToneCurve::Srgb: {
        const double p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        tone = cmsBuildParametricToneCurve(context(), 4, p);
        break;
    }
    case ToneCurve::Linear: tone = cmsBuildGamma(context(), 1.0); break;
    case ToneCurve::Gamma:
        if (!(gamma > 0.1 && gamma < 10))
            return {};
        tone = cmsBuildGamma(context(), gamma);
        break;
    }
    if (!tone)
        return {};
    cmsToneCurve *curves[3] = {tone, tone, tone};
    ProfileHandle p;
    lcmsMessage[0] = '\0';
    p.h = cmsCreateRGBProfileTHR(context(), &white, &primaries, curves);
    cmsFreeToneCurve(tone);
    // Named for the record, in place of lcms's own "RGB built-in".
    if (p.h) {
        if (cmsMLU *mlu = cmsMLUalloc(context(), 1)) {
            cmsMLUsetASCII(mlu, "en", "US", "primaries and tone curve");
            cmsWriteTag(p.h, cmsSigProfileDescriptionTag, mlu);
            cmsMLUfree(mlu);
        }
    }
    cmsUInt32Number size = 0;
    if (!p.h || !cmsSaveProfileToMem(p.h, nullptr, &size) || size == 0)
        return {};
    Profile bytes(size);
    if (!cmsSaveProfileToMem(p.h, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace qzgfx
