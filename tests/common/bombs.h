// Picture bombs: small files whose headers claim pictures far larger than
// the files hold, one of each format, with the reason the library gives for
// refusing each; and a meter of what one call costs in CPU time and memory.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bombs {

using Bytes = std::vector<uint8_t>;

inline void put16le(Bytes &b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void put32le(Bytes &b, uint32_t v) { put16le(b, v & 0xFFFF); put16le(b, v >> 16); }
inline void put32be(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// A bitmap: file header, 40-byte info header, palette, pixel bytes.
inline Bytes bmp(int32_t width, int32_t height, int bpp, uint32_t compression, const Bytes &palette,
                 const Bytes &pixels)
{
    Bytes b = {'B', 'M'};
    const uint32_t offset = 14 + 40 + uint32_t(palette.size());
    put32le(b, offset + uint32_t(pixels.size()));
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, 40);
    put32le(b, uint32_t(width));
    put32le(b, uint32_t(height));
    put16le(b, 1);
    put16le(b, uint32_t(bpp));
    put32le(b, compression);
    for (int i = 0; i < 5; ++i)
        put32le(b, 0);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline uint32_t crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline Bytes pngHeader(uint32_t width, uint32_t height)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put32be(b, 13);
    const size_t chunk = b.size();
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    put32be(b, width);
    put32be(b, height);
    b.insert(b.end(), {8, 2, 0, 0, 0});
    put32be(b, crc32(b.data() + chunk, b.size() - chunk));
    return b;
}

inline Bytes qtJpeg(const QImage &image, bool progressive)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return Bytes(data.begin(), data.end());
}

// A real JPEG whose frame header claims width x height.
inline Bytes jpegClaiming(int width, int height)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 200));
    Bytes b = qtJpeg(image, false);
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = uint8_t(height >> 8);
            b[i + 6] = uint8_t(height);
            b[i + 7] = uint8_t(width >> 8);
            b[i + 8] = uint8_t(width);
            break;
        }
    return b;
}

// A progressive JPEG whose last scan is repeated until it has `scans` scans.
// The picture is flat, so a repeated refinement scan decodes as the first did
// and only the count of scans is wrong with it.
inline Bytes progressiveJpeg(int side, int scans)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    const Bytes b = qtJpeg(image, true);
    size_t last = 0;
    int count = 0;
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            last = i;
            ++count;
        }
    const size_t eoi = b.size() - 2;  // FF D9
    Bytes out(b.begin(), b.begin() + long(eoi));
    for (int i = count; i < scans; ++i)
        out.insert(out.end(), b.begin() + long(last), b.begin() + long(eoi));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

inline Bytes gifHeader(uint16_t width, uint16_t height)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, width);
    put16le(b, height);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two colours
    b.push_back(',');
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, width);
    put16le(b, height);
    b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
    return b;
}

// A lossless WebP header claiming width x height, a few bytes of data behind it.
inline Bytes webpHeader(uint32_t width, uint32_t height)
{
    Bytes chunk = {0x2F};
    put32le(chunk, (width - 1) | ((height - 1) << 14));
    chunk.insert(chunk.end(), 16, 0);
    Bytes b = {'R', 'I', 'F', 'F'};
    put32le(b, uint32_t(4 + 8 + chunk.size()));
    b.insert(b.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    put32le(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

// An uncompressed RGB TIFF stored as one strip of the whole picture, whose
// byte count says so, with only a few bytes of that strip in the file.
inline Bytes tiffOneStrip(uint32_t width, uint32_t height)
{
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    const struct { uint16_t tag, type; uint32_t value; } entries[] = {
        {256, 4, width}, {257, 4, height}, {258, 3, 8 /* each sample */}, {259, 3, 1}, {262, 3, 2},
        {273, 4, 0 /* the offset, below */}, {277, 3, 3}, {278, 4, height}, {279, 4, width * height},
    };
    const uint16_t count = sizeof entries / sizeof entries[0];
    put16le(b, count);
    const uint32_t data = 8 + 2 + count * 12 + 4;
    for (const auto &e : entries) {
        put16le(b, e.tag);
        put16le(b, e.type);
        put32le(b, 1);
        const uint32_t v = e.tag == 273 ? data : e.value;
        if (e.type == 3) {
            put16le(b, v);
            put16le(b, 0);
        } else {
            put32le(b, v);
        }
    }
    put32le(b, 0);
    b.insert(b.end(), 64, 0x80);
    return b;
}

struct Bomb {
    std::string name;
    Bytes bytes;
    std::string reason;  // what the library says when it refuses
};

inline Bomb tooLargeForFile(const std::string &name, const Bytes &bytes, int side)
{
    const std::string s = std::to_string(side);
    return {name, bytes,
            "picture too large for its file: " + s + " x " + s + " in " + std::to_string(bytes.size()) + " bytes"};
}

// The bombs that must be refused from the header.
inline std::vector<Bomb> headerBombs()
{
    const Bytes palette2 = {0, 0, 0, 0, 255, 255, 255, 0};
    return {
        {"bmp-65535", bmp(65535, 65535, 24, 0, {}, Bytes(64, 0)), "picture too large: 65535 x 65535"},
        {"rle8-65535", bmp(65535, 65535, 8, 1, palette2, {255, 1, 255, 1, 0, 0, 0, 1}),
         "picture too large: 65535 x 65535"},
        {"png-1000000", pngHeader(1000000, 1000000), "picture too large: 1000000 x 1000000"},
        {"jpeg-65500", jpegClaiming(65500, 65500), "picture too large: 65500 x 65500"},
        {"gif-65535", gifHeader(65535, 65535), "picture too large: 65535 x 65535"},
        tooLargeForFile("webp-16383", webpHeader(16383, 16383), 16383),
        tooLargeForFile("tiff-one-strip", tiffOneStrip(16000, 16000), 16000),
        // Within the ratio of pixels to bytes, but a plain bitmap's rows have a
        // known size, which this file does not hold.
        {"bmp-short", bmp(8000, 8000, 24, 0, {}, Bytes(1000, 0x40)), "truncated BMP data"},
    };
}

constexpr int kManyScans = 600;

inline std::vector<uint8_t> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void writeAll(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The value of a "Vm...:" line of /proc/self/status, in bytes; -1 if absent.
inline int64_t vmBytes(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int64_t kb = -1;
    const size_t n = std::char_traits<char>::length(field);
    while (std::fgets(line, sizeof line, f))
        if (std::char_traits<char>::compare(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtoll(line + n + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

struct Cost {
    double cpuSeconds = 0;      // of the process
    int64_t peakGrowth = -1;    // resident bytes at the peak over those before; -1 if unknown
};

// What one call costs: the process's CPU time (the machine may be busy, so
// not the wall clock; all threads, as the library may use several) and how
// far the resident memory rose above where it was, through the kernel's
// peak counter, reset first.
template <class F>
Cost measure(F &&call)
{
    bool reset = false;
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        reset = std::fputs("5", f) >= 0;
        reset = std::fclose(f) == 0 && reset;
    }
    const int64_t before = vmBytes("VmRSS");
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    call();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    Cost cost;
    cost.cpuSeconds = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    const int64_t peak = vmBytes("VmHWM");
    if (reset && before >= 0 && peak >= 0)
        cost.peakGrowth = peak > before ? peak - before : 0;
    return cost;
}

}  // namespace bombs
