// The ELF reader: see elfversion.h. Every read goes through TElf, which
// checks offsets and sizes in 64-bit arithmetic before asking the source.
#include "platform/elfversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ShtNobits marks a section that takes no bytes in the file, so its Offset and Size are never
// checked against the source or read.
enum : uint32_t { ShtStrtab = 3, ShtDynamic = 6, ShtNobits = 8 };
// DtNull ends the dynamic array: the tag loop stops there even when the section's size allows more
// entries.
enum : uint64_t { DtNull = 0, DtRpath = 15, DtRunpath = 29 };
// Used as the name table index in the header, this value means the real index is in section 0's
// Link field; OpenSections reads it from there.
constexpr uint32_t ShnXindex = 0xFFFF;

// Only the section header fields this reader needs, widened to 64 bits for both classes; Section
// fills them in.
struct TSection {
    uint32_t Name = 0;
    uint32_t Type = 0;
    uint32_t Link = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// True when count bytes from offset lie within size, tested without any addition that could
// overflow: offset <= size is checked first, so size - offset cannot wrap. E.g. offset 2^64-1,
// count 2, size 100: offset > size gives false, where offset + count would wrap to 1 and pass.
bool Fits(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

// Holds a reference to its source, which must outlive it. Open must succeed before any other call,
// because F64 and FBig set the layout and byte order of every read. OpenSections must succeed
// before Section, whose index bound is the count that OpenSections validates.
class TElf {
public:
    explicit TElf(const TElfSource &source) : FSource(source) {}

    // Class and encoding are each checked to be 1 or 2 before anything else is read, since every
    // later field depends on them.
    bool Open() {
        uint8_t ident[16];
        if (!Bytes(0, sizeof ident, ident))
            return false;
        if (std::memcmp(ident, "\x7F" "ELF", 4) != 0)
            return false;
        if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2))
            return false;
        F64 = ident[4] == 2;
        FBig = ident[5] == 2;
        Kind.Class = ident[4];
        Kind.Encoding = ident[5];
        // Type and Machine sit at the same offsets in both classes, but they are read only once
        // FBig is set, because U16 depends on it.
        if (!U16(16, Kind.Type) || !U16(18, Kind.Machine))
            return false;
        uint16_t shentsize, shnum, shstrndx;
        // The section table offset, entry size, count and name index sit at different header
        // offsets in the two classes; a 32-bit offset is widened into FShoff.
        if (F64) {
            if (!U64(40, FShoff) || !U16(58, shentsize) || !U16(60, shnum) || !U16(62, shstrndx))
                return false;
        } else {
            uint32_t shoff;
            if (!U32(32, shoff) || !U16(46, shentsize) || !U16(48, shnum) || !U16(50, shstrndx))
                return false;
            FShoff = shoff;
        }
        FShentsize = shentsize;
        FShnum = shnum;
        FShstrndx = shstrndx;
        return true;
    }

    // The section table, with the extended numbering of files with very many
    // sections (count and name table index kept in section 0).
    bool OpenSections() {
        // No section table at all. ReadElfSearchPaths treats this as a file without paths, while
        // ReadElfVersionRecord fails.
        if (FShoff == 0)
            return false;
        // An entry smaller than the standard header would let Section read fields from the next
        // entry. A larger entry is accepted and stepped over by FShentsize.
        if (FShentsize < (F64 ? 64u : 40u))
            return false;
        // A count of 0 or the escape index sends the reader to section 0. The real count is its
        // Size field (at 32 or 20) and the real name index is its Link field (at 40 or 24).
        if (FShnum == 0 || FShstrndx == ShnXindex) {
            uint64_t size0;
            uint32_t link0;
            if (!SectionField(0, F64 ? 32 : 20, size0) || !U32(FShoff + (F64 ? 40 : 24), link0))
                return false;
            if (FShnum == 0)
                FShnum = size0 > MaxElfSections ? MaxElfSections + 1 : uint32_t(size0);
            if (FShstrndx == ShnXindex)
                FShstrndx = link0;
        }
        if (FShnum == 0 || FShnum > MaxElfSections || FShstrndx >= FShnum)
            return false;
        // FShnum is at most 2^16 and FShentsize below 2^16, so the product cannot overflow. Once
        // the whole table fits the source, each entry's reads in Section stay within it.
        return Fits(FShoff, uint64_t(FShnum) * FShentsize, FSource.Size);
    }

    uint32_t SectionCount() const { return FShnum; }
    uint32_t NameTable() const { return FShstrndx; }

    // Decodes entry index into s. It fails on an index past the count or on a read outside the
    // source, and s may then be partly written.
    bool Section(uint32_t index, TSection &s) {
        if (index >= FShnum)
            return false;
        const uint64_t at = FShoff + uint64_t(index) * FShentsize;
        if (!U32(at, s.Name) || !U32(at + 4, s.Type))
            return false;
        if (F64) {
            if (!U64(at + 24, s.Offset) || !U64(at + 32, s.Size) || !U32(at + 40, s.Link))
                return false;
        } else {
            uint32_t offset, size;
            if (!U32(at + 16, offset) || !U32(at + 20, size) || !U32(at + 24, s.Link))
                return false;
            s.Offset = offset;
            s.Size = size;
        }
        // A section whose bytes are not all in the file is malformed; one
        // without bytes in the file (.bss) has nothing to read.
        return s.Type == ShtNobits || Fits(s.Offset, s.Size, FSource.Size);
    }

    // The text at offset in a string table section, up to its zero; false
    // when the zero is not within the section or within max characters.
    bool String(const TSection &table, uint64_t offset, size_t max, std::string &out) {
        out.clear();
        // offset comes from the file; a value at or past the section's end names no string.
        if (table.Type == ShtNobits || offset >= table.Size)
            return false;
        uint8_t chunk[64];
        while (offset < table.Size) {
            // Never reads past the section's end, so a string running on into the next section is
            // refused. E.g. Size 100, offset 90: n = 10.
            const size_t n = size_t(std::min<uint64_t>(sizeof chunk, table.Size - offset));
            if (!Bytes(table.Offset + offset, n, chunk))
                return false;
            const void *zero = std::memchr(chunk, 0, n);
            const size_t used = zero ? size_t(static_cast<const uint8_t *>(zero) - chunk) : n;
            // max counts the characters before the zero: text of exactly max characters is
            // accepted, and longer text fails as soon as a chunk would exceed it.
            if (out.size() + used > max)
                return false;
            out.append(reinterpret_cast<const char *>(chunk), used);
            if (zero)
                return true;
            // No zero in this chunk, so reading goes on after it. Leaving the loop means the
            // section ended mid-string.
            offset += n;
        }
        return false;
    }

    bool Bytes(uint64_t offset, size_t count, uint8_t *out) const {
        return Fits(offset, count, FSource.Size) && FSource.Read(offset, count, out);
    }
    bool U16(uint64_t offset, uint16_t &v) const {
        uint8_t b[2];
        if (!Bytes(offset, 2, b))
            return false;
        // With FBig the first byte is the high one: bytes 01 02 give 0x0102 big-endian and 0x0201
        // little-endian.
        v = FBig ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
        return true;
    }
    bool U32(uint64_t offset, uint32_t &v) const {
        uint8_t b[4];
        if (!Bytes(offset, 4, b))
            return false;
        v = 0;
        // Byte i (big-endian) or byte 3 - i (little-endian) goes to shift 8*(3-i), so the most
        // significant byte of the file's order lands highest.
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(b[FBig ? i : 3 - i]) << (8 * (3 - i));
        return true;
    }
    bool U64(uint64_t offset, uint64_t &v) const {
        uint8_t b[8];
        if (!Bytes(offset, 8, b))
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(b[FBig ? i : 7 - i]) << (8 * (7 - i));
        return true;
    }
    // An address-sized field.
    bool Word(uint64_t offset, uint64_t &v) const {
        if (F64)
            return U64(offset, v);
        uint32_t w;
        if (!U32(offset, w))
            return false;
        v = w;
        return true;
    }
    bool Is64() const { return F64; }

    TElfKind Kind;

private:
    // Reads a raw entry field before the table has been validated. It is used only on section 0,
    // to fetch the extended count and name index.
    bool SectionField(uint32_t index, uint64_t field, uint64_t &v) const {
        return Word(FShoff + uint64_t(index) * FShentsize + field, v);
    }

    const TElfSource &FSource;
    bool F64 = false;
    bool FBig = false;
    uint64_t FShoff = 0;
    uint32_t FShentsize = 0;
    uint32_t FShnum = 0;
    uint32_t FShstrndx = 0;
};

} // namespace

// Read keeps the data pointer, so the buffer must outlive the source. Bounds are checked again
// here, and a zero-length read copies nothing and succeeds.
TElfSource MemoryElfSource(const uint8_t *data, size_t size)
{
    TElfSource source;
    source.Size = size;
    source.Read = [data, size](uint64_t offset, size_t count, uint8_t *out) {
        if (!Fits(offset, count, size))
            return false;
        if (count)
            std::memcpy(out, data + offset, count);
        return true;
    };
    return source;
}

TElfFile::TElfFile(const std::string &path)
{
    // A failing Read is installed first, so every early return leaves a source of Size 0 whose
    // reads fail.
    FSource.Read = [](uint64_t, size_t, uint8_t *) { return false; };
    // Non-blocking, so a pipe planted under a library's name cannot hang the
    // open; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st;
    // fstat is run on the open descriptor rather than the name, so the file checked is the file
    // read. A negative size is refused before the unsigned conversion.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return;
    }
    FFd = fd;
    FSource.Size = uint64_t(st.st_size);
    // The lambda holds the descriptor by value, and the destructor closes it, so Source() must not
    // be used after this TElfFile is gone.
    FSource.Read = [fd, size = FSource.Size](uint64_t offset, size_t count, uint8_t *out) {
        if (!Fits(offset, count, size))
            return false;
        size_t done = 0;
        while (done < count) {
            // pread may return fewer bytes than asked, so reading resumes at done. A read
            // interrupted by a signal is retried.
            const ssize_t n = pread(fd, out + done, count - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // an error, or the file shrank under us
            done += size_t(n);
        }
        return true;
    };
}

TElfFile::~TElfFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

// Only the file header is read, so a file without a section table still reports its kind.
bool ReadElfKind(const TElfSource &source, TElfKind &kind)
{
    TElf elf(source);
    if (!elf.Open())
        return false;
    kind = elf.Kind;
    return true;
}

TElfKind OwnElfKind()
{
    TElfKind kind;
    // Class comes from pointer width and Encoding from byte order, both in the header's 1/2
    // coding. Machine stays 0 on any target not listed below.
    kind.Class = sizeof(void *) == 8 ? 2 : 1;
    kind.Encoding = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 2;
#if defined(__x86_64__)
    kind.Machine = 62;
#elif defined(__aarch64__)
    kind.Machine = 183;
#elif defined(__i386__)
    kind.Machine = 3;
#elif defined(__arm__)
    kind.Machine = 40;
#elif defined(__riscv)
    kind.Machine = 243;
#elif defined(__powerpc64__)
    kind.Machine = 21;
#elif defined(__s390x__)
    kind.Machine = 22;
#endif
    return kind;
}

// Scans from section 1 for the first section named VersionSectionName. A section header that fails
// to decode before that section is reached fails the whole read rather than being skipped.
bool ReadElfVersionRecord(const TElfSource &source, VS_FIXEDFILEINFO &record)
{
    TElf elf(source);
    if (!elf.Open() || !elf.OpenSections())
        return false;
    TSection names;
    if (!elf.Section(elf.NameTable(), names))
        return false;
    const size_t wanted = std::strlen(VersionSectionName);
    for (uint32_t i = 1; i < elf.SectionCount(); ++i) {
        TSection s;
        std::string name;
        if (!elf.Section(i, s))
            return false;
        // A name longer than ours is not ours: stop reading it there.
        if (!elf.String(names, s.Name, wanted + 1, name) || name != VersionSectionName)
            continue;
        // The first section with the name decides the result: a wrong type or a short size fails,
        // and no later section of the same name is tried.
        if (s.Type == ShtNobits || s.Size < sizeof(VS_FIXEDFILEINFO))
            return false;
        // Each of the 13 words is read with U32, which converts it from the file's byte order; 13
        // words of 4 bytes make the 52-byte record.
        uint32_t fields[13];
        for (int f = 0; f < 13; ++f)
            if (!elf.U32(s.Offset + 4u * f, fields[f]))
                return false;
        if (fields[0] != VersionRecordSignature)
            return false;
        // Both fields and the record are 13 uint32_t in the same order, so each member gets its
        // matching word.
        std::memcpy(&record, fields, sizeof record);
        return true;
    }
    return false;
}

bool ReadElfSearchPaths(const TElfSource &source, std::string &runpath, std::string &rpath)
{
    runpath.clear();
    rpath.clear();
    TElf elf(source);
    if (!elf.Open())
        return false;
    if (!elf.OpenSections())
        return true; // no section table: nothing to say about paths
    for (uint32_t i = 1; i < elf.SectionCount(); ++i) {
        TSection dynamic;
        if (!elf.Section(i, dynamic))
            return false;
        if (dynamic.Type != ShtDynamic)
            continue;
        TSection strings;
        // The dynamic section's Link names the string table that its path values are offsets into.
        // Anything other than a string table is refused.
        if (!elf.Section(dynamic.Link, strings) || strings.Type != ShtStrtab)
            return false;
        // Each entry is a tag and a value, each address-sized: 16 bytes per entry in 64-bit files
        // and 8 in 32-bit ones. A partial entry at the end is dropped by the division, e.g. Size
        // 100 in a 64-bit file gives 6 entries.
        const uint64_t entry = elf.Is64() ? 16 : 8;
        const uint64_t count = dynamic.Size / entry;
        if (count > MaxDynamicEntries)
            return false;
        for (uint64_t e = 0; e < count; ++e) {
            uint64_t tag, value;
            if (!elf.Word(dynamic.Offset + e * entry, tag) ||
                !elf.Word(dynamic.Offset + e * entry + entry / 2, value))
                return false;
            if (tag == DtNull)
                break;
            // A repeated RUNPATH or RPATH tag replaces the earlier text, since String clears its
            // output first.
            if (tag == DtRunpath && !elf.String(strings, value, MaxElfPathText, runpath))
                return false;
            if (tag == DtRpath && !elf.String(strings, value, MaxElfPathText, rpath))
                return false;
        }
        return true; // a file has one dynamic section
    }
    return true;
}
