// The shortcut reader: what it reads from well-formed shortcuts, how it
// refuses cut, lying and hostile ones, how Windows paths become paths here,
// and how a shortcut file is followed to an existing target.
#include "platform/shell.h"
#include "platform/shelllink.h"

#include "shelllink_writer.h"
#include "testenv.h"

#include <QString>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

// Shortcuts are described by naming only the fields they have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

// Passes the vector's pointer and length to ReadShellLink and returns its success flag; what is
// left in link after a refusal is up to the reader.
bool Read(const std::vector<uint8_t> &bytes, TShellLink &link)
{
    return ReadShellLink(bytes.data(), bytes.size(), link);
}

// Writes v little-endian over four bytes starting at `at`, so Put32(b, 0, 0x4D) stores 4D 00 00
// 00; at + 3 must already be inside bytes, since operator[] does no bounds check.
void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(v >> (8 * i));
}

// Where the link info starts in a shortcut with no item list.
constexpr size_t LinkInfoAt = 0x4C;

// The path's narrow string goes through fromStdString, which reads the bytes as UTF-8.
QString Q(const fs::path &path) { return QString::fromStdString(path.string()); }

// The temporary stream is closed at the end of this full expression, so the file is complete
// before ResolveShellLink opens it; any existing file at path is replaced.
void WriteLink(const fs::path &path, const TLinkLayout &layout)
{
    const std::vector<uint8_t> bytes = MakeShellLink(layout);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

} // namespace

// Each layout is written by MakeShellLink and read back, and all three strings must come out as
// UTF-8. The cases cover a base path joined to its suffix, Windows-1252 bytes converted (0xE9 to
// C3 A9, 0x80 to the euro sign E2 82 AC), 8-bit text that is already UTF-8 kept as is, a 300-byte
// item list skipped, a four-byte character that needs a surrogate pair in UTF-16, and a shortcut
// with no link info giving an empty target.
TEST(ShellLinkReader, ReadsTheTargetAndTheStringsInEveryEncoding)
{
    struct Case {
        const char *what;
        TLinkLayout layout;
        std::string target, working, relative;
    };
    const std::string e = "\xC3\xA9"; // é in UTF-8
    const Case cases[] = {
        {"8-bit link info, UTF-16 strings",
         {.LocalBasePath = "C:\\Tools\\", .CommonPathSuffix = "Viewer.exe", .Name = "A viewer",
          .RelativePath = "..\\Tools\\Viewer.exe", .WorkingDir = "C:\\Work"},
         "C:\\Tools\\Viewer.exe", "C:\\Work", "..\\Tools\\Viewer.exe"},
        {"UTF-16 link info wins",
         {.LocalBasePath = "C:\\Caf" + e + "\\x.txt", .UnicodeLinkInfo = true},
         "C:\\Caf" + e + "\\x.txt", "", ""},
        {"8-bit strings, Windows-1252",
         {.LocalBasePath = "C:\\a", .WorkingDir = "C:\\Caf\xE9 \x80", .Unicode = false},
         "C:\\a", "C:\\Caf" + e + " \xE2\x82\xAC", ""},
        {"8-bit strings already UTF-8",
         {.LocalBasePath = "/home/ann/caf" + e, .WorkingDir = "/home/ann", .Unicode = false},
         "/home/ann/caf" + e, "/home/ann", ""},
        {"an item list before the link info",
         {.LocalBasePath = "D:\\x.doc", .IdListSize = 300},
         "D:\\x.doc", "", ""},
        {"outside the basic plane",
         {.LocalBasePath = "C:\\a", .WorkingDir = "C:\\\xF0\x9F\x93\x81"},
         "C:\\a", "C:\\\xF0\x9F\x93\x81", ""},
        {"strings only", {.RelativePath = "notes.txt"}, "", "", "notes.txt"},
    };
    for (const Case &c : cases) {
        TShellLink link;
        // ASSERT inside the loop ends the whole test at the first unreadable case; the streamed
        // name says which one.
        ASSERT_TRUE(Read(MakeShellLink(c.layout), link)) << c.what;
        EXPECT_EQ(link.LocalTarget(), c.target) << c.what;
        EXPECT_EQ(link.WorkingDir, c.working) << c.what;
        EXPECT_EQ(link.RelativePath, c.relative) << c.what;
    }
}

// Every optional part is present here, so the cuts land inside each field and each boundary in
// turn. The first read shows the whole file is accepted, so each later refusal comes from the cut
// alone.
TEST(ShellLinkReader, EveryCutOfAShortcutIsRefused)
{
    const std::vector<uint8_t> whole = MakeShellLink(
        {.LocalBasePath = "C:\\Tools\\Viewer.exe", .UnicodeLinkInfo = true, .Name = "n",
         .RelativePath = "r", .WorkingDir = "w", .Arguments = "a", .IconLocation = "i", .IdListSize = 20});
    TShellLink link;
    ASSERT_TRUE(Read(whole, link));
    // The last four bytes end the extra data, which is not needed.
    for (size_t size = 0; size < whole.size() - 4; ++size) {
        // A size of 0 yields an empty vector, so the zero-length input is covered too.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        EXPECT_FALSE(Read(cut, link)) << size;
    }
}

// Each case damages one field in a fresh copy of a good shortcut and expects refusal. The offsets
// relative to LinkInfoAt hold only because this layout has no item list. After the table come an
// oversize input and a null pointer.
TEST(ShellLinkReader, LyingSizesOffsetsAndTextsAreRefused)
{
    const TLinkLayout layout{.LocalBasePath = "C:\\x.txt", .UnicodeLinkInfo = true, .WorkingDir = "C:\\"};
    using Damage = void (*)(std::vector<uint8_t> &);
    struct Case {
        const char *what;
        Damage damage;
    };
    const Case cases[] = {
        {"header size", [](std::vector<uint8_t> &b) { Put32(b, 0, 0x4D); }},
        {"class id", [](std::vector<uint8_t> &b) { b[4] ^= 1; }},
        {"link info larger than the file", [](std::vector<uint8_t> &b) { Put32(b, LinkInfoAt, 0xFFFFFFF0); }},
        {"link info smaller than its header", [](std::vector<uint8_t> &b) { Put32(b, LinkInfoAt, 8); }},
        {"link info header past the link info",
         [](std::vector<uint8_t> &b) { Put32(b, LinkInfoAt + 4, 0x7FFFFFFF); }},
        {"base path offset past the link info",
         [](std::vector<uint8_t> &b) { Put32(b, LinkInfoAt + 28, 0xFFFFFFFF); }},
        {"UTF-16 base path without its end",
         [](std::vector<uint8_t> &b) {
             // memcpy reads the stored size in host byte order, which matches Put32's
             // little-endian order only on little-endian hosts.
             uint32_t size;
             std::memcpy(&size, &b[LinkInfoAt], 4);
             // The last two bytes of the link info end the suffix; cut them
             // off by moving the suffix offset onto its final zero's first byte.
             Put32(b, LinkInfoAt + 32, size - 1);
         }},
        {"string count past the end",
         [](std::vector<uint8_t> &b) {
             // Counting back from the end: 4 bytes that end the extra data, 6 bytes of "C:\" in
             // UTF-16, and its 2-byte count. The working folder is the last string written, and
             // setting its count to 0xFFFF claims 65535 characters the file does not hold.
             const size_t at = b.size() - 4 - 2 * 3 - 2; // "C:\" and its count
             b[at] = 0xFF;
             b[at + 1] = 0xFF;
         }},
        {"zero inside a string",
         [](std::vector<uint8_t> &b) {
             // Replaces the last UTF-16 unit of the working folder, its '\', with zero, leaving
             // the count unchanged.
             b[b.size() - 4 - 2] = 0;
             b[b.size() - 4 - 1] = 0;
         }},
        {"lone surrogate in a string",
         [](std::vector<uint8_t> &b) {
             // Stores 0xD800 little-endian, a high surrogate; it is the last unit of the string,
             // so no low surrogate follows it.
             b[b.size() - 4 - 2] = 0x00;
             b[b.size() - 4 - 1] = 0xD8;
         }},
        {"every flag set over too little data",
         [](std::vector<uint8_t> &b) {
             // Offset 20 of the header is taken as the flags word here; all bits set claims every
             // optional part, while the resize leaves only two bytes after the 0x4C-byte header.
             Put32(b, 20, 0xFFFFFFFF);
             b.resize(0x4C + 2);
         }},
    };
    TShellLink link;
    const std::vector<uint8_t> good = MakeShellLink(layout);
    ASSERT_TRUE(Read(good, link));
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(Read(bytes, link)) << c.what;
    }
    std::vector<uint8_t> huge = good;
    // The leading bytes are still a valid shortcut, padded with zeros; only the length, one over
    // MaxShellLinkSize, differs.
    huge.resize(MaxShellLinkSize + 1);
    EXPECT_FALSE(Read(huge, link));
    // A null pointer with length 0 must be refused.
    EXPECT_FALSE(ReadShellLink(nullptr, 0, link));
}

// The expected results show the rules. A drive letter maps to a lowercase "x:" entry under the
// drives folder, and a trailing slash on that folder is tolerated. A bare "Z:" gives the drive
// root "z:/", and "\\?\" is dropped. With no drives folder, a drive path, a drive-relative path, a
// UNC path, an empty path and a relative name with an empty base all give nullopt. Rooted paths
// keep their root with '\' turned into '/'. A relative name is joined to base with ".." kept, and
// "1:" is no drive, so it stays a relative name.
TEST(ShellLinkPaths, WindowsPathsMapDeliberately)
{
    struct Case {
        const char *path, *base, *drives;
        std::optional<std::string> mapped;
    };
    const Case cases[] = {
        {"C:\\Tools\\Viewer.exe", "/l", "/w/dosdevices", "/w/dosdevices/c:/Tools/Viewer.exe"},
        {"c:/x", "/l", "/w/dosdevices/", "/w/dosdevices/c:/x"},
        {"Z:", "/l", "/w/d", "/w/d/z:/"},
        {"\\\\?\\D:\\deep\\x", "/l", "/w/d", "/w/d/d:/deep/x"},
        {"C:\\Tools\\Viewer.exe", "/l", "", std::nullopt}, // no drives here
        {"C:Viewer.exe", "/l", "/w/d", std::nullopt},      // relative to a drive's current folder
        {"\\\\server\\share\\x.doc", "/l", "/w/d", std::nullopt},
        {"/home/ann/x.txt", "/l", "", "/home/ann/x.txt"},
        {"\\home\\ann\\x.txt", "/l", "", "/home/ann/x.txt"},
        {"..\\Docs\\x.txt", "/media/stick/Links", "", "/media/stick/Links/../Docs/x.txt"},
        {"x.txt", "/media/stick/", "", "/media/stick/x.txt"},
        {"x.txt", "", "", std::nullopt},
        {"", "/l", "/w/d", std::nullopt},
        {"1:\\x", "/l", "/w/d", "/l/1:/x"},                  // no drive letter: a relative name
    };
    for (const Case &c : cases)
        EXPECT_EQ(MapWindowsPath(c.path, c.base, c.drives), c.mapped) << c.path;
    // An explicit length of 4 keeps the embedded NUL inside the view; a path holding NUL must not
    // map.
    EXPECT_EQ(MapWindowsPath(std::string_view("/a\0b", 4), "/l", ""), std::nullopt);
}

// Each test gets Links and Docs/x.txt under its own root and a WINEPREFIX pointing at root/wine,
// which exists only where a test creates it. TearDown puts back the earlier value, or unsets the
// variable, so later tests see the original environment.
class ResolveTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        dir_ = env_.root() / "Links";
        fs::create_directories(dir_);
        fs::create_directories(env_.root() / "Docs");
        std::ofstream(env_.root() / "Docs" / "x.txt") << "x";
        // The getenv pointer is copied into a string at once, because the setenv below may
        // invalidate it.
        const char *prefix = std::getenv("WINEPREFIX");
        savedPrefix_ = prefix ? std::optional<std::string>(prefix) : std::nullopt;
        setenv("WINEPREFIX", (env_.root() / "wine").c_str(), 1);
    }
    void TearDown() override
    {
        if (savedPrefix_)
            setenv("WINEPREFIX", savedPrefix_->c_str(), 1);
        else
            unsetenv("WINEPREFIX");
    }
    // Folder where each test writes its .lnk files; it is the base for relative paths in
    // shortcuts.
    fs::path dir_;
    // nullopt records that WINEPREFIX was unset before SetUp.
    std::optional<std::string> savedPrefix_;
};

// An existing local path wins. Otherwise the relative path is tried from the shortcut's own
// folder, and it is kept unnormalised as Links/../Docs/x.txt. Otherwise the call fails. A working
// folder that does not map to an existing place comes back empty, and "E:" has no drive link, so
// the stale path is not found. Each case overwrites the same x.lnk.
TEST_F(ResolveTest, TheLocalPathFirstThenTheRelativeOneThenNothing)
{
    const std::string docs = (env_.root() / "Docs").string();
    struct Case {
        const char *what;
        TLinkLayout layout;
        bool found;
        std::string target, working;
    };
    const Case cases[] = {
        {"local path", {.LocalBasePath = docs + "/x.txt", .WorkingDir = docs}, true, docs + "/x.txt", docs},
        {"stale local path, relative path found",
         {.LocalBasePath = "E:\\Docs\\x.txt", .RelativePath = "..\\Docs\\x.txt"},
         true, (dir_ / "../Docs/x.txt").string(), ""},
        {"working folder that is not here",
         {.LocalBasePath = docs + "/x.txt", .WorkingDir = "E:\\Work"}, true, docs + "/x.txt", ""},
        {"no target", {.LocalBasePath = docs + "/gone.txt", .WorkingDir = docs}, false, "", ""},
        {"network target", {.RelativePath = "\\\\server\\x.txt"}, false, "", ""},
    };
    for (const Case &c : cases) {
        WriteLink(dir_ / "x.lnk", c.layout);
        // Starting from "old" shows that both outputs are cleared, not left alone, when nothing is
        // found.
        QString target = "old", working = "old";
        EXPECT_EQ(ResolveShellLink(Q(dir_ / "x.lnk"), target, working), c.found) << c.what;
        EXPECT_EQ(target, QString::fromStdString(c.target)) << c.what;
        EXPECT_EQ(working, QString::fromStdString(c.working)) << c.what;
    }
}

// The d: symlink is what maps drive D. The expected target keeps the path through dosdevices/d:
// rather than the resolved Docs folder, and "D:\" maps to the drive root with a trailing slash.
TEST_F(ResolveTest, DriveLettersGoThroughWinesDriveLinks)
{
    fs::create_directories(env_.root() / "wine" / "dosdevices");
    fs::create_directory_symlink(env_.root() / "Docs", env_.root() / "wine" / "dosdevices" / "d:");
    WriteLink(dir_ / "x.lnk", {.LocalBasePath = "D:\\x.txt", .WorkingDir = "D:\\"});
    QString target, working;
    ASSERT_TRUE(ResolveShellLink(Q(dir_ / "x.lnk"), target, working));
    EXPECT_EQ(target, Q(env_.root() / "wine" / "dosdevices" / "d:" / "x.txt"));
    EXPECT_EQ(working, Q(env_.root() / "wine" / "dosdevices" / "d:/"));
}

// Plain text, a folder named like a shortcut and a missing file must all be refused.
TEST_F(ResolveTest, FilesThatAreNoShortcutsAreRefused)
{
    std::ofstream(dir_ / "text.lnk") << "just text";
    fs::create_directories(dir_ / "folder.lnk");
    QString target, working;
    for (const char *name : {"text.lnk", "folder.lnk", "missing.lnk"})
        EXPECT_FALSE(ResolveShellLink(Q(dir_ / name), target, working)) << name;
}
