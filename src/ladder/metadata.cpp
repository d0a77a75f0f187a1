/*
 * Gathers EXIF, XMP and comments from JPEG, PNG, WebP and HEIF files into a Metadata, then cleans
 * them and writes them into a JPEG. readMetadata picks a parser by the file's leading signature
 * bytes. Every parser keeps the first EXIF and XMP it meets; comments come only from JPEG and PNG.
 * jpegSegments runs cleanExif (the thumbnail goes, GPS optionally goes, orientation becomes 1) and
 * cleanXmp, then packs the results into APP1 and COM segments. insertSegments splices those into a
 * written JPEG and replaces the file through a temporary file and rename.
 */
#include "metadata.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <libheif/heif.h>
#include <zlib.h>

namespace ladder {

namespace {

// Only the first 6 bytes are compared and written; the literal's own terminating NUL is not used.
const char kExifHead[] = "Exif\0\0";                      // 6 bytes
const char kXmpHead[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL: 29 bytes
constexpr size_t kXmpHeadSize = sizeof kXmpHead;
// A JPEG segment's 16-bit length counts its own two bytes, leaving 65,535 - 2 bytes of payload.
constexpr size_t kMaxSegment = 65533;  // the bytes after a segment's length

// Checking at against the size first keeps `s.size() - at` from wrapping around.
bool startsWith(const std::string &s, size_t at, const char *head, size_t n)
{
    return at <= s.size() && s.size() - at >= n && std::memcmp(s.data() + at, head, n) == 0;
}

// The caller must ensure four bytes exist at `at`.
uint32_t be32(const std::string &s, size_t at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t le32(const std::string &s, size_t at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// zlib data of a PNG text chunk, at most `limit` bytes of it.
std::string inflated(const std::string &z, size_t limit)
{
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return {};
    std::string out;
    char buffer[16384];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    s.avail_in = uInt(z.size());
    int rc = Z_OK;
    while (rc == Z_OK && out.size() <= limit) {
        s.next_out = reinterpret_cast<Bytef *>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
        if (rc == Z_OK && s.avail_out == sizeof buffer)
            break;  // no progress
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END && out.size() <= limit ? out : std::string();
}

void fromJpeg(const std::string &f, Metadata &m)
{
    // Starts just after the SOI marker and walks the marker segments. A byte that is not 0xFF, or
    // a length running past the end, stops the walk.
    size_t i = 2;
    while (i + 4 <= f.size()) {
        if (uint8_t(f[i]) != 0xFF)
            return;
        const uint8_t marker = uint8_t(f[i + 1]);
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // EOI, SOS: no metadata after
            return;
        // TEM and RST0 to RST7 carry no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        // The big-endian length includes its own two bytes. FF E1 00 10 gives length 16 and 14
        // body bytes at i+4, and the next marker sits at i+18.
        const size_t length = (size_t(uint8_t(f[i + 2])) << 8) | uint8_t(f[i + 3]);
        if (length < 2 || i + 2 + length > f.size())
            return;
        const size_t body = i + 4, size = length - 2;
        // EXIF is stored without its "Exif\0\0" head, so it begins at the TIFF header that
        // cleanExif expects.
        if (marker == 0xE1 && m.exif.empty() && size > 6 && startsWith(f, body, kExifHead, 6))
            m.exif = f.substr(body + 6, size - 6);
        else if (marker == 0xE1 && m.xmp.empty() && size > kXmpHeadSize && startsWith(f, body, kXmpHead, kXmpHeadSize))
            m.xmp = f.substr(body + kXmpHeadSize, size - kXmpHeadSize);
        else if (marker == 0xFE && size > 0)
            m.comments.push_back(f.substr(body, size));
        i += 2 + length;
    }
}

void fromPng(const std::string &f, Metadata &m)
{
    // 16 MiB is the most any compressed text chunk may inflate to.
    constexpr size_t kLimit = size_t(16) << 20;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, which is 12 bytes
    // of overhead. The CRC is not checked.
    size_t i = 8;
    while (i + 12 <= f.size()) {
        const size_t length = be32(f, i);
        const std::string type = f.substr(i + 4, 4);
        // Comparing against the bytes left avoids overflow when adding length.
        if (length > f.size() - i - 12)
            return;
        const std::string data = f.substr(i + 8, length);
        i += 12 + length;
        if (type == "IEND")
            return;
        const size_t nul = data.find('\0');
        // Without a NUL there is no keyword, and no text chunk matches.
        const std::string keyword = nul == std::string::npos ? std::string() : data.substr(0, nul);
        if (type == "eXIf" && m.exif.empty()) {
            m.exif = data;
        } else if (type == "tEXt" && keyword == "Comment") {
            m.comments.push_back(data.substr(nul + 1));
        } else if (type == "zTXt" && keyword == "Comment" && nul + 2 <= data.size()) {
            std::string text = inflated(data.substr(nul + 2), kLimit);
            if (!text.empty())
                m.comments.push_back(text);
        } else if (type == "iTXt" && (keyword == "XML:com.adobe.xmp" || keyword == "Comment") &&
                   nul + 3 <= data.size()) {
            // keyword, compressed, method, language\0, translated keyword\0, text
            const bool compressed = data[nul + 1] != 0;
            // nul+3 skips the compression flag and method bytes. A missing language or
            // translated-keyword terminator skips the chunk.
            const size_t language = data.find('\0', nul + 3);
            const size_t translated = language == std::string::npos ? language : data.find('\0', language + 1);
            if (translated == std::string::npos)
                continue;
            std::string text = data.substr(translated + 1);
            if (compressed)
                text = inflated(text, kLimit);
            if (text.empty())
                continue;
            if (keyword == "Comment")
                m.comments.push_back(text);
            else if (m.xmp.empty())
                m.xmp = text;
        }
    }
}

void fromWebp(const std::string &f, Metadata &m)
{
    // Skips the 12-byte RIFF header. Each chunk is a fourCC, a little-endian size and data padded
    // to an even length: size 5 puts the next chunk at i+14.
    size_t i = 12;
    while (i + 8 <= f.size()) {
        const std::string type = f.substr(i, 4);
        const size_t size = le32(f, i + 4);
        if (size > f.size() - i - 8)
            return;
        const std::string data = f.substr(i + 8, size);
        i += 8 + size + (size & 1);
        if (type == "EXIF" && m.exif.empty())
            m.exif = startsWith(data, 0, kExifHead, 6) ? data.substr(6) : data;
        else if (type == "XMP " && m.xmp.empty())
            m.xmp = data;
    }
}

void fromHeif(const std::string &f, Metadata &m)
{
    heif_context *ctx = heif_context_alloc();
    if (!ctx)
        return;
    heif_image_handle *handle = nullptr;
    // The no-copy read leaves libheif using f's bytes, which live until ctx is freed below.
    if (heif_context_read_from_memory_without_copy(ctx, f.data(), f.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        for (const char *kind : {"Exif", "mime"}) {
            const int n = heif_image_handle_get_number_of_metadata_blocks(handle, kind);
            std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
            if (n > 0)
                heif_image_handle_get_list_of_metadata_block_IDs(handle, kind, ids.data(), n);
            for (heif_item_id id : ids) {
                const size_t size = heif_image_handle_get_metadata_size(handle, id);
                std::string data(size, '\0');
                if (size == 0 || heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok)
                    continue;
                if (std::strcmp(kind, "Exif") == 0 && m.exif.empty() && size > 4) {
                    // A 4-byte offset to the TIFF header comes first.
                    const size_t skip = size_t(be32(data, 0)) + 4;
                    if (skip < size)
                        m.exif = data.substr(skip);
                } else if (std::strcmp(kind, "mime") == 0 && m.xmp.empty()) {
                    const char *type = heif_image_handle_get_metadata_content_type(handle, id);
                    // An XMP block is recognised by its content type, not by its bytes.
                    if (type && std::strcmp(type, "application/rdf+xml") == 0)
                        m.xmp = data;
                }
            }
        }
    }
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
}

// The TIFF structure of EXIF, every offset checked.
class Tiff {
public:
    explicit Tiff(std::string &b) : b_(b) {}
    bool header()
    {
        if (b_.size() < 8)
            return false;
        if (b_.compare(0, 4, "II*\0", 4) == 0)
            le_ = true;
        else if (b_.compare(0, 4, "MM\0*", 4) == 0)
            le_ = false;
        else
            return false;
        return true;
    }
    // 64-bit operands keep offset plus length from overflowing.
    bool has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    uint16_t u16(size_t at) const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(b_.data() + at);
        return le_ ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
    }
    uint32_t u32(size_t at) const { return le_ ? le32(b_, at) : be32(b_, at); }
    void put16(size_t at, uint16_t v)
    {
        b_[at] = char(le_ ? v & 0xFF : v >> 8);
        b_[at + 1] = char(le_ ? v >> 8 : v & 0xFF);
    }
    void put32(size_t at, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b_[at + size_t(k)] = char(v >> (le_ ? 8 * k : 8 * (3 - k)));
    }
    void zero(size_t from, size_t to) { std::fill(b_.begin() + long(from), b_.begin() + long(to), '\0'); }

private:
    std::string &b_;
    bool le_ = true;
};

// Bytes per component for TIFF field types 1 to 13 (BYTE through IFD). Unknown types give 0, so
// their values count as stored inline.
uint64_t typeSize(uint16_t type)
{
    static const uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

struct Span {
    size_t from, to;
};

// An IFD's own bytes and its values stored outside it; false when anything
// lies outside the structure. `sub` gets the offsets of the IFDs it points
// to (tag, offset).
bool ifdSpans(const Tiff &t, size_t at, std::vector<Span> &spans, std::vector<std::pair<uint16_t, size_t>> *sub)
{
    if (!t.has(at, 2))
        return false;
    const size_t count = t.u16(at);
    if (!t.has(at, 2 + 12 * uint64_t(count) + 4))
        return false;
    spans.push_back({at, at + 2 + 12 * count + 4});
    for (size_t k = 0; k < count; ++k) {
        const size_t e = at + 2 + 12 * k;
        const uint16_t tag = t.u16(e), type = t.u16(e + 2);
        const uint64_t size = typeSize(type) * uint64_t(t.u32(e + 4));
        if (size > 4) {
            const size_t off = t.u32(e + 8);
            if (!t.has(off, size))
                return false;
            spans.push_back({off, off + size_t(size)});
        }
        if (sub && (tag == 0x8769 || tag == 0x8825 || tag == 0xA005))
            sub->push_back({tag, t.u32(e + 8)});
    }
    return true;
}

// Removes the attributes and elements whose name starts with `prefix`.
std::string withoutProperties(std::string x, const std::string &prefix)
{
    auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    for (size_t i = 0; (i = x.find(prefix, i)) != std::string::npos;) {
        size_t end = i + prefix.size();
        while (end < x.size() && nameChar(x[end]))
            ++end;
        const std::string name = x.substr(i, end - i);
        if (i > 0 && x[i - 1] == '<') {
            // An element: <name .../> or <name ...>...</name>.
            const size_t close = x.find('>', end);
            if (close == std::string::npos)
                return x;
            size_t stop = close + 1;
            if (x[close - 1] != '/') {
                const size_t endTag = x.find("</" + name + ">", close);
                if (endTag == std::string::npos)
                    return x;
                stop = endTag + name.size() + 3;
            }
            x.erase(i - 1, stop - (i - 1));
            i = i - 1;
        } else if (i > 0 && std::isspace(static_cast<unsigned char>(x[i - 1])) && end < x.size() && x[end] == '=' &&
                   end + 1 < x.size() && (x[end + 1] == '"' || x[end + 1] == '\'')) {
            // An attribute: name="...".
            const size_t closing = x.find(x[end + 1], end + 2);
            if (closing == std::string::npos)
                return x;
            x.erase(i - 1, closing + 1 - (i - 1));
            i = i - 1;
        } else {
            // Not a property that can be removed, so the scan resumes after the name.
            i = end;
        }
    }
    return x;
}

// The length counts its two bytes plus head and body: a 6-byte head and a 100-byte body give 108,
// written as 00 6C. Callers keep it at most 65,535.
std::string segment(uint8_t marker, const std::string &head, const std::string &body)
{
    const size_t length = 2 + head.size() + body.size();
    std::string s{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)};
    return s + head + body;
}

}  // namespace

Metadata readMetadata(const std::string &path)
{
    Metadata m;
    std::ifstream in(path, std::ios::binary);
    // An unreadable file gives empty bytes, no signature matches, and the Metadata stays empty.
    const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (startsWith(f, 0, "\xFF\xD8\xFF", 3))
        fromJpeg(f, m);
    else if (startsWith(f, 0, "\x89PNG\r\n\x1A\n", 8))
        fromPng(f, m);
    else if (startsWith(f, 0, "RIFF", 4) && startsWith(f, 8, "WEBP", 4))
        fromWebp(f, m);
    else if (startsWith(f, 4, "ftyp", 4))
        fromHeif(f, m);
    return m;
}

// Works on its own copy. It returns empty for a bad header or when IFD0 or the Exif IFD reaches
// outside the data. Spans in `kept` set how far the result reaches, and spans in `erased` are
// zeroed.
std::string cleanExif(std::string tiff, bool keepGps)
{
    Tiff t(tiff);
    if (!t.header())
        return {};
    const size_t ifd0 = t.u32(4);
    std::vector<Span> kept{{0, 8}}, erased;
    std::vector<std::pair<uint16_t, size_t>> subs;
    if (!ifdSpans(t, ifd0, kept, &subs))
        return {};
    const size_t count = t.u16(ifd0);
    const size_t next = ifd0 + 2 + 12 * count;
    // IFD1, the thumbnail's directory, and the thumbnail it points to.
    if (const size_t ifd1 = t.u32(next); ifd1 != 0) {
        std::vector<Span> thumb;
        if (ifdSpans(t, ifd1, thumb, nullptr)) {
            const size_t n = t.u16(ifd1);
            size_t offset = 0, length = 0;
            for (size_t k = 0; k < n; ++k) {
                const size_t e = ifd1 + 2 + 12 * k;
                if (t.u16(e) == 0x0201)
                    offset = t.u32(e + 8);
                else if (t.u16(e) == 0x0202)
                    length = t.u32(e + 8);
            }
            if (length && t.has(offset, length))
                thumb.push_back({offset, offset + length});
            erased.insert(erased.end(), thumb.begin(), thumb.end());
        }
        t.put32(next, 0);
    }
    // The Exif IFD and its interoperability IFD are kept; GPS as asked.
    for (size_t k = 0; k < subs.size(); ++k) {
        const auto [tag, at] = subs[k];
        std::vector<Span> spans;
        if (!ifdSpans(t, at, spans, tag == 0x8769 ? &subs : nullptr)) {
            if (tag == 0x8769)
                return {};
            continue;
        }
        auto &into = tag == 0x8825 && !keepGps ? erased : kept;
        into.insert(into.end(), spans.begin(), spans.end());
    }
    size_t entries = count;
    for (size_t k = 0; k < entries;) {
        const size_t e = ifd0 + 2 + 12 * k;
        const uint16_t tag = t.u16(e);
        // Orientation stored as SHORT keeps its value in the first two value bytes, and that value
        // becomes 1.
        if (tag == 0x0112 && t.u16(e + 2) == 3) {
            t.put16(e + 8, 1);
        } else if (tag == 0x8825 && !keepGps) {
            // The entry goes; the ones after it move up, the next-IFD
            // offset (0) follows them.
            const size_t end = ifd0 + 2 + 12 * entries + 4;
            std::string &b = tiff;
            std::memmove(b.data() + e, b.data() + e + 12, end - (e + 12));
            t.zero(end - 12, end);
            --entries;
            t.put16(ifd0, uint16_t(entries));
            continue;
        }
        ++k;
    }
    for (const Span &s : erased)
        t.zero(s.from, s.to);
    size_t last = 0;
    for (const Span &s : kept)
        last = std::max(last, s.to);
    // The data is cut at the furthest kept byte, which drops erased spans past it. Erased spans
    // between kept ones stay in place as zeros.
    tiff.resize(std::min(tiff.size(), last));
    return tiff;
}

std::string cleanXmp(std::string xmp, bool keepGps)
{
    // The orientation, as attribute or element.
    for (const char *form : {"tiff:Orientation=\"", "tiff:Orientation='", "<tiff:Orientation>"}) {
        // The search resumes after the form, so the inserted "1" is never matched again.
        // Orientation="6" becomes Orientation="1".
        for (size_t i = 0; (i = xmp.find(form, i)) != std::string::npos;) {
            i += std::strlen(form);
            const size_t end = xmp.find_first_of("\"'<", i);
            if (end == std::string::npos)
                break;
            xmp.replace(i, end - i, "1");
        }
    }
    return keepGps ? xmp : withoutProperties(xmp, "exif:GPS");
}

std::string jpegSegments(const Metadata &m, bool keepGps)
{
    std::string out;
    if (!m.exif.empty()) {
        const std::string exif = cleanExif(m.exif, keepGps);
        // EXIF that is empty after cleaning, or that would not fit one segment with its head, is
        // dropped. XMP follows the same size rule below.
        if (!exif.empty() && exif.size() + 6 <= kMaxSegment)
            out += segment(0xE1, std::string(kExifHead, 6), exif);
    }
    if (!m.xmp.empty()) {
        const std::string xmp = cleanXmp(m.xmp, keepGps);
        if (xmp.size() + kXmpHeadSize <= kMaxSegment)
            out += segment(0xE1, std::string(kXmpHead, kXmpHeadSize), xmp);
    }
    for (const std::string &c : m.comments)
        out += segment(0xFE, {}, c.substr(0, kMaxSegment));
    return out;
}

std::string insertSegments(const std::string &jpegPath, const std::string &segments)
{
    std::ifstream in(jpegPath, std::ios::binary);
    std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in.good())
        return "cannot read " + jpegPath;
    if (!startsWith(f, 0, "\xFF\xD8", 2))
        return jpegPath + " is not a JPEG";
    size_t at = 2;
    // The JFIF APP0 segment stays first: FF D8 FF E0 00 10 gives at = 4+16 = 20. Otherwise the
    // segments go straight after SOI.
    if (startsWith(f, 2, "\xFF\xE0", 2) && f.size() >= 6)
        at = 4 + ((size_t(uint8_t(f[4])) << 8) | uint8_t(f[5]));
    if (at > f.size())
        return jpegPath + " is not a JPEG";
    f.insert(at, segments);
    const std::string temp = jpegPath + ".meta";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(f.data(), std::streamsize(f.size()));
        if (!out.flush())
            return "cannot write " + temp;
    }
    // The rename replaces the JPEG only after a complete flushed copy exists. If the rename fails,
    // the temporary file is removed.
    if (std::rename(temp.c_str(), jpegPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return "cannot write " + jpegPath;
    }
    return {};
}

}  // namespace ladder
