// CopyFile, DeleteFile, FileSizeOf, the path rules, names that are not
// UTF-8 and user's files that are not regular files. The copy must leave
// the old target whole on every failure and never write through a link.
#include "platform/files.h"

#include "fifo.h"
#include "testenv.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Opens in binary mode so zero bytes come back as they are, and reads to the end of the file. A
// file that cannot be opened yields an empty string, so a missing target compares like an empty
// one.
std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path &path, const std::string &bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the next line reads or copies them.
    std::ofstream(path, std::ios::binary) << bytes;
}

QString Q(const fs::path &path)
{
    // fromStdString reads the bytes as UTF-8, so only plain ASCII paths go through Q; names that
    // are not UTF-8 go through FileNameFromNative in the later tests.
    return QString::fromStdString(path.string());
}

// Lists only the folder's own entries, not those of subfolders, and sorts them so a literal list
// can be compared. Any file a failed copy left beside the target shows up as an extra name.
std::vector<std::string> Names(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Some binary content with zeros and every byte value.
std::string Content(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return s;
}

// Runs fn in a child process; the child's exit code, or -1 when it died.
int InChild(const std::function<int()> &fn)
{
    // The child gets its own copy of the process, so a file size limit or a changed user set there
    // never reaches the test process. _exit leaves without running exit handlers or flushing the
    // stdio buffers it inherited. Returns -1 when fork or waitpid fails or the child was killed by
    // a signal, else the low 8 bits of fn's result.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Used as both the user id and the group id of the unprivileged user.
const int Nobody = 65534;
// Exit code for a child that could not set its limit or change user, distinct from the results 0,
// 1 and 2.
const int CannotDrop = 77;

class CopyFileTest : public IsolatedTest {
protected:
    fs::path dir() const { return env_.tmp(); }
};

} // namespace

TEST_F(CopyFileTest, CopiesToANewFileWithTheUsualPermissions)
{
    const std::string bytes = Content(300000, 1); // more than one buffer
    WriteBytes(dir() / "a.jpg", bytes);
    // Sets the umask so the expected 0644 does not depend on the umask the tests were started
    // with; the old one is restored right after the call.
    const mode_t old = umask(022);
    // Starts non-empty, so the test shows that a successful copy clears the message.
    QString error = "untouched";
    EXPECT_TRUE(CopyFile(Q(dir() / "a.jpg"), Q(dir() / "b.jpg"), false, &error));
    umask(old);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(ReadAll(dir() / "b.jpg"), bytes);
    struct stat st;
    ASSERT_EQ(stat((dir() / "b.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Names(dir()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(CopyFileTest, OverwritesAndKeepsTheTargetsPermissions)
{
    WriteBytes(dir() / "a.jpg", "short");
    WriteBytes(dir() / "b.jpg", Content(5000, 2));
    // A mode that a new file under umask 022 would not get, so keeping the target's mode can be
    // told apart from creating it anew.
    chmod((dir() / "b.jpg").c_str(), 0640);
    EXPECT_TRUE(CopyFile(Q(dir() / "a.jpg"), Q(dir() / "b.jpg"), false));
    // The 5000 old bytes are all gone, so the target is truncated to the 5 new bytes.
    EXPECT_EQ(ReadAll(dir() / "b.jpg"), "short");
    struct stat st;
    ASSERT_EQ(stat((dir() / "b.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Names(dir()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(CopyFileTest, EmptySourceAndCopyOntoItself)
{
    WriteBytes(dir() / "empty", "");
    WriteBytes(dir() / "b", "old");
    EXPECT_TRUE(CopyFile(Q(dir() / "empty"), Q(dir() / "b"), false));
    EXPECT_EQ(ReadAll(dir() / "b"), "");

    WriteBytes(dir() / "self", "same bytes");
    // Copying a file onto itself must not empty it before reading it.
    EXPECT_TRUE(CopyFile(Q(dir() / "self"), Q(dir() / "self"), false));
    EXPECT_EQ(ReadAll(dir() / "self"), "same bytes");

    // A target name as long as a name may be.
    const std::string longName(255, 'n');
    EXPECT_TRUE(CopyFile(Q(dir() / "self"), Q(dir() / longName), false));
    EXPECT_EQ(ReadAll(dir() / longName), "same bytes");
}

TEST_F(CopyFileTest, FailuresLeaveTheOldTargetAndNoLeftovers)
{
    WriteBytes(dir() / "src", "new");
    fs::create_directory(dir() / "folder");
    WriteBytes(dir() / "target", "old target");
    struct Case {
        const char *what;
        fs::path source, target;
        bool failIfExists;
        int error;
    };
    const Case cases[] = {
        {"target is a folder", dir() / "src", dir() / "folder", false, EISDIR},
        {"missing source", dir() / "missing", dir() / "target", false, ENOENT},
        {"source is a folder", dir() / "folder", dir() / "target", false, EISDIR},
        {"target exists, failIfExists", dir() / "src", dir() / "target", true, EEXIST},
        {"target's folder missing", dir() / "src", dir() / "nowhere" / "t", false, ENOENT},
    };
    // After each failing case: the old target is unchanged, nothing was written into the folder,
    // and no extra entry appeared in dir().
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(CopyFile(Q(c.source), Q(c.target), c.failIfExists, &error)) << c.what;
        // The message is the C library's text for the errno, so the test depends on its wording.
        EXPECT_EQ(error.toStdString(), std::strerror(c.error)) << c.what;
        EXPECT_EQ(ReadAll(dir() / "target"), "old target") << c.what;
        EXPECT_TRUE(fs::is_empty(dir() / "folder")) << c.what;
        EXPECT_EQ(Names(dir()), (std::vector<std::string>{"folder", "src", "target"})) << c.what;
    }
    // Pins that wording, which OnlyRegularFilesAreOpened writes out literally.
    EXPECT_EQ(std::string(std::strerror(EISDIR)), "Is a directory");

    // failIfExists with no target copies.
    EXPECT_TRUE(CopyFile(Q(dir() / "src"), Q(dir() / "fresh"), true));
    EXPECT_EQ(ReadAll(dir() / "fresh"), "new");
}

TEST_F(CopyFileTest, LinkAtTheTargetIsReplacedNotFollowed)
{
    WriteBytes(dir() / "src", "new");
    // The link's target lies under env_.root(), outside dir(), so writing through the link would
    // show there.
    WriteBytes(env_.root() / "victim", "someone's file");
    fs::create_symlink(env_.root() / "victim", dir() / "target");
    fs::create_symlink(env_.root() / "no-such", dir() / "dangling");

    EXPECT_TRUE(CopyFile(Q(dir() / "src"), Q(dir() / "target"), false));
    EXPECT_EQ(ReadAll(env_.root() / "victim"), "someone's file");
    EXPECT_FALSE(fs::is_symlink(dir() / "target"));
    EXPECT_EQ(ReadAll(dir() / "target"), "new");

    // A dangling link is something that exists: failIfExists refuses it and
    // nothing is created where it points.
    EXPECT_FALSE(CopyFile(Q(dir() / "src"), Q(dir() / "dangling"), true));
    EXPECT_FALSE(fs::exists(env_.root() / "no-such"));
    // Without failIfExists the dangling link itself is replaced by a regular file, and still
    // nothing appears where it pointed.
    EXPECT_TRUE(CopyFile(Q(dir() / "src"), Q(dir() / "dangling"), false));
    EXPECT_FALSE(fs::exists(env_.root() / "no-such"));
    EXPECT_EQ(ReadAll(dir() / "dangling"), "new");
}

TEST_F(CopyFileTest, ShortWriteFailsAndKeepsTheOldTarget)
{
    // A file size limit makes the writes come up short, as a full disk does.
    WriteBytes(dir() / "src", Content(200000, 3));
    WriteBytes(dir() / "target", "old target");
    const std::string src = (dir() / "src").string(), target = (dir() / "target").string();
    const int code = InChild([&] {
        // By default going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process; ignored, the
        // write instead fails with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        // 70000 bytes is below the 200000-byte source, so the copy hits the limit part-way
        // through.
        const struct rlimit limit = {70000, 70000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return CannotDrop;
        QString error;
        if (CopyFile(QString::fromStdString(src), QString::fromStdString(target), false, &error))
            return 1;
        // 0 when the copy failed with the EFBIG text, 1 when it reported success, 2 when it failed
        // with another message.
        return error.toStdString() == std::strerror(EFBIG) ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    // Read by the parent, which has no size limit.
    EXPECT_EQ(ReadAll(dir() / "target"), "old target");
    EXPECT_EQ(Names(dir()), (std::vector<std::string>{"src", "target"}));
}

TEST_F(CopyFileTest, ReadOnlyFolderRefusesAndKeepsTheOldTarget)
{
    // Root ignores permission bits, so the copy runs as an unprivileged user.
    const fs::path ro = dir() / "ro";
    fs::create_directory(ro);
    WriteBytes(dir() / "src", "new");
    WriteBytes(ro / "target", "old target");
    // As root, the folder and target are handed to Nobody and the child changes to that user.
    // Otherwise the test's own user is subject to the same bits.
    const bool root = geteuid() == 0;
    if (root) {
        // The path down to the files must be open to that user.
        chmod(env_.root().c_str(), 0755);
        chmod(dir().c_str(), 0755);
        chmod((dir() / "src").c_str(), 0644);
        if (chown(ro.c_str(), Nobody, Nobody) != 0 || chown((ro / "target").c_str(), Nobody, Nobody) != 0)
            GTEST_SKIP() << "cannot hand the folder to an unprivileged user";
    }
    chmod((ro / "target").c_str(), 0644);
    // The target stays writable by its owner, while the folder allows no new entries or renames.
    // The test expects that to end in EACCES with the target untouched.
    chmod(ro.c_str(), 0555);
    const std::string src = (dir() / "src").string(), target = (ro / "target").string();
    const int code = InChild([&] {
        // Groups and group id are changed before the user id, because after setresuid to Nobody
        // the process may no longer change them.
        if (root && (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
                     setresuid(Nobody, Nobody, Nobody) != 0))
            return CannotDrop;
        QString error;
        if (CopyFile(QString::fromStdString(src), QString::fromStdString(target), false, &error))
            return 1;
        return error.toStdString() == std::strerror(EACCES) ? 0 : 2;
    });
    // Restores the folder's mode before any skip or check returns, so its entries can be removed
    // afterwards.
    chmod(ro.c_str(), 0755);
    if (code == CannotDrop)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(ro / "target"), "old target");
    EXPECT_EQ(Names(ro), std::vector<std::string>{"target"});
}

TEST_F(CopyFileTest, DeleteFileAndFileSizeOf)
{
    WriteBytes(dir() / "f", Content(12345, 4));
    WriteBytes(dir() / "empty", "");
    fs::create_directory(dir() / "folder");
    // 0 for the empty file, and -1 for a missing file, a folder or an empty name, so a size of 0
    // is never confused with a failure.
    EXPECT_EQ(FileSizeOf(Q(dir() / "f")), 12345);
    EXPECT_EQ(FileSizeOf(Q(dir() / "empty")), 0);
    EXPECT_EQ(FileSizeOf(Q(dir() / "missing")), -1);
    EXPECT_EQ(FileSizeOf(Q(dir() / "folder")), -1);
    EXPECT_EQ(FileSizeOf(QString()), -1);

    EXPECT_TRUE(DeleteFile(Q(dir() / "f")));
    EXPECT_FALSE(fs::exists(dir() / "f"));
    // A second delete of the same file fails, and a folder is neither deleted nor accepted.
    EXPECT_FALSE(DeleteFile(Q(dir() / "f")));
    EXPECT_FALSE(DeleteFile(Q(dir() / "folder")));
    EXPECT_TRUE(fs::exists(dir() / "folder"));
}

TEST(PathRules, SlashIsTheOnlySeparator)
{
    struct Case {
        const char *path, *name, *folder, *ext;
    };
    // Only '/' separates, so a backslash or colon stays part of the name. The extension starts at
    // the last dot of the name, never a dot in the folder, and ".hidden" counts as an extension as
    // a whole.
    const Case cases[] = {
        {"/home/a/photo.jpg", "photo.jpg", "/home/a/", ".jpg"},
        {"/a/b.c/photo", "photo", "/a/b.c/", ""},
        {"c:\\photo.jpg", "c:\\photo.jpg", "", ".jpg"},
        {"/x/12:30.bmp", "12:30.bmp", "/x/", ".bmp"},
        {"/x/archive.tar.gz", "archive.tar.gz", "/x/", ".gz"},
        {"/x/.hidden", ".hidden", "/x/", ".hidden"},
        {"/x/", "", "/x/", ""},
        {"/", "", "/", ""},
        {"name", "name", "", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    }
    // With no extension the new one is appended; otherwise it replaces from the last dot, and an
    // empty one removes it.
    EXPECT_EQ(ChangeFileExt("/a/b.c/photo", "._tm"), "/a/b.c/photo._tm");
    EXPECT_EQ(ChangeFileExt("/a/photo.jpg", "._tm"), "/a/photo._tm");
    EXPECT_EQ(ChangeFileExt("/a/photo.jpg", ""), "/a/photo");
    // A delimiter is added only when missing, and an empty path stays empty.
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/"), "/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
}

// Every name comes back from its QString with the bytes it had, UTF-8 or
// not, and a UTF-8 name reads as itself.
TEST(NativeNames, EveryNameSurvivesItsQString)
{
    const char *const names[] = {
        "/pictures/plain.jpg",
        "caf\xe9.jpg",                  // Latin-1
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", // UTF-8: "été €"
        "\xee\xbf\xa9\xee\xbe\x80",     // UTF-8 of the escapes' own characters
        "\xed\xa0\x80",                 // a surrogate, which UTF-8 may not hold
        "\xc0\xaf",                     // an overlong '/'
        "\xf4\x90\x80\x80",             // beyond U+10FFFF
        "end\xe2\x82",                  // a sequence cut short
        "\xff\xfe\x80\xbf",
    };
    for (const char *name : names) {
        // QByteArray from a char pointer stops at the first zero byte, so none of these names may
        // hold one.
        const QByteArray native(name);
        const QString text = FileNameFromNative(native);
        EXPECT_EQ(NativeFileName(text), native) << name;
        // The text must also come back the same after toUtf8 and fromUtf8, so non-UTF-8 bytes must
        // map to characters that UTF-8 can carry.
        EXPECT_EQ(NativeFileName(QString::fromUtf8(text.toUtf8())), native) << name;
        // A replacement character would lose which byte it stood for.
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter)) << name;
    }
    EXPECT_EQ(FileNameFromNative("\xc3\xa9t\xc3\xa9"), QStringLiteral("\u00e9t\u00e9"));
    EXPECT_EQ(NativeFileName(QStringLiteral("/a/\u00e9t\u00e9")), QByteArray("/a/\xc3\xa9t\xc3\xa9"));
    // A file manager's address of the Latin-1 name.
    EXPECT_EQ(NativeFileName(LocalFileName(QUrl::fromEncoded("file:///p/caf%E9%20x.jpg"))),
              QByteArray("/p/caf\xe9 x.jpg"));
    // The '#', the space and the non-ASCII letters of a local file URL survive as part of the
    // path.
    EXPECT_EQ(LocalFileName(QUrl::fromLocalFile(QStringLiteral("/p/\u00e9t\u00e9 #1.jpg"))),
              QStringLiteral("/p/\u00e9t\u00e9 #1.jpg"));
}

TEST_F(CopyFileTest, FilesWhoseNamesAreNotUtf8)
{
    WriteBytes(dir() / "caf\xe9.jpg", "latin-1 named");
    // On POSIX, fs::path keeps the bytes it was given, so c_str hands the raw Latin-1 name to
    // FileNameFromNative.
    const QString name = FileNameFromNative(QByteArray((dir() / "caf\xe9.jpg").c_str()));
    EXPECT_TRUE(FileExists(name));
    EXPECT_FALSE(DirectoryExists(name));
    // 13 is the length of "latin-1 named".
    EXPECT_EQ(FileSizeOf(name), 13);
    const QString copy = FileNameFromNative(QByteArray((dir() / "copie \xe0.jpg").c_str()));
    // failIfExists is true, but the copy's name does not exist yet.
    EXPECT_TRUE(CopyFile(name, copy, true));
    EXPECT_EQ(ReadAll(dir() / "copie \xe0.jpg"), "latin-1 named");
    const QString moved = FileNameFromNative(QByteArray((dir() / "d\xe9plac\xe9").c_str()));
    EXPECT_TRUE(RenameFile(copy, moved));
    EXPECT_TRUE(DeleteFile(moved));
    EXPECT_FALSE(fs::exists(dir() / "d\xe9plac\xe9"));

    // Relative to a current folder whose name is not UTF-8 either.
    fs::create_directory(dir() / "dossier \xe9t\xe9");
    const fs::path before = fs::current_path();
    fs::current_path(dir() / "dossier \xe9t\xe9");
    const QString expanded = ExpandFileName(QStringLiteral("../x/./y.jpg"));
    // The current folder is restored before the check, so a failure does not leave later tests in
    // it.
    fs::current_path(before);
    // "../x/./y.jpg" from dir()/"dossier été" resolves to dir()/x/y.jpg even though x does not
    // exist.
    EXPECT_EQ(NativeFileName(expanded), QByteArray((dir() / "x" / "y.jpg").c_str()));
}

// A user's file that is a FIFO, a folder or a device is refused at once
// with what it is; measuring or copying it never waits for a writer.
TEST_F(CopyFileTest, OnlyRegularFilesAreOpened)
{
    FifoGuard fifo((dir() / "pipe.jpg").string());
    fs::create_directory(dir() / "folder");
    const struct {
        QString name;
        const char *reason;
    } cases[] = {
        {Q(fifo.path()), "Not a regular file: a FIFO"},
        {Q(dir() / "folder"), "Is a directory"},
        {QStringLiteral("/dev/null"), "Not a regular file: a device"},
        {Q(dir() / "missing"), "No such file or directory"},
    };
    // Each kind must give the same reason from OpenUserFile and from CopyFile, FileSizeOf must
    // give -1, and no copy may be created.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString error;
        EXPECT_EQ(OpenUserFile(c.name, &error), -1);
        EXPECT_EQ(error.toStdString(), c.reason);
        EXPECT_EQ(FileSizeOf(c.name), -1);
        EXPECT_FALSE(CopyFile(c.name, Q(dir() / "copy"), false, &error));
        EXPECT_EQ(error.toStdString(), c.reason);
        EXPECT_FALSE(fs::exists(dir() / "copy"));
    }
    // Checked after all cases, so any open of the FIFO that waited for a writer is caught.
    EXPECT_FALSE(fifo.Waited()) << "a FIFO was waited on";
    WriteBytes(dir() / "f", "bytes");
    const int fd = OpenUserFile(Q(dir() / "f"));
    ASSERT_GE(fd, 0);
    // The descriptor handed back for a regular file must not carry O_NONBLOCK.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads must wait as usual";
    close(fd);
}
