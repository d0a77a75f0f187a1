// vantrel-ladder against what a hostile or careless user gives it: signals
// in the middle of a big picture, a ladder killed outright, a FIFO or a
// device as a picture, an output that is an input, names with terminal
// escapes.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "graphics.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace ladder_test;

namespace {

class Hostile : public IsolatedTest {
protected:
    void SetUp() override { dir_ = env_.root().string(); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // The ladders' working folders in the private temporary folder.
    std::vector<fs::path> workFolders() const
    {
        std::vector<fs::path> found;
        for (const auto &entry : fs::directory_iterator(env_.tmp()))
            if (entry.path().filename().string().rfind("vantrel-ladder-", 0) == 0)
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Waits until a running ladder has a working folder with a working file
    // in it: it has started reading the picture.
    bool waitForWork(const Started &started) const
    {
        for (int i = 0; i < 3000; ++i) {
            for (const fs::path &folder : workFolders()) {
                // The folder may go while it is read.
                std::error_code ec;
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().filename() != ".lock")
                        return true;
            }
            if (waitpid(started.pid, nullptr, WNOHANG) != 0)
                return false;
            usleep(10000);
        }
        return false;
    }
    // Files a write leaves beside its output while it is unfinished.
    std::vector<std::string> temporaries(const std::string &folder) const
    {
        std::vector<std::string> found;
        if (fs::exists(folder))
            for (const auto &entry : fs::recursive_directory_iterator(folder))
                if (entry.path().filename().string()[0] == '.')
                    found.push_back(entry.path().string());
        return found;
    }

    std::string dir_;
};

std::string checksum(const std::string &bytes)
{
    // Enough to see a file changed: its size and every byte.
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
}

}  // namespace

// Each signal stops the ladder in the middle of a 24-megapixel picture, the
// Butteraugli step (many seconds on one core) included, and a second signal
// ends it at once; no working folder and no unfinished output is left, and
// the exit status is the signal's. The bound is a guard against a hang: the
// program is gone well within a second (see the README).
TEST_F(Hostile, SignalsStopTheLadderAndLeaveNothing)
{
    writePhotoBmp(path("big.bmp"), 6000, 4000);
    std::vector<std::string> smalls = {"--all", "--no-score", "--out", "out", "--force"};
    for (int i = 0; i < 12; ++i) {
        smalls.push_back("small" + std::to_string(i) + ".jpg");
        writePhoto(path(smalls.back()), QZ_FORMAT_JPEG, 640, 480, unsigned(i + 1));
    }
    struct Case {
        const char *what;
        int signal;
        bool twice;
        std::vector<std::string> args;
    } cases[] = {
        {"SIGINT", SIGINT, false, {"--all", "--out", "out", "big.bmp"}},
        {"SIGTERM", SIGTERM, false, {"--all", "--out", "out", "big.bmp"}},
        {"SIGHUP", SIGHUP, false, {"--all", "--out", "out", "big.bmp"}},
        {"a second SIGINT", SIGINT, true, {"--all", "--out", "out", "big.bmp"}},
        {"SIGINT in Butteraugli", SIGINT, false, {"--butteraugli", "--qualities", "50", "big.bmp"}},
        {"SIGTERM while writing", SIGTERM, false, smalls},
        {"a second SIGTERM while writing", SIGTERM, true, smalls},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Started started = startLadder(c.args, dir_);
        ASSERT_TRUE(waitForWork(started)) << waitLadder(started, 1).err;
        if (c.args[1] == "--no-score") {
            // Let it get to writing outputs.
            for (int i = 0; i < 1000 && !fs::exists(path("out/small0-q50.jpg")); ++i)
                usleep(5000);
        } else {
            usleep(300000);  // into the picture's steps
        }
        kill(started.pid, c.signal);
        if (c.twice) {
            usleep(20000);
            kill(started.pid, c.signal);
        }
        const Result r = waitLadder(started, 10);
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_TRUE(workFolders().empty());
        EXPECT_TRUE(fs::is_empty(env_.tmp()));
        EXPECT_EQ(temporaries(path("out")), std::vector<std::string>());
        fs::remove_all(path("out"));
    }
}

// Its reader gone (`vantrel-ladder ... | head -1`), the ladder stops as a
// signal stops it: no working folder or unfinished output is left, nothing
// is said, and it ends by SIGPIPE as a shell expects.
TEST_F(Hostile, AClosedOutputStopsItAndLeavesNothing)
{
    std::vector<std::string> args = {LADDER_PROGRAM, "--all", "--no-score", "--out", "out", "--threads", "1"};
    for (int i = 0; i < 12; ++i) {
        args.push_back("p" + std::to_string(i) + ".jpg");
        writePhoto(path(args.back()), QZ_FORMAT_JPEG, 320, 240, unsigned(i + 1));
    }
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string err = path("err.txt");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errFile < 0 || chdir(dir_.c_str()) != 0)
            _exit(126);
        dup2(pipeEnds[1], 1);
        dup2(errFile, 2);
        close(pipeEnds[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    close(pipeEnds[0]);  // the reader is gone before the first line
    int status = 0;
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running after a minute";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_TRUE(workFolders().empty());
    EXPECT_TRUE(fs::is_empty(env_.tmp()));
    EXPECT_EQ(temporaries(path("out")), std::vector<std::string>());
    EXPECT_EQ(readText(err), "");
}

// A ladder killed outright leaves its folder; the next one removes it, but
// never the folder of a ladder still running.
TEST_F(Hostile, FoldersOfKilledLaddersAreSweptThoseOfRunningOnesKept)
{
    writePhotoBmp(path("big.bmp"), 6000, 4000);
    writePhoto(path("pic.jpg"), QZ_FORMAT_JPEG, 80, 60);
    Started running = startLadder({"--all", "big.bmp"}, dir_);
    ASSERT_TRUE(waitForWork(running));
    const std::vector<fs::path> held = workFolders();
    ASSERT_EQ(held.size(), 1u);

    Result r = runLadder({"--qualities", "50", "pic.jpg"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(workFolders(), held) << "a running ladder's folder is kept";

    kill(running.pid, SIGKILL);
    EXPECT_EQ(waitLadder(running, 10).status, 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(held[0])) << "nothing could remove it";
    r = runLadder({"--qualities", "50", "pic.jpg"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(workFolders().empty());
    EXPECT_TRUE(fs::is_empty(env_.tmp()));
}

// A FIFO (which would block any read) or a device named as a picture is
// refused at once with what it is; the other pictures go on.
TEST_F(Hostile, OnlyRegularFilesAreRead)
{
    writePhoto(path("good.jpg"), QZ_FORMAT_JPEG, 100, 80);
    ASSERT_EQ(mkfifo(path("x.jpg").c_str(), 0644), 0);
    struct Case {
        std::string file;
        const char *message;
    } cases[] = {
        {"x.jpg", "x.jpg: not a regular file: a FIFO"},
        {"/dev/null", "/dev/null: not a regular file: a character device"},
        {"missing.jpg", "missing.jpg: cannot open: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Started started = startLadder({"--qualities", "50", c.file, "good.jpg"}, dir_);
        const Result r = waitLadder(started, 20);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("vantrel-ladder: ") + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.rfind("good.jpg: 100x80", 0), 0u) << r.out;
        EXPECT_TRUE(fs::is_empty(env_.tmp()));
    }
}

// An output that would replace a picture being read, by its name or through
// a hard link, is refused with or without --force; the picture is untouched.
TEST_F(Hostile, OutputNeverReplacesAnInput)
{
    writePhoto(path("pic.jpg"), QZ_FORMAT_JPEG, 90, 70, 1);
    fs::create_directories(path("out"));
    writePhoto(path("out/pic-q50.jpg"), QZ_FORMAT_JPEG, 90, 70, 2);  // a photo of the user's
    writePhoto(path("mine.jpg"), QZ_FORMAT_JPEG, 90, 70, 3);
    ASSERT_EQ(link(path("mine.jpg").c_str(), path("out/pic-q40.jpg").c_str()), 0);
    const std::string photo = checksum(readText(path("out/pic-q50.jpg")));
    const std::string mine = checksum(readText(path("mine.jpg")));
    for (bool force : {true, false}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        std::vector<std::string> args = {"--qualities", "40,50,60", "--out", "out", "pic.jpg", "out/pic-q50.jpg",
                                         "mine.jpg"};
        if (force)
            args.insert(args.begin(), "--force");
        const Result r = runLadder(args, dir_);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("pic.jpg: not written: out/pic-q50.jpg is one of the pictures read"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("pic.jpg: not written: out/pic-q40.jpg is one of the pictures read"), std::string::npos)
            << r.err;
        EXPECT_EQ(checksum(readText(path("out/pic-q50.jpg"))), photo);
        EXPECT_EQ(checksum(readText(path("mine.jpg"))), mine);
        EXPECT_EQ(checksum(readText(path("out/pic-q40.jpg"))), mine);
        EXPECT_TRUE(fs::exists(path("out/pic-q60.jpg"))) << "the other rungs are written";
    }
}

// Names with terminal escapes, line breaks, DEL, a C1 control and a byte
// that is not UTF-8 are printed escaped, in the table and on stderr; the
// JSON gives the name back exactly (U+FFFD for the stray byte) with no raw
// control character in it.
TEST_F(Hostile, ControlCharactersInNamesArePrintedEscaped)
{
    const std::string name = "a\nb\x1b[31mc\x7f\xc2\x9b\xff.jpg";
    const std::string shown = "a\\nb\\x1b[31mc\\x7f\\u009b\\xff.jpg";
    writePhoto(path(name), QZ_FORMAT_JPEG, 64, 48);
    const std::string broken = "\x1b]0;title\x07.jpg";
    writeText(path(broken), "not a picture");
    auto hasRawControl = [](const std::string &text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7f || (c == 0xc2 && i + 1 < text.size() &&
                                                          static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                                                          static_cast<unsigned char>(text[i + 1]) <= 0x9f))
                return true;
        }
        return false;
    };

    const Result text = runLadder({"--qualities", "50", "--out", "out", name, broken}, dir_);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.rfind(shown + ": 64x48 JPEG", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("wrote out/" + std::string("a\\nb\\x1b[31mc\\x7f\\u009b\\xff-q50.jpg")), std::string::npos)
        << text.out;
    EXPECT_EQ(text.err.rfind("vantrel-ladder: \\x1b]0;title\\x07.jpg: ", 0), 0u) << text.err;
    EXPECT_FALSE(hasRawControl(text.out)) << text.out;
    EXPECT_FALSE(hasRawControl(text.err)) << text.err;

    const Result json = runLadder({"--json", "--qualities", "50", name, broken}, dir_);
    EXPECT_FALSE(hasRawControl(json.out)) << json.out;
    EXPECT_FALSE(hasRawControl(json.err)) << json.err;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    const QJsonArray pictures = doc.object()["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_EQ(pictures[0].toObject()["file"].toString(), QString::fromUtf8("a\nb\x1b[31mc\x7f\xc2\x9b") +
                                                             QChar(0xFFFD) + QStringLiteral(".jpg"));
    EXPECT_EQ(pictures[1].toObject()["file"].toString(), QString::fromStdString(broken));
}
