// Version records and search paths read from ELF files, and libraries looked
// up as the loader would: files written by the test's own ELF writer, the
// fixtures the build makes, and the real libqzgfx.so.
#include "platform/dynlib.h"
#include "platform/elfversion.h"
#include "platform/version.h"

#include "elf_writer.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

// Files are described by naming only the parts they have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

// Reads from an in-memory image through MemoryElfSource, so no file has to be written.
bool ReadRecord(const std::vector<uint8_t> &bytes, VS_FIXEDFILEINFO &record)
{
    return ReadElfVersionRecord(MemoryElfSource(bytes.data(), bytes.size()), record);
}

// Creates any missing parent folders and truncates an existing file; write errors are not checked.
void WriteFile(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Converts a path to QString through its narrow string.
QString Q(const fs::path &path) { return QString::fromStdString(path.string()); }

// The product version of a file through the two calls the about box makes.
std::string ProductVersion(const QString &file)
{
    uint8_t block[1020];
    void *info = nullptr;
    uint32_t len = 0;
    // Returns "none" when either call fails. The root query "\\" gives the fixed record inside the
    // block that was filled.
    if (!GetFileVersionInfo(file, 0, sizeof block, block) || !VerQueryValue(block, "\\", &info, &len))
        return "none";
    const auto *r = static_cast<const VS_FIXEDFILEINFO *>(info);
    EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    return std::to_string(r->dwProductVersionMS >> 16) + "." + std::to_string(r->dwProductVersionMS & 0xFFFF) +
           "." + std::to_string(r->dwProductVersionLS >> 16) + "." + std::to_string(r->dwProductVersionLS & 0xFFFF);
}

// Fixture that removes LD_LIBRARY_PATH for each test, so lookups see only RUNPATHs unless a test
// sets it, and restores it afterwards.
class LoaderLookupTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        const char *old = getenv("LD_LIBRARY_PATH");
        FHadPath = old != nullptr;
        FOldPath = old ? old : "";
        unsetenv("LD_LIBRARY_PATH");
    }
    void TearDown() override
    {
        // FHadPath keeps an unset variable unset instead of setting it to an empty string.
        if (FHadPath)
            setenv("LD_LIBRARY_PATH", FOldPath.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }
    bool FHadPath = false;
    std::string FOldPath;
};

} // namespace

TEST(ElfVersionRecordTest, ReadInEveryWordSizeAndByteOrder)
{
    // All four combinations of 32- or 64-bit word size and byte order must read the same record.
    // VersionWords(1, 2, 3, 4) is expected to come back as MS 0x00010002 and LS 0x00030004.
    for (bool is64 : {true, false})
        for (bool big : {false, true}) {
            TElfLayout layout{.Is64 = is64, .BigEndian = big, .Record = VersionWords(1, 2, 3, 4)};
            VS_FIXEDFILEINFO record{};
            ASSERT_TRUE(ReadRecord(MakeElf(layout), record)) << is64 << big;
            EXPECT_EQ(record.dwSignature, VersionRecordSignature);
            EXPECT_EQ(record.dwProductVersionMS, 0x00010002u) << is64 << big;
            EXPECT_EQ(record.dwProductVersionLS, 0x00030004u) << is64 << big;
            EXPECT_EQ(record.dwFileType, 2u);
        }
}

TEST(ElfVersionRecordTest, RefusesWhatIsNoRecord)
{
    auto wrongSignature = VersionWords(1, 0, 0, 0);
    // Only the first word is replaced, so the rest of the record is valid and the signature alone
    // decides.
    wrongSignature[0] = 0x04BDFEEF;
    // The names differ from the expected section name by one character added or removed, which
    // shows the name must match exactly; "cut short" declares a 48-byte section.
    const std::pair<const char *, TElfLayout> cases[] = {
        {"no section", {}},
        {"section cut short", {.Record = VersionWords(1, 0, 0, 0), .RecordSectionSize = 48}},
        {"wrong signature", {.Record = wrongSignature}},
        {"longer name", {.Record = VersionWords(1, 0, 0, 0), .SectionName = ".qzversionx"}},
        {"shorter name", {.Record = VersionWords(1, 0, 0, 0), .SectionName = ".qzversio"}},
    };
    for (const auto &[name, layout] : cases) {
        VS_FIXEDFILEINFO record{};
        EXPECT_FALSE(ReadRecord(MakeElf(layout), record)) << name;
    }
    // A 20-byte buffer that does not begin with the ELF magic.
    const std::vector<uint8_t> notElf = {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    VS_FIXEDFILEINFO record{};
    EXPECT_FALSE(ReadRecord(notElf, record));
}

// Every cut of a file is refused cleanly (the section table is at the end,
// so every shorter file lacks part of it), and a table placed past the end
// or with impossible sizes is refused as well.
TEST(ElfVersionRecordTest, TruncatedAndCorruptFilesAreRefused)
{
    const std::vector<uint8_t> whole =
        MakeElf({.Record = VersionWords(1, 0, 0, 0), .Dynamic = true, .Runpath = "$ORIGIN/lib"});
    // Every prefix, from empty up to one byte short of the whole file, is tried. The record read
    // must fail; a search-path read may succeed, but then the runpath must come back empty.
    for (size_t size = 0; size < whole.size(); ++size) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
        VS_FIXEDFILEINFO record{};
        std::string runpath, rpath;
        EXPECT_FALSE(ReadRecord(cut, record)) << size;
        if (ReadElfSearchPaths(MemoryElfSource(cut.data(), cut.size()), runpath, rpath)) {
            EXPECT_TRUE(runpath.empty()) << size;
        }
    }
    struct Patch {
        const char *name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const Patch patches[] = {
        {"table offset past the end", 40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"table entry too small", 58, {8, 0}},
        {"name table index out of range", 62, {0x40, 0}},
        {"section count overflowing", 60, {0xFF, 0xFE}},
    };
    for (const Patch &patch : patches) {
        std::vector<uint8_t> bad = whole;
        // Each patch is applied to a fresh copy, so no patch affects the next one.
        std::copy(patch.bytes.begin(), patch.bytes.end(), bad.begin() + long(patch.offset));
        VS_FIXEDFILEINFO record{};
        EXPECT_FALSE(ReadRecord(bad, record)) << patch.name;
    }
}

TEST(ElfSearchPathsTest, RunpathAndRpathAreRead)
{
    std::string runpath, rpath;
    auto bytes = MakeElf({.Dynamic = true, .Runpath = "$ORIGIN/../lib/vantrel:/opt/qz", .Rpath = "/old"});
    ASSERT_TRUE(ReadElfSearchPaths(MemoryElfSource(bytes.data(), bytes.size()), runpath, rpath));
    EXPECT_EQ(runpath, "$ORIGIN/../lib/vantrel:/opt/qz");
    EXPECT_EQ(rpath, "/old");

    // runpath still holds the previous call's value here, so expecting "" shows that each call
    // overwrites both outputs; this file is 32-bit and big-endian.
    bytes = MakeElf({.Is64 = false, .BigEndian = true, .Dynamic = true, .Rpath = "/only/rpath"});
    ASSERT_TRUE(ReadElfSearchPaths(MemoryElfSource(bytes.data(), bytes.size()), runpath, rpath));
    EXPECT_EQ(runpath, "");
    EXPECT_EQ(rpath, "/only/rpath");

    // A file with no dynamic section still succeeds, with both paths empty.
    bytes = MakeElf({.Record = VersionWords(1, 0, 0, 0)});
    ASSERT_TRUE(ReadElfSearchPaths(MemoryElfSource(bytes.data(), bytes.size()), runpath, rpath));
    EXPECT_EQ(runpath + rpath, "");
}

TEST(FileVersionInfoTest, OurBuiltFilesCarryTheProjectVersion)
{
    std::string expected = VANTREL_PROJECT_VERSION;
    for (int dots = int(std::count(expected.begin(), expected.end(), '.')); dots < 3; ++dots)
        expected += ".0";
    EXPECT_EQ(ProductVersion(VANTREL_BIN_DIR "/libqzgfx.so"), expected);
    EXPECT_EQ(ProductVersion(VERSIONED_DIR "/runpath_program"), "2.5.0.9");
    EXPECT_EQ(ProductVersion(VERSIONED_DIR "/runpath/libqzace.so"), "4.0.0.3");
}

TEST(FileVersionInfoTest, SmallBufferAndOtherBlocksAreRefused)
{
    std::vector<uint8_t> block(FileVersionInfoSize());
    // A buffer one byte smaller than FileVersionInfoSize() is refused, so that size is the exact
    // minimum.
    EXPECT_FALSE(GetFileVersionInfo(VANTREL_BIN_DIR "/libqzgfx.so", 0, uint32_t(block.size() - 1), block.data()));
    ASSERT_TRUE(GetFileVersionInfo(VANTREL_BIN_DIR "/libqzgfx.so", 0, uint32_t(block.size()), block.data()));
    void *info = nullptr;
    uint32_t len = 0;
    // Only the root block "\\" answers; a StringFileInfo query fails.
    EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo", &info, &len));
    EXPECT_TRUE(VerQueryValue(block.data(), "\\", &info, &len));
    // A file without a record (this test program) gives none.
    EXPECT_FALSE(GetFileVersionInfo(QCoreApplication::applicationFilePath(), 0, uint32_t(block.size()), block.data()));
}

// The running test program's RUNPATH is $ORIGIN, where libqzgfx.so is built.
TEST_F(LoaderLookupTest, BareNameFoundThroughTheRunningProgramsRunpath)
{
    // The bare "qzgfx.dll" name is expected to resolve to libqzgfx.so. ProductVersion is given the
    // same bare name, so the version lookup goes through the loader search too.
    const QString found = FindLibraryAsLoader("qzgfx.dll");
    ASSERT_FALSE(found.isEmpty());
    EXPECT_TRUE(fs::equivalent(found.toStdString(), VANTREL_BIN_DIR "/libqzgfx.so")) << found.toStdString();
    EXPECT_EQ(ProductVersion("qzgfx.dll"), ProductVersion(VANTREL_BIN_DIR "/libqzgfx.so"));
    // libqzace.so lies only on runpath_program's RUNPATH, not on the running program's, so the
    // lookup with no program finds nothing.
    EXPECT_EQ(FindLibraryAsLoader("qzace.dll"), QString());
    EXPECT_EQ(ProductVersion("qzace.dll"), "none");
}

TEST_F(LoaderLookupTest, LibraryFoundOnlyThroughTheProgramsRunpath)
{
    const QString program = VERSIONED_DIR "/runpath_program";
    // With a program given, that program's RUNPATH is searched; qzdds is not on it.
    EXPECT_EQ(FindLibraryAsLoader("qzace.dll", program), QString(VERSIONED_DIR "/runpath/libqzace.so"));
    EXPECT_EQ(FindLibraryAsLoader("qzace.dll"), QString());
    EXPECT_EQ(FindLibraryAsLoader("qzdds.dll", program), QString());
}

// LD_LIBRARY_PATH comes before the RUNPATH, and a file of another machine or
// a file that is no library is passed over for the next folder's, as the
// loader passes over them.
TEST_F(LoaderLookupTest, LibraryPathFirstAndForeignFilesPassedOver)
{
    const fs::path foreign = env_.root() / "foreign", broken = env_.root() / "broken";
    WriteFile(foreign / "libqzace.so", MakeElf({.Machine = 0x1234, .Record = VersionWords(9, 0, 0, 9)}));
    WriteFile(broken / "libqzace.so", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    fs::create_directories(env_.root() / "folder" / "libqzace.so");
    // The path holds a foreign-machine ELF, a non-ELF file, an empty entry, a relative entry, a
    // folder named like the library and finally the ldpath fixture folder.
    const std::string path = foreign.string() + ":" + broken.string() + "::relative:" +
                             (env_.root() / "folder").string() + ":" + VERSIONED_DIR "/ldpath";
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    const QString program = VERSIONED_DIR "/runpath_program";
    // Every LD_LIBRARY_PATH candidate for qzace is passed over, so the RUNPATH copy wins, while
    // qzdds is found in ldpath.
    EXPECT_EQ(FindLibraryAsLoader("qzace.dll", program), QString(VERSIONED_DIR "/runpath/libqzace.so"));
    EXPECT_EQ(FindLibraryAsLoader("qzdds.dll", program), QString(VERSIONED_DIR "/ldpath/libqzdds.so"));

    const fs::path first = env_.root() / "first";
    fs::create_directories(first);
    // A copy of libqzdds.so named libqzace.so makes LD_LIBRARY_PATH win over the RUNPATH. With no
    // program given, ProductVersion finds the copy through the variable and reports that fixture's
    // version.
    fs::copy_file(VERSIONED_DIR "/ldpath/libqzdds.so", first / "libqzace.so");
    setenv("LD_LIBRARY_PATH", first.c_str(), 1);
    EXPECT_EQ(FindLibraryAsLoader("qzace.dll", program), Q(first / "libqzace.so"));
    EXPECT_EQ(ProductVersion("qzace.dll"), "1.2.3.4");
}
