// The smaller-files JPEG encoder behind _bmptoanys_ex: files every decoder
// reads, looks and sizes that rise with quality, the same bytes every time,
// and edges of every size rounded right.
#include <csetjmp>
#include <cstring>
#include <thread>

#include <QPainter>
#include <jpeglib.h>

#include "fixtures.h"
#include "testenv.h"

using namespace fixtures;

namespace {

enum Scans { Default, Baseline, Progressive };

QzJpegOptions smaller(Scans scans = Default)
{
    QzJpegOptions o{};
    o.Encoder = QZ_ENCODER_SMALLER;
    o.Progressive = scans == Progressive;
    o.Baseline = scans == Baseline;
    return o;
}

struct Decoded {
    QImage image;
    bool progressive = false;
    int warnings = 0;
    int hsamp = 0;  // of the luma
};

struct StrictError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Decoded by libjpeg-turbo itself; a fatal error fails the test.
::testing::AssertionResult decodeJpeg(const std::vector<uint8_t> &bytes, Decoded &out)
{
    jpeg_decompress_struct c{};
    StrictError err{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr info) { longjmp(reinterpret_cast<StrictError *>(info->err)->jump, 1); };
    if (setjmp(err.jump)) {
        char text[JMSG_LENGTH_MAX];
        (*c.err->format_message)(reinterpret_cast<j_common_ptr>(&c), text);
        jpeg_destroy_decompress(&c);
        return ::testing::AssertionFailure() << "libjpeg: " << text;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    out.image = QImage(int(c.output_width), int(c.output_height), QImage::Format_RGB888);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.image.scanLine(int(c.output_scanline));
        jpeg_read_scanlines(&c, &row, 1);
    }
    out.progressive = c.progressive_mode;
    out.hsamp = c.comp_info[0].h_samp_factor;
    jpeg_finish_decompress(&c);
    out.warnings = int(err.pub.num_warnings);
    jpeg_destroy_decompress(&c);
    return ::testing::AssertionSuccess();
}

// The markers of a file, in order; the entropy-coded data after each SOS is
// skipped.
std::vector<int> markers(const std::vector<uint8_t> &b)
{
    std::vector<int> m;
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const int marker = b[i + 1];
        m.push_back(marker);
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        i += 2 + length;
        if (marker == 0xDA) {
            // Skip the entropy-coded data: FF 00 is a byte, FF D0-D7 a restart.
            while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
                ++i;
            if (i + 1 < b.size() && b[i + 1] == 0xD9) {
                m.push_back(0xD9);
                break;
            }
        }
    }
    return m;
}

// Smooth gradients, a textured patch, and a saturated line along the right
// and bottom edges: a wrong edge padding shows there first.
QImage scene(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int texture = ((x * 7 + y * 13) % 11) * 6;
            const bool patch = x > width / 2 && y > height / 2;
            img.setPixelColor(x, y,
                              QColor((x * 255) / std::max(1, width - 1), (y * 255) / std::max(1, height - 1),
                                     patch ? 120 + texture : 160));
        }
    for (int y = 0; y < height; ++y)
        img.setPixelColor(width - 1, y, QColor(230, 30, 40));
    for (int x = 0; x < width; ++x)
        img.setPixelColor(x, height - 1, QColor(30, 40, 220));
    return img;
}

int maxDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            worst = std::max(worst, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return worst;
}

class EncoderTest : public IsolatedTest {
protected:
    fs::path path(const std::string &name) const { return env_.tmp() / name; }
    fs::path source(const QImage &img)
    {
        const fs::path png = path("source.png");
        saveQt(img, png, "PNG");
        return png;
    }
    std::vector<uint8_t> encode(const fs::path &bitmap, int quality, const QzJpegOptions &options,
                                const std::string &name = "out.jpg")
    {
        const fs::path out = path(name);
        ImageInfo info{};
        EXPECT_TRUE(_bmptoanys_ex(bitmap.c_str(), out.c_str(), &info, QZ_FORMAT_JPEG, quality, &options))
            << _qz_last_error();
        auto bytes = readBytes(out);
        EXPECT_EQ(info.FileSize, int32_t(bytes.size()));
        EXPECT_EQ(info.Quality, std::clamp(quality, 1, 100));
        return bytes;
    }
};

TEST_F(EncoderTest, BaselineFilesDecodeAndRiseInLookAndSizeWithQuality)
{
    struct Fixture {
        const char *name;
        QImage image;
    };
    const Fixture fixtures[] = {{"pattern", pattern(160, 120)}, {"scene", scene(203, 157)}, {"few", fewColours(96, 64)}};
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        const fs::path bmp = source(f.image);
        size_t previousSize = 0;
        double previousError = 1e9;
        for (int q : {1, 5, 20, 40, 60, 75, 79, 80, 93, 94, 100}) {
            SCOPED_TRACE(q);
            const auto bytes = encode(bmp, q, smaller(Baseline));
            Decoded d;
            ASSERT_TRUE(decodeJpeg(bytes, d));
            EXPECT_EQ(d.warnings, 0);
            EXPECT_FALSE(d.progressive);
            EXPECT_EQ(d.image.size(), f.image.size());
            if (q < 80 || q >= 94) {
                EXPECT_EQ(d.hsamp, q < 80 ? 2 : 1) << "4:2:0 below 80, 4:4:4 from 94";
            }
            // SOI is not listed; APP0 (JFIF), tables, SOF0 and one scan only.
            for (int m : markers(bytes))
                EXPECT_TRUE(m == 0xE0 || m == 0xDB || m == 0xC4 || m == 0xC0 || m == 0xDA || m == 0xD9)
                    << std::hex << "marker FF" << m;
            EXPECT_EQ(markers(bytes).back(), 0xD9);
            const double error = meanDifference(f.image, d.image);
            EXPECT_GE(bytes.size(), previousSize);
            EXPECT_LE(error, previousError + 0.05);
            previousSize = bytes.size();
            previousError = error;
        }
        // The top of the scale is near lossless.
        EXPECT_LT(previousError, 1.0);
    }
}

// Between 80 and 94 chroma stays at full resolution only where halving it
// would fringe saturated edges.
TEST_F(EncoderTest, SaturatedEdgesKeepFullChromaSooner)
{
    QImage stripes(64, 64, QImage::Format_RGB888), smooth(64, 64, QImage::Format_RGB888);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            stripes.setPixelColor(x, y, x % 2 ? QColor(220, 20, 30) : QColor(20, 30, 220));
            smooth.setPixelColor(x, y, QColor(100 + 2 * x, 60 + y, 180 - x));
        }
    Decoded d;
    ASSERT_TRUE(decodeJpeg(encode(source(stripes), 85, smaller()), d));
    EXPECT_EQ(d.hsamp, 1);
    ASSERT_TRUE(decodeJpeg(encode(source(smooth), 85, smaller()), d));
    EXPECT_EQ(d.hsamp, 2);
}

// The smaller encoder writes progressive files by default, in a scan order
// made for size: DC whole, the lowest AC alone, the rest with two bits held
// back and refined; the baseline file of the same coefficients stays on offer.
TEST_F(EncoderTest, ProgressiveByDefaultAndBaselineOnRequest)
{
    const fs::path bmp = source(scene(120, 90));
    for (int q : {30, 90, 96}) {
        SCOPED_TRACE(q);
        const auto progressiveBytes = encode(bmp, q, smaller(), "d.jpg");
        Decoded base, prog;
        ASSERT_TRUE(decodeJpeg(encode(bmp, q, smaller(Baseline), "b.jpg"), base));
        ASSERT_TRUE(decodeJpeg(progressiveBytes, prog));
        EXPECT_FALSE(base.progressive);
        EXPECT_TRUE(prog.progressive);
        EXPECT_EQ(prog.warnings, 0);
        // The same coefficients, only arranged in scans: the same picture.
        EXPECT_TRUE(samePixels(base.image, prog.image));
        // Qt's reader takes it too.
        QImage qt;
        ASSERT_TRUE(qt.loadFromData(progressiveBytes.data(), int(progressiveBytes.size()), "JPEG"));
        EXPECT_TRUE(samePixels(prog.image, qt.convertToFormat(QImage::Format_RGB888)));
        // Asking for progressive gives the same file; Baseline wins over it.
        EXPECT_EQ(encode(bmp, q, smaller(Progressive), "p.jpg"), progressiveBytes);
        QzJpegOptions both = smaller(Progressive);
        both.Baseline = 1;
        EXPECT_EQ(encode(bmp, q, both, "pb.jpg"), encode(bmp, q, smaller(Baseline), "b2.jpg"));
        const std::vector<int> m = markers(progressiveBytes);
        EXPECT_EQ(std::count(m.begin(), m.end(), 0xDA), 13);
        EXPECT_EQ(std::count(m.begin(), m.end(), 0xC2), 1);  // SOF2
    }
    // The standard encoder: progressive when asked, baseline when also told so.
    QzJpegOptions standard{};
    standard.Progressive = 1;
    Decoded d;
    ASSERT_TRUE(decodeJpeg(encode(bmp, 75, standard), d));
    EXPECT_TRUE(d.progressive);
    standard.Baseline = 1;
    EXPECT_EQ(encode(bmp, 75, standard, "sb.jpg"), encode(bmp, 75, QzJpegOptions{}, "s.jpg"));
}

TEST_F(EncoderTest, SameBytesOnEveryRunAndThreadCount)
{
    const fs::path bmp = source(pattern(301, 199));
    const auto once = encode(bmp, 70, smaller(), "once.jpg");
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const fs::path out = path("t" + std::to_string(t) + ".jpg");
            const QzJpegOptions o = smaller();
            if (_bmptoanys_ex(bmp.c_str(), out.c_str(), nullptr, QZ_FORMAT_JPEG, 70, &o))
                results[t] = readBytes(out);
        });
    for (auto &t : threads)
        t.join();
    for (const auto &r : results)
        EXPECT_EQ(r, once);
}

TEST_F(EncoderTest, EdgesOfEverySizeAreRoundedRight)
{
    struct Case {
        int width, height;
    };
    // Within one MCU, across a partial one each way, and the longest line.
    for (const Case c : {Case{1, 1}, Case{7, 9}, Case{17, 33}, Case{63, 5}, Case{65500, 1}, Case{1, 300}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const QImage img = scene(c.width, c.height);
        const fs::path bmp = source(img);
        // The yardstick is the standard encoder at the same quality: a
        // padding that leaked (dark, or a wrong colour) would be far off it.
        for (int q : {95, 60}) {
            SCOPED_TRACE(q);
            Decoded ours, standard;
            ASSERT_TRUE(decodeJpeg(encode(bmp, q, smaller()), ours));
            ASSERT_TRUE(decodeJpeg(encode(bmp, q, QzJpegOptions{}, "standard.jpg"), standard));
            ASSERT_EQ(ours.image.size(), img.size());
            EXPECT_LE(maxDifference(img, ours.image), std::max(12, maxDifference(img, standard.image) * 3 / 2));
            EXPECT_LE(meanDifference(img, ours.image), 1.0 + 1.5 * meanDifference(img, standard.image));
        }
    }
}

TEST_F(EncoderTest, StandardPathIsUnchangedAndBadEncodersFail)
{
    const fs::path bmp = source(pattern(100, 80));
    const fs::path plain = path("plain.jpg"), ex = path("ex.jpg"), zeroed = path("zeroed.jpg");
    ImageInfo info{};
    ASSERT_TRUE(_bmptoanys(bmp.c_str(), plain.c_str(), &info, QZ_FORMAT_JPEG, 75));
    ASSERT_TRUE(_bmptoanys_ex(bmp.c_str(), ex.c_str(), &info, QZ_FORMAT_JPEG, 75, nullptr));
    const QzJpegOptions none{};
    ASSERT_TRUE(_bmptoanys_ex(bmp.c_str(), zeroed.c_str(), &info, QZ_FORMAT_JPEG, 75, &none));
    EXPECT_EQ(readBytes(plain), readBytes(ex));
    EXPECT_EQ(readBytes(plain), readBytes(zeroed));

    QzJpegOptions bad{};
    bad.Encoder = 7;
    const fs::path out = path("bad.jpg");
    EXPECT_FALSE(_bmptoanys_ex(bmp.c_str(), out.c_str(), &info, QZ_FORMAT_JPEG, 75, &bad));
    EXPECT_STREQ(_qz_last_error(), "unknown JPEG encoder 7");
    EXPECT_FALSE(fs::exists(out));
    // Other formats ignore the JPEG options.
    EXPECT_TRUE(_bmptoanys_ex(bmp.c_str(), path("x.png").c_str(), &info, QZ_FORMAT_PNG, 75, &bad));
}

TEST_F(EncoderTest, StopEndsTheWriteAndLeavesTheDestination)
{
    const fs::path bmp = source(scene(640, 480));
    const fs::path out = path("kept.jpg");
    writeBytes(out, {1, 2, 3});
    _qz_set_stop([](void *) -> int32_t { return 1; }, nullptr);
    const QzJpegOptions o = smaller();
    const bool ok = _bmptoanys_ex(bmp.c_str(), out.c_str(), nullptr, QZ_FORMAT_JPEG, 80, &o);
    _qz_set_stop(nullptr, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(_qz_last_error(), "cancelled");
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
