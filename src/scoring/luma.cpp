#include "scoring/luma.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace scoring {

namespace {

// An open file, closed on every way out.
class File {
public:
    explicit File(const std::string &path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int error = errno;
            ::close(fd_);
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
        }
        // What is not a regular file (a pipe, a device) has no size to trust:
        // it reads as empty.
        size_ = S_ISREG(st.st_mode) && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    }
    ~File() { ::close(fd_); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    uint64_t size() const { return size_; }

    // Reads `count` bytes at `offset`; false when the file ends before.
    bool readAt(uint64_t offset, void *into, size_t count) const
    {
        uint8_t *p = static_cast<uint8_t *>(into);
        while (count > 0) {
            const ssize_t n = ::pread(fd_, p, std::min<size_t>(count, size_t(1) << 30), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
            if (n == 0)
                return false;
            p += n;
            offset += uint64_t(n);
            count -= size_t(n);
        }
        return true;
    }

private:
    std::string path_;
    int fd_;
    uint64_t size_ = 0;
};

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// JFIF's Y in libjpeg's fixed point, so a grey value survives unchanged.
inline float lumaOf(unsigned r, unsigned g, unsigned b)
{
    constexpr uint32_t kR = 19595, kG = 38470, kB = 7471;  // 0.299, 0.587, 0.114 in 16.16
    return float((kR * r + kG * g + kB * b + 32768) >> 16);
}

}  // namespace

void readFile(const std::string &path, std::vector<uint8_t> &bytes)
{
    const File file(path);
    if (file.size() > std::numeric_limits<size_t>::max() / 2)
        throw std::runtime_error("cannot read " + path + ": too large");
    // Sized by the file: nothing grows, nothing is copied twice.
    bytes.resize(size_t(file.size()));
    if (!file.readAt(0, bytes.data(), bytes.size()))
        throw std::runtime_error("cannot read " + path + ": it shrank while being read");
}

namespace {

// Reads a BMP file and hands each pixel to put(x, y, r, g, b) after
// start(width, height); the two readers differ only in what they keep.
template <class Start, class Put>
void readBitmap(const std::string &path, const std::stop_token &stop, Start &&start, Put &&put)
{
    // The header and the palette are read first and checked against the
    // file's size; then the rows, a block at a time into one buffer, so a
    // large bitmap is never held whole beside the planes made from it.
    const File file(path);
    const uint64_t fileSize = file.size();
    auto bad = [&](const char *why) { return std::runtime_error(path + ": not a usable bitmap (" + why + ")"); };
    uint8_t head[54];
    if (fileSize < sizeof head || !file.readAt(0, head, sizeof head) || head[0] != 'B' || head[1] != 'M')
        throw bad("no BMP header");
    const uint32_t offset = le32(&head[10]);
    const uint32_t headerSize = le32(&head[14]);
    if (headerSize < 40 || 14 + uint64_t(headerSize) > fileSize)
        throw bad("unknown header");
    const int32_t width = int32_t(le32(&head[18]));
    const int32_t rawHeight = int32_t(le32(&head[22]));
    const int bits = le16(&head[28]);
    const uint32_t compression = le32(&head[30]);
    if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<int32_t>::min())
        throw bad("bad size");
    if (compression != 0 && !(compression == 3 && bits == 32))
        throw bad("compressed");
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
    if (bits != 24 && bits != 32 && bits != 8)
        throw bad("unsupported depth");
    const uint64_t stride = (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4;
    if (offset > fileSize || stride * uint64_t(height) > fileSize - offset)
        throw bad("truncated");

    uint8_t palette[256][3] = {};
    if (bits == 8) {
        uint32_t colors = le32(&head[46]);
        if (colors == 0 || colors > 256)
            colors = 256;
        // The entries that lie wholly before the pixels; 4 bytes each.
        const uint64_t start = 14 + uint64_t(headerSize);
        uint8_t table[256 * 4];
        const size_t stored = offset > start ? size_t(std::min<uint64_t>(offset - start, sizeof table)) : 0;
        if (stored > 0 && !file.readAt(start, table, stored))
            throw bad("truncated");
        for (uint32_t i = 0; i < colors && 4 * size_t(i) + 3 <= stored; ++i) {
            const uint8_t *p = &table[4 * i];
            palette[i][0] = p[2];  // stored B, G, R
            palette[i][1] = p[1];
            palette[i][2] = p[0];
        }
    }

    start(int(width), int(height));
    // About a megabyte a block (at least a row): few reads, a small buffer.
    const int64_t blockRows = std::max<int64_t>(1, std::min<int64_t>(height, int64_t((1u << 20) / stride)));
    std::vector<uint8_t> block(size_t(stride * uint64_t(blockRows)));
    for (int64_t first = 0; first < height; first += blockRows) {
        if (stop.stop_requested())
            throw Cancelled();
        const int64_t rows = std::min(blockRows, height - first);
        // Rows in the file's order; bottom-up files store the last row first.
        if (!file.readAt(offset + stride * uint64_t(first), block.data(), size_t(stride * uint64_t(rows))))
            throw bad("truncated");
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t stored = first + r;
            const int y = int(topDown ? stored : height - 1 - stored);
            const uint8_t *src = block.data() + stride * uint64_t(r);
            if (bits == 8) {
                for (int32_t x = 0; x < width; ++x)
                    put(x, y, palette[src[x]][0], palette[src[x]][1], palette[src[x]][2]);
            } else {
                const int step = bits / 8;
                for (int32_t x = 0; x < width; ++x, src += step)
                    put(x, y, src[2], src[1], src[0]);
            }
        }
    }
}

}  // namespace

LumaPlane readBitmapLuma(const std::string &path, std::stop_token stop)
{
    LumaPlane plane;
    readBitmap(
        path, stop,
        [&](int width, int height) {
            plane.width = width;
            plane.height = height;
            plane.pixels.resize(size_t(width) * size_t(height));
        },
        [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) { plane.row(y)[x] = lumaOf(r, g, b); });
    return plane;
}

RgbImage readBitmapRgb(const std::string &path, std::stop_token stop)
{
    RgbImage image;
    readBitmap(
        path, stop,
        [&](int width, int height) {
            image.width = width;
            image.height = height;
            image.pixels.resize(size_t(width) * size_t(height) * 3);
        },
        [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
            uint8_t *p = image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 3;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        });
    return image;
}

namespace {

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorJump *>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onWarning(j_common_ptr, int) {}

}  // namespace

// Runs one stretch of libjpeg calls; false when libjpeg reported an error.
// The stretch must own nothing that needs destroying: an error leaves it by
// longjmp.
template <class F>
bool guarded(ErrorJump &err, F &&stretch)
{
    if (setjmp(err.jump))
        return false;
    stretch();
    return true;
}

namespace {

// Decodes a JPEG in `space` (grey or RGB) and hands each batch of rows to
// rows(y, lines, count) after start(width, height); throws Cancelled once
// `stop` is set, looked at between batches.
template <class Start, class Rows>
void decodeJpeg(const uint8_t *data, size_t size, const std::string &name, J_COLOR_SPACE space,
                const std::stop_token &stop, Start &&start, Rows &&rows)
{
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onWarning;
    jpeg_create_decompress(&cinfo);
    auto fail = [&]() -> std::runtime_error {
        jpeg_destroy_decompress(&cinfo);
        return std::runtime_error(name + ": " + err.message);
    };
    if (!guarded(err, [&] {
            jpeg_mem_src(&cinfo, data, (unsigned long)size);
            jpeg_read_header(&cinfo, TRUE);
            // For Y alone libjpeg skips the colour planes' IDCT and upsampling.
            cinfo.out_color_space = space;
            cinfo.dct_method = JDCT_ISLOW;
            jpeg_start_decompress(&cinfo);
        }))
        throw fail();

    const int width = int(cinfo.output_width);
    const size_t rowBytes = size_t(width) * size_t(cinfo.output_components);
    start(width, int(cinfo.output_height));
    constexpr int kBatch = 16;
    std::vector<JSAMPLE> buffer(rowBytes * kBatch);
    JSAMPROW lines[kBatch];
    for (int i = 0; i < kBatch; ++i)
        lines[i] = buffer.data() + size_t(i) * rowBytes;
    bool stopped = false;
    if (!guarded(err, [&] {
            while (cinfo.output_scanline < cinfo.output_height) {
                // A batch of a 6000-wide picture is a millisecond or two.
                if (stop.stop_requested()) {
                    stopped = true;
                    return;
                }
                const int y = int(cinfo.output_scanline);
                const int got = int(jpeg_read_scanlines(&cinfo, lines, kBatch));
                rows(y, lines, got);
            }
            jpeg_finish_decompress(&cinfo);
        }))
        throw fail();
    jpeg_destroy_decompress(&cinfo);
    if (stopped)
        throw Cancelled();
}

}  // namespace

void decodeJpegLuma(const uint8_t *data, size_t size, const std::string &name, LumaPlane &plane,
                    std::stop_token stop)
{
    decodeJpeg(
        data, size, name, JCS_GRAYSCALE, stop,
        [&](int width, int height) {
            plane.width = width;
            plane.height = height;
            // Unchanged in size, the storage is kept: every pixel is written.
            plane.pixels.resize(size_t(width) * size_t(height));
        },
        [&](int y, JSAMPROW *lines, int count) {
            for (int i = 0; i < count; ++i) {
                float *dst = plane.row(y + i);
                for (int x = 0; x < plane.width; ++x)
                    dst[x] = lines[i][x];
            }
        });
}

LumaPlane decodeJpegLuma(const std::string &path, std::stop_token stop)
{
    std::vector<uint8_t> file;
    readFile(path, file);
    LumaPlane plane;
    decodeJpegLuma(file.data(), file.size(), path, plane, stop);
    return plane;
}

RgbImage decodeJpegRgb(const std::string &path, std::stop_token stop)
{
    RgbImage image;
    decodeJpegRgb(path, image, std::move(stop));
    return image;
}

void decodeJpegRgb(const std::string &path, RgbImage &image, std::stop_token stop)
{
    std::vector<uint8_t> file;
    readFile(path, file);
    decodeJpegRgb(file.data(), file.size(), path, image, std::move(stop));
}

void decodeJpegRgb(const uint8_t *data, size_t size, const std::string &name, RgbImage &image,
                   std::stop_token stop)
{
    decodeJpeg(
        data, size, name, JCS_RGB, stop,
        [&](int width, int height) {
            image.width = width;
            image.height = height;
            image.pixels.resize(size_t(width) * size_t(height) * 3);
        },
        [&](int y, JSAMPROW *lines, int count) {
            const size_t rowBytes = size_t(image.width) * 3;
            for (int i = 0; i < count; ++i)
                std::memcpy(image.pixels.data() + size_t(y + i) * rowBytes, lines[i], rowBytes);
        });
}

}  // namespace scoring
