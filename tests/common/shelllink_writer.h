// Writes Windows shortcut files (.lnk) for tests and fuzz seeds: the header,
// an optional item list, link info with a local path, and string data.
// Plain C++ so the fuzz build can use it without Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TLinkLayout {
    // Link info, written when LocalBasePath is not empty.
    std::string LocalBasePath;     // UTF-8
    std::string CommonPathSuffix;
    bool UnicodeLinkInfo = false;  // add the UTF-16 forms of both
    // String data; an empty text is left out.
    std::string Name, RelativePath, WorkingDir, Arguments, IconLocation;
    bool Unicode = true;           // UTF-16 string data; else 8-bit as given
    uint16_t IdListSize = 0;       // an item list of that many zero bytes
};

namespace lnkwriter {

inline void U16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void U32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

// UTF-8 to UTF-16 units (the input is trusted: it is the test's own).
inline std::vector<uint16_t> Utf16Units(const std::string &s) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80)
            cp = c, len = 1;
        else if (c < 0xE0)
            cp = c & 0x1F, len = 2;
        else if (c < 0xF0)
            cp = c & 0x0F, len = 3;
        else
            cp = c & 0x07, len = 4;
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 + (cp >> 10)));
            units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(uint16_t(cp));
        }
    }
    return units;
}

} // namespace lnkwriter

inline std::vector<uint8_t> MakeShellLink(const TLinkLayout &layout) {
    using namespace lnkwriter;
    uint32_t flags = 0;
    if (layout.IdListSize)
        flags |= 0x1;
    if (!layout.LocalBasePath.empty())
        flags |= 0x2;
    const std::string *strings[] = {&layout.Name, &layout.RelativePath, &layout.WorkingDir, &layout.Arguments,
                                    &layout.IconLocation};
    for (int i = 0; i < 5; ++i)
        if (!strings[i]->empty())
            flags |= 0x4u << i;
    if (layout.Unicode)
        flags |= 0x80;

    std::vector<uint8_t> out;
    U32(out, 0x4C);
    const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    out.insert(out.end(), clsid, clsid + 16);
    U32(out, flags);
    U32(out, 0x20);                  // file attributes: archive
    out.resize(out.size() + 24 + 4); // three times, file size
    U32(out, 0);                     // icon index
    U32(out, 1);                     // show normal
    out.resize(0x4C);                // hot key and reserved

    if (layout.IdListSize) {
        U16(out, layout.IdListSize);
        out.resize(out.size() + layout.IdListSize);
    }

    if (!layout.LocalBasePath.empty()) {
        const size_t start = out.size();
        const uint32_t headerSize = layout.UnicodeLinkInfo ? 0x24 : 0x1C;
        U32(out, 0);          // size, filled in below
        U32(out, headerSize);
        U32(out, 0x1);        // volume id and local base path
        const size_t offsets = out.size();
        out.resize(out.size() + (headerSize - 12));
        // Volume id: size, drive type fixed, serial, label offset, empty label.
        const uint32_t volumeOffset = uint32_t(out.size() - start);
        U32(out, 0x11);
        U32(out, 3);
        U32(out, 0x1234ABCD);
        U32(out, 0x10);
        out.push_back(0);
        const uint32_t baseOffset = uint32_t(out.size() - start);
        out.insert(out.end(), layout.LocalBasePath.begin(), layout.LocalBasePath.end());
        out.push_back(0);
        const uint32_t suffixOffset = uint32_t(out.size() - start);
        out.insert(out.end(), layout.CommonPathSuffix.begin(), layout.CommonPathSuffix.end());
        out.push_back(0);
        Put32(out, offsets, volumeOffset);
        Put32(out, offsets + 4, baseOffset);
        Put32(out, offsets + 8, 0);
        Put32(out, offsets + 12, suffixOffset);
        if (layout.UnicodeLinkInfo) {
            const uint32_t baseW = uint32_t(out.size() - start);
            for (uint16_t u : Utf16Units(layout.LocalBasePath))
                U16(out, u);
            U16(out, 0);
            const uint32_t suffixW = uint32_t(out.size() - start);
            for (uint16_t u : Utf16Units(layout.CommonPathSuffix))
                U16(out, u);
            U16(out, 0);
            Put32(out, offsets + 16, baseW);
            Put32(out, offsets + 20, suffixW);
        }
        Put32(out, start, uint32_t(out.size() - start));
    }

    for (const std::string *s : strings) {
        if (s->empty())
            continue;
        if (layout.Unicode) {
            const std::vector<uint16_t> units = Utf16Units(*s);
            U16(out, uint16_t(units.size()));
            for (uint16_t u : units)
                U16(out, u);
        } else {
            U16(out, uint16_t(s->size()));
            out.insert(out.end(), s->begin(), s->end());
        }
    }
    U32(out, 0); // end of the extra data
    return out;
}
