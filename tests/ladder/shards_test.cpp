// Many processes over one tree: shares of it, the manifest a stopped run
// resumes from, lists of names from other tools, and the recipes in
// examples/ run as written.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "graphics.h"
#include "ladder/manifest.h"
#include "ladder/progress.h"
#include "ladder/shard.h"
#include "ladder/output.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace ladder_test;

namespace {

// A manifest's records by file, each line once, with "written" made
// relative to the output folder (runs compared write to different ones).
struct Records {
    std::map<QString, QJsonObject> byFile;
    int lines = 0, unreadable = 0, repeated = 0;
};

// withRungs false: leaves out the rungs a search tried, which depend on
// the threads (it tries as many qualities at once); what it found stays.
Records readRecords(const std::string &text, const std::string &outDir, bool withRungs = true)
{
    Records r;
    for (const std::string &line : lines(text)) {
        ++r.lines;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (!doc.isObject()) {
            ++r.unreadable;
            continue;
        }
        QJsonObject o = doc.object();
        QJsonArray written;
        for (const QJsonValue w : o["written"].toArray())
            written.append(w.toString().remove(0, int(outDir.size()) + 1));
        o["written"] = written;
        // When and where each file was written, and the folder asked for.
        o.remove("outputs");
        QJsonObject asked = o["asked"].toObject();
        asked.remove("out");
        o["asked"] = asked;
        if (!withRungs)
            o.remove("rungs");
        if (!r.byFile.emplace(o["file"].toString(), o).second)
            ++r.repeated;
    }
    return r;
}

// The records that differ, for a readable failure.
std::string differences(const std::map<QString, QJsonObject> &a, const std::map<QString, QJsonObject> &b)
{
    std::string out;
    for (const auto &[file, record] : a) {
        const auto it = b.find(file);
        if (it == b.end())
            out += "only in the first: " + file.toStdString() + "\n";
        else if (it->second != record)
            out += QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString() + "\n  against\n" +
                   QJsonDocument(it->second).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    for (const auto &[file, record] : b)
        if (!a.count(file))
            out += "only in the second: " + file.toStdString() + "\n";
    return out;
}

// Every file below `root` by its path there, with its bytes.
std::map<std::string, std::string> tree(const std::string &root, const std::string &skipPrefix = "manifest")
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string().rfind(skipPrefix, 0) != 0)
            files[e.path().lexically_relative(root).string()] = readText(e.path().string());
    return files;
}

class Shards : public IsolatedTest {
protected:
    void SetUp() override { dir_ = env_.root().string(); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    Result run(const std::vector<std::string> &args, const std::string &input = "/dev/null")
    {
        return runLadder(args, dir_, false, input);
    }

    // 60 small pictures, JPEG and BMP, in nested folders, some with spaces.
    void makeTree(const std::string &root)
    {
        const char *folders[] = {"", "2023", "2023/summer trip", "2024/a/b", "scans"};
        for (int i = 0; i < 60; ++i) {
            const std::string folder = path(root + "/" + folders[i % 5]);
            fs::create_directories(folder);
            const std::string name = folder + "/p" + std::to_string(i) + (i % 3 ? ".bmp" : ".jpg");
            if (i % 3)
                writePhotoBmp(name, 32, 24, unsigned(i + 1));
            else
                writePhoto(name, QZ_FORMAT_JPEG, 32, 24, unsigned(i + 1));
        }
    }

    // The records and files of `out` (its manifests) against those of one
    // unsharded run into `reference` with the manifest `referenceManifest`.
    void expectSameAsOneRun(const std::string &out, const std::vector<std::string> &manifests,
                            const std::string &reference, const std::string &referenceManifest, bool withRungs = true)
    {
        const Records whole = readRecords(readText(path(referenceManifest)), reference, withRungs);
        ASSERT_EQ(whole.byFile.size(), 60u);
        std::map<QString, QJsonObject> united;
        for (const std::string &m : manifests) {
            const Records part = readRecords(readText(path(m)), out, withRungs);
            EXPECT_EQ(part.unreadable + part.repeated, 0) << m;
            EXPECT_FALSE(part.byFile.empty()) << m << ": every share holds some of 60 pictures";
            for (const auto &[file, record] : part.byFile)
                EXPECT_TRUE(united.emplace(file, record).second) << file.toStdString() << " in two shares";
        }
        EXPECT_EQ(differences(united, whole.byFile), "");
        EXPECT_TRUE(tree(path(out)) == tree(path(reference))) << "the files written differ";
    }

    std::string dir_;
};

}  // namespace

TEST(ShardParts, HashSharesListsProgressAndManifestLines)
{
    // FNV-1a 64's published values: the hash is the documented one.
    EXPECT_EQ(ladder::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(ladder::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(ladder::fnv1a64("foobar"), 0x85944171f73967e8ull);

    struct ShardCase {
        const char *text;
        bool ok;
        unsigned index, count;
    } shards[] = {{"0/1", true, 0, 1},  {"3/4", true, 3, 4},  {"4/4", false, 0, 0}, {"1/0", false, 0, 0},
                  {"-1/3", false, 0, 0}, {"a/b", false, 0, 0}, {"1/", false, 0, 0},  {" 1/2", false, 0, 0},
                  {"1", false, 0, 0},    {"0/1048577", false, 0, 0}};
    for (const ShardCase &c : shards) {
        const auto s = ladder::parseShard(c.text);
        EXPECT_EQ(s.has_value(), c.ok) << c.text;
        if (s && c.ok) {
            EXPECT_TRUE(s->index == c.index && s->count == c.count) << c.text;
        }
    }

    using List = std::vector<std::string>;
    EXPECT_EQ(ladder::splitList("a b\n\nc\n", false), (List{"a b", "c"}));
    EXPECT_EQ(ladder::splitList(std::string("x\ny\0\0z", 6), true), (List{"x\ny", "z"}));
    EXPECT_EQ(ladder::splitList("", true), List{});

    // Output names: the plain source keeps its name; no two sources of a
    // folder, however named, share one, whatever the qualities.
    struct NameCase {
        const char *source;
        int quality;
        const char *output;
    } names[] = {{"p.jpg", 30, "p-q30.jpg"},        {"p.jpeg", 30, "p.jpeg.q30.jpg"},
                 {"p.JPG", 5, "p.JPG.q05.jpg"},     {"IMG_1.HEIC", 100, "IMG_1.HEIC.q100.jpg"},
                 {"p.png.jpg", 30, "p.png-q30.jpg"}, {".jpg", 30, ".jpg.q30.jpg"}};
    for (const NameCase &c : names) {
        EXPECT_EQ(ladder::outputName(c.source, c.quality), c.output);
        const auto back = ladder::parseOutputName(c.output);
        ASSERT_TRUE(back) << c.output;
        EXPECT_TRUE(back->first == c.source && back->second == c.quality) << c.output;
    }
    for (const char *none : {"p.jpg", "p-q7.jpg", "p-q030.jpg", "p.q101.jpg", "-q30.jpg", "p-q30.jpeg"})
        EXPECT_FALSE(ladder::parseOutputName(none)) << none;
    const char *tricky[] = {"p.jpg", "p.jpeg", "p.png", "p.JPG", "p.png.jpg", "p-q30.jpg", "p.q30", "p", "p.x-q30",
                            "p-q30.x.jpg", "p.png-q30", "p.q30.jpg", ".jpg", "-q30.jpg", "p.q30.jpg.jpg"};
    std::map<std::string, std::string> seen;
    for (const char *source : tricky)
        for (int q : {5, 30, 100}) {
            const auto [it, fresh] = seen.emplace(ladder::outputName(source, q), source);
            EXPECT_TRUE(fresh) << source << " and " << it->second << " both write " << it->first;
        }

    struct ProgressCase {
        size_t done, total;
        double seconds;
        const char *current;
        size_t columns;
        const char *line;
    } progress[] = {
        {0, 60, 0.0, "a.jpg", 80, "[0/60]  a.jpg"},
        {12, 60, 4.0, "b.jpg", 80, "[12/60] 3.0/s, 0:16 left  b.jpg"},
        {30, 60, 1.0, "", 80, "[30/60] 30/s, 0:01 left"},
        {1, 7201, 20.0, "", 80, "[1/7201] 3.0/min, 40:00:00 left"},
        {5, 5, 2.0, "", 80, "[5/5] 2.5/s"},
        {0, 9, 0.0, "\xc3\xa9t\xc3\xa9.jpg", 10, "[0/9]  \xc3\xa9t"},  // never half a character
    };
    for (const ProgressCase &c : progress)
        EXPECT_EQ(ladder::progressLine(c.done, c.total, c.seconds, c.current, c.columns), c.line);
}

// Lines are read back by the very name, a torn last line and garbage are
// passed over and counted and the next line starts afresh, the last line
// for a file counts, and a picture is done only as it was asked and while
// its files are as written.
TEST_F(Shards, ManifestReadsBackWhatItWrote)
{
    const std::string m = path("m.jsonl");
    const ladder::SourceStamp stamp{123, 456};
    const std::string odd = "bad\xff name\n.jpg";
    const std::string asked = R"({"out": "o", "qualities": [50]})";
    writeText(path("o-q50.jpg"), "rung");
    struct stat st;
    ASSERT_EQ(stat(path("o-q50.jpg").c_str(), &st), 0);
    const ladder::OutputStamp rung{path("o-q50.jpg"), 50, 4, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                   ladder::fnv1a64("rung")};
    auto line = [&](const std::string &json, const std::string &file, const std::string &a = "",
                    std::vector<ladder::OutputStamp> outputs = {}) {
        return ladder::manifestLine(json, file, stamp, a.empty() ? asked : a, outputs);
    };
    writeText(m, line(R"({"file": "a.jpg", "ok": true, "write_errors": []})", "a.jpg", "", {rung}) +
                     line(R"({"file": "bad\ufffd name\n.jpg", "ok": true})", odd) +
                     std::string(ladder::kMaxManifestLine + 10, 'x') + "\n" + std::string(5000, '\0') + "\n" +
                     line(R"({"file": "c.jpg", "ok": true, "write_errors": []})", "c.jpg") +
                     line(R"({"file": "c.jpg", "ok": false, "write_errors": []})", "c.jpg") +
                     line(R"({"file": "d.jpg", "ok": true, "write_errors": ["full"]})", "d.jpg") +
                     ladder::manifestLine(R"({"file": "g.jpg", "ok": true})", "g.jpg", stamp) +  // asks nothing
                     R"({"file": "e.jpg", "ok": tr)");
    const auto at = [&](int q) { return q == 50 ? path("o-q50.jpg") : path("elsewhere"); };
    {
        ladder::Manifest manifest;
        ASSERT_EQ(manifest.open(m), "");
        EXPECT_EQ(manifest.skipped(), 3u) << "the long line, the zeros, the torn line";
        EXPECT_TRUE(manifest.done("a.jpg", stamp, asked, at));
        EXPECT_FALSE(manifest.done("a.jpg", {123, 457}, asked, at)) << "touched since";
        EXPECT_FALSE(manifest.done("a.jpg", {124, 456}, asked, at)) << "changed since";
        EXPECT_FALSE(manifest.done("a.jpg", stamp, R"({"out": "p", "qualities": [50]})", at)) << "asked otherwise";
        EXPECT_FALSE(manifest.done("a.jpg", stamp, asked, [&](int) { return path("elsewhere"); }))
            << "its file would go elsewhere";
        EXPECT_TRUE(manifest.wrote("a.jpg", path("o-q50.jpg"), 4, ladder::fnv1a64("rung")));
        EXPECT_FALSE(manifest.wrote("a.jpg", path("o-q50.jpg"), 4, ladder::fnv1a64("mine")));
        EXPECT_FALSE(manifest.wrote("c.jpg", path("o-q50.jpg"), 4, ladder::fnv1a64("rung")));
        EXPECT_TRUE(manifest.done(odd, stamp, asked, at));
        EXPECT_FALSE(manifest.done("bad\xef\xbf\xbd name\n.jpg", stamp, asked, at));
        EXPECT_FALSE(manifest.done("c.jpg", stamp, asked, at)) << "failed when tried again";
        EXPECT_FALSE(manifest.done("d.jpg", stamp, asked, at)) << "a file was not written";
        EXPECT_FALSE(manifest.done("g.jpg", stamp, asked, at)) << "no word of what was asked";
        EXPECT_FALSE(manifest.done("e.jpg", stamp, asked, at));
        EXPECT_EQ(manifest.append(line(R"({"file": "f.jpg", "ok": true})", "f.jpg")), "");

        // One run at a time on a manifest.
        ladder::Manifest second;
        EXPECT_NE(second.open(m), "");
        EXPECT_TRUE(second.busy());
    }
    writeText(path("o-q50.jpg"), "changed");
    {
        ladder::Manifest again;
        ASSERT_EQ(again.open(m), "");
        EXPECT_TRUE(again.done("f.jpg", stamp, asked, at)) << "not glued to the torn line";
        EXPECT_FALSE(again.done("a.jpg", stamp, asked, at)) << "its file changed";
        EXPECT_EQ(again.recorded(), 3u);
    }
    ladder::Manifest share;
    ASSERT_EQ(share.open(m, [](const std::string &file) { return file != "a.jpg"; }), "");
    EXPECT_FALSE(share.done("a.jpg", stamp, asked, at)) << "another share's";
    EXPECT_EQ(share.recorded(), 2u);

    // Neither waits for a reader nor writes to a device.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const std::string &odd : {path("fifo"), std::string("/dev/null")}) {
        ladder::Manifest manifest;
        EXPECT_NE(manifest.open(odd), "") << odd;
    }
}

TEST_F(Shards, ThreeSharesAtOnceSplitTheTreeAsOneRunDoes)
{
    makeTree("lib");
    const std::vector<std::string> common = {"--recursive", "--qualities", "30,60", "lib"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), common.begin(), common.end());
        return extra;
    };
    const Result whole = run(with({"--out", "whole", "--manifest", "whole.jsonl"}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<Started> started;
    for (int k = 0; k < 3; ++k)
        started.push_back(startLadder(with({"--shard", std::to_string(k) + "/3", "--out", "shared", "--manifest",
                                            "m" + std::to_string(k) + ".jsonl"}),
                                      dir_));
    for (Started &s : started) {
        const Result r = waitLadder(s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no progress line off a terminal";
    }
    expectSameAsOneRun("shared", {"m0.jsonl", "m1.jsonl", "m2.jsonl"}, "whole", "whole.jsonl");

    for (const char *bad : {"3/3", "0/0", "1", "-1/2"}) {
        const Result r = run(with({"--shard", bad}));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("K from 0 to N - 1"), std::string::npos) << r.err;
    }

    // A tree missing on one machine (a mount not there) fails every share
    // run on it, not only the one its name falls to.
    for (int k = 0; k < 3; ++k) {
        const Result r = run({"--recursive", "--shard", std::to_string(k) + "/3", "--out", "x", "not mounted"});
        EXPECT_EQ(r.status, 1) << k;
        EXPECT_NE(r.err.find("not mounted: cannot open"), std::string::npos) << r.err;
    }
}

// Killed outright in the middle, then the same command again: every
// picture of the share is recorded once and written whole, nothing else
// is left. The kill's worst cases are made too: a picture written but not
// recorded, a line the disk lost the end of, a file left half written.
TEST_F(Shards, KilledShareResumesWithoutLosingOrRepeating)
{
    makeTree("lib");
    const std::vector<std::string> share = {"--recursive", "--all", "--shard", "1/2", "lib"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), share.begin(), share.end());
        return extra;
    };
    const Result reference = run(with({"--out", "ref", "--manifest", "ref.jsonl"}));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Records expected = readRecords(readText(path("ref.jsonl")), "ref");

    const std::vector<std::string> command = with({"--out", "out", "--manifest", "m.jsonl"});
    std::vector<std::string> slow = command;
    slow.insert(slow.begin(), {"--threads", "1"});
    Started s = startLadder(slow, dir_);
    for (int i = 0; i < 60000 && lines(readText(path("m.jsonl"))).size() < 4; ++i)
        usleep(1000);
    kill(s.pid, SIGKILL);
    const Result killed = waitLadder(s);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << "ended before the kill: " << killed.err;
    // The kill can land amid the write of a line (a write to a file stops
    // short on SIGKILL): that line is cut, as after any crash, and left so.
    std::string whole = readText(path("m.jsonl"));
    whole.resize(whole.rfind('\n') + 1);
    std::vector<std::string> recorded = lines(whole);
    ASSERT_GE(recorded.size(), 4u);
    ASSERT_LT(recorded.size(), expected.byFile.size());

    // Its files are recorded before they take their names: the kill may
    // have come before or after that. Taken out of the manifest, those
    // that have their names pass for written and unrecorded; the resumed
    // run takes them, as its own bytes.
    const QJsonArray dropped = QJsonDocument::fromJson(QByteArray::fromStdString(recorded.back()))["written"].toArray();
    ASSERT_FALSE(dropped.isEmpty()) << recorded.back();
    recorded.pop_back();
    std::string text;
    for (const std::string &l : recorded)
        text += l + "\n";
    writeText(path("m.jsonl"), text + R"({"file": "lib/p1.bmp", "ok": tr)");
    const Records before = readRecords(text, "out");
    for (const auto &[file, record] : expected.byFile) {
        if (before.byFile.count(file))
            continue;
        const fs::path stem = fs::path(file.toStdString()).lexically_relative("lib");
        const std::string part =
            "out" / stem.parent_path() / ("." + ladder::outputName(stem.filename().string(), 50) + ".part");
        fs::create_directories(path(fs::path(part).parent_path()));
        writeText(path(part), "\xff\xd8 half");
        break;
    }

    const Result resumed = run(command);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const std::string skipped = std::to_string(recorded.size()) + " of " + std::to_string(expected.byFile.size()) +
                                " pictures are done already";
    EXPECT_NE(resumed.err.find(skipped), std::string::npos) << resumed.err;
    const Records after = readRecords(readText(path("m.jsonl")), "out");
    EXPECT_EQ(after.repeated, 0);
    EXPECT_EQ(after.unreadable, 1) << "the torn line, and only it";
    EXPECT_EQ(after.lines, int(expected.byFile.size()) + 1);
    EXPECT_EQ(differences(after.byFile, expected.byFile), "");
    EXPECT_TRUE(tree(path("out")) == tree(path("ref"))) << "a .part file left, or one half written";
}

// A picture a resumed run passes over is still one of those given: no
// output replaces it, --force or not.
TEST_F(Shards, ResumedRunNeverReplacesAPicturePassedOver)
{
    writePhoto(path("a.jpg"), QZ_FORMAT_JPEG, 32, 24, 1);
    writePhoto(path("a-q50.jpg"), QZ_FORMAT_JPEG, 32, 24, 2);
    const std::string mine = readText(path("a-q50.jpg"));
    const std::vector<std::string> args = {"--qualities", "50", "--force", "--out", ".",
                                           "--manifest", "m.jsonl", "a-q50.jpg", "a.jpg"};
    for (int run_ = 0; run_ < 2; ++run_) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a.jpg: not written: ./a-q50.jpg is one of the pictures read"), std::string::npos)
            << r.err;
        EXPECT_EQ(readText(path("a-q50.jpg")), mine);
    }
}

// A rerun passes over a picture whose target no quality met, and still ends
// with that verdict rather than passing for done.
TEST_F(Shards, RerunKeepsTheVerdictTargetNotMet)
{
    writePhoto(path("a.jpg"), QZ_FORMAT_JPEG, 32, 24, 1);
    writePhoto(path("b.jpg"), QZ_FORMAT_JPEG, 32, 24, 2);
    const std::vector<std::string> args = {"--target-size", "100", "--out", "out", "--manifest", "m.jsonl",
                                           "a.jpg", "b.jpg"};
    const Result first = run(args);
    EXPECT_EQ(first.status, 3) << first.err;
    const std::string lines = readText(path("m.jsonl"));
    const Result again = run(args);
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_NE(again.err.find("a.jpg: no quality meets the target"), std::string::npos) << again.err;
    EXPECT_EQ(readText(path("m.jsonl")), lines) << "the pictures were done again";
}

TEST_F(Shards, FilesFromNamesWithSpacesNewlinesAndOtherBytes)
{
    const std::vector<std::string> names = {"with space.jpg", "new\nline.jpg", "bad\xff\xfe.jpg", "sub dir/x y.bmp"};
    fs::create_directories(path("sub dir"));
    std::string list0;
    for (size_t i = 0; i < names.size(); ++i) {
        writePhoto(path(names[i]), i == 3 ? QZ_FORMAT_BMP : QZ_FORMAT_JPEG, 32, 24, unsigned(i + 1));
        list0 += names[i] + '\0';
    }
    writeText(path("list0"), list0);
    const std::vector<std::string> args = {"--files-from", "-", "--null", "--qualities", "50",
                                           "--out",        "out", "--manifest", "m.jsonl", "--json"};
    const Result r = run(args, path("list0"));
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonArray pictures = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 4) << r.out;
    for (const char *written : {"with space-q50.jpg", "new\nline-q50.jpg", "bad\xff\xfe-q50.jpg", "sub dir/x y.bmp.q50.jpg"})
        EXPECT_TRUE(fs::is_regular_file(path(std::string("out/") + written))) << written << ": folders of a relative name mirrored";
    EXPECT_NE(readText(path("m.jsonl")).find(R"("file_hex": "626164fffe2e6a7067")"), std::string::npos);

    const Result again = run(args, path("list0"));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("nothing to do: all 4 pictures are done already"), std::string::npos) << again.err;
    EXPECT_EQ(lines(readText(path("m.jsonl"))).size(), 4u);

    // One a line, empty lines passed over, beside a picture named on the
    // command line; and a share of the list.
    writeText(path("list"), "with space.jpg\n\nsub dir/x y.bmp\n");
    const Result listed = run({"--files-from", "list", "--no-score", "bad\xff\xfe.jpg"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '%') / 8, 3) << listed.out;
    size_t shared = 0;
    for (int k = 0; k < 2; ++k) {
        const Result part = run({"--files-from", "list0", "--null", "--json", "--shard", std::to_string(k) + "/2"});
        shared += size_t(QJsonDocument::fromJson(QByteArray::fromStdString(part.out))["pictures"].toArray().size());
    }
    EXPECT_EQ(shared, 4u);

    const Result missing = run({"--files-from", "nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("vantrel-ladder: nowhere: cannot open the list", 0), 0u) << missing.err;
    EXPECT_EQ(run({"--null", "a.jpg"}).status, 2);
}

// The recipes of examples/, run as the README gives them, on this machine.
class Recipes : public Shards {
protected:
    void SetUp() override
    {
        Shards::SetUp();
        makeTree("data/library");
        const Result ref = run({"--recursive", "--target-size", "200K", "--out", "ref", "--manifest", "ref.jsonl",
                                "data/library"});
        ASSERT_EQ(ref.status, 0) << ref.err;
    }
    // Runs a shell command in the test's folder with vantrel-ladder on the
    // PATH; its output goes to the log.
    int shell(const std::string &command)
    {
        const std::string bin = fs::path(LADDER_PROGRAM).parent_path().string();
        const std::string full = "cd '" + dir_ + "' && PATH='" + bin + "':\"$PATH\" " + command + " >log 2>&1";
        const int status = std::system(full.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit codes of GNU parallel's joblog, in order.
    std::vector<std::string> joblogExits(const std::string &joblog)
    {
        std::vector<std::string> exits;
        for (const std::string &line : lines(readText(path(joblog)))) {
            std::vector<std::string> fields;
            std::stringstream in(line);
            for (std::string f; std::getline(in, f, '\t');)
                fields.push_back(f);
            if (fields.size() > 6 && fields[0] != "Seq")
                exits.push_back(fields[6]);
        }
        std::sort(exits.begin(), exits.end());
        return exits;
    }
    std::vector<std::string> manifests(int count, const std::string &out)
    {
        std::vector<std::string> m;
        for (int k = 0; k < count; ++k)
            m.push_back(out + "/manifest-" + std::to_string(k) + ".jsonl");
        return m;
    }
};

TEST_F(Recipes, GnuParallelOverSshLogins)
{
    if (shell("command -v parallel") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    // Stands in for ssh: runs the command here, as ssh would on the host,
    // in the home folder and with SHELL set as a login sets it (parallel's
    // remote side runs the job in $SHELL; CI may start with none).
    writeText(path("fake-ssh"), "#!/bin/sh\n"
                                "while [ $# -gt 0 ]; do\n"
                                "  case $1 in --) shift; break ;; -*) shift ;; *) echo \"$1\" >>hosts; shift;"
                                " [ \"${1-}\" = -- ] && shift; break ;; esac\n"
                                "done\n"
                                "cd \"$HOME\" && SHELL=/bin/sh exec sh -c \"$*\"\n");
    fs::permissions(path("fake-ssh"), fs::perms::owner_all);
    const int status = shell("HOME='" + dir_ + "' PARALLEL_SSH='" + path("fake-ssh") +
                             "' HOSTS=2/alpha,2/beta SHARDS=4 '" EXAMPLES_DIR "/parallel-hosts.sh' data/library web");
    ASSERT_EQ(status, 0) << readText(path("log"));
    const std::vector<std::string> hosts = lines(readText(path("hosts")));
    EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()), (std::set<std::string>{"alpha", "beta"}));
    // The joblog has each share, ended with 0; it is not one of the outputs.
    EXPECT_EQ(joblogExits("web/parallel.log"), (std::vector<std::string>{"0", "0", "0", "0"}));
    fs::remove(path("web/parallel.log"));
    expectSameAsOneRun("web", manifests(4, "web"), "ref", "ref.jsonl", false);
}

// A share a lost connection ended is run again; one whose picture fails
// ends with its verdict, in the joblog, without laddering it again.
TEST_F(Recipes, GnuParallelRetriesOnlyWhatAnotherTryMends)
{
    if (shell("command -v parallel") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    // Its first connection is lost, as ssh reports it (255).
    writeText(path("fake-ssh"), "#!/bin/sh\n"
                                "while [ $# -gt 0 ]; do\n"
                                "  case $1 in --) shift; break ;; -*) shift ;; *) shift;"
                                " [ \"${1-}\" = -- ] && shift; break ;; esac\n"
                                "done\n"
                                "if mkdir \"$HOME/lost\" 2>/dev/null; then exit 255; fi\n"
                                "cd \"$HOME\" && SHELL=/bin/sh exec sh -c \"$*\"\n");
    fs::permissions(path("fake-ssh"), fs::perms::owner_all);
    writeText(path("data/library/bad.jpg"), "not a picture");
    const int status = shell("HOME='" + dir_ + "' PARALLEL_SSH='" + path("fake-ssh") +
                             "' HOSTS=1/alpha,1/beta SHARDS=4 RETRIES=3 '" EXAMPLES_DIR
                             "/parallel-hosts.sh' data/library web");
    EXPECT_EQ(status, 1) << "one share failed\n" << readText(path("log"));
    EXPECT_TRUE(fs::exists(path("lost")));

    EXPECT_EQ(joblogExits("web/parallel.log"), (std::vector<std::string>{"0", "0", "0", "1"}))
        << readText(path("web/parallel.log"));

    int done = 0, badTries = 0;
    for (const std::string &m : manifests(4, "web"))
        for (const std::string &line : lines(readText(path(m)))) {
            done += line.find(R"("ok": true)") != std::string::npos;
            badTries += line.find("bad.jpg") != std::string::npos;
        }
    EXPECT_EQ(done, 60);
    EXPECT_EQ(badTries, 1) << "the failing share was laddered again";
    for (const auto &e : fs::directory_iterator(path("web")))
        EXPECT_NE(e.path().filename().string().rfind(".verdicts", 0), 0u) << "left behind: " << e.path();
}

// The ladders running on this machine in `dir` (their working folder).
static std::vector<pid_t> laddersIn(const std::string &dir)
{
    std::vector<pid_t> found;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Other users' processes, and those gone meanwhile, are not read.
        std::error_code exeError, cwdError, same;
        const fs::path exe = fs::read_symlink(e.path() / "exe", exeError);
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", cwdError);
        if (!exeError && !cwdError && fs::equivalent(exe, LADDER_PROGRAM, same) && fs::equivalent(cwd, dir, same))
            found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

// A killed recipe stops its shares on the other hosts too. The stand-in for
// ssh runs the remote side in a session of its own, as sshd does, so that
// killing it (what parallel does to its jobs) reaches the remote ladder
// only through the watcher parallel starts beside it.
TEST_F(Recipes, GnuParallelKilledStopsItsShares)
{
    if (shell("command -v parallel") != 0 || shell("command -v setsid") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    writeText(path("fake-ssh"), "#!/bin/sh\n"
                                "while [ $# -gt 0 ]; do\n"
                                "  case $1 in --) shift; break ;; -*) shift ;; *) shift;"
                                " [ \"${1-}\" = -- ] && shift; break ;; esac\n"
                                "done\n"
                                "cd \"$HOME\" && SHELL=/bin/sh setsid sh -c \"$*\" &\n"
                                "wait $!\n");
    fs::permissions(path("fake-ssh"), fs::perms::owner_all);
    // Pictures large enough that a share lasts a while.
    fs::create_directories(path("big"));
    constexpr int kPictures = 24;
    for (int i = 0; i < kPictures; ++i)
        writePhoto(path("big/b" + std::to_string(i) + ".jpg"), QZ_FORMAT_JPEG, 1600, 1200, unsigned(i + 1));
    const std::string bin = fs::path(LADDER_PROGRAM).parent_path().string();
    const std::string start = "cd '" + dir_ + "' || exit 1; PATH='" + bin + "':\"$PATH\" HOME='" + dir_ +
                              "' PARALLEL_SSH='" + path("fake-ssh") + "' HOSTS=1/alpha,1/beta SHARDS=2 '" EXAMPLES_DIR
                              "/parallel-hosts.sh' big web >log 2>&1 & echo $! >recipe.pid";
    ASSERT_EQ(std::system(start.c_str()), 0);
    const pid_t recipe = pid_t(std::stoi(readText(path("recipe.pid"))));

    bool started = false;
    for (int i = 0; i < 600 && !started; ++i) {
        started = !laddersIn(dir_).empty();
        if (!started)
            usleep(50'000);
    }
    ASSERT_TRUE(started) << "no share started\n" << readText(path("log"));
    ASSERT_EQ(::kill(recipe, SIGTERM), 0);
    std::vector<pid_t> left = laddersIn(dir_);
    for (int i = 0; i < 300 && !left.empty(); ++i) {
        usleep(50'000);
        left = laddersIn(dir_);
    }
    for (const pid_t pid : left)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " ladders went on after the recipe was killed";
    // Stopped, not left to finish: most pictures were never laddered.
    size_t recorded = 0;
    for (const std::string &m : manifests(2, "web"))
        if (fs::exists(path(m)))
            recorded += lines(readText(path(m))).size();
    EXPECT_LT(recorded, size_t(kPictures)) << readText(path("log"));
}

TEST_F(Recipes, SlurmArrayJob)
{
    // The number of shares and the array, as the recipe states them.
    const std::string script = readText(EXAMPLES_DIR "/slurm-array.sh");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(\nshares=(\d+)\n)")));
    const int shares = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(#SBATCH --array=0-(\d+))")));
    EXPECT_EQ(std::stoi(m[1]), shares - 1) << "the array is the shares";
    // One task with the variables sbatch sets for it in an array id..max.
    const auto task = [&](int id, int count, int min, int max, const std::string &out) {
        return shell("SLURM_ARRAY_TASK_ID=" + std::to_string(id) + " SLURM_ARRAY_TASK_COUNT=" +
                     std::to_string(count) + " SLURM_ARRAY_TASK_MIN=" + std::to_string(min) +
                     " SLURM_ARRAY_TASK_MAX=" + std::to_string(max) + " SLURM_CPUS_PER_TASK=1 bash '" EXAMPLES_DIR
                     "/slurm-array.sh' data/library " + out);
    };
    for (int k = 0; k < shares; ++k)
        ASSERT_EQ(task(k, shares, 0, shares - 1, "web"), 0) << readText(path("log"));
    expectSameAsOneRun("web", manifests(shares, "web"), "ref", "ref.jsonl", false);

    // Task 3 submitted alone to redo it (sbatch --array=3): exactly the
    // pictures, files and manifest task 3 of the whole array had.
    ASSERT_EQ(task(3, 1, 3, 3, "alone"), 0) << readText(path("log"));
    const Records alone = readRecords(readText(path("alone/manifest-3.jsonl")), "alone", false);
    const Records whole = readRecords(readText(path("web/manifest-3.jsonl")), "web", false);
    EXPECT_FALSE(alone.byFile.empty());
    EXPECT_EQ(differences(alone.byFile, whole.byFile), "");
    const std::map<std::string, std::string> web = tree(path("web"));
    std::map<std::string, std::string> share3;
    for (const auto &[file, record] : whole.byFile)
        for (const QJsonValue w : record["written"].toArray())
            share3[w.toString().toStdString()] = web.at(w.toString().toStdString());
    EXPECT_TRUE(tree(path("alone")) == share3) << "the files written differ from share 3's";
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(path("alone")))
        if (e.path().filename().string().rfind("manifest", 0) == 0)
            left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"manifest-3.jsonl"});

    // A task past the last share is a usage error, and writes nothing.
    EXPECT_EQ(task(shares, 1, shares, shares, "past"), 2) << readText(path("log"));
    EXPECT_FALSE(fs::exists(path("past")));
}

// The Job's failure policy reads the ladder's own exit codes: a bad command
// line fails the Job, a picture that fails or a target not met fails its
// index alone, and a failed pod is never restarted in place.
TEST_F(Recipes, KubernetesFailurePolicyReadsTheLaddersExitCodes)
{
    const std::string yaml = readText(EXAMPLES_DIR "/k8s-indexed-job.yaml");
    EXPECT_NE(yaml.find("restartPolicy: Never"), std::string::npos);
    const auto codes = [&yaml](const std::string &action) {
        std::smatch rule;
        const std::string pattern = "action: " + action +
                                    R"(\s*onExitCodes: \{containerName: ladder, operator: In, values: \[([0-9, ]*)\]\})";
        std::regex_search(yaml, rule, std::regex(pattern));
        std::set<int> values;
        std::stringstream in(rule[1].str());
        for (std::string v; std::getline(in, v, ',');)
            values.insert(std::stoi(v));
        return values;
    };
    writeText(path("bad.jpg"), "not a picture");
    const std::set<int> failJob = codes("FailJob"), failIndex = codes("FailIndex");
    EXPECT_EQ(failJob, std::set<int>{run({"--no-such-option"}).status});
    EXPECT_EQ(failIndex, (std::set<int>{run({"bad.jpg"}).status,
                                        run({"--target-size", "10", "data/library/p0.jpg"}).status}));
}

TEST_F(Recipes, KubernetesIndexedJob)
{
    // The container's command and arguments as the Job gives them, its
    // $(INDEX) being the completion index and /data the shared volume.
    const std::string yaml = readText(EXAMPLES_DIR "/k8s-indexed-job.yaml");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(yaml, m, std::regex(R"(completions: (\d+))")));
    const int completions = std::stoi(m[1]);
    ASSERT_NE(yaml.find(R"(command: ["vantrel-ladder"])"), std::string::npos);
    std::vector<std::string> args;
    bool inArgs = false;
    for (const std::string &line : lines(yaml)) {
        if (line.find("args:") != std::string::npos) {
            inArgs = true;
            continue;
        }
        std::smatch item;
        if (!inArgs || !std::regex_match(line, item, std::regex(R"re(\s*- "(.*)")re")))
            inArgs = false;
        else
            args.push_back(item[1]);
    }
    ASSERT_GT(args.size(), 4u);
    for (int k = 0; k < completions; ++k) {
        std::vector<std::string> pod;
        for (std::string a : args) {
            for (size_t at; (at = a.find("$(INDEX)")) != std::string::npos;)
                a.replace(at, 8, std::to_string(k));
            if (a.rfind("/data/", 0) == 0)
                a = a.substr(1);  // the volume is the test's folder
            pod.push_back(a);
        }
        const Result r = run(pod);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    expectSameAsOneRun("data/web", manifests(completions, "data/web"), "ref", "ref.jsonl", false);
}

// Sources whose names differ only in their extension, in different shares,
// with --force: each writes its own files, and the shares write exactly
// what one run writes.
TEST_F(Shards, SharesNeverOverwriteEachOther)
{
    fs::create_directories(path("lib"));
    const char *sources[] = {"p.jpg", "p.jpeg", "p.png", "p.JPG", "IMG_1.HEIC", "IMG_1.JPG", "p.png.jpg"};
    for (size_t i = 0; i < std::size(sources); ++i)
        writePhoto(path(std::string("lib/") + sources[i]), QZ_FORMAT_JPEG, 32, 24, unsigned(i + 1));
    // The .HEIC holds a JPEG: it is read by what it holds.
    const std::vector<std::string> common = {"--recursive", "--force", "--qualities", "30", "--no-score", "lib"};
    std::vector<std::string> one = {"--out", "whole"};
    one.insert(one.end(), common.begin(), common.end());
    const Result whole = run(one);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(tree(path("whole")).size(), std::size(sources)) << "a file each";
    for (int k = 0; k < 4; ++k) {
        std::vector<std::string> share = {"--shard", std::to_string(k) + "/4", "--out", "shared"};
        share.insert(share.end(), common.begin(), common.end());
        const Result r = run(share);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(tree(path("shared")) == tree(path("whole")));
}

// A manifest passes over only what was asked as this run asks it and is
// still as it was written; garbage in it is passed over with a word.
TEST_F(Shards, ManifestDoesAgainWhatWasAskedOtherwise)
{
    writePhotoBmp(path("p.bmp"), 32, 24, 1);
    const std::vector<std::string> base = {"--no-score", "--manifest", "m.jsonl", "p.bmp"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), base.begin(), base.end());
        return extra;
    };
    ASSERT_EQ(run(with({"--out", "o1", "--qualities", "30"})).status, 0);
    const Result same = run(with({"--out", "o1", "--qualities", "30", "--quiet"}));
    EXPECT_EQ(same.status, 0);
    EXPECT_NE(same.err.find("nothing to do: all 1 pictures are done already"), std::string::npos) << same.err;

    struct Case {
        std::vector<std::string> args;
        bool redone;
        const char *remove = nullptr;  // an output gone before the run
    } cases[] = {
        {{"--out", "o2", "--qualities", "30"}, true},
        {{"--out", "o2", "--qualities", "30"}, false},
        {{"--out", "o2", "--qualities", "30"}, true, "o2/p.bmp.q30.jpg"},
        {{"--out", "o2", "--qualities", "40"}, true},
        {{"--out", "o2", "--qualities", "40", "--encoder", "smaller"}, true},
        {{"--out", "o2", "--qualities", "40", "--encoder", "smaller", "--progressive"}, true},
        {{"--out", "o2", "--qualities", "40", "--encoder", "smaller", "--progressive", "--keep-metadata"}, true},
        {{"--out", "o2", "--encoder", "smaller", "--progressive", "--keep-metadata", "--target-size", "100K"}, true},
        {{"--out", "o2", "--encoder", "smaller", "--progressive", "--keep-metadata", "--target-size", "100K"}, false},
    };
    for (const Case &c : cases) {
        if (c.remove)
            fs::remove(path(c.remove));
        const Result r = run(with(c.args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("p.bmp: 32x24") != std::string::npos, c.redone) << &c - cases << ": " << r.out;
    }
    EXPECT_TRUE(fs::exists(path("o2/p.bmp.q30.jpg")));

    // A line far too long and a crash's zeros: passed over, said, bounded.
    std::string text = readText(path("m.jsonl"));
    writeText(path("m.jsonl"), text + "{\"file\": \"" + std::string(3 << 20, 'a') + "\"}\n" + std::string(1 << 20, '\0'));
    const Result garbage = run(with(cases[std::size(cases) - 1].args));
    EXPECT_EQ(garbage.status, 0) << garbage.err;
    EXPECT_NE(garbage.err.find("m.jsonl: 2 lines passed over"), std::string::npos) << garbage.err;
    EXPECT_NE(garbage.err.find("nothing to do"), std::string::npos) << garbage.err;
}

// An output folder inside the tree read: the pictures in it are laddered,
// the rungs written there are not, and what is left out is said.
TEST_F(Shards, OutputFolderInsideTheTree)
{
    for (const char *t : {"t1", "t2"}) {
        const std::string tin = path(t);
        fs::create_directories(tin + "/a");
        writePhotoBmp(tin + "/p.bmp", 32, 24, 1);
        writePhoto(tin + "/q.jpg", QZ_FORMAT_JPEG, 32, 24, 2);
        writePhotoBmp(tin + "/a/x.bmp", 32, 24, 3);
    }
    fs::create_directories(path("elsewhere"));
    writePhotoBmp(path("elsewhere/y.bmp"), 32, 24, 4);
    fs::create_directory_symlink("../elsewhere", path("t1/link"));
    auto pictures = [&](const std::vector<std::string> &args, int status = 0) {
        std::vector<std::string> all = {"--recursive", "--qualities", "30", "--no-score", "--json"};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = run(all);
        EXPECT_EQ(r.status, status) << r.err;
        return std::pair(QJsonDocument::fromJson(QByteArray::fromStdString(r.out))["pictures"].toArray().size(), r.err);
    };
    const auto [count, err] = pictures({"--out", "t1/a", "t1"});
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(fs::exists(path("t1/a/a/x.bmp.q30.jpg"))) << "the pictures in the output folder are laddered";
    EXPECT_NE(err.find("t1/link: left out: a symbolic link to a folder"), std::string::npos) << err;

    for (int again = 0; again < 2; ++again) {
        const auto [n, why] = pictures({"--out", "t2", "t2"});
        EXPECT_EQ(n, 3) << again << ": the three pictures, and no rung of them";
        if (again) {
            EXPECT_NE(why.find("t2: 3 files left out: where this ladder writes"), std::string::npos) << why;
        }
    }
    for (const char *never : {"t2/p.bmp.q30.q30.jpg", "t2/q-q30-q30.jpg", "t2/a/x.bmp.q30.q30.jpg"})
        EXPECT_FALSE(fs::exists(path(never))) << never;
}

// The picture in the manifest's line, its files recorded, and the kill
// before they took their names: the rerun finds its own older files and
// replaces them, never a file it did not write.
TEST_F(Shards, CrashBetweenRecordAndRenameThenRerun)
{
    writePhotoBmp(path("p.bmp"), 48, 32, 1);
    const std::vector<std::string> asked = {"--qualities", "30,60", "--no-score", "p.bmp"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), asked.begin(), asked.end());
        return extra;
    };
    ASSERT_EQ(run(with({"--out", "out", "--manifest", "m.jsonl"})).status, 0);
    ASSERT_EQ(run(with({"--out", "new", "--manifest", "new.jsonl", "--encoder", "smaller"})).status, 0);
    // The second run's line, as if it had been written to "out".
    std::string line = readText(path("new.jsonl"));
    for (const auto &[from, to] : {std::pair{"new/", "out/"}, std::pair{"\"new\"", "\"out\""}})
        for (size_t at; (at = line.find(from)) != std::string::npos;)
            line.replace(at, std::string(from).size(), to);
    writeText(path("m.jsonl"), readText(path("m.jsonl")) + line);
    writeText(path("out/p.bmp.q60.jpg"), "the user's own");
    ASSERT_NE(readText(path("out/p.bmp.q30.jpg")), readText(path("new/p.bmp.q30.jpg")));

    const std::vector<std::string> rerun = with({"--out", "out", "--manifest", "m.jsonl", "--encoder", "smaller"});
    const Result kept = run(rerun);
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("out/p.bmp.q60.jpg exists (use --force"), std::string::npos) << kept.err;
    EXPECT_EQ(readText(path("out/p.bmp.q60.jpg")), "the user's own");
    EXPECT_EQ(readText(path("out/p.bmp.q30.jpg")), readText(path("new/p.bmp.q30.jpg"))) << "its own, replaced";

    fs::remove(path("out/p.bmp.q60.jpg"));
    for (int again = 0; again < 2; ++again) {
        const Result r = run(rerun);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tree(path("out")) == tree(path("new")));
    }
}

// One run for each manifest: a second stops at once and says why, and two
// started together never ladder a picture twice.
TEST_F(Shards, TwoRunsOnOneManifest)
{
    makeTree("lib");
    const std::vector<std::string> args = {"--recursive", "--all", "--no-score", "--out", "out",
                                           "--manifest", "m.jsonl", "lib"};
    writeText(path("m.jsonl"), "");
    {
        const int held = ::open(path("m.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        const Result busy = run(args);
        ::close(held);
        EXPECT_EQ(busy.status, 4);
        EXPECT_NE(busy.err.find("m.jsonl: another run is using this manifest"), std::string::npos) << busy.err;
        EXPECT_FALSE(fs::exists(path("out/p0-q05.jpg")));
    }
    std::vector<std::string> slow = args;
    slow.insert(slow.begin(), {"--threads", "1"});
    Started first = startLadder(slow, dir_);
    for (int i = 0; i < 60000 && lines(readText(path("m.jsonl"))).empty(); ++i)
        usleep(1000);
    const Result second = run(args);
    const Result ended = waitLadder(first);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(second.status == 4 || (second.status == 0 && second.err.find("nothing to do") != std::string::npos))
        << second.status << " " << second.err;
    const Records records = readRecords(readText(path("m.jsonl")), "out");
    EXPECT_EQ(records.repeated, 0);
    EXPECT_EQ(records.byFile.size(), 60u);
}

// Many manifests summed up, one with a last line cut by a crash.
TEST_F(Shards, SummaryOfManifests)
{
    makeTree("lib");
    writeText(path("lib/bad.jpg"), "not a picture");
    for (int k = 0; k < 2; ++k)
        run({"--recursive", "--no-score", "--qualities", "30", "--shard", std::to_string(k) + "/2", "--out", "out",
             "--manifest", "m" + std::to_string(k) + ".jsonl", "lib"});
    std::string cut = readText(path("m1.jsonl"));
    cut.resize(cut.size() - 20);  // the last picture's line, cut short
    writeText(path("m1.jsonl"), cut);
    // A record in form whose values are not: passed over like garbage.
    writeText(path("m0.jsonl"), readText(path("m0.jsonl")) +
                                    R"({"file": "lib/zz.jpg", "file_size": 1, "file_mtime_ns": 2, "ok": true, )"
                                    R"("written": ["out/zz-q30.jpg"], "rungs": [{"quality": "30"}]})" "\n");
    int64_t bytesIn = 0, bytesOut = 0;
    for (const auto &e : fs::recursive_directory_iterator(path("lib")))
        if (e.is_regular_file() && e.path().filename() != "bad.jpg")
            bytesIn += int64_t(e.file_size());
    for (const auto &e : fs::recursive_directory_iterator(path("out")))
        bytesOut += e.is_regular_file() ? int64_t(e.file_size()) : 0;

    const Result text = run({"--summary", "m0.jsonl", "m1.jsonl", "--tree", "lib"});
    ASSERT_EQ(text.status, 0) << text.err;
    const Result js = run({"--summary", "--json", "m0.jsonl", "m1.jsonl", "--tree", "lib"});
    ASSERT_EQ(js.status, 0) << js.err;
    const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(js.out)).object();
    const int done = s["done"].toInt();
    EXPECT_EQ(s["failed"].toInt(), 1);
    EXPECT_EQ(s["pending"].toInt(), 1) << "the picture whose line was cut";
    EXPECT_EQ(done, 59);
    EXPECT_EQ(s["skipped_lines"].toInt(), 2);
    EXPECT_EQ(s["failures"].toArray()[0].toObject()["file"].toString(), "lib/bad.jpg");
    EXPECT_LT(s["bytes_in"].toInteger(), bytesIn) << "all but the cut one's";
    EXPECT_LT(s["bytes_out"].toInteger(), bytesOut);
    EXPECT_GT(s["bytes_out"].toInteger(), 0);
    EXPECT_NE(text.out.find("59 pictures done, 1 failed, 1 pending"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  lib/bad.jpg: "), std::string::npos) << text.out;
    EXPECT_EQ(run({"--summary", "nowhere.jsonl"}).status, 1);
}
