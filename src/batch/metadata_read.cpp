// The metadata's bytes out of a picture's container, read piece by piece
// with the pixels skipped, and never more than kMaxMetadata of them.
#include "batch/metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

#include <exiv2/jpgimage.hpp>
#include <libheif/heif.h>
#include <zlib.h>

namespace ladder {

namespace {

const char kExifHead[] = "Exif\0\0";                      // 6 bytes
const char kXmpHead[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL: 29 bytes
const char kPhotoshopHead[] = "Photoshop 3.0";            // and its NUL: 14 bytes

constexpr const char *kCutNote = "metadata over 1 MiB: the rest is left out";

bool startsWith(const std::string &s, const char *head, size_t n)
{
    return s.size() >= n && std::memcmp(s.data(), head, n) == 0;
}

uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t le32(const unsigned char *p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// The container as read: sizes it declares are checked against what is
// left of the budget before anything is allocated for them.
class Source {
public:
    Source(std::istream &in, Metadata &m) : in_(in), m_(m) {}

    // n bytes, or false at the end of the file.
    bool read(size_t n, std::string &out)
    {
        out.resize(n);
        return n == 0 || bool(in_.read(out.data(), std::streamsize(n)));
    }
    bool read(unsigned char *p, size_t n) { return bool(in_.read(reinterpret_cast<char *>(p), std::streamsize(n))); }
    bool skip(uint64_t n)
    {
        if (n > uint64_t(INT64_MAX))
            return false;
        in_.seekg(std::streamoff(n), std::ios::cur);
        return bool(in_);
    }
    // Takes n bytes from the budget; false, and the note, when they do not fit.
    bool take(uint64_t n)
    {
        if (n > left_) {
            m_.note = kCutNote;
            return false;
        }
        left_ -= size_t(n);
        return true;
    }
    size_t left() const { return left_; }
    std::istream &stream() { return in_; }

private:
    std::istream &in_;
    Metadata &m_;
    size_t left_ = kMaxMetadata;
};

enum class Inflated { Ok, Bad, TooLarge };

// zlib data of a PNG text chunk, inflated into at most `limit` bytes.
Inflated inflateInto(const std::string &z, size_t limit, std::string &out)
{
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return Inflated::Bad;
    out.clear();
    char buffer[16384];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    s.avail_in = uInt(z.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // One byte more than may be kept, to tell "exactly the limit" from
        // "over it".
        const size_t room = std::min(sizeof buffer, limit + 1 - out.size());
        s.next_out = reinterpret_cast<Bytef *>(buffer);
        s.avail_out = uInt(room);
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, room - s.avail_out);
        if (out.size() > limit)
            break;
        if (rc == Z_OK && s.avail_out == room)
            break;  // no progress: the data ends early
    }
    inflateEnd(&s);
    if (out.size() > limit)
        return Inflated::TooLarge;
    return rc == Z_STREAM_END ? Inflated::Ok : Inflated::Bad;
}

// The IPTC datasets in Photoshop's resource blocks (APP13 segments, joined).
std::string iptcOfPhotoshop(const std::string &ps)
{
    std::string iptc;
    const auto *cur = reinterpret_cast<const Exiv2::byte *>(ps.data());
    const auto *end = cur + ps.size();
    const Exiv2::byte *record = nullptr;
    uint32_t sizeHdr = 0, sizeData = 0;
    while (cur < end && Exiv2::Photoshop::locateIptcIrb(cur, long(end - cur), &record, &sizeHdr, &sizeData) == 0) {
        // locateIrb has checked that the block lies inside.
        iptc.append(reinterpret_cast<const char *>(record + sizeHdr), sizeData);
        const uint64_t next = uint64_t(record - cur) + sizeHdr + sizeData + (sizeData & 1);
        if (next > uint64_t(end - cur))
            break;
        cur += next;
    }
    return iptc;
}

// The segments before the picture's data; Photoshop's (APP13) joined, as
// its resource blocks may run on from one to the next.
void jpegSegments(Source &src, Metadata &m, std::string &photoshop)
{
    std::string body;
    unsigned char b[2];
    if (!src.read(b, 2))
        return;
    for (;;) {
        if (!src.read(b, 1) || b[0] != 0xFF)
            return;
        unsigned char marker = 0xFF;
        while (marker == 0xFF)  // fill bytes
            if (!src.read(&marker, 1))
                return;
        if (marker == 0xD9 || marker == 0xDA)  // EOI, SOS: no metadata after
            return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (!src.read(b, 2))
            return;
        const size_t length = (size_t(b[0]) << 8) | b[1];
        if (length < 2)
            return;
        const size_t size = length - 2;
        if (marker != 0xE1 && marker != 0xED && marker != 0xFE) {
            if (!src.skip(size))
                return;
            continue;
        }
        if (!src.read(size, body))
            return;
        std::string *into = nullptr;
        size_t head = 0;
        if (marker == 0xFE && size > 0)
            into = &m.comments.emplace_back();
        else if (marker == 0xE1 && m.exif.empty() && startsWith(body, kExifHead, 6))
            into = &m.exif, head = 6;
        else if (marker == 0xE1 && m.xmp.empty() && startsWith(body, kXmpHead, sizeof kXmpHead))
            into = &m.xmp, head = sizeof kXmpHead;
        else if (marker == 0xED && startsWith(body, kPhotoshopHead, sizeof kPhotoshopHead))
            into = &photoshop, head = sizeof kPhotoshopHead;
        if (!into)
            continue;
        if (!src.take(size - head)) {
            if (marker == 0xFE)
                m.comments.pop_back();
            return;
        }
        into->append(body, head);
    }
}

void fromJpeg(Source &src, Metadata &m)
{
    std::string photoshop;
    jpegSegments(src, m, photoshop);
    if (!photoshop.empty())
        m.iptc = iptcOfPhotoshop(photoshop);
}

void fromPng(Source &src, Metadata &m)
{
    // Room for a keyword (79 bytes and its NUL) and iTXt's two flags.
    constexpr size_t kHead = 82;
    std::string data;
    unsigned char b[8];
    if (!src.read(b, 8))
        return;
    while (src.read(b, 8)) {
        const uint32_t length = be32(b);
        const std::string type(reinterpret_cast<const char *>(b + 4), 4);
        if (length > 0x7FFFFFFFu || type == "IEND")
            return;
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (type != "eXIf" && !text) {
            if (!src.skip(uint64_t(length) + 4))
                return;
            continue;
        }
        // The keyword first: the text of others is not read at all.
        std::string head;
        if (!src.read(std::min<size_t>(length, kHead), head))
            return;
        const size_t nul = head.find('\0');
        const std::string keyword = nul == std::string::npos ? std::string() : head.substr(0, nul);
        const bool wanted = type == "eXIf" ? m.exif.empty()
                            : keyword == "Comment" ? true
                                                   : type == "iTXt" && keyword == "XML:com.adobe.xmp" && m.xmp.empty();
        if (!wanted) {
            if (!src.skip(uint64_t(length) - head.size() + 4))
                return;
            continue;
        }
        // Compressed text may be slightly larger than what it inflates to,
        // never much: more than that cannot fit what is left.
        const bool compressed = type == "zTXt" || (type == "iTXt" && nul + 1 < head.size() && head[nul + 1] != 0);
        const uint64_t most = compressed ? uint64_t(src.left()) + src.left() / 64 + 1024 : src.left();
        if (length > most) {
            src.take(length);  // for the note
            return;
        }
        std::string rest;
        if (!src.read(length - head.size(), rest) || !src.skip(4))
            return;
        data = head + rest;
        std::string value;
        if (type == "eXIf") {
            value = data;
        } else if (type == "tEXt") {
            value = data.substr(nul + 1);
        } else {
            // zTXt: keyword\0, method, data. iTXt: keyword\0, compressed,
            // method, language\0, translated keyword\0, text.
            size_t at = nul + 2;
            if (type == "iTXt") {
                const size_t language = nul + 3 <= data.size() ? data.find('\0', nul + 3) : std::string::npos;
                const size_t translated = language == std::string::npos ? language : data.find('\0', language + 1);
                if (translated == std::string::npos)
                    continue;
                at = translated + 1;
            }
            if (at > data.size())
                continue;
            if (!compressed) {
                value = data.substr(at);
            } else {
                const Inflated r = inflateInto(data.substr(at), src.left(), value);
                if (r == Inflated::TooLarge) {
                    src.take(value.size());  // for the note
                    return;
                }
                // What a broken stream gave before it broke was inflated
                // all the same: it counts, or a thousand such chunks would
                // each inflate up to the cap.
                if (r == Inflated::Bad) {
                    src.take(value.size());
                    continue;
                }
            }
        }
        if (value.empty() || !src.take(value.size()))
            continue;
        if (type == "eXIf")
            m.exif = std::move(value);
        else if (keyword == "Comment")
            m.comments.push_back(std::move(value));
        else
            m.xmp = std::move(value);
    }
}

void fromWebp(Source &src, Metadata &m)
{
    unsigned char b[12];
    if (!src.read(b, 12))
        return;
    std::string data;
    while (src.read(b, 8)) {
        const std::string type(reinterpret_cast<const char *>(b), 4);
        const uint32_t size = le32(b + 4);
        std::string *into = type == "EXIF" && m.exif.empty()  ? &m.exif
                            : type == "XMP " && m.xmp.empty() ? &m.xmp
                                                              : nullptr;
        if (!into) {
            if (!src.skip(uint64_t(size) + (size & 1)))
                return;
            continue;
        }
        if (!src.take(size) || !src.read(size, data) || !src.skip(size & 1))
            return;
        // Some writers keep JPEG's "Exif\0\0" in front.
        *into = into == &m.exif && startsWith(data, kExifHead, 6) ? data.substr(6) : data;
    }
}

// libheif reads through the stream, so the picture's data stays on disk.
struct HeifStream {
    std::istream &in;
    int64_t size;

    static int64_t position(void *self) { return static_cast<HeifStream *>(self)->in.tellg(); }
    static int read(void *data, size_t size, void *self)
    {
        auto &in = static_cast<HeifStream *>(self)->in;
        return in.read(static_cast<char *>(data), std::streamsize(size)) ? 0 : -1;
    }
    static int seek(int64_t position, void *self)
    {
        auto &in = static_cast<HeifStream *>(self)->in;
        in.clear();
        return in.seekg(position) ? 0 : -1;
    }
    static heif_reader_grow_status grow(int64_t target, void *self)
    {
        return target <= static_cast<HeifStream *>(self)->size ? heif_reader_grow_status_size_reached
                                                                : heif_reader_grow_status_size_beyond_eof;
    }
};

void fromHeif(Source &src, Metadata &m)
{
    std::istream &in = src.stream();
    in.seekg(0, std::ios::end);
    HeifStream stream{in, int64_t(in.tellg())};
    in.seekg(0);
    if (stream.size <= 0 || !in)
        return;
    const heif_reader reader{1, &HeifStream::position, &HeifStream::read, &HeifStream::seek, &HeifStream::grow};
    const std::unique_ptr<heif_context, void (*)(heif_context *)> ctx(heif_context_alloc(), heif_context_free);
    heif_image_handle *raw = nullptr;
    if (!ctx || heif_context_read_from_reader(ctx.get(), &reader, &stream, nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok)
        return;
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(raw, heif_image_handle_release);
    for (const char *kind : {"Exif", "mime"}) {
        const int n = heif_image_handle_get_number_of_metadata_blocks(handle.get(), kind);
        std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
        if (n > 0)
            heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), kind, ids.data(), n);
        for (heif_item_id id : ids) {
            const bool exif = std::strcmp(kind, "Exif") == 0;
            if (exif ? !m.exif.empty() : !m.xmp.empty())
                continue;
            if (!exif) {
                const char *type = heif_image_handle_get_metadata_content_type(handle.get(), id);
                if (!type || std::strcmp(type, "application/rdf+xml") != 0)
                    continue;
            }
            const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
            if (size == 0)
                continue;
            if (!src.take(size))
                return;
            std::string data(size, '\0');
            if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok)
                continue;
            if (!exif) {
                m.xmp = std::move(data);
            } else if (size > 4) {
                // A 4-byte offset to the TIFF header comes first.
                const uint64_t skip = uint64_t(be32(reinterpret_cast<const unsigned char *>(data.data()))) + 4;
                if (skip < size)
                    m.exif = data.substr(size_t(skip));
            }
        }
    }
}

}  // namespace

Metadata readMetadata(std::istream &in)
{
    Metadata m;
    char head[12] = {};
    in.read(head, sizeof head);
    const bool whole = in.gcount() == sizeof head;
    in.clear();
    in.seekg(0);
    if (!whole || !in)
        return m;
    Source src(in, m);
    if (std::memcmp(head, "\xFF\xD8\xFF", 3) == 0)
        fromJpeg(src, m);
    else if (std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0)
        fromPng(src, m);
    else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        fromWebp(src, m);
    else if (std::memcmp(head + 4, "ftyp", 4) == 0)
        fromHeif(src, m);
    return m;
}

Metadata readMetadata(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return readMetadata(in);
}

}  // namespace ladder
