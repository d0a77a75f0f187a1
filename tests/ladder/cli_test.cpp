// vantrel-ladder run as a process: what a person or a script sees.
#include <cmath>
#include <cstdio>
#include <map>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <jxl/butteraugli.h>

#include "scoring/butteraugli.h"
#include "fixtures.h"
#include "graphics.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace ladder_test;

namespace {

// Each test gets its own folder from IsolatedTest, and every picture, output folder and relative
// argument below is a name inside dir_.
class Cli : public IsolatedTest {
protected:
    void SetUp() override { dir_ = env_.root().string(); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Hands the arguments and dir_ to runLadder; unprivileged is passed on for the one test that
    // needs a run without the test user's rights, and the Result carries the exit status, standard
    // output and standard error.
    Result run(const std::vector<std::string> &args, bool unprivileged = false)
    {
        return runLadder(args, dir_, unprivileged);
    }
    // Parses standard output as one JSON document; a parse error fails the test and prints the raw
    // output, and the caller then gets an empty object, so later field checks fail rather than
    // crash.
    QJsonObject json(const Result &r)
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << r.out;
        return doc.object();
    }
    // The bytes the window would save for this picture and quality.
    std::string windowFile(const std::string &picture, int quality, const QzJpegOptions *options = nullptr)
    {
        // Rebuilds a rung through the same two library steps, picture to bitmap and bitmap to
        // JPEG, so the tool's output can be compared byte for byte; options selects the _ex call,
        // and null keeps the plain one.
        ImageInfo info{};
        const std::string bitmap = path("window.bmp"), jpeg = path("window.jpg");
        EXPECT_TRUE(_anytobmps(picture.c_str(), bitmap.c_str(), &info, 0, 0));
        EXPECT_TRUE(options ? _bmptoanys_ex(bitmap.c_str(), jpeg.c_str(), &info, 2, quality, options)
                            : _bmptoanys(bitmap.c_str(), jpeg.c_str(), &info, 2, quality));
        const std::string bytes = readText(jpeg);
        // Both files are removed so the next windowFile call, or a folder count, never sees them.
        fs::remove(bitmap);
        fs::remove(jpeg);
        return bytes;
    }
    // env_.tmp() is the tool's working folder; checking it is empty after a run shows that no
    // temporary bitmap or JPEG was left behind.
    bool workFolderEmpty() const { return fs::is_empty(env_.tmp()); }

    std::string dir_;
};

// libjxl's Butteraugli called here on its own, not through our wrapper.
scoring::Butteraugli directButteraugli(const scoring::RgbImage &a, const scoring::RgbImage &b)
{
    // Uses libjxl's own API so the tool's Butteraugli columns are checked against an independent
    // computation of the same pair of images.
    JxlButteraugliApi *api = JxlButteraugliApiCreate(nullptr);
    // Three 8-bit channels in native order with no row alignment, the layout of RgbImage.pixels;
    // both images are passed with this one format.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlButteraugliResult *result = JxlButteraugliCompute(api, uint32_t(a.width), uint32_t(a.height), &format,
                                                         a.pixels.data(), a.pixels.size(), &format, b.pixels.data(),
                                                         b.pixels.size());
    // On a null result the test fails and s keeps its default values, and the api is still
    // destroyed.
    EXPECT_NE(result, nullptr);
    scoring::Butteraugli s;
    if (result) {
        s.maxNorm = JxlButteraugliResultGetMaxDistance(result);
        // The 3-norm is the distance at p = 3, while maxNorm is the largest local distance.
        s.norm3 = JxlButteraugliResultGetDistance(result, 3.0f);
        JxlButteraugliResultDestroy(result);
    }
    JxlButteraugliApiDestroy(api);
    return s;
}

}  // namespace

TEST_F(Cli, TableForASyntheticPicture)
{
    // The picture comes from writePhoto, and its file size is the base for the share column.
    writePhoto(path("photo.jpg"), QZ_FORMAT_JPEG, 320, 240);
    const auto source = fs::file_size(path("photo.jpg"));
    const Result r = run({"photo.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto text = lines(r.out);
    // Ten lines: the header, the column headings and one row for each default quality, 10 to 80 in
    // steps of 10.
    ASSERT_EQ(text.size(), 10u) << r.out;
    EXPECT_EQ(text[0], "photo.jpg: 320x240 JPEG, " + std::to_string(source) + " bytes");
    EXPECT_NE(text[1].find("SSIM"), std::string::npos);
    // Six columns: quality, size in bytes, share in percent, bits per pixel, SSIM and PSNR.
    const std::regex row(R"(\s+(\d+)\s+(\d+)\s+([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s+([\d.]+))");
    long previous = 0;
    for (int i = 0; i < 8; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text[2 + i], m, row)) << text[2 + i];
        const int quality = std::stoi(m[1]);
        const long size = std::stol(m[2]);
        EXPECT_EQ(quality, 10 * (i + 1));
        // Each row's size must equal exactly what the window would save at that quality.
        EXPECT_EQ(size, long(windowFile(path("photo.jpg"), quality).size()));
        EXPECT_GT(size, previous);
        // The tolerances match the printed rounding; for example 5000 bytes of a 320 x 240 picture
        // is 40000 / 76800 = 0.521 bits per pixel.
        EXPECT_NEAR(std::stod(m[3]), 100.0 * size / source, 0.051);
        EXPECT_NEAR(std::stod(m[4]), size * 8.0 / (320 * 240), 0.0006);
        // SSIM must lie strictly between 0.5 and 1, and PSNR must be above 20 dB, for this
        // synthetic picture.
        EXPECT_GT(std::stod(m[5]), 0.5);
        EXPECT_LT(std::stod(m[5]), 1.0);
        EXPECT_GT(std::stod(m[6]), 20.0);
        previous = size;
    }
    EXPECT_TRUE(workFolderEmpty());

    // Without scoring and with two chosen qualities, the table has only a header, headings and two
    // rows, and the SSIM heading disappears.
    const Result bare = run({"--no-score", "--qualities", "15,85", "photo.jpg"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    const auto bareText = lines(bare.out);
    ASSERT_EQ(bareText.size(), 4u) << bare.out;
    EXPECT_EQ(bareText[1].find("SSIM"), std::string::npos);
    // The quality column is right-aligned, so "15" must start at offset 6 of its row.
    EXPECT_EQ(bareText[2].find("15"), 2 + 4u);
}

TEST_F(Cli, JsonIsValidAndComplete)
{
    writePhoto(path("a.png"), QZ_FORMAT_PNG, 120, 90, 1);
    // A name with a space and double quotes checks that the JSON escapes file names.
    writePhoto(path("b \"q\".jpg"), QZ_FORMAT_JPEG, 64, 48, 2);
    // JPEG start bytes followed by text, so the picture fails while being read and not while its
    // type is recognised.
    writeText(path("broken.jpg"), "\xFF\xD8\xFF garbage");
    const Result r = run({"--json", "a.png", "broken.jpg", "b \"q\".jpg"});
    // One failed picture makes the exit status 1 while the others are still reported.
    EXPECT_EQ(r.status, 1);
    const QJsonObject root = json(r);
    EXPECT_EQ(root["failed"].toInt(), 1);
    EXPECT_EQ(root["unmet"].toInt(), 0);
    const QJsonArray pictures = root["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 3);
    // Pictures appear in the order given on the command line, the failed one included.
    const QStringList order{"a.png", "broken.jpg", "b \"q\".jpg"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pictures[i].toObject()["file"].toString(), order[i]);

    const QJsonObject a = pictures[0].toObject();
    EXPECT_TRUE(a["ok"].toBool());
    EXPECT_TRUE(a["error"].isNull());
    EXPECT_EQ(a["width"].toInt(), 120);
    EXPECT_EQ(a["height"].toInt(), 90);
    EXPECT_EQ(a["format"].toString(), "PNG");
    EXPECT_EQ(a["source_size"].toInteger(), qint64(fs::file_size(path("a.png"))));
    // Without a target option the target field is present but null.
    EXPECT_TRUE(a["target"].isNull());
    const QJsonArray rungs = a["rungs"].toArray();
    ASSERT_EQ(rungs.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const QJsonObject rung = rungs[i].toObject();
        const int q = 10 * (i + 1);
        EXPECT_EQ(rung["quality"].toInt(), q);
        const qint64 size = rung["size"].toInteger();
        EXPECT_EQ(size, qint64(windowFile(path("a.png"), q).size()));
        // In JSON the share is a fraction of the source size, whereas the text table prints it as
        // a percentage.
        EXPECT_NEAR(rung["share"].toDouble(), double(size) / a["source_size"].toDouble(), 1e-6);
        EXPECT_NEAR(rung["bits_per_pixel"].toDouble(), size * 8.0 / (120 * 90), 1e-6);
        EXPECT_TRUE(rung["ssim"].isDouble());
        EXPECT_TRUE(rung["psnr"].isDouble());
    }

    const QJsonObject broken = pictures[1].toObject();
    EXPECT_FALSE(broken["ok"].toBool());
    EXPECT_FALSE(broken["error"].toString().isEmpty());
    EXPECT_NE(r.err.find("broken.jpg: "), std::string::npos) << r.err;
    EXPECT_TRUE(pictures[2].toObject()["ok"].toBool());

    const Result bare = run({"--json", "--no-score", "a.png"});
    // With --no-score the ssim and psnr keys are left out of each rung entirely instead of being
    // set to null.
    const QJsonObject rung = json(bare)["pictures"].toArray()[0].toObject()["rungs"].toArray()[0].toObject();
    EXPECT_FALSE(rung.contains("ssim"));
    EXPECT_FALSE(rung.contains("psnr"));
}

TEST_F(Cli, BadPicturesFailClearlyAndOthersGoOn)
{
    writePhoto(path("good.jpg"), QZ_FORMAT_JPEG, 100, 80);
    const std::string good = readText(path("good.jpg"));
    // The first third of a real JPEG, so the decoder meets a truncated stream.
    writeText(path("cut.jpg"), good.substr(0, good.size() / 3));
    writeText(path("text.jpg"), "hello");
    fs::create_directories(path("folder"));
    struct Case {
        const char *file;
        const char *reason;  // a part of the message, "" for any
    } cases[] = {{"missing.jpg", ""}, {"text.jpg", ""}, {"cut.jpg", ""}, {"folder", "--recursive"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = run({c.file, "good.jpg"});
        EXPECT_EQ(r.status, 1);
        const std::string prefix = std::string("vantrel-ladder: ") + c.file + ": ";
        ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), prefix.size() + 3) << "a reason follows the name";
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // good.jpg comes after the failing file and is still laddered, and the failure writes
        // nothing to standard output.
        EXPECT_EQ(r.out.rfind("good.jpg: 100x80", 0), 0u) << r.out;
        EXPECT_TRUE(workFolderEmpty());
    }
}

// A colour profile the library cannot use: the picture is still laddered,
// and the reason is told on standard error and in the JSON.
TEST_F(Cli, IgnoredProfileIsToldAndThePictureGoesOn)
{
    writePhoto(path("good.jpg"), QZ_FORMAT_JPEG, 100, 80);
    const std::string good = readText(path("good.jpg"));
    // The length is given as 14 because the embedded NUL would otherwise end the literal, and 300
    // filler bytes follow the ICC_PROFILE header.
    std::string chunk = std::string("ICC_PROFILE\0\1\1", 14) + std::string(300, '\x5a');
    // An APP2 segment whose big-endian length counts its own two bytes: 14 + 300 + 2 = 316, giving
    // bytes 1 and 60.
    const std::string app2 = std::string("\xff\xe2") + char((chunk.size() + 2) >> 8) + char((chunk.size() + 2) & 0xff);
    // The segment goes right after the two-byte start-of-image marker, before every other segment
    // of the valid file.
    writeText(path("odd.jpg"), good.substr(0, 2) + app2 + chunk + good.substr(2));
    Result r = run({"odd.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("vantrel-ladder: odd.jpg: profile ignored: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.rfind("odd.jpg: 100x80", 0), 0u) << r.out;
    r = run({"--json", "odd.jpg"});
    const QJsonObject picture = json(r)["pictures"].toArray()[0].toObject();
    EXPECT_TRUE(picture["note"].toString().startsWith("profile ignored: ")) << r.out;
    EXPECT_TRUE(picture["ok"].toBool());
}

TEST_F(Cli, CommandLineMistakesExitWithTwo)
{
    // Each argument list is a usage mistake: status 2, a pointer to --help on standard error, and
    // nothing on standard output.
    for (auto args : std::vector<std::vector<std::string>>{
             {}, {"--target-size", "lots", "x.jpg"}, {"--no-score", "--min-ssim", "0.9", "x.jpg"}, {"--frobnicate"},
             {"--encoder", "fast", "x.jpg"}, {"--progressive=yes", "x.jpg"},
             // The suggestion chooses the quality itself, for a look it knows.
             {"--suggest", "--target-verdict", "perfect", "x.jpg"}, {"--target-verdict", "same", "x.jpg"},
             {"--suggest", "--min-ssim", "0.9", "x.jpg"}, {"--suggest", "--no-score", "x.jpg"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The help text must explain PSNR and mention luma.
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("PSNR"), std::string::npos);
    EXPECT_NE(help.out.find("luma"), std::string::npos);
}

TEST_F(Cli, OutWritesEveryRungAsTheWindowWouldSaveIt)
{
    writePhoto(path("pic.png"), QZ_FORMAT_PNG, 90, 70);
    const Result r = run({"--no-score", "--out", "out/sub", "pic.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int q = 10; q <= 80; q += 10) {
        // A picture that is not a .jpg keeps its full name and gets ".q<quality>.jpg", so pic.png
        // gives pic.png.q10.jpg.
        const std::string file = path("out/sub/pic.png.q" + std::to_string(q) + ".jpg");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(readText(file), windowFile(path("pic.png"), q)) << file;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read)
            << "outputs get the umask's modes, not a temporary file's";
    }
    // Exactly eight files, one for each default quality and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out/sub")), fs::directory_iterator()), 8);
}

TEST_F(Cli, ExistingFilesAreKeptWithoutForce)
{
    writePhoto(path("pic.jpg"), QZ_FORMAT_JPEG, 90, 70);
    fs::create_directories(path("out"));
    // For a .jpg source the name becomes "<stem>-q<quality>.jpg", so this file is where quality 50
    // of pic.jpg would go.
    writeText(path("out/pic-q50.jpg"), "mine");
    const Result kept = run({"--qualities", "40,50", "--out", "out", "pic.jpg"});
    // Keeping an existing file counts as a failure (status 1), but the rung at 40 is still
    // written.
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("out/pic-q50.jpg exists (use --force"), std::string::npos) << kept.err;
    EXPECT_EQ(readText(path("out/pic-q50.jpg")), "mine");
    EXPECT_TRUE(fs::exists(path("out/pic-q40.jpg"))) << "the other rungs are still written";

    const Result forced = run({"--qualities", "40,50", "--out", "out", "--force", "pic.jpg"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(readText(path("out/pic-q50.jpg")), windowFile(path("pic.jpg"), 50));
    // Two files after the forced run: the rewritten q50 and the earlier q40, with no temporaries.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), 2)
        << "no temporary files are left";
}

TEST_F(Cli, UnwritableOutputFoldersAreReported)
{
    writePhoto(path("pic.jpg"), QZ_FORMAT_JPEG, 60, 40);
    writeText(path("plainfile"), "x");
    // An output path below a plain file fails with status 1, and the message starts with the path
    // as given.
    const Result notFolder = run({"--out", "plainfile/x", "pic.jpg"});
    EXPECT_EQ(notFolder.status, 1);
    EXPECT_EQ(notFolder.err.rfind("vantrel-ladder: plainfile/x: ", 0), 0u) << notFolder.err;

    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
    // Let the unprivileged run reach the picture and make its working folder.
    chmod(dir_.c_str(), 0755);
    chmod(env_.tmp().c_str(), 01777);
    fs::create_directories(path("locked"));
    // 0755 on a folder owned by the test user leaves it readable but not writable for the
    // unprivileged run.
    chmod(path("locked").c_str(), 0755);
    const Result r = run({"--out", "locked", "pic.jpg"}, true);
    // These two statuses mean the unprivileged launch itself did not run, so the test is skipped
    // instead of failed.
    if (r.status == 126 || r.status == 127)
        GTEST_SKIP() << "cannot run as an unprivileged user here: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vantrel-ladder: locked: ", 0), 0u) << r.err;
    // Matching "ermission denied" accepts both a capitalised and a lower-case P.
    EXPECT_NE(r.err.find("ermission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(path("locked")));
}

TEST_F(Cli, TargetsChooseOneFileOrSayNoneDoes)
{
    writePhoto(path("pic.jpg"), QZ_FORMAT_JPEG, 160, 120, 4);
    // With q40 smaller than q41, a target of q41 - 1 bytes is met by 40 and not by 41, so the
    // search must settle on 40; for example 3000 and 3050 bytes give a target of 3049.
    const long q40 = long(windowFile(path("pic.jpg"), 40).size());
    const long q41 = long(windowFile(path("pic.jpg"), 41).size());
    ASSERT_LT(q40, q41);
    const Result r = run({"--json", "--target-size", std::to_string(q41 - 1), "--out", "out", "pic.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject pic = json(r)["pictures"].toArray()[0].toObject();
    EXPECT_EQ(pic["target"].toObject()["quality"].toInt(), 40);
    EXPECT_TRUE(pic["target"].toObject()["met"].toBool());
    // With a target, only the chosen rung is written.
    EXPECT_EQ(pic["written"].toArray().size(), 1);
    EXPECT_EQ(readText(path("out/pic-q40.jpg")), windowFile(path("pic.jpg"), 40));

    const Result text = run({"--target-size", std::to_string(q41 - 1), "pic.jpg"});
    // In the text table a star after the quality marks the chosen rung.
    EXPECT_NE(text.out.find("      40* "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("quality 40 (" + std::to_string(q40) + " bytes"), std::string::npos) << text.out;

    // No quality can be at most 100 bytes and reach SSIM 0.9 together, so the status is 3, the
    // searched range 5 to 95 is named, and nothing is written.
    const Result none = run({"--target-size", "100", "--min-ssim", "0.9", "--out", "out2", "pic.jpg"});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.out.find("no quality from 5 to 95 meets it"), std::string::npos) << none.out;
    EXPECT_NE(none.err.find("pic.jpg: no quality meets the target"), std::string::npos) << none.err;
    EXPECT_TRUE(fs::is_empty(path("out2")));

    writePhoto(path("tiny.png"), QZ_FORMAT_PNG, 8, 20);
    // An 8 x 20 picture cannot be scored by SSIM, which is a failure (status 1) and not an unmet
    // target.
    const Result tiny = run({"--min-ssim", "0.9", "tiny.png"});
    EXPECT_EQ(tiny.status, 1);
    EXPECT_NE(tiny.err.find("tiny.png: too small for SSIM"), std::string::npos) << tiny.err;
}

// Either encoder writes the rungs, the JSON says which, and the searches
// run on that encoder's sizes and scores.
TEST_F(Cli, EncoderChoiceWritesRecordsAndSearches)
{
    writePhoto(path("pic.png"), QZ_FORMAT_PNG, 160, 120, 4);
    QzJpegOptions smaller{};
    smaller.Encoder = QZ_ENCODER_SMALLER;
    smaller.Progressive = 1;
    const Result r = run({"--json", "--encoder", "smaller", "--progressive", "--qualities", "30,90", "--out", "out",
                          "pic.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonArray rungs = json(r)["pictures"].toArray()[0].toObject()["rungs"].toArray();
    ASSERT_EQ(rungs.size(), 2);
    for (const auto &value : rungs) {
        const QJsonObject rung = value.toObject();
        EXPECT_EQ(rung["encoder"].toString(), "smaller");
        EXPECT_TRUE(rung["progressive"].toBool());
        const int q = rung["quality"].toInt();
        // Each written rung must equal the window's file made with the same smaller, progressive
        // options.
        EXPECT_EQ(readText(path("out/pic.png.q" + std::to_string(q) + ".jpg")), windowFile(path("pic.png"), q, &smaller));
    }
    const Result standard = run({"--json", "--qualities", "30", "pic.png"});
    const QJsonObject rung = json(standard)["pictures"].toArray()[0].toObject()["rungs"].toArray()[0].toObject();
    EXPECT_EQ(rung["encoder"].toString(), "standard");
    EXPECT_FALSE(rung["progressive"].toBool());

    // The record says what the file is: the smaller encoder's default is
    // progressive, and --baseline gives the plainest file with either.
    struct Case {
        std::vector<std::string> args;
        bool progressive;
    };
    // --baseline wins over --progressive in whichever order the two are given.
    const Case kinds[] = {{{"--encoder", "smaller"}, true},
                          {{"--encoder", "smaller", "--baseline"}, false},
                          {{"--encoder", "smaller", "--progressive", "--baseline"}, false},
                          {{"--progressive"}, true}};
    for (const Case &c : kinds) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "--qualities", "30", "--out", "kinds", "--force", "pic.png"});
        const Result kind = run(args);
        ASSERT_EQ(kind.status, 0) << kind.err;
        const QJsonObject k = json(kind)["pictures"].toArray()[0].toObject()["rungs"].toArray()[0].toObject();
        EXPECT_EQ(k["progressive"].toBool(), c.progressive) << c.args.back();
        // The frame marker before the first scan: SOF2 is progressive.
        const std::string bytes = readText(path("kinds/pic.png.q30.jpg"));
        int frame = 0;
        // Walks the JPEG segments after start-of-image: each is FF, a marker byte and a big-endian
        // length that counts itself, and the walk stops at the first non-FF byte or when too few
        // bytes remain.
        for (size_t at = 2; at + 4 <= bytes.size() && bytes[at] == '\xFF';) {
            const int marker = uint8_t(bytes[at + 1]);
            // SOF0 to SOF2 are frame markers, and SOF2 alone is progressive.
            if (marker >= 0xC0 && marker <= 0xC2)
                frame = marker;
            // The start-of-scan marker ends the headers, so the frame seen last before it
            // describes the file.
            if (marker == 0xDA)
                break;
            at += 2 + (uint8_t(bytes[at + 2]) << 8 | uint8_t(bytes[at + 3]));
        }
        EXPECT_EQ(frame == 0xC2, c.progressive) << c.args.back();
        // A zero frame means no frame marker was found before the first scan.
        EXPECT_NE(frame, 0) << c.args.back();
    }

    smaller.Progressive = 0;
    const long q40 = long(windowFile(path("pic.png"), 40, &smaller).size());
    const long q41 = long(windowFile(path("pic.png"), 41, &smaller).size());
    // Guarantees that a target of q41 - 1 bytes separates 40 from 41 with this encoder too.
    ASSERT_LT(q40, q41);
    const Result sized = run({"--json", "--encoder=smaller", "--target-size", std::to_string(q41 - 1), "--out", "sized",
                              "pic.png"});
    ASSERT_EQ(sized.status, 0) << sized.err;
    EXPECT_EQ(json(sized)["pictures"].toArray()[0].toObject()["target"].toObject()["quality"].toInt(), 40);
    EXPECT_EQ(readText(path("sized/pic.png.q40.jpg")), windowFile(path("pic.png"), 40, &smaller));

    const Result ssim = run({"--json", "--encoder", "smaller", "--min-ssim", "0.95", "pic.png"});
    ASSERT_EQ(ssim.status, 0) << ssim.err;
    const QJsonObject pic = json(ssim)["pictures"].toArray()[0].toObject();
    // The chosen quality must reach SSIM 0.95 and, when one below it was tried, that one must not,
    // so the search picks the lowest quality that passes.
    const int chosen = pic["target"].toObject()["quality"].toInt();
    for (const auto &value : pic["rungs"].toArray()) {
        const QJsonObject tried = value.toObject();
        EXPECT_EQ(tried["encoder"].toString(), "smaller");
        if (tried["quality"].toInt() == chosen) {
            EXPECT_GE(tried["ssim"].toDouble(), 0.95);
        } else if (tried["quality"].toInt() == chosen - 1) {
            EXPECT_LT(tried["ssim"].toDouble(), 0.95);
        }
    }
}

// The distances are libjxl's for the working bitmap and the rung's file;
// --max-distance stops where the distance first falls within the ceiling.
TEST_F(Cli, ButteraugliColumnsAndCeiling)
{
    writePhoto(path("pic.png"), QZ_FORMAT_PNG, 96, 64, 5);
    const Result r = run({"--json", "--butteraugli", "--qualities", "20,70", "--out", "out", "pic.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonArray rungs = json(r)["pictures"].toArray()[0].toObject()["rungs"].toArray();
    ASSERT_EQ(rungs.size(), 2);
    ImageInfo info{};
    // The same bitmap the tool scores against, made by the same conversion, is decoded here as the
    // reference.
    ASSERT_TRUE(_anytobmps(path("pic.png").c_str(), path("work.bmp").c_str(), &info, 0, 0));
    const scoring::RgbImage original = scoring::readBitmapRgb(path("work.bmp"));
    for (int i = 0; i < 2; ++i) {
        const QJsonObject rung = rungs[i].toObject();
        const int q = rung["quality"].toInt();
        const scoring::Butteraugli direct =
            directButteraugli(original, scoring::decodeJpegRgb(path("out/pic.png.q" + std::to_string(q) + ".jpg")));
        EXPECT_NEAR(rung["butteraugli_max"].toDouble(), direct.maxNorm, 1e-5) << q;
        EXPECT_NEAR(rung["butteraugli_3norm"].toDouble(), direct.norm3, 1e-5) << q;
    }
    // The lower quality must show the larger maximum distance.
    EXPECT_GT(rungs[0].toObject()["butteraugli_max"].toDouble(), rungs[1].toObject()["butteraugli_max"].toDouble());

    const Result text = run({"--butteraugli", "--qualities", "50", "pic.png"});
    ASSERT_EQ(text.status, 0) << text.err;
    // With --butteraugli the text headings gain the Butteraugli and 3-norm columns; without it
    // they are absent.
    EXPECT_NE(text.out.find("PSNR dB Butteraugli  3-norm"), std::string::npos) << text.out;
    EXPECT_EQ(run({"--qualities", "50", "pic.png"}).out.find("Butteraugli"), std::string::npos);

    // Halfway between the distances of q20 and q70, so the answer lies
    // between them.
    const double ceiling =
        (rungs[0].toObject()["butteraugli_max"].toDouble() + rungs[1].toObject()["butteraugli_max"].toDouble()) / 2;
    const Result found = run({"--json", "--max-distance", std::to_string(ceiling), "pic.png"});
    ASSERT_EQ(found.status, 0) << found.err;
    const QJsonObject pic = json(found)["pictures"].toArray()[0].toObject();
    const int q = pic["target"].toObject()["quality"].toInt();
    EXPECT_GT(q, 20);
    EXPECT_LE(q, 70);
    std::map<int, double> tried;
    for (const QJsonValue v : pic["rungs"].toArray())
        tried[v.toObject()["quality"].toInt()] = v.toObject()["butteraugli_max"].toDouble();
    // The search must have tried both q and q - 1, so the answer is where the distance first falls
    // to the ceiling or below.
    ASSERT_TRUE(tried.count(q) && tried.count(q - 1));
    EXPECT_LE(tried[q], ceiling);
    EXPECT_GT(tried[q - 1], ceiling);

    // Butteraugli 0.001 with a 100-byte size is never met, giving status 3 and a message naming
    // the distance.
    const Result unmet = run({"--max-distance", "0.001", "--target-size", "100", "pic.png"});
    EXPECT_EQ(unmet.status, 3);
    EXPECT_NE(unmet.out.find("stays above Butteraugli 0.001"), std::string::npos) << unmet.out;
    // Butteraugli needs scoring, so asking for it with --no-score is a usage mistake.
    EXPECT_EQ(run({"--no-score", "--butteraugli", "pic.png"}).status, 2);
}

TEST_F(Cli, FoldersWithRecursive)
{
    fs::create_directories(path("shots/2024"));
    writePhoto(path("shots/a.jpg"), QZ_FORMAT_JPEG, 64, 48, 1);
    writePhoto(path("shots/a.png"), QZ_FORMAT_PNG, 64, 48, 2);
    writePhoto(path("shots/2024/b.jpg"), QZ_FORMAT_JPEG, 64, 48, 3);
    writeText(path("shots/readme.txt"), "not a picture");
    // readme.txt is skipped, so three pictures are found, and subfolders are mirrored below the
    // output folder.
    const Result r = run({"--json", "--recursive", "--qualities", "50", "--out", "out", "shots"});
    EXPECT_EQ(r.status, 0) << r.err;
    const QJsonArray pictures = json(r)["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 3);
    EXPECT_TRUE(fs::exists(path("out/2024/b-q50.jpg")));
    EXPECT_EQ(readText(path("out/a.png.q50.jpg")), windowFile(path("shots/a.png"), 50)) << "its own name";

    // Two pictures named alone both write into the output folder itself:
    // the first given keeps the names.
    fs::create_directories(path("other"));
    // A PNG copied under a .jpg name is named by its extension, so its rung would also be
    // a-q50.jpg.
    fs::copy_file(path("shots/a.png"), path("other/a.jpg"));
    // Both sources map to out/a-q50.jpg; the second is refused with status 1 and the first's file
    // stays as written.
    const Result flat = run({"--qualities", "50", "--out", "out", "shots/a.jpg", "other/a.jpg"});
    EXPECT_EQ(flat.status, 1);
    EXPECT_NE(flat.err.find("other/a.jpg: not written: out/a-q50.jpg has the name of a rung of shots/a.jpg"),
              std::string::npos) << flat.err;
    EXPECT_EQ(readText(path("out/a-q50.jpg")), windowFile(path("shots/a.jpg"), 50));
}
