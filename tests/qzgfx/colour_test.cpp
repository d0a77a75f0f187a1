// Colour profiles: every carrier's profile read to the sRGB values Little
// CMS gives directly, pictures without a profile untouched, and profiles
// that cannot be used ignored with a note.
#include <cmath>
#include <cstring>
#include <thread>
#include <functional>

#include <lcms2.h>

#include "colour_fixtures.h"
#include "fixtures.h"
#include "testenv.h"

using namespace fixtures;

namespace {

// A picture's pixels as 8-bit RGB, row after row.
std::vector<uint8_t> rgbOf(const QImage &img)
{
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> out;
    for (int y = 0; y < rgb.height(); ++y)
        out.insert(out.end(), rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * 3);
    return out;
}

QImage imageOfRgb(const std::vector<uint8_t> &rgb, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::memcpy(img.scanLine(y), rgb.data() + size_t(y) * width * 3, size_t(width) * 3);
    return img;
}

// Saturated corners, greys and the pattern's gradients: the colours where a
// wide-gamut profile changes most and least.
QImage photo(int width, int height)
{
    QImage img = pattern(width, height);
    const QRgb swatches[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255),
                             qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(230, 180, 150), qRgb(20, 90, 40)};
    for (int i = 0; i < 8; ++i)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                img.setPixel((i * 8 + x) % width, y, swatches[i]);
    return img;
}

// Expected sRGB from the test's own call into lcms.
std::vector<uint8_t> lcmsSrgb(const Profile &profile, cmsUInt32Number format, const void *pixels, size_t count)
{
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, format, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
    std::vector<uint8_t> rgb(count * 3);
    if (t)
        cmsDoTransform(t, pixels, rgb.data(), cmsUInt32Number(count));
    else
        ADD_FAILURE() << "lcms refused the test's profile";
    if (t)
        cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return rgb;
}

class ColourTest : public IsolatedTest {
protected:
    fs::path path(const std::string &name) const { return env_.tmp() / name; }

    // Reads the file through the library; the note, when one is expected.
    // aheadOnAnotherThread: decoded by _qz_decode_ahead first, as the
    // program does for its tiles.
    QImage read(const std::vector<uint8_t> &file, const char *note = "", bool aheadOnAnotherThread = false)
    {
        const fs::path in = path("in.dat"), out = path("out.bmp");
        writeBytes(in, file);
        ImageInfo info{};
        if (aheadOnAnotherThread)
            std::thread([&] { EXPECT_TRUE(_qz_decode_ahead(in.c_str(), 0, 0)) << _qz_last_error(); }).join();
        if (!_anytobmps(in.c_str(), out.c_str(), &info, 0, 0)) {
            ADD_FAILURE() << _qz_last_error();
            return {};
        }
        EXPECT_STREQ(_qz_last_error(), "");
        if (*note)
            EXPECT_NE(std::string(_qz_last_note()).find(note), std::string::npos) << _qz_last_note();
        else
            EXPECT_STREQ(_qz_last_note(), "");
        return loadBmp(out);
    }
};

using Pixels = std::vector<uint8_t>;

struct Carrier {
    const char *name;
    // The file of `rgb` (width x height) carrying `profile` (none if empty);
    // empty when this machine cannot write the format.
    std::function<Pixels(const Pixels &rgb, int w, int h, const Profile &profile)> make;
    // The RGB samples stored in the file, before any colour conversion;
    // null for lossless formats, which store `rgb` itself.
    std::function<Pixels(const Pixels &file)> stored;
};

const Carrier carriers[] = {
    {"jpeg", [](const Pixels &rgb, int w, int h, const Profile &p) { return jpegRgb(rgb, w, h, p); },
     [](const Pixels &file) { return rgbOf(decodeJpegRgb(file)); }},
    {"png", [](const Pixels &rgb, int w, int h, const Profile &p) { return pngRgb(rgb, w, h, p); }, nullptr},
    {"tiff", [](const Pixels &rgb, int w, int h, const Profile &p) { return tiffOf(rgb.data(), w, h, 3, 8, p); },
     nullptr},
    {"webp", [](const Pixels &rgb, int w, int h, const Profile &p) { return webpRgb(rgb, w, h, p); }, nullptr},
    {"heic", [](const Pixels &rgb, int w, int h, const Profile &p) { return heicRgb(rgb, w, h, p); },
     [](const Pixels &file) { return decodeHeifRgb(file); }},
};

void PrintTo(const Carrier &c, std::ostream *os) { *os << c.name; }

class CarrierTest : public ColourTest, public ::testing::WithParamInterface<Carrier> {};

// A wide-gamut picture reads to what lcms makes of it; the same picture
// without its profile reads to its own values, exactly.
TEST_P(CarrierTest, WideGamutToSrgbAndUntouchedWithout)
{
    const Carrier &c = GetParam();
    const int w = 64, h = 48;
    const Pixels rgb = rgbOf(photo(w, h));
    const Pixels plainFile = c.make(rgb, w, h, {});
    if (plainFile.empty())
        GTEST_SKIP() << "no encoder for " << c.name << " on this machine";
    auto stored = [&](const Pixels &file) { return c.stored ? c.stored(file) : rgb; };
    const QImage plain = read(plainFile);
    EXPECT_TRUE(samePixels(imageOfRgb(stored(plainFile), w, h), plain));
    for (const auto &[name, profile] : {std::pair{"Display P3", displayP3()}, std::pair{"Adobe RGB", adobeRgb()}}) {
        SCOPED_TRACE(name);
        const Pixels file = c.make(rgb, w, h, profile);
        const QImage converted = read(file);
        const Pixels samples = stored(file);
        const QImage expected = imageOfRgb(lcmsSrgb(profile, TYPE_RGB_8, samples.data(), size_t(w) * h), w, h);
        EXPECT_TRUE(samePixels(expected, converted, 1));
        // The profile changed something: a wide gamut's red is not sRGB's.
        EXPECT_GT(meanDifference(converted, plain), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, CarrierTest, ::testing::ValuesIn(carriers),
                         [](const auto &info) { return std::string(info.param.name); });

// A profile longer than one APP2 chunk, its chunks stored last first: put
// together by their numbers, not by their places.
TEST_F(ColourTest, JpegChunksJoinedInTheirOrder)
{
    const int w = 32, h = 24;
    const std::vector<uint8_t> rgb = rgbOf(photo(w, h));
    const Profile big = displayP3(30000);
    ASSERT_GT(big.size(), size_t(2 * 65519));  // three chunks
    const std::vector<uint8_t> stored = rgbOf(decodeJpegRgb(jpegRgb(rgb, w, h, {})));
    const QImage converted = read(jpegRgb(rgb, w, h, big, /*reversedChunks=*/true));
    EXPECT_TRUE(samePixels(imageOfRgb(lcmsSrgb(big, TYPE_RGB_8, stored.data(), stored.size() / 3), w, h), converted, 1));
}

// 16-bit samples go through the conversion whole, and an alpha channel is
// composited over white before it; also large enough to be shared among
// threads.
TEST_F(ColourTest, SixteenBitPngConvertedFromItsOwnPrecision)
{
    const int w = 1100, h = 1000;
    std::vector<uint16_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t *p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint16_t(x * 65535 / (w - 1));
            p[1] = uint16_t(y * 65535 / (h - 1));
            p[2] = uint16_t((x * 7 + y * 13) * 37 % 65536);
            p[3] = x < 16 ? uint16_t(x * 4096) : 65535;  // a transparent edge
        }
    const Profile p3 = displayP3();
    const QImage converted = read(pngRgba16(rgba, w, h, p3));
    // Over white at 16 bits, then lcms from 16 bits.
    std::vector<uint16_t> composited(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c)
            composited[i * 3 + c] = uint16_t((uint64_t(rgba[i * 4 + c]) * rgba[i * 4 + 3] +
                                              uint64_t(65535) * (65535 - rgba[i * 4 + 3]) + 32767) / 65535);
    const QImage expected = imageOfRgb(lcmsSrgb(p3, TYPE_RGB_16, composited.data(), size_t(w) * h), w, h);
    EXPECT_TRUE(samePixels(expected, converted, 1));
}

// Primaries and a gamma (cHRM + gAMA) describe colours too; the sRGB chunk
// outranks them, and so sRGB's values are left alone.
TEST_F(ColourTest, PngChromaticitiesAndTheSrgbChunk)
{
    const int w = 40, h = 30;
    const std::vector<uint8_t> rgb = rgbOf(photo(w, h));
    const Chromaticities p3{{0.3127, 0.3290}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
    const QImage converted = read(pngRgb(rgb, w, h, {}, PngChunks{&p3, 1 / 2.2, false}));
    const QImage expected =
        imageOfRgb(lcmsSrgb(rgbProfile(p3, 2.2), TYPE_RGB_8, rgb.data(), size_t(w) * h), w, h);
    EXPECT_TRUE(samePixels(expected, converted, 1));
    EXPECT_TRUE(samePixels(imageOfRgb(rgb, w, h), read(pngRgb(rgb, w, h, {}, PngChunks{&p3, 1 / 2.2, true}))));
}

// HEIF's nclx colour information: Display P3 primaries with the sRGB curve.
TEST_F(ColourTest, HeifNclxPrimaries)
{
    const int w = 64, h = 48;
    const Pixels rgb = rgbOf(photo(w, h));
    const Pixels file = heicRgb(rgb, w, h, {}, true);
    if (file.empty())
        GTEST_SKIP() << "no HEVC encoder on this machine";
    const Pixels samples = decodeHeifRgb(file);
    const QImage expected = imageOfRgb(lcmsSrgb(displayP3(), TYPE_RGB_8, samples.data(), size_t(w) * h), w, h);
    EXPECT_TRUE(samePixels(expected, read(file), 1));
}

// TIFF's CMYK and 16-bit samples go to the conversion as stored.
TEST_F(ColourTest, TiffCmykAndSixteenBitFromTheirOwnSamples)
{
    const int w = 40, h = 30;
    std::vector<uint8_t> ink(size_t(w) * h * 4);
    std::vector<uint16_t> rgb16(size_t(w) * h * 3);
    for (size_t i = 0; i < ink.size(); ++i)
        ink[i] = uint8_t(i * 37 + i / 97);
    for (size_t i = 0; i < rgb16.size(); ++i)
        rgb16[i] = uint16_t(i * 4099 + i / 11);
    const Profile cmyk = cmykProfile(), p3 = displayP3();
    EXPECT_TRUE(samePixels(imageOfRgb(lcmsSrgb(cmyk, TYPE_CMYK_8, ink.data(), size_t(w) * h), w, h),
                           read(tiffOf(ink.data(), w, h, 4, 8, cmyk)), 1));
    EXPECT_TRUE(samePixels(imageOfRgb(lcmsSrgb(p3, TYPE_RGB_16, rgb16.data(), size_t(w) * h), w, h),
                           read(tiffOf(rgb16.data(), w, h, 3, 16, p3)), 1));
    // An RGB profile on CMYK samples: ignored, read as libtiff reads CMYK.
    const QImage plain = read(tiffOf(ink.data(), w, h, 4, 8, {}));
    EXPECT_TRUE(samePixels(plain, read(tiffOf(ink.data(), w, h, 4, 8, p3), "profile ignored: an RGB profile")));
}

// A CMYK JPEG as Adobe writes it (inverted), with its profile: converted
// from the CMYK samples themselves.
TEST_F(ColourTest, CmykJpegThroughItsProfile)
{
    const int w = 48, h = 32;
    std::vector<uint8_t> ink(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &ink[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x + y) * 3);
            p[3] = uint8_t(x < 8 ? 0 : y * 4);
        }
    const Profile cmyk = cmykProfile();
    const std::vector<uint8_t> file = jpegCmyk(ink, w, h, cmyk);
    const std::vector<uint8_t> stored = decodeJpegRaw(file);  // inverted, as stored
    const QImage converted = read(file);
    const QImage expected = imageOfRgb(lcmsSrgb(cmyk, TYPE_CMYK_8_REV, stored.data(), size_t(w) * h), w, h);
    EXPECT_TRUE(samePixels(expected, converted, 1));
}

// A profile that cannot be used: the picture is read as if it had none, the
// call succeeds, and the note says why.
TEST_F(ColourTest, UnusableProfilesAreIgnoredWithANote)
{
    const int w = 32, h = 24;
    const std::vector<uint8_t> rgb = rgbOf(photo(w, h));
    const Profile p3 = displayP3();
    Profile garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 131 + 7);
    // A sound header in front of garbage tags.
    Profile badTags = garbage;
    std::memcpy(badTags.data(), p3.data(), 128);
    badTags[0] = 0, badTags[1] = 0, badTags[2] = 0x0B, badTags[3] = 0xB8;  // 3000 bytes
    badTags[128] = 0, badTags[129] = 0, badTags[130] = 0, badTags[131] = 9;  // nine tags
    // A colour space no profile has (lcms's enums cannot hold it).
    Profile oddSpace = p3;
    std::memcpy(oddSpace.data() + 16, "\xB7\xAD\x00\x01", 4);
    const struct {
        const char *name;
        Profile profile;
        const char *note;
    } cases[] = {
        {"truncated", Profile(p3.begin(), p3.begin() + p3.size() / 2), "profile ignored: truncated profile"},
        {"garbage", garbage, "profile ignored: "},
        {"garbage tags", badTags, "profile ignored: "},
        {"CMYK for RGB", cmykProfile(), "profile ignored: a CMYK profile for an RGB picture"},
        {"odd colour space", oddSpace, "profile ignored: an unsupported profile for an RGB picture"},
    };
    const QImage plain = read(jpegRgb(rgb, w, h, {}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(samePixels(plain, read(jpegRgb(rgb, w, h, c.profile), c.note)));
        // Cached as refused: the same note the second time.
        EXPECT_TRUE(samePixels(plain, read(jpegRgb(rgb, w, h, c.profile), c.note)));
        // Decoded ahead on another thread: the note still reaches the caller.
        EXPECT_TRUE(samePixels(plain, read(jpegRgb(rgb, w, h, c.profile), c.note, true)));
    }
    // A PNG whose profile libpng itself refuses.
    EXPECT_TRUE(samePixels(imageOfRgb(rgb, w, h), read(pngRgb(rgb, w, h, garbage), "profile ignored: ")));
    // The next call starts without a note.
    read(jpegRgb(rgb, w, h, p3));
}

}  // namespace

namespace {

// A profile describes one colour space. A grey one on a colour picture
// would make it grey (lcms reads the first channel only); an RGB one would
// tint a grey picture. Each such profile is ignored with a note, on every
// carrier, and a grey profile still serves a grey picture.
TEST_F(ColourTest, ProfilesOfAnotherColourSpaceAreIgnored)
{
    const int w = 32, h = 24;
    const std::vector<uint8_t> rgb = rgbOf(photo(w, h));
    std::vector<uint8_t> grey(size_t(w) * h), ink(size_t(w) * h * 4);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[i * 3 + 1];
    for (size_t i = 0; i < ink.size(); ++i)
        ink[i] = uint8_t(i * 37 + (i >> 5));
    const Profile greyish = greyProfile(1.8), p3 = displayP3();
    const struct {
        const char *name;
        std::function<Pixels(const Profile &)> make;  // empty when this machine cannot write it
        Profile profile;
        const char *note;
    } cases[] = {
        {"grey profile, RGB JPEG", [&](const Profile &p) { return jpegRgb(rgb, w, h, p); }, greyish,
         "profile ignored: a grey profile for an RGB picture"},
        {"grey profile, RGB TIFF", [&](const Profile &p) { return tiffOf(rgb.data(), w, h, 3, 8, p); }, greyish,
         "profile ignored: a grey profile for an RGB picture"},
        {"grey profile, WebP", [&](const Profile &p) { return webpRgb(rgb, w, h, p); }, greyish,
         "profile ignored: a grey profile for an RGB picture"},
        {"grey profile, RGB PNG", [&](const Profile &p) { return pngRgb(rgb, w, h, p); }, greyish,
         "profile ignored: "},
        {"grey profile, HEIC", [&](const Profile &p) { return heicRgb(rgb, w, h, p); }, greyish,
         "profile ignored: a grey profile for an RGB picture"},
        {"RGB profile, grey JPEG", [&](const Profile &p) { return jpegGrey(grey, w, h, p); }, p3,
         "profile ignored: an RGB profile for a grey picture"},
        {"grey profile, CMYK JPEG", [&](const Profile &p) { return jpegCmyk(ink, w, h, p); }, greyish,
         "profile ignored: a grey profile for a CMYK picture"},
        {"RGB profile, CMYK JPEG", [&](const Profile &p) { return jpegCmyk(ink, w, h, p); }, p3,
         "profile ignored: an RGB profile for a CMYK picture"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Pixels plain = c.make({});
        if (plain.empty())
            continue;  // no HEVC encoder here
        EXPECT_TRUE(samePixels(read(plain), read(c.make(c.profile), c.note)));
    }

    // A grey JPEG through its grey profile: what lcms makes of the samples.
    const Pixels file = jpegGrey(grey, w, h, greyish);
    const std::vector<uint8_t> stored = rgbOf(decodeJpegRgb(file));
    std::vector<uint8_t> samples(grey.size());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = stored[i * 3];
    const QImage expected = imageOfRgb(lcmsSrgb(greyish, TYPE_GRAY_8, samples.data(), samples.size()), w, h);
    const QImage converted = read(file);
    EXPECT_TRUE(samePixels(expected, converted, 1));
    EXPECT_GT(meanDifference(converted, read(jpegGrey(grey, w, h, {}))), 2.0) << "the profile was not applied";
}

// The remarks of a read stay in the record it filled while the record goes
// on to the writes and the crop, and the next read replaces them; a
// picture decoded ahead on another thread gives its remarks to the record
// of the read that takes it.
// The record names the profile a read converted from, and keeps the name
// while the picture is written and cropped; nothing converted, no name.
TEST_F(ColourTest, TheConvertedProfileIsNamedInTheRecord)
{
    const int w = 32, h = 24;
    const std::vector<uint8_t> rgb = rgbOf(photo(w, h));
    const Profile adobe = adobeRgb();
    char description[64] = {};
    {
        cmsHPROFILE p = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
        ASSERT_NE(p, nullptr);
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", description, sizeof description);
        cmsCloseProfile(p);
    }
    ASSERT_STRNE(description, "");
    const Chromaticities p3{{0.3127, 0.3290}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        std::string profile;
    } cases[] = {
        {"adobe.jpg", jpegRgb(rgb, w, h, adobe), description},
        {"chromaticities.png", pngRgb(rgb, w, h, {}, PngChunks{&p3, 1 / 2.2, false}), "primaries and tone curve"},
        {"plain.jpg", jpegRgb(rgb, w, h, {}), ""},
        {"ignored.jpg", jpegRgb(rgb, w, h, cmykProfile()), ""},
    };
    const fs::path bmp = path("work.bmp"), jpeg = path("out.jpg");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), c.file);
        ImageInfo info{};
        std::memcpy(info.Profile, "stale", 6);
        ASSERT_TRUE(_anytobmps(path(c.name).c_str(), bmp.c_str(), &info, 0, 0)) << _qz_last_error();
        EXPECT_EQ(std::string(info.Profile), c.profile);
        ASSERT_TRUE(_bmptoanys(bmp.c_str(), jpeg.c_str(), &info, QZ_FORMAT_JPEG, 50)) << _qz_last_error();
        ASSERT_TRUE(_bmpcrop(bmp.c_str(), bmp.c_str(), &info, 1, 1, 10, 10)) << _qz_last_error();
        EXPECT_EQ(std::string(info.Profile), c.profile);
        // Decoded ahead on another thread, the name comes with the picture.
        std::thread([&] { EXPECT_TRUE(_qz_decode_ahead(path(c.name).c_str(), 0, 1)) << _qz_last_error(); }).join();
        ImageInfo ahead{};
        ASSERT_TRUE(_anytobmps(path(c.name).c_str(), bmp.c_str(), &ahead, 0, 1)) << _qz_last_error();
        EXPECT_EQ(std::string(ahead.Profile), c.profile);
    }
}

TEST_F(ColourTest, TheRemarksOfAReadStayInItsRecord)
{
    const int w = 32, h = 24;
    const std::vector<uint8_t> rgb = rgbOf(photo(w, h));
    const fs::path noted = path("noted.jpg"), plain = path("plain.jpg"), bmp = path("work.bmp"),
                   jpeg = path("out.jpg");
    writeBytes(noted, jpegRgb(rgb, w, h, cmykProfile()));
    writeBytes(plain, jpegRgb(rgb, w, h, {}));
    const std::string note = "profile ignored: a CMYK profile for an RGB picture";

    ImageInfo info{};
    ASSERT_TRUE(_anytobmps(noted.c_str(), bmp.c_str(), &info, 0, 0)) << _qz_last_error();
    EXPECT_EQ(std::string(info.Notes), note);
    ASSERT_TRUE(_bmptoanys(bmp.c_str(), jpeg.c_str(), &info, QZ_FORMAT_JPEG, 50)) << _qz_last_error();
    ASSERT_TRUE(_bmpcrop(bmp.c_str(), bmp.c_str(), &info, 1, 1, 10, 10)) << _qz_last_error();
    EXPECT_STREQ(_qz_last_note(), "");
    EXPECT_EQ(std::string(info.Notes), note);
    ASSERT_TRUE(_anyto256(plain.c_str(), bmp.c_str(), &info, 0, 0)) << _qz_last_error();
    EXPECT_STREQ(info.Notes, "");

    std::thread([&] { EXPECT_TRUE(_qz_decode_ahead(noted.c_str(), 0, 1)) << _qz_last_error(); }).join();
    ASSERT_TRUE(_anytogrey(noted.c_str(), bmp.c_str(), &info, 0, 1)) << _qz_last_error();
    EXPECT_EQ(std::string(info.Notes), note);
}

}  // namespace
