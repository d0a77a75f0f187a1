// Version records and library search paths read straight from ELF files.
//
// Our program and libqzgfx.so carry a fixed version record, laid out as the
// Windows VS_FIXEDFILEINFO, in a section of its own (VersionSectionName).
// This reader finds it by the section headers, and reads a program's RUNPATH
// (or old-style RPATH) from its dynamic section, so libraries can be looked
// up as the loader would without loading them. Files come from anywhere on
// the library path, so every offset, size and count is checked and anything
// malformed is refused. Plain C++ with no Qt, so the fuzz target builds it
// without the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct VS_FIXEDFILEINFO {
    uint32_t dwSignature;
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr uint32_t VersionRecordSignature = 0xFEEF04BD;
constexpr const char *VersionSectionName = ".qzversion";

// Where the bytes come from: Read copies count bytes at offset into out and
// fails when any of them lies outside the source.
struct TElfSource {
    uint64_t Size = 0;
    std::function<bool(uint64_t offset, size_t count, uint8_t *out)> Read;
};
TElfSource MemoryElfSource(const uint8_t *data, size_t size);

// A regular file as a source, read with pread. Anything else (a folder, a
// pipe, a device) is not opened: IsOpen() false, Size 0, reads fail.
class TElfFile {
public:
    explicit TElfFile(const std::string &path);
    ~TElfFile();
    TElfFile(const TElfFile &) = delete;
    TElfFile &operator=(const TElfFile &) = delete;
    bool IsOpen() const { return FFd >= 0; }
    const TElfSource &Source() const { return FSource; }

private:
    int FFd = -1;
    TElfSource FSource;
};

// What identifies the machine a file was built for; the loader passes over
// libraries of another kind.
struct TElfKind {
    uint8_t Class = 0;   // 1: 32-bit, 2: 64-bit
    uint8_t Encoding = 0; // 1: little-endian, 2: big-endian
    uint16_t Machine = 0;
    uint16_t Type = 0;    // 2: executable, 3: shared object or PIE
};
bool ReadElfKind(const TElfSource &source, TElfKind &kind);
// The kind of this process's own code.
TElfKind OwnElfKind();

// The version record, in the file's byte order converted to ours. False when
// the file is no well-formed ELF, has no such section, or the section is
// shorter than the record or does not begin with the signature.
bool ReadElfVersionRecord(const TElfSource &source, VS_FIXEDFILEINFO &record);

// The DT_RUNPATH and DT_RPATH texts of the dynamic section, each "" when
// absent. False when the file is no well-formed ELF or its dynamic section
// or string table is malformed; true with both empty for a file without one.
bool ReadElfSearchPaths(const TElfSource &source, std::string &runpath, std::string &rpath);

// Limits for hostile files: no real file comes close.
constexpr uint32_t MaxElfSections = 1 << 16;
constexpr uint32_t MaxDynamicEntries = 1 << 16;
constexpr size_t MaxElfPathText = 1 << 14;
