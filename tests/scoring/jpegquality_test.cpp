/*
 * Checks that the JPEG quality estimator reports the quality an encoder used. It should be exact
 * for cjpeg at every quality from 10 to 95, within three for ImageMagick, "about" for slightly
 * nudged tables, and "own tables" for tables that no quality produces. SetUp writes one noisy PPM
 * before each test, and encode() runs a shell command that writes out.jpg and returns its path for
 * estimateJpegQualityOfFile. The last test also feeds every prefix of a real JPEG to the in-memory
 * estimateJpegQuality.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoring/jpegquality.h"
#include "testenv.h"

using namespace scoring;

namespace {

class JpegQuality : public IsolatedTest {
protected:
    void SetUp() override
    {
        // Shading with grain, so that every table entry matters to the encoder.
        ppm_ = (env_.tmp() / "in.ppm").string();
        std::ofstream out(ppm_, std::ios::binary);
        const int w = 48, h = 40;
        out << "P6\n" << w << " " << h << "\n255\n";
        unsigned seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A fixed seed and a linear congruential step give the same grain on every run.
                // seed >> 28 keeps the top four bits, so the grain runs from 0 to 15.
                seed = seed * 1103515245u + 12345u;
                const int grain = int(seed >> 28);
                // Each channel wraps at 256. For example, at x = 10, y = 3 with grain 4, the pixel
                // is (54, 22, 34).
                out.put(char((x * 5 + grain) & 255)).put(char((y * 6 + grain) & 255)).put(char((x * y + grain) & 255));
            }
    }

    std::string encode(const std::string &command)
    {
        const std::string out = (env_.tmp() / "out.jpg").string();
        // Removing the old output first means a failed command leaves no file behind, so the
        // estimate cannot read the JPEG a previous call wrote.
        std::remove(out.c_str());
        const std::string full = command + " >/dev/null 2>&1";
        // EXPECT rather than ASSERT, so a failing encoder is reported but the path is still
        // returned and the estimate still runs.
        EXPECT_EQ(std::system(full.c_str()), 0) << full;
        return out;
    }

    std::string ppm_;
};

TEST_F(JpegQuality, ExactForTheReferenceEncoderAtEveryQuality)
{
    for (int q = 10; q <= 95; ++q) {
        // -baseline makes cjpeg limit table entries to 8 bits, so low qualities are checked with
        // clamped tables as well as unclamped ones.
        for (const char *options : {"", "-baseline"}) {
            const std::string jpg = encode("cjpeg " + std::string(options) + " -quality " + std::to_string(q) +
                                           " -outfile '" + (env_.tmp() / "out.jpg").string() + "' '" + ppm_ + "'");
            const SourceQuality sq = estimateJpegQualityOfFile(jpg);
            EXPECT_EQ(sq.kind, SourceQuality::Exact) << "q" << q << " " << options;
            EXPECT_EQ(sq.quality, q) << options;
            EXPECT_EQ(sq.text(), "q" + std::to_string(q));
        }
    }
}

TEST_F(JpegQuality, WithinThreeForImageMagick)
{
    for (int q : {12, 25, 40, 55, 70, 85, 92}) {
        const std::string jpg = encode("convert '" + ppm_ + "' -quality " + std::to_string(q) + " '" +
                                       (env_.tmp() / "out.jpg").string() + "'");
        const SourceQuality sq = estimateJpegQualityOfFile(jpg);
        // ImageMagick's tables need not match cjpeg's exactly, so either Exact or About passes and
        // only OwnTables fails.
        EXPECT_NE(sq.kind, SourceQuality::OwnTables) << q;
        EXPECT_NEAR(sq.quality, q, 3);
    }
}

TEST_F(JpegQuality, NearTablesAreAboutAndOthersOwn)
{
    // A q60 table with a few entries nudged, as encoders that round their
    // own way write; then a flat table no quality scales to.
    const std::string tables = (env_.tmp() / "tables.txt").string();
    auto write = [&](const std::string &text) { std::ofstream(tables) << text; };
    std::string nudged;
    const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Each entry is scaled to 80 percent with rounding, then indexes 0, 9, 18, ..., 63 (eight
    // entries) get one added. For example, the first entry 16 gives (1280 + 50) / 100 = 13, plus 1
    // = 14.
    for (int i = 0; i < 64; ++i)
        nudged += std::to_string((luma[i] * 80 + 50) / 100 + (i % 9 == 0 ? 1 : 0)) + " ";
    write(nudged);
    // -grayscale encodes a single component, so the one table in the file quantizes the whole
    // picture.
    std::string jpg = encode("cjpeg -grayscale -qtables '" + tables + "' -outfile '" +
                             (env_.tmp() / "out.jpg").string() + "' '" + ppm_ + "'");
    SourceQuality sq = estimateJpegQualityOfFile(jpg);
    EXPECT_EQ(sq.kind, SourceQuality::About);
    EXPECT_NEAR(sq.quality, 60, 1);
    EXPECT_EQ(sq.text().rfind("about q", 0), 0u);

    std::string flat;
    for (int i = 0; i < 64; ++i)
        flat += (i < 32 ? "2 " : "90 ");
    write(flat);
    jpg = encode("cjpeg -grayscale -qtables '" + tables + "' -outfile '" + (env_.tmp() / "out.jpg").string() +
                 "' '" + ppm_ + "'");
    sq = estimateJpegQualityOfFile(jpg);
    EXPECT_EQ(sq.kind, SourceQuality::OwnTables);
    EXPECT_EQ(sq.text(), "own tables");
}

TEST_F(JpegQuality, NotJpegForOtherFilesAndCutHeaders)
{
    EXPECT_EQ(estimateJpegQualityOfFile(ppm_).kind, SourceQuality::NotJpeg);
    EXPECT_EQ(estimateJpegQualityOfFile((env_.tmp() / "missing.jpg").string()).kind, SourceQuality::NotJpeg);
    EXPECT_EQ(estimateJpegQualityOfFile(ppm_).text(), "");

    const std::string jpg = encode("cjpeg -quality 50 -outfile '" + (env_.tmp() / "out.jpg").string() + "' '" +
                                   ppm_ + "'");
    std::ifstream in(jpg, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every cut before the first table's end leaves no table; none may read past the end.
    bool sawTable = false;
    // Cuts grow one byte at a time from empty to the whole file, and the loop stops at the first
    // prefix whose kind is not NotJpeg. Every shorter prefix therefore had to give NotJpeg.
    for (size_t n = 0; n <= bytes.size() && !sawTable; ++n) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
        const SourceQuality sq = estimateJpegQuality(cut.data(), cut.size());
        sawTable = sq.kind != SourceQuality::NotJpeg;
    }
    // Some prefix, at the latest the whole file, has to yield a table.
    EXPECT_TRUE(sawTable);
    EXPECT_EQ(estimateJpegQuality(bytes.data(), bytes.size()).quality, 50);
}

}  // namespace
