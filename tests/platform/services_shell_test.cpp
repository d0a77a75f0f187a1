// The shell's requests: which files are started and which opened, names that
// a URL or a command line would mangle, addresses, and the associated icon.
#include "platform/shell.h"

#include "testenv.h"

#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

QString Q(const fs::path &path) { return QString::fromStdString(path.string()); }

// Sets the mode explicitly, so whether a file counts as executable does not depend on the umask.
void WriteFile(const fs::path &path, const std::string &bytes, bool executable)
{
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

class ShellTest : public IsolatedTest {
protected:
    // Clears before recording starts, so each test sees only its own requests.
    void SetUp() override
    {
        ClearRecordedShellRequests();
        StartRecordingShellRequests();
    }
    void TearDown() override
    {
        StopRecordingShellRequests();
        ClearRecordedShellRequests();
    }
};

} // namespace

// Catches what QDesktopServices would hand to the desktop, so the path past
// the recorder is tested without opening anything.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by the name "Open", so it must stay a slot
    // of a Q_OBJECT class, which the moc include at the end provides.
    void Open(const QUrl &url) { Urls.append(url); }
};

TEST(ShellRule, ProgramsAreExecutableElfOrScriptsOnUnixFileSystems)
{
    struct Case {
        bool executable;
        const char *fs;
        QByteArray head;
        bool program;
    };
    // A file counts as a program only when it is executable, starts with "\x7f" "ELF" or "#!", and
    // lies on a file system of the kinds in the true rows. An executable with an empty head is
    // refused.
    const Case cases[] = {
        {true, "ext4", "\x7f" "ELF", true},
        {true, "btrfs", "#!/bin/sh", true},
        {true, "tmpfs", "#!", true},
        {false, "ext4", "\x7f" "ELF", false},
        {true, "ext4", "MZ\x90", false},        // a Windows program
        {true, "ext4", "hello", false},
        {true, "ext4", "", false},
        {true, "vfat", "\x7f" "ELF", false},    // every file on FAT shows x
        {true, "exfat", "#!/bin/sh", false},
        {true, "ntfs3", "\x7f" "ELF", false},
        {true, "fuseblk", "\x7f" "ELF", false}, // ntfs-3g
        {true, "VFAT", "\x7f" "ELF", false},
        {true, "cifs", "#!", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CountsAsProgram(c.executable, c.fs, c.head), c.program)
            << c.executable << " " << c.fs << " " << c.head.toStdString();
}

TEST_F(ShellTest, StartsProgramsInTheirFolderAndOpensEverythingElse)
{
    const fs::path dir = env_.root();
    fs::create_directories(dir / "work");
    WriteFile(dir / "tool.sh", "#!/bin/sh\nexit 0\n", true);
    WriteFile(dir / "notes.sh", "#!/bin/sh\nexit 0\n", false);
    WriteFile(dir / "setup.exe", "MZ\x90\x00", true);
    WriteFile(dir / "letter.txt", "Dear", false);

    // Only tool.sh is both executable and a script. notes.sh lacks the x bit and setup.exe has a
    // Windows head, so those two are opened as documents.
    EXPECT_TRUE(ShellOpenFile(Q(dir / "tool.sh"), Q(dir / "work")));
    EXPECT_TRUE(ShellOpenFile(Q(dir / "notes.sh"), Q(dir / "work")));
    EXPECT_TRUE(ShellOpenFile(Q(dir / "setup.exe"), Q(dir / "work")));
    EXPECT_TRUE(ShellOpenFile(Q(dir / "letter.txt"), Q(dir)));
    // A missing file and an empty name fail and record nothing, which leaves exactly four
    // requests.
    EXPECT_FALSE(ShellOpenFile(Q(dir / "missing.txt"), Q(dir)));
    EXPECT_FALSE(ShellOpenFile("", Q(dir)));

    const QList<TShellRequest> &r = RecordedShellRequests();
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(r[0].Action, TShellAction::StartProgram);
    EXPECT_EQ(r[0].Target, Q(dir / "tool.sh"));
    EXPECT_EQ(r[0].Folder, Q(dir / "work"));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(r[i].Action, TShellAction::OpenDocument) << i;
        // Documents are opened with no folder, even when one was passed.
        EXPECT_EQ(r[i].Folder, "") << i;
    }
    EXPECT_EQ(r[3].Target, Q(dir / "letter.txt"));
}

TEST_F(ShellTest, RelativeNamesAreTakenFromTheCurrentFolder)
{
    WriteFile(env_.root() / "tool.sh", "#!/bin/sh\n", true);
    const fs::path before = fs::current_path();
    fs::current_path(env_.root());
    // A relative name is made absolute against the current folder at the time of the call; the
    // folder is restored before the checks.
    const bool ok = ShellOpenFile("tool.sh", "");
    fs::current_path(before);
    ASSERT_TRUE(ok);
    ASSERT_EQ(RecordedShellRequests().size(), 1);
    EXPECT_EQ(RecordedShellRequests()[0].Target, Q(env_.root() / "tool.sh"));
}

TEST_F(ShellTest, NamesThatAUrlWouldMangleReachTheDesktopWhole)
{
    // With recording stopped, the request goes on to QDesktopServices, whose "file" handler is the
    // catcher.
    StopRecordingShellRequests();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    const char *names[] = {"a:b.txt", "50% off.txt", "#1 draft.txt", "why?.txt", "x%20y.txt", "é ü.txt"};
    for (const char *name : names) {
        const fs::path file = env_.root() / fs::u8path(name);
        WriteFile(file, "text", false);
        EXPECT_TRUE(ShellOpenFile(Q(file), "")) << name;
    }
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.Urls.size(), int(std::size(names)));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(catcher.Urls[int(i)].toLocalFile(), Q(env_.root() / fs::u8path(names[i]))) << names[i];
}

TEST_F(ShellTest, AProgramRunsInTheFolderGivenWithoutAShell)
{
    // Recording is stopped, so the script really runs and writes its working folder into
    // where.txt.
    StopRecordingShellRequests();
    // The name would run a second command if it ever passed through a shell.
    const fs::path tool = env_.root() / "say;touch pwned";
    const fs::path work = env_.root() / "work dir";
    fs::create_directories(work);
    WriteFile(tool, "#!/bin/sh\npwd > where.txt\n", true);
    ASSERT_TRUE(ShellOpenFile(Q(tool), Q(work)));
    // Waits up to 10000 ms, processing events, for the started program to write its output.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(Q(work / "where.txt")).size() > 0, 10000);
    std::ifstream in(work / "where.txt");
    std::string where;
    std::getline(in, where);
    EXPECT_EQ(where, work.string());
    // No pwned file anywhere shows the whole name ran as one program, not as a command line.
    EXPECT_FALSE(fs::exists(work / "pwned"));
    EXPECT_FALSE(fs::exists(env_.root() / "pwned"));
}

TEST_F(ShellTest, AddressesNeedASchemeAndAreNoFiles)
{
    EXPECT_TRUE(ShellOpenAddress("https://example.org/vantrel?a=1#top"));
    EXPECT_TRUE(ShellOpenAddress("mailto:someone@example.org"));
    // Strings without a scheme, and the file scheme in any letter case, are refused and record
    // nothing.
    for (const char *refused : {"", "/etc/passwd", "file:///etc/passwd", "FILE:///bin/sh", "example.org"})
        EXPECT_FALSE(ShellOpenAddress(refused)) << refused;
    const QList<TShellRequest> &r = RecordedShellRequests();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0].Action, TShellAction::OpenAddress);
    EXPECT_EQ(r[0].Target, "https://example.org/vantrel?a=1#top");
    EXPECT_EQ(r[1].Target, "mailto:someone@example.org");

    StopRecordingShellRequests();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("mailto", &catcher, "Open");
    // With recording stopped, the mailto address reaches the catcher as an unchanged QUrl.
    EXPECT_TRUE(ShellOpenAddress("mailto:someone@example.org"));
    QDesktopServices::unsetUrlHandler("mailto");
    ASSERT_EQ(catcher.Urls.size(), 1);
    EXPECT_EQ(catcher.Urls[0], QUrl("mailto:someone@example.org"));
}

TEST_F(ShellTest, EveryFileHasAnIconAndTheEmptyNameNone)
{
    WriteFile(env_.root() / "letter.txt", "Dear", false);
    WriteFile(env_.root() / "tool", "\x7f" "ELF\x02\x01\x01", true);
    // A FIFO whose icon is looked up must not wait for a writer.
    mkfifo((env_.root() / "pipe").c_str(), 0600); // must not block
    const int before = AssociatedIconLookups();
    for (const char *name : {"letter.txt", "tool", "pipe", "missing.odt", "no-extension"})
        EXPECT_FALSE(ExtractAssociatedIcon(Q(env_.root() / name)).isNull()) << name;
    EXPECT_TRUE(ExtractAssociatedIcon("").isNull());
    // Six lookups: the five names plus the empty one, which is counted even though it gives a null
    // icon.
    EXPECT_EQ(AssociatedIconLookups() - before, 6);
}

#include "services_shell_test.moc"
