#include "scoring/jpegquality.h"

#include "platform/nativefile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace scoring {

namespace {

using Table = std::array<int, 64>;  // natural (row by row) order

// The example tables of the JPEG standard's Annex K, which libjpeg scales.
constexpr Table kLuma = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr Table kChroma = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Where the k-th coefficient of the file's zig-zag order sits in the block.
constexpr std::array<int, 64> kNatural = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The mean distance, in log terms, that still counts as "about" a
// quality: the tables of an encoder that rounds or clamps its own way stay
// well within it, unrelated tables do not.
constexpr double kNear = 0.12;

struct FileTable {
    bool present = false;
    bool wide = false;  // 16-bit entries
    Table values{};
};

// libjpeg's scaling of a standard table for a quality.
int scaled(int base, int quality, bool wide)
{
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const long v = (long(base) * scale + 50) / 100;
    return int(std::clamp<long>(v, 1, wide ? 32767 : 255));
}

// Tables 0 and 1 as written before the first scan; false when this is no JPEG.
bool readTables(const uint8_t *data, size_t size, FileTable tables[2])
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF)
            return false;
        while (pos < size && data[pos] == 0xFF)  // fill bytes
            ++pos;
        if (pos >= size)
            break;
        const uint8_t marker = data[pos++];
        if (marker == 0xDA || marker == 0xD9)  // the scan, or the end
            break;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // no length
        if (pos + 2 > size)
            break;
        const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        if (length < 2 || pos + length > size)
            break;
        if (marker == 0xDB) {
            size_t p = pos + 2;
            const size_t end = pos + length;
            while (p < end) {
                const int precision = data[p] >> 4, slot = data[p] & 15;
                ++p;
                const size_t bytes = precision ? 128 : 64;
                if (precision > 1 || slot > 3 || p + bytes > end)
                    break;
                if (slot < 2) {
                    FileTable &t = tables[slot];
                    t.present = true;
                    t.wide = precision == 1;
                    for (int k = 0; k < 64; ++k)
                        t.values[size_t(kNatural[size_t(k)])] =
                            precision ? (data[p + 2 * size_t(k)] << 8 | data[p + 2 * size_t(k) + 1]) : data[p + size_t(k)];
                }
                p += bytes;
            }
        }
        pos += length;
    }
    return true;
}

}  // namespace

std::string SourceQuality::text() const
{
    switch (kind) {
    case Exact:
        return "q" + std::to_string(quality);
    case About:
        return "about q" + std::to_string(quality);
    case OwnTables:
        return "own tables";
    case NotJpeg:
        break;
    }
    return {};
}

SourceQuality estimateJpegQuality(const uint8_t *data, size_t size)
{
    FileTable tables[2];
    if (!readTables(data, size, tables) || !tables[0].present)
        return {};
    const Table *bases[2] = {&kLuma, &kChroma};
    SourceQuality best{SourceQuality::OwnTables, 0};
    double bestDistance = std::numeric_limits<double>::infinity();
    // From the top, so that of qualities whose tables coincide the highest
    // is named.
    for (int q = 100; q >= 1; --q) {
        bool exact = true;
        double distance = 0;
        int entries = 0;
        for (int s = 0; s < 2; ++s) {
            if (!tables[s].present)
                continue;
            for (size_t i = 0; i < 64; ++i) {
                const int want = scaled((*bases[s])[i], q, tables[s].wide);
                const int got = tables[s].values[i];
                exact = exact && want == got;
                distance += std::abs(std::log(double(std::max(got, 1))) - std::log(double(want)));
                ++entries;
            }
        }
        if (exact)
            return {SourceQuality::Exact, q};
        distance /= entries;
        if (distance < bestDistance) {
            bestDistance = distance;
            best.quality = q;
        }
    }
    if (bestDistance <= kNear)
        best.kind = SourceQuality::About;
    else
        best.quality = 0;
    return best;
}

SourceQuality estimateJpegQualityOfFile(const std::string &path)
{
    // Only a regular file: a FIFO put in the picture's place would block the
    // read for ever.
    struct stat st {};
    const char *kind = nullptr;
    const int fd = nativefile::OpenRegular(nativefile::UnescapeName(path).c_str(), st, &kind);
    if (fd < 0)
        return {};
    // The tables come before the scan; a few hundred kilobytes cover the
    // largest headers (embedded previews and profiles) seen in practice.
    std::vector<uint8_t> head(1 << 20);
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    head.resize(got);
    return estimateJpegQuality(head.data(), head.size());
}

}  // namespace scoring
