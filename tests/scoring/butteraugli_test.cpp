// The Butteraugli distance computed in tiles against libjxl's over the whole
// picture: the norms taken from libjxl's map are libjxl's own, the tiles add
// up to the whole picture's distance, the order and the threads the tiles
// run on change nothing, and a distance whose tiles were cut short says so.
//
// The pictures are painted here, with a photo's mix of smooth shading, grain
// at every scale and hard edges, and written through libjpeg as the window's
// variants are; bench/scoring measures the same on real photos.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jxl/butteraugli.h>

#include "scoring/butteraugli.h"
#include "scoring/luma.h"
#include "testenv.h"

using namespace scoring;

namespace {

// Smooth noise: a lattice of random values, bilinear between its points.
double latticeNoise(double x, double y, unsigned seed)
{
    auto at = [seed](int i, int j) {
        unsigned h = unsigned(i) * 374761393u + unsigned(j) * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return double((h ^ (h >> 16)) & 0xffff) / 65535.0 - 0.5;
    };
    const int i = int(std::floor(x)), j = int(std::floor(y));
    const double fx = x - i, fy = y - j;
    return (at(i, j) * (1 - fx) + at(i + 1, j) * fx) * (1 - fy) + (at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx) * fy;
}

// Octaves of noise whose amplitude halves as the scale halves (a photo's
// 1/f spectrum), a colour field of its own per channel, and two shapes with
// hard edges.
RgbImage painted(int width, int height, unsigned seed)
{
    RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool disc = std::hypot(x - width * 0.62, y - height * 0.4) < std::min(width, height) * 0.22;
            const bool bar = std::abs(x - y * 0.7 - width * 0.2) < 6;
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int octave = 0; octave < 7; ++octave) {
                    const double scale = 160.0 / (1 << octave);
                    v += latticeNoise(x / scale, y / scale, seed * 7 + unsigned(c * 13 + octave)) * (180.0 / (1 << octave));
                }
                v += 128 + (disc ? 50 - 30 * c : 0) + (bar ? -70 : 0);
                out.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    return out;
}

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The picture through a baseline JPEG of `quality` (4:2:0) in `path`,
// decoded back by the scores' own reader.
RgbImage throughJpeg(const RgbImage &picture, int quality, const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct c{};
    JpegError error{};
    c.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); };
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        std::fclose(file);
        throw std::runtime_error("encoding failed");
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = JDIMENSION(picture.width);
    c.image_height = JDIMENSION(picture.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        auto *row = const_cast<JSAMPROW>(picture.pixels.data() + size_t(c.next_scanline) * size_t(picture.width) * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(file);
    return decodeJpegRgb(path);
}

// libjxl over the whole picture, its own norms.
Butteraugli libjxl(const RgbImage &a, const RgbImage &b)
{
    JxlButteraugliApi *api = JxlButteraugliApiCreate(nullptr);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlButteraugliResult *r = JxlButteraugliCompute(api, uint32_t(a.width), uint32_t(a.height), &format,
                                                    a.pixels.data(), a.pixels.size(), &format, b.pixels.data(),
                                                    b.pixels.size());
    EXPECT_NE(r, nullptr);
    Butteraugli out;
    if (r) {
        out.maxNorm = JxlButteraugliResultGetMaxDistance(r);
        out.norm3 = JxlButteraugliResultGetDistance(r, 3.0f);
        JxlButteraugliResultDestroy(r);
    }
    JxlButteraugliApiDestroy(api);
    return out;
}

struct Pair {
    const char *name;
    int width, height;
    unsigned seed;
    int quality;
};

class ButteraugliTest : public IsolatedTest {
protected:
    std::pair<RgbImage, RgbImage> make(const Pair &p)
    {
        RgbImage original = painted(p.width, p.height, p.seed);
        RgbImage distorted = throughJpeg(original, p.quality, (env_.tmp() / "d.jpg").string());
        return {std::move(original), std::move(distorted)};
    }
};

// The norms taken from libjxl's map, with the picture in one piece, are
// those libjxl's API gives, down to pictures smaller than libjxl's 8 x 8.
TEST_F(ButteraugliTest, WholePictureNormsAreLibjxls)
{
    const Pair pairs[] = {
        {"photo q30", 300, 200, 1, 30}, {"photo q80", 300, 200, 1, 80}, {"narrow", 9, 150, 2, 40},
        {"tiny", 5, 7, 3, 20},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        const auto [a, b] = make(p);
        const Butteraugli ours = butteraugli(a, b, {}, {0, 0}), theirs = libjxl(a, b);
        ASSERT_TRUE(ours.valid());
        if (p.width >= 8) {  // below, libjxl pads the picture and finds nothing
            EXPECT_GT(ours.maxNorm, 0.5);
        }
        EXPECT_NEAR(ours.maxNorm, theirs.maxNorm, 1e-4);
        EXPECT_NEAR(ours.norm3, theirs.norm3, 1e-4);
    }
}

// With the default tiles, pictures of several tiles each way (odd sizes,
// a strip one tile high, a sliver wider than a tile) score as in one piece:
// within 1 % for the max-norm, 0.5 % for the 3-norm.
TEST_F(ButteraugliTest, TilesAddUpToTheWholePicture)
{
    const Pair pairs[] = {
        {"photo q40", 640, 480, 4, 40}, {"photo q85", 640, 480, 4, 85}, {"odd sizes", 523, 391, 5, 60},
        {"strip", 1500, 40, 6, 50},     {"sliver", 12, 700, 7, 50},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        const auto [a, b] = make(p);
        const Butteraugli tiled = butteraugli(a, b), whole = libjxl(a, b);
        ASSERT_TRUE(tiled.valid());
        EXPECT_NEAR(tiled.maxNorm, whole.maxNorm, 0.01 * whole.maxNorm);
        EXPECT_NEAR(tiled.norm3, whole.norm3, 0.005 * whole.norm3);
    }
}

// The tiles may run in any order on any threads: the result is the same to
// the bit. A run whose items were skipped after the first (what the window's
// pool does once the work changed) is no distance.
TEST_F(ButteraugliTest, OrderDoesNotMatterAndCancellingStops)
{
    const auto [a, b] = make({"photo", 400, 300, 8, 50});
    const ButteraugliTiles small{96, 32};
    const Butteraugli inOrder = butteraugli(a, b, {}, small);
    int items = 0;
    const Butteraugli reversed = butteraugli(
        a, b,
        [&](int count, const std::function<void(int)> &body) {
            items = count;
            for (int i = count - 1; i >= 0; --i)
                body(i);
        },
        small);
    EXPECT_GT(items, 4);
    EXPECT_EQ(reversed.maxNorm, inOrder.maxNorm);
    EXPECT_EQ(reversed.norm3, inOrder.norm3);

    const Butteraugli cancelled = butteraugli(
        a, b, [&](int, const std::function<void(int)> &body) { body(0); }, small);
    EXPECT_FALSE(cancelled.valid());
}

TEST_F(ButteraugliTest, RefusesPicturesOfDifferentSizes)
{
    const RgbImage a = painted(20, 20, 1), b = painted(20, 21, 1);
    EXPECT_THROW(butteraugli(a, b), std::runtime_error);
    EXPECT_THROW(butteraugli(RgbImage{}, RgbImage{}), std::runtime_error);
}

}  // namespace
