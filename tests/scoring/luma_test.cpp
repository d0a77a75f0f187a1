// The scores' bitmap reader on bitmaps written here: each layout it accepts
// read pixel for pixel (rows read a block at a time, so a wide picture spans
// several blocks), and cut or lying files refused before anything is made of
// them.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoring/luma.h"
#include "testenv.h"

using namespace scoring;

namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// A grey level that differs from row to row and along each row, so a row or
// a pixel in the wrong place shows.
uint8_t levelAt(int x, int y) { return uint8_t((x * 7 + y * 31) & 255); }

// A BMP of `bits` (8 with a grey palette, 24, 32) whose pixels are grey
// levelAt(x, y); bottom-up unless topDown.
std::vector<uint8_t> bitmap(int width, int height, int bits, bool topDown)
{
    const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
    const size_t palette = bits == 8 ? 256 * 4 : 0;
    const size_t offset = 54 + palette;
    std::vector<uint8_t> b(offset + stride * size_t(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(offset));
    put32(b, 14, 40);
    put32(b, 18, uint32_t(width));
    put32(b, 22, uint32_t(topDown ? -height : height));
    b[26] = 1;
    b[28] = uint8_t(bits);
    for (int i = 0; i < int(palette / 4); ++i)
        b[54 + 4 * size_t(i)] = b[55 + 4 * size_t(i)] = b[56 + 4 * size_t(i)] = uint8_t(i);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = &b[offset + stride * size_t(topDown ? y : height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            const uint8_t v = levelAt(x, y);
            if (bits == 8)
                row[x] = v;
            else
                row[size_t(x) * size_t(bits / 8)] = row[size_t(x) * size_t(bits / 8) + 1] =
                    row[size_t(x) * size_t(bits / 8) + 2] = v;
        }
    }
    return b;
}

class LumaTest : public IsolatedTest {
protected:
    std::string write(const std::vector<uint8_t> &bytes)
    {
        const std::string path = (env_.tmp() / "in.bmp").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

TEST_F(LumaTest, EveryLayoutReadsPixelForPixel)
{
    struct Case {
        int width, height, bits;
        bool topDown;
    };
    // 180,000 pixels a row make several blocks of rows, the last one short.
    for (const Case c : {Case{5, 3, 24, false}, Case{6, 4, 32, true}, Case{7, 5, 8, false}, Case{180000, 7, 24, false},
                         Case{180000, 5, 32, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.bits) +
                     " bits" + (c.topDown ? ", top-down" : ""));
        const std::string path = write(bitmap(c.width, c.height, c.bits, c.topDown));
        const LumaPlane luma = readBitmapLuma(path);
        const RgbImage rgb = readBitmapRgb(path);
        ASSERT_EQ(luma.width, c.width);
        ASSERT_EQ(luma.height, c.height);
        ASSERT_EQ(rgb.width, c.width);
        ASSERT_EQ(rgb.height, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Grey keeps its level in the luma.
                const uint8_t v = levelAt(x, y);
                ASSERT_EQ(luma.row(y)[x], float(v)) << "at " << x << ", " << y;
                const uint8_t *p = &rgb.pixels[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
                ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v) << "at " << x << ", " << y;
            }
    }
}

TEST_F(LumaTest, CutAndLyingFilesAreRefused)
{
    const std::vector<uint8_t> good = bitmap(40, 30, 24, false);
    auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + long(size)); };
    auto lying = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = good;
        put32(b, at, value);
        return b;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *reason;
    };
    const Case cases[] = {
        {"empty", {}, "no BMP header"},
        {"header cut", cut(50), "no BMP header"},
        {"last byte cut", cut(good.size() - 1), "truncated"},
        {"half the rows", cut(54 + (good.size() - 54) / 2), "truncated"},
        // Sizes that would ask for gigabytes from a file of a few kilobytes.
        {"huge width", lying(18, 0x7fffffff), "truncated"},
        {"huge height", lying(22, 0x7fffffff), "truncated"},
        {"pixels past the end", lying(10, 0xfffffff0), "truncated"},
        {"header past the end", lying(14, 0xfffffff0), "unknown header"},
        {"negative width", lying(18, 0xffffff00), "bad size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.bytes);
        for (int reader = 0; reader < 2; ++reader) {
            try {
                if (reader == 0)
                    readBitmapLuma(path);
                else
                    readBitmapRgb(path);
                ADD_FAILURE() << "read";
            } catch (const std::runtime_error &e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
