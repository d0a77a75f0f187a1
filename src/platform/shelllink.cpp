// The shortcut reader: see shelllink.h. Every read goes through Cursor or
// Block, which check the bounds in 64-bit arithmetic before touching a byte.
#include "platform/shelllink.h"

#include <cstring>

namespace {

// A shortcut's first u32 must equal this, and the whole header must be present before the class id
// at offset 4 and the flags at offset 20 are read.
constexpr uint32_t HeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored.
constexpr uint8_t LinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the header's flags word; ReadShellLink reads the five string-data texts in the order of
// their bits here.
enum : uint32_t {
    HasLinkTargetIDList = 0x1,
    HasLinkInfo = 0x2,
    HasName = 0x4,
    HasRelativePath = 0x8,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80,
    ForceNoLinkInfo = 0x100,
};

// A bit of the link info's own flags word at its offset 8, not of the header's flags.
enum : uint32_t { VolumeIDAndLocalBasePath = 0x1 };

// A window on the data; reads fail instead of leaving it.
struct Block {
    const uint8_t *data = nullptr;
    size_t size = 0;

    // Written without offset + count, so a huge count cannot wrap: with size 10, has(8, 2) is true
    // and has(8, 3) false.
    bool has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    bool u16(uint64_t offset, uint16_t &v) const {
        if (!has(offset, 2))
            return false;
        // Little-endian: bytes 0x34 0x12 give 0x1234.
        v = uint16_t(data[offset] | data[offset + 1] << 8);
        return true;
    }
    bool u32(uint64_t offset, uint32_t &v) const {
        if (!has(offset, 4))
            return false;
        v = uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
            uint32_t(data[offset + 3]) << 24;
        return true;
    }
    // Checks nothing itself; callers first prove has(offset, count).
    Block sub(uint64_t offset, uint64_t count) const { return {data + offset, size_t(count)}; }
};

// Callers pass no value above 0x10FFFF. Example: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Only when this accepts the bytes does Ansi take them unchanged.
bool IsValidUtf8(const uint8_t *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text.
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode's end.
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below least[2] = 0x80, so this two-byte form of zero is refused.
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// 8-bit text: UTF-8 when it is valid UTF-8, else Windows-1252.
bool Ansi(const uint8_t *s, size_t n, std::string &out) {
    // A zero byte inside the counted or terminated text refuses it.
    if (std::memchr(s, 0, n))
        return false;
    if (IsValidUtf8(s, n)) {
        out.assign(reinterpret_cast<const char *>(s), n);
        return true;
    }
    // 0x80 to 0x9F; the five unassigned places keep their C1 value.
    static const uint16_t cp1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    out.clear();
    // Bytes below 0x80 and from 0xA0 keep their own value as code point, so a lone 0xE9 becomes
    // U+00E9, written C3 A9; only 0x80 to 0x9F go through the table.
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(out, s[i] >= 0x80 && s[i] < 0xA0 ? cp1252[s[i] - 0x80] : s[i]);
    return true;
}

// count UTF-16LE units at s (bounds already checked).
bool Utf16(const uint8_t *s, size_t count, std::string &out) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        uint32_t u = uint32_t(s[2 * i] | s[2 * i + 1] << 8);
        // No zero unit inside a counted text.
        if (u == 0)
            return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate as the last unit has no partner.
            if (i + 1 >= count)
                return false;
            const uint32_t low = uint32_t(s[2 * i + 2] | s[2 * i + 3] << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; ++i skips the
            // low half, which counts as one of count's units.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, u);
    }
    return true;
}

// A zero-terminated 8-bit text at offset inside block.
bool AnsiZ(const Block &b, uint64_t offset, std::string &out) {
    if (offset >= b.size)
        return false;
    const uint8_t *start = b.data + offset;
    // The terminator must lie inside the block; the search never reaches past b.size.
    const void *end = std::memchr(start, 0, b.size - size_t(offset));
    if (!end)
        return false;
    return Ansi(start, size_t(static_cast<const uint8_t *>(end) - start), out);
}

// A zero-terminated UTF-16 text at offset inside block.
bool Utf16Z(const Block &b, uint64_t offset, std::string &out) {
    uint64_t n = 0;
    for (;;) {
        uint16_t u;
        // Every unit, the terminator included, is read through the bounds check, so Utf16 below
        // reads only checked bytes.
        if (!b.u16(offset + 2 * n, u))
            return false;
        if (u == 0)
            break;
        ++n;
    }
    return Utf16(b.data + offset, size_t(n), out);
}

bool ReadLinkInfo(const Block &info, TShellLink &link) {
    uint32_t headerSize, flags, volumeOffset, baseOffset, networkOffset, suffixOffset;
    if (!info.u32(4, headerSize) || !info.u32(8, flags) || !info.u32(12, volumeOffset) ||
        !info.u32(16, baseOffset) || !info.u32(20, networkOffset) || !info.u32(24, suffixOffset))
        return false;
    // 0x1C, or 0x24 and more with the Unicode offsets.
    if (headerSize < 0x1C || headerSize > info.size)
        return false;
    // A header of 0x24 bytes or more carries the offsets of the UTF-16 base path and suffix at 28
    // and 32.
    const bool unicode = headerSize >= 0x24;
    uint32_t baseOffsetW = 0, suffixOffsetW = 0;
    if (unicode && (!info.u32(28, baseOffsetW) || !info.u32(32, suffixOffsetW)))
        return false;
    (void)volumeOffset;
    (void)networkOffset;
    if (flags & VolumeIDAndLocalBasePath) {
        // Parsed as (unicode && baseOffsetW) ? ...: a zero UTF-16 offset falls back to the 8-bit
        // text at baseOffset. Offsets count from the start of the link info block.
        if (unicode && baseOffsetW ? !Utf16Z(info, baseOffsetW, link.LocalBasePath)
                                   : !AnsiZ(info, baseOffset, link.LocalBasePath))
            return false;
        // The suffix belongs to both kinds of target; it is often empty.
        if (unicode && suffixOffsetW ? !Utf16Z(info, suffixOffsetW, link.CommonPathSuffix)
                                     : !AnsiZ(info, suffixOffset, link.CommonPathSuffix))
            return false;
    }
    // Without the local-path bit both parts stay empty, and LocalTarget gives "".
    return true;
}

} // namespace

std::string TShellLink::LocalTarget() const { return LocalBasePath + CommonPathSuffix; }

bool ReadShellLink(const uint8_t *data, size_t size, TShellLink &link) {
    // Reset first, so texts from an earlier shortcut never remain.
    link = TShellLink();
    if (!data || size > MaxShellLinkSize)
        return false;
    const Block file{data, size};
    uint32_t headerSize, flags;
    if (!file.u32(0, headerSize) || headerSize != HeaderSize || !file.has(0, HeaderSize) ||
        std::memcmp(data + 4, LinkClsid, sizeof LinkClsid) != 0 || !file.u32(20, flags))
        return false;
    link.LinkFlags = flags;
    uint64_t pos = HeaderSize;

    if (flags & HasLinkTargetIDList) {
        uint16_t idListSize;
        // The item id list is skipped unread: its u16 size, then that many bytes.
        if (!file.u16(pos, idListSize) || !file.has(pos + 2, idListSize))
            return false;
        pos += 2 + uint64_t(idListSize);
    }

    if (flags & HasLinkInfo) {
        uint32_t infoSize;
        // The size counts its own four bytes; at least 0x1C, so ReadLinkInfo's reads up to offset
        // 28 fit.
        if (!file.u32(pos, infoSize) || infoSize < 0x1C || !file.has(pos, infoSize))
            return false;
        // With ForceNoLinkInfo the block is still bounds-checked and skipped, but no path is taken
        // from it.
        if (!(flags & ForceNoLinkInfo) && !ReadLinkInfo(file.sub(pos, infoSize), link))
            return false;
        pos += infoSize;
    }

    const bool unicode = flags & IsUnicode;
    const struct {
        uint32_t flag;
        std::string *text;
    } strings[] = {{HasName, &link.Name},
                   {HasRelativePath, &link.RelativePath},
                   {HasWorkingDir, &link.WorkingDir},
                   {HasArguments, &link.Arguments},
                   {HasIconLocation, &link.IconLocation}};
    for (const auto &s : strings) {
        if (!(flags & s.flag))
            continue;
        // A count of characters, no terminator.
        uint16_t count;
        if (!file.u16(pos, count))
            return false;
        // In UTF-16 a count of 5 means 10 bytes, and pos then moves on by 12.
        const uint64_t length = unicode ? 2 * uint64_t(count) : uint64_t(count);
        if (!file.has(pos + 2, length))
            return false;
        const uint8_t *text = data + pos + 2;
        if (unicode ? !Utf16(text, count, *s.text) : !Ansi(text, count, *s.text))
            return false;
        pos += 2 + length;
    }
    // Extra data blocks follow; nothing in them is needed to find the target.
    return true;
}

std::optional<std::string> MapWindowsPath(std::string_view path, std::string_view baseFolder,
                                          std::string_view driveRoot) {
    // An embedded zero would cut the path short once it reaches the file system.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string p(path);
    for (char &c : p)
        if (c == '\\')
            c = '/';
    // "\\?\C:\x" turns into "//?/C:/x" and then "C:/x".
    if (p.rfind("//?/", 0) == 0)
        p.erase(0, 4);
    if (p.rfind("//", 0) == 0)
        return std::nullopt; // a network share
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Only "X:" alone or "X:/..." passes; "C:x" is relative to a drive's current folder and
    // refused.
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
        if (driveRoot.empty() || (p.size() > 2 && p[2] != '/'))
            return std::nullopt;
        std::string mapped(driveRoot);
        if (mapped.back() != '/')
            mapped += '/';
        // Lowercases the ASCII letter: "C:\Tools\a.exe" under "/p/dosdevices" gives
        // "/p/dosdevices/c:/Tools/a.exe".
        mapped += char(p[0] | 0x20);
        mapped += ':';
        // "C:" alone maps to the drive's root, "/p/dosdevices/c:/".
        mapped += p.size() > 2 ? p.substr(2) : std::string("/");
        return mapped;
    }
    // Reached when the "\\?\" prefix was all there was.
    if (p.empty())
        return std::nullopt;
    if (p[0] == '/')
        return p;
    if (baseFolder.empty())
        return std::nullopt;
    std::string joined(baseFolder);
    if (joined.back() != '/')
        joined += '/';
    // "sub\a.txt" with base "/m/links" gives "/m/links/sub/a.txt"; ".." parts are kept as they
    // are.
    return joined + p;
}
