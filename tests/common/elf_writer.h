// Writes small ELF files for the tests and the fuzz seeds: a header, a
// section name table, and as asked a version record section and a dynamic
// section with RUNPATH/RPATH. 32 or 64 bits, either byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Settings for one ELF file, read once by TElfBuilder::Build. RecordSectionSize is both the size
// the version section claims and the bytes it holds after the 13 words: below 52 it cuts the
// record, above it pads with zeros.
struct TElfLayout {
    bool Is64 = true;
    bool BigEndian = false;
    uint16_t Machine = 62; // x86-64
    uint16_t Type = 3;     // shared object
    // The record's 13 words; nullopt: no version section.
    std::optional<std::array<uint32_t, 13>> Record;
    uint32_t RecordSectionSize = 52; // may be cut short
    std::string SectionName = ".qzversion";
    bool Dynamic = false;
    std::string Runpath;
    std::string Rpath;
};

// Packs a and b into one word and c and d into another, high half first. For example, 1, 2, 3, 4
// gives 0x00010002 and 0x00030004, each written twice among the fixed words.
inline std::array<uint32_t, 13> VersionWords(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    const uint32_t ms = uint32_t(a) << 16 | b, ls = uint32_t(c) << 16 | d;
    return {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3F, 0, 0, 2, 0, 0, 0};
}

class TElfBuilder {
public:
    explicit TElfBuilder(const TElfLayout &layout) : S(layout) {}

    // Writes a zeroed header, then the sections, then the section header table, and fills the
    // header last. Out and At are reset on each call, so calling Build again gives the same bytes.
    std::vector<uint8_t> Build()
    {
        const uint32_t ehsize = S.Is64 ? 64 : 52, shentsize = S.Is64 ? 64 : 40;
        // Names: "", .shstrtab, version, .dynstr, .dynamic
        std::string names(1, '\0');
        // Returns the name's offset in the table. The table opens with a NUL, so offset 0 is the
        // empty name: ".shstrtab" lands at 1 and SectionName at 11.
        auto addName = [&](const std::string &n) {
            const uint32_t at = uint32_t(names.size());
            names += n;
            names += '\0';
            return at;
        };
        // All four names go into the table even when their sections are not written.
        const uint32_t nShstr = addName(".shstrtab"), nVer = addName(S.SectionName),
                       nDynstr = addName(".dynstr"), nDyn = addName(".dynamic");
        Out.assign(ehsize, 0);
        struct Sec { uint32_t name, type, link; uint64_t off, size; };
        // Entry 0 is the null section that ELF requires.
        std::vector<Sec> secs{{0, 0, 0, 0, 0}};
        const uint64_t shstrOff = Out.size();
        Out.insert(Out.end(), names.begin(), names.end());
        secs.push_back({nShstr, 3, 0, shstrOff, names.size()});
        if (S.Record) {
            Align(4);
            const uint64_t off = Out.size();
            for (uint32_t w : *S.Record)
                Put(w, 4);
            // Trims or zero-pads the 52 bytes just written, so RecordSectionSize decides what the
            // file holds.
            Out.resize(off + S.RecordSectionSize, 0);
            secs.push_back({nVer, 1, 0, off, S.RecordSectionSize});
        }
        if (S.Dynamic) {
            // The leading NUL keeps every real string at a nonzero offset.
            std::string strs(1, '\0');
            uint32_t runAt = 0, rAt = 0;
            if (!S.Runpath.empty()) {
                runAt = uint32_t(strs.size());
                strs += S.Runpath + '\0';
            }
            if (!S.Rpath.empty()) {
                rAt = uint32_t(strs.size());
                strs += S.Rpath + '\0';
            }
            const uint64_t strOff = Out.size();
            Out.insert(Out.end(), strs.begin(), strs.end());
            // This index of .dynstr becomes the .dynamic section's link field.
            const uint32_t strIndex = uint32_t(secs.size());
            secs.push_back({nDynstr, 3, 0, strOff, strs.size()});
            Align(8);
            const uint64_t dynOff = Out.size();
            const unsigned w = S.Is64 ? 8 : 4;
            if (!S.Runpath.empty())
                Put(29, w), Put(runAt, w);
            if (!S.Rpath.empty())
                Put(15, w), Put(rAt, w);
            Put(0, w), Put(0, w);
            secs.push_back({nDyn, 6, strIndex, dynOff, Out.size() - dynOff});
        }
        Align(8);
        const uint64_t shoff = Out.size();
        for (const Sec &s : secs) {
            Put(s.name, 4);
            Put(s.type, 4);
            if (S.Is64) {
                // Fields in order: flags, address, offset, size, link, info, alignment 1, entry
                // size 0.
                Put(0, 8), Put(0, 8), Put(s.off, 8), Put(s.size, 8), Put(s.link, 4), Put(0, 4), Put(1, 8), Put(0, 8);
            } else {
                Put(0, 4), Put(0, 4), Put(s.off, 4), Put(s.size, 4), Put(s.link, 4), Put(0, 4), Put(1, 4), Put(0, 4);
            }
        }
        // The header last, now that the table's place is known.
        const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', uint8_t(S.Is64 ? 2 : 1), uint8_t(S.BigEndian ? 2 : 1), 1};
        std::copy(ident, ident + 16, Out.begin());
        // Header fields after the 16 ident bytes are overwritten in place.
        At = 16;
        PutAt(S.Type, 2), PutAt(S.Machine, 2), PutAt(1, 4);
        if (S.Is64)
            PutAt(0, 8), PutAt(0, 8), PutAt(shoff, 8);
        else
            PutAt(0, 4), PutAt(0, 4), PutAt(shoff, 4);
        PutAt(0, 4), PutAt(ehsize, 2), PutAt(0, 2), PutAt(0, 2), PutAt(shentsize, 2);
        // Section 1 is always .shstrtab, since it is pushed right after the null entry.
        PutAt(secs.size(), 2), PutAt(1, 2);
        return Out;
    }

private:
    // Rounds up with zero bytes: a size of 61 with n = 8 becomes 64.
    void Align(size_t n) { Out.resize((Out.size() + n - 1) / n * n, 0); }
    // Only the low `bytes` bytes are kept. In 32-bit files, offsets are written as 4 bytes.
    void Put(uint64_t v, unsigned bytes)
    {
        for (unsigned i = 0; i < bytes; ++i)
            Out.push_back(uint8_t(v >> (8 * (S.BigEndian ? bytes - 1 - i : i))));
    }
    // Needs At + bytes to stay within Out. Only the header region is written this way.
    void PutAt(uint64_t v, unsigned bytes)
    {
        for (unsigned i = 0; i < bytes; ++i)
            Out[At++] = uint8_t(v >> (8 * (S.BigEndian ? bytes - 1 - i : i)));
    }
    TElfLayout S;
    std::vector<uint8_t> Out;
    size_t At = 0;
};

inline std::vector<uint8_t> MakeElf(const TElfLayout &layout) { return TElfBuilder(layout).Build(); }
