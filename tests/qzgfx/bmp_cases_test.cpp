// Malformed bitmaps of our own making, one table: odd sizes, headers, bit
// counts, offsets, palettes, masks and run-length streams, and every prefix
// of a valid file of each kind. None may crash (the sanitize build checks
// every access), and each must get the same answer every time it is read.
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "fixtures.h"
#include "testenv.h"

using namespace fixtures;

namespace {

// A bitmap described field by field; build() writes exactly what is said,
// consistent or not.
struct Bmp {
    uint32_t headerSize = 40;
    int32_t width = 5, height = 3;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks;   // after a 40-byte header, inside a longer one
    std::vector<uint8_t> palette;  // as stored (4 bytes an entry, 3 for the core header)
    std::vector<uint8_t> pixels;
    int64_t offset = -1;           // the pixel offset field; -1: where the pixels are

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> h;
        auto p16 = [&](uint32_t v) { h.push_back(uint8_t(v)); h.push_back(uint8_t(v >> 8)); };
        auto p32 = [&](uint32_t v) { p16(v & 0xFFFF); p16(v >> 16); };
        const bool core = headerSize == 12;
        p32(headerSize);
        if (core) {
            p16(uint32_t(width));
            p16(uint32_t(height));
            p16(1);
            p16(bpp);
        } else {
            p32(uint32_t(width));
            p32(uint32_t(height));
            p16(1);
            p16(bpp);
            p32(compression);
            p32(0);
            p32(2835);
            p32(2835);
            p32(colorsUsed);
            p32(0);
            if (headerSize > 40)
                for (uint32_t m : masks)
                    p32(m);
            // Short or odd headers are cut; long ones padded with zeros.
            h.resize(std::min<size_t>(headerSize, 4096), 0);
            if (headerSize <= 40)
                for (uint32_t m : masks)
                    p32(m);
        }
        std::vector<uint8_t> f = {'B', 'M'};
        auto f32 = [&](uint32_t v) {
            for (int s = 0; s < 32; s += 8)
                f.push_back(uint8_t(v >> s));
        };
        const size_t at = 14 + h.size() + palette.size();
        f32(uint32_t(at + pixels.size()));
        f32(0);
        f32(offset < 0 ? uint32_t(at) : uint32_t(offset));
        f.insert(f.end(), h.begin(), h.end());
        f.insert(f.end(), palette.begin(), palette.end());
        f.insert(f.end(), pixels.begin(), pixels.end());
        return f;
    }
};

// Rows of stored pixels, padded to 32 bits, filled with a pattern.
std::vector<uint8_t> rows(int width, int height, int bpp, uint8_t seed = 0x5A)
{
    const size_t stride = ((size_t(width) * size_t(bpp) + 31) / 32) * 4;
    std::vector<uint8_t> p(stride * size_t(height));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(seed + i * 37);
    return p;
}

std::vector<uint8_t> greys(int count, int entry = 4)
{
    std::vector<uint8_t> p;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < entry; ++k)
            p.push_back(k == 3 ? 0 : uint8_t(i * 255 / std::max(1, count - 1)));
    return p;
}

// A plain bitmap of bpp bits, no palette.
Bmp plain(int bpp)
{
    Bmp b;
    b.bpp = uint16_t(bpp);
    b.pixels = rows(b.width, b.height, bpp);
    return b;
}

Bmp paletted(int bpp, int colours)
{
    Bmp b;
    b.bpp = uint16_t(bpp);
    b.palette = greys(colours);
    b.colorsUsed = uint32_t(colours);
    b.pixels = rows(b.width, b.height, bpp);
    return b;
}

Bmp rle(int bits, std::vector<uint8_t> stream)
{
    Bmp b;
    b.width = 6;
    b.bpp = uint16_t(bits);
    b.compression = bits == 8 ? 1 : 2;
    b.palette = greys(bits == 8 ? 16 : 16);
    b.colorsUsed = 16;
    b.pixels = std::move(stream);
    return b;
}

Bmp withFields(int bpp, std::vector<uint32_t> masks, uint32_t header = 40)
{
    Bmp b;
    b.bpp = uint16_t(bpp);
    b.compression = 3;
    b.headerSize = header;
    b.masks = std::move(masks);
    b.pixels = rows(b.width, b.height, bpp);
    return b;
}

struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<std::string> expect;  // none: any answer; "": reads; else the reason
};

// The valid files whose every prefix is a case.
std::vector<std::pair<std::string, Bmp>> validKinds()
{
    Bmp top = plain(24);
    top.height = -3;
    Bmp core;
    core.headerSize = 12;
    core.bpp = 8;
    core.palette = greys(16, 3);  // short, as many writers leave it
    core.pixels = rows(5, 3, 8);
    Bmp v5 = withFields(32, {0xFF0000, 0xFF00, 0xFF}, 124);
    return {
        {"1-bit", paletted(1, 2)},
        {"4-bit", paletted(4, 16)},
        {"8-bit", paletted(8, 16)},
        {"16-bit", plain(16)},
        {"24-bit", plain(24)},
        {"32-bit", plain(32)},
        {"top-down", top},
        {"core 8-bit", core},
        {"bit fields 565", withFields(16, {0xF800, 0x07E0, 0x001F})},
        {"bit fields in a v5 header", v5},
        {"RLE8", rle(8, {6, 3, 0, 0, 2, 1, 0, 4, 1, 2, 3, 4, 0, 0, 6, 9, 0, 1})},
        {"RLE4", rle(4, {6, 0x12, 0, 0, 0, 6, 0x34, 0x56, 0x78, 0, 0, 0, 6, 0x9A, 0, 1})},
    };
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    auto add = [&](std::string name, const Bmp &b, std::optional<std::string> expect = std::nullopt) {
        all.push_back({std::move(name), b.build(), expect});
    };
    const Bmp good = plain(24);

    // Sizes.
    for (int32_t h : {0, -1, INT_MIN, 1, 65536, INT_MAX}) {
        Bmp b = good;
        b.height = h;
        add("height " + std::to_string(h), b, h == 1 ? std::optional<std::string>("")
                                             : h == 0 ? std::optional<std::string>("invalid picture size: 5 x 0")
                                                      : std::nullopt);
    }
    for (int32_t w : {0, -1, -5, INT_MIN, 70000}) {
        Bmp b = good;
        b.width = w;
        const std::string reason = "invalid picture size: " + std::to_string(w) + " x 3";
        add("width " + std::to_string(w), b, w == 0 || w == -1 ? std::optional(reason) : std::nullopt);
    }

    // Every header size the formats define, and odd ones.
    for (uint32_t size : {0u, 1u, 11u, 12u, 13u, 15u, 16u, 39u, 40u, 41u, 52u, 56u, 64u, 108u, 124u, 125u, 4095u,
                          4096u, 4097u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Bmp b = good;
        b.headerSize = size;
        add("header size " + std::to_string(size), b);
    }

    // Bit counts no bitmap has, and ones that need what is missing.
    for (uint16_t bpp : {0, 3, 7, 33, 2, 64, 0xFFFF}) {
        Bmp b = good;
        b.bpp = bpp;
        add("bit count " + std::to_string(bpp), b);
    }
    add("8 bits without a palette", plain(8), "corrupt BMP: no palette");

    // Pixel offsets: past the end, at the end, inside the headers, huge.
    for (int64_t off : {int64_t(0), int64_t(13), int64_t(30), int64_t(54 + 48), int64_t(54 + 47),
                        int64_t(0xFFFFFFFF), int64_t(0x80000000)}) {
        Bmp b = good;
        b.offset = off;
        add("pixel offset " + std::to_string(off), b);
    }

    // Colour counts: none, more than the bits allow, more than the file holds.
    for (uint32_t used : {0u, 1u, 257u, 65536u, 0x40000000u, 0xFFFFFFFFu}) {
        Bmp b = paletted(8, 4);
        b.colorsUsed = used;
        add("8-bit, colours used " + std::to_string(used), b);
    }
    {
        Bmp b = paletted(4, 16);
        b.palette.resize(6);  // one and a half entries
        add("palette cut inside an entry", b);
    }

    // Indices past a short palette, at 1, 4 and 8 bits (pixels of all ones).
    for (int bpp : {1, 4, 8}) {
        Bmp b = paletted(bpp, 1);
        std::fill(b.pixels.begin(), b.pixels.end(), 0xFF);
        add(std::to_string(bpp) + "-bit, indices past a palette of one", b, "");
    }

    // Bit-field masks: zero, overlapping, gapped, beyond the pixel, all ones.
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> masks = {
        {"zero", {0, 0, 0}},
        {"one zero", {0xF800, 0, 0x1F}},
        {"overlapping", {0xFF00, 0x0FF0, 0x00FF}},
        {"gapped", {0xA000, 0x0505, 0x0050}},
        {"beyond 16 bits", {0xFF0000, 0xFF00, 0xFF}},
        {"all ones", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"top bit", {0x80000000, 0x40000000, 0x1}},
    };
    for (const auto &[name, m] : masks)
        for (int bpp : {16, 32})
            add(std::to_string(bpp) + "-bit fields, " + name, withFields(bpp, m));
    add("bit fields, masks missing", withFields(32, {}));
    add("bit fields at 24 bits", withFields(24, {0xFF0000, 0xFF00, 0xFF}));
    add("bit fields in a 56-byte header", withFields(16, {0xF800, 0x07E0, 0x1F, 0}, 56));

    // Run-length streams that go past the row, the picture or the data.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {
        {"run past the row", {255, 1, 0, 0, 255, 2, 0, 1}},
        {"literal past the row", {0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1}},
        {"delta past the row", {0, 2, 200, 0, 3, 1, 0, 1}},
        {"delta past the picture", {0, 2, 0, 200, 3, 1, 0, 1}},
        {"deltas without end", {0, 2, 255, 255, 0, 2, 255, 255, 0, 2, 255, 255}},
        {"end of line past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"no end", {6, 1, 0, 0, 6, 2}},
        {"literal cut short", {0, 40, 1, 2, 3}},
        {"delta cut short", {0, 2, 1}},
        {"empty", {}},
        {"only the end", {0, 1}},
        {"odd literal without padding", {0, 3, 1, 2, 3, 0, 0, 0, 1}},
    };
    for (const auto &[name, s] : streams)
        for (int bits : {8, 4})
            add("RLE" + std::to_string(bits) + ", " + name, rle(bits, s));
    add("RLE8 at 4 bits", [] { Bmp b = rle(8, {6, 1, 0, 1}); b.bpp = 4; return b; }(), "corrupt BMP header: RLE8 needs 8 bits");
    add("RLE with a top-down height", [] { Bmp b = rle(8, {6, 1, 0, 1}); b.height = -3; return b; }());
    add("compression 4 (RLE24)", [] { Bmp b = rle(8, {6, 1, 0, 1}); b.compression = 4; return b; }());
    add("compression 0xFFFFFFFF", [] { Bmp b = rle(8, {6, 1, 0, 1}); b.compression = 0xFFFFFFFF; return b; }());

    // Every prefix of a valid file of each kind; the whole file reads.
    for (const auto &[kind, b] : validKinds()) {
        const std::vector<uint8_t> whole = b.build();
        all.push_back({kind + ", whole", whole, ""});
        for (size_t n = 0; n < whole.size(); ++n)
            all.push_back({kind + ", first " + std::to_string(n) + " bytes",
                           std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)), std::nullopt});
    }
    return all;
}

// One read of a file: whether it read, the reason, and the bitmap written.
struct Answer {
    bool ok = false;
    std::string reason;
    std::vector<uint8_t> bitmap;
    int32_t width = 0, height = 0;
    bool operator==(const Answer &) const = default;
};

class BmpCasesTest : public IsolatedTest {
protected:
    fs::path path(const std::string &name) const { return env_.tmp() / name; }

    Answer read(const std::vector<uint8_t> &bytes)
    {
        writeBytes(path("case.bmp"), bytes);
        fs::remove(path("out.bmp"));
        ImageInfo info{};
        Answer a;
        a.ok = _anytobmps(path("case.bmp").c_str(), path("out.bmp").c_str(), &info, 0, 0) != 0;
        a.reason = _qz_last_error();
        if (a.ok) {
            a.bitmap = readBytes(path("out.bmp"));
            a.width = info.Width;
            a.height = info.Height;
        }
        // The header check agrees with the read.
        EXPECT_EQ(_Pic_Valid(path("case.bmp").c_str()) != 0 || !a.ok, true) << "read but not valid";
        return a;
    }
};

TEST_F(BmpCasesTest, MalformedBitmapsNeverCrashAndAlwaysGetTheSameAnswer)
{
    const std::vector<Case> all = cases();
    ASSERT_GE(all.size(), 60u);
    std::printf("%zu cases\n", all.size());
    std::map<std::string, Answer> first;
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        const Answer a = read(c.bytes);
        if (c.expect && c.expect->empty()) {
            EXPECT_TRUE(a.ok) << a.reason;
        } else if (c.expect) {
            EXPECT_EQ(a.reason, *c.expect);
        }
        if (!a.ok) {
            EXPECT_NE(a.reason, "") << "refused without a reason";
        }
        first[c.name] = a;
    }
    // Again, in another order, so that no answer depends on what came before.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        SCOPED_TRACE(it->name);
        EXPECT_TRUE(read(it->bytes) == first[it->name]) << "a different answer the second time";
    }
}

}  // namespace
