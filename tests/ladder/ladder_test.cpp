// The ladder's parts called directly: scores, the window's sizes, searches,
// option parsing, JSON text and the no-overwrite copy.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "graphics.h"
#include "batch/ladder.h"
#include "scoring/luma.h"
#include "ladder/options.h"
#include "ladder/output.h"
#include "batch/pool.h"
#include "batch/report.h"
#include "scoring/ssim.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace ladder;
using namespace ladder_test;

namespace {

// Gives the same plane for the same seed: a sine pattern over x and y plus noise from -10 to 10.
// The sine part truncates to 27..227, so pixels stay within 17..237 and need no clamping.
LumaPlane randomPlane(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    LumaPlane p;
    p.width = w;
    p.height = h;
    // Multiplying as size_t keeps the product from overflowing int.
    p.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.row(y)[x] = float(int(127 + 100 * std::sin(x * 0.2 + y * 0.05)) + int(rng() % 21) - 10);
    return p;
}

// SSIM as the paper writes it: an 11 x 11 Gaussian window at every position
// that fits, in double precision, nothing clever.
double referenceSsim(const LumaPlane &a, const LumaPlane &b)
{
    double g[11][11], sum = 0;
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 11; ++j)
            sum += g[i][j] = std::exp(-((i - 5) * (i - 5) + (j - 5) * (j - 5)) / (2 * 1.5 * 1.5));
    // These are (0.01*255)^2 and (0.03*255)^2, the usual SSIM stabilisers for 8-bit luma.
    const double c1 = 6.5025, c2 = 58.5225;
    double total = 0;
    for (int y = 0; y + 11 <= a.height; ++y)
        for (int x = 0; x + 11 <= a.width; ++x) {
            double ma = 0, mb = 0, saa = 0, sbb = 0, sab = 0;
            for (int i = 0; i < 11; ++i)
                for (int j = 0; j < 11; ++j) {
                    const double w = g[i][j] / sum, va = a.row(y + i)[x + j], vb = b.row(y + i)[x + j];
                    ma += w * va;
                    mb += w * vb;
                    saa += w * va * va;
                    sbb += w * vb * vb;
                    sab += w * va * vb;
                }
            // Variance and covariance come from the weighted second moments minus the products of
            // the means.
            saa -= ma * ma;
            sbb -= mb * mb;
            sab -= ma * mb;
            total += (2 * ma * mb + c1) * (2 * sab + c2) / ((ma * ma + mb * mb + c1) * (saa + sbb + c2));
        }
    return total / (double(a.height - 10) * double(a.width - 10));
}

// The window's steps for one picture: one record for every call, each file
// measured by opening it and seeking to its end.
std::vector<long> windowSizes(const std::string &picture, const std::string &folder, const std::vector<int> &qualities)
{
    // Decodes the picture once into names[8], then encodes each quality from that bitmap. The
    // eight names temp00 to temp07 take turns, so the ninth quality overwrites temp00.
    ImageInfo current{};
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        char name[256];
        std::snprintf(name, sizeof name, "%s/temp%02d.jpg", folder.c_str(), i);
        names.push_back(name);
    }
    _anytobmps(picture.c_str(), names[8].c_str(), &current, 0, 0);
    std::vector<long> sizes;
    for (size_t i = 0; i < qualities.size(); ++i) {
        const std::string &file = names[i % 8];
        _bmptoanys(names[8].c_str(), file.c_str(), &current, 2, qualities[i]);
        long size = 0;
        // If the file cannot be opened the size stays 0. The caller asserts every size is above
        // zero, so a failed encode cannot pass as a match.
        if (FILE *f = std::fopen(file.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            size = std::ftell(f);
            std::fclose(f);
        }
        sizes.push_back(size);
    }
    return sizes;
}

class LadderTest : public IsolatedTest {
protected:
    // Every file a ladder test makes lives under the isolated environment's root, so tests never
    // see each other's files.
    std::string path(const std::string &name) const { return (env_.root() / name).string(); }
    // Two workers are shared by the ladder tests that don't build their own pool.
    ThreadPool pool_{2};
};

}  // namespace

// Every assertion here compares a float result from `ssim` with either 1 or the double-precision
// `referenceSsim`, on planes from `randomPlane`, so the inputs repeat exactly from run to run.
TEST(Ssim, PictureAgainstItselfIsOneAndMatchesThePaper)
{
    // Float arithmetic: within 1e-6 of 1, and within 1e-5 of the paper's
    // formula in double precision, far below the four decimals shown.
    const LumaPlane a = randomPlane(97, 53, 1);
    EXPECT_NEAR(ssim(a, a), 1.0, 1e-6);
    LumaPlane b = a;
    // Every third pixel is brightened by 25, capped at 255, enough to pull the score under 0.99.
    for (size_t i = 0; i < b.pixels.size(); i += 3)
        b.pixels[i] = std::min(255.0f, b.pixels[i] + 25);
    const double fast = ssim(a, b);
    EXPECT_NEAR(fast, referenceSsim(a, b), 2e-5);
    EXPECT_LT(fast, 0.99);
    // Flat planes are where float loses most to cancellation.
    LumaPlane flat = a, flat2 = a;
    // The two flat planes differ by 1 and have no variance, so only the luminance term remains:
    // (2*250*249 + c1) / (250*250 + 249*249 + c1) = 124506.5025 / 124507.5025, about 0.999992.
    std::fill(flat.pixels.begin(), flat.pixels.end(), 250.0f);
    std::fill(flat2.pixels.begin(), flat2.pixels.end(), 249.0f);
    EXPECT_NEAR(ssim(flat, flat2), referenceSsim(flat, flat2), 1e-5);
}

TEST(Ssim, SplittingOverThreadsChangesNothing)
{
    const LumaPlane a = randomPlane(300, 400, 2), b = randomPlane(300, 400, 3);
    ThreadPool pool(3);
    const double serial = ssim(a, b);
    // The comparison is exact: splitting the work over threads must not change the order of the
    // summation.
    const double parallel = ssim(a, b, [&](int n, const std::function<void(int)> &body) { parallelFor(pool, n, body); });
    EXPECT_EQ(serial, parallel);
    // Nor does scoring against a reference whose means are made once, on a
    // plane of several column strips and a ragged last one.
    const LumaPlane wide = randomPlane(1237, 150, 4), other = randomPlane(1237, 150, 5);
    const ParallelFor onPool = [&](int n, const std::function<void(int)> &body) { parallelFor(pool, n, body); };
    // The reference computes its means once, on the pool. The results must be bit-identical to
    // scoring the two planes directly, with or without the pool.
    const scoring::SsimReference reference(wide, onPool);
    EXPECT_EQ(ssim(reference, other), ssim(wide, other));
    EXPECT_EQ(ssim(reference, other, onPool), ssim(wide, other));
    EXPECT_EQ(ssim(reference, wide), ssim(wide, wide));
}

TEST(Ssim, UndefinedForMismatchedOrTinyPlanes)
{
    // The planes differ in height, so the score is NaN.
    EXPECT_TRUE(std::isnan(ssim(randomPlane(20, 20, 1), randomPlane(20, 21, 1))));
    // Ten columns cannot hold one 11-wide window, so the score is NaN.
    EXPECT_TRUE(std::isnan(ssim(randomPlane(10, 40, 1), randomPlane(10, 40, 1))));
    // Identical planes give zero error, so PSNR is infinite. A size mismatch gives NaN instead.
    EXPECT_TRUE(std::isinf(psnr(randomPlane(5, 5, 1), randomPlane(5, 5, 1))));
    EXPECT_TRUE(std::isnan(psnr(randomPlane(5, 5, 1), randomPlane(6, 5, 1))));
}

TEST_F(LadderTest, ScoresRiseWithQualityAndStayBelowOne)
{
    const std::string pic = path("photo.png");
    writePhoto(pic, QZ_FORMAT_PNG, 240, 160);
    PictureLadder lad(pool_, pic, path("w"), true);
    lad.open();
    lad.evaluate({10, 30, 50, 70, 90});
    // The rungs come back in the order the qualities were given, here ascending, which the
    // neighbour comparisons below rely on.
    const auto rungs = lad.rungs();
    ASSERT_EQ(rungs.size(), 5u);
    for (size_t i = 0; i < rungs.size(); ++i) {
        SCOPED_TRACE("quality " + std::to_string(rungs[i].quality));
        EXPECT_GT(rungs[i].ssim, 0.3);
        EXPECT_LT(rungs[i].ssim, 1.0);
        if (i) {
            EXPECT_GT(rungs[i].ssim, rungs[i - 1].ssim);
            EXPECT_GT(rungs[i].psnr, rungs[i - 1].psnr);
            EXPECT_GT(rungs[i].size, rungs[i - 1].size);
        }
    }
    // The source's luma against the decoded source's luma: the same plane.
    const LumaPlane src = readBitmapLuma(lad.bitmapFile());
    EXPECT_NEAR(ssim(src, src), 1.0, 1e-6);
}

TEST_F(LadderTest, SizesAreTheWindowsForEverySourceFormat)
{
    for (int format : {QZ_FORMAT_JPEG, QZ_FORMAT_PNG, QZ_FORMAT_BMP}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const std::string pic = path("photo" + std::to_string(format));
        // Each format gets its own file name and its own seed, so the three pictures differ.
        writePhoto(pic, format, 203, 151, unsigned(format));
        fs::create_directories(path("window"));
        const std::vector<int> all = allQualities();
        // The sizes are measured independently first. The ladder must report exactly the same byte
        // count for every quality.
        const std::vector<long> window = windowSizes(pic, path("window"), all);
        PictureLadder lad(pool_, pic, path("w"), false);
        lad.open();
        lad.evaluate(all);
        const auto rungs = lad.rungs();
        ASSERT_EQ(rungs.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            ASSERT_GT(window[i], 0);
            EXPECT_EQ(rungs[i].size, window[i]) << "quality " << all[i];
        }
    }
}

TEST_F(LadderTest, SearchesAgreeWithTheFullLadder)
{
    const std::string pic = path("photo.jpg");
    writePhoto(pic, QZ_FORMAT_JPEG, 160, 120, 5);
    PictureLadder full(pool_, pic, path("full"), true);
    full.open();
    full.evaluate(allQualities());
    const auto sweep = full.rungs();
    // Sizes grow with quality on photos, and on this fixture.
    for (size_t i = 1; i < sweep.size(); ++i)
        ASSERT_GE(sweep[i].size, sweep[i - 1].size) << "the fixture's sizes must grow with quality";
    // Indexes the sweep by quality. This assumes the sweep holds one rung per quality, starting at
    // kMinQuality.
    auto at = [&](int q) { return sweep[size_t(q - kMinQuality)]; };
    // The sizes rise with quality, so the last rung within the budget is the highest one. The
    // result is 0 when even the smallest encode is too big.
    auto expectedWithin = [&](int64_t budget) {
        int best = 0;
        for (const Rung &r : sweep)
            if (r.size <= budget)
                best = r.quality;
        return best;
    };
    const int64_t lo = sweep.front().size, hi = sweep.back().size, mid = sweep[40].size;
    // The budgets probe just below, at and just above the smallest size, a middle size, and the
    // largest size. lo - 1 must give 0 and hi * 2 the top quality.
    for (int64_t budget : {lo - 1, lo, lo + 1, mid - 1, mid, (lo + hi) / 2, hi - 1, hi, hi * 2}) {
        PictureLadder lad(pool_, pic, path("s"), false);
        lad.open();
        EXPECT_EQ(lad.highestWithin(budget), expectedWithin(budget)) << "budget " << budget;
        // Fewer than 20 of the 91 qualities may be encoded, so the search must not fall back to a
        // full sweep.
        EXPECT_LT(lad.rungs().size(), 20u) << "a search, not a sweep";
    }
    // SSIM wavers by a few 1e-4 between neighbouring qualities. The search
    // always lands where the floor is crossed upwards, and where the ladder
    // crosses the floor only once that is the lowest quality reaching it.
    auto crossings = [&](double floor) {
        int n = 0;
        for (size_t i = 1; i < sweep.size(); ++i)
            n += (sweep[i - 1].ssim >= floor) != (sweep[i].ssim >= floor);
        return n;
    };
    auto expectedReaching = [&](double floor) {
        for (const Rung &r : sweep)
            if (r.ssim >= floor)
                return r.quality;
        return 0;
    };
    int uniqueChecked = 0;
    // The floors include one the first rung meets, one a hair above rung 30's score, and 0.99999,
    // which is likely out of reach.
    for (double floor : {0.0001, sweep[0].ssim, sweep[10].ssim, sweep[30].ssim, sweep[30].ssim + 1e-9,
                         sweep[60].ssim, sweep[90].ssim, 0.99999}) {
        SCOPED_TRACE("floor " + std::to_string(floor));
        PictureLadder lad(pool_, pic, path("f"), true);
        lad.open();
        const int q = lad.lowestReaching(floor);
        // A nonzero answer must meet the floor while the quality below misses it, that is, an
        // upward crossing.
        if (q) {
            EXPECT_GE(at(q).ssim, floor);
            if (q > kMinQuality) {
                EXPECT_LT(at(q - 1).ssim, floor);
            }
        } else {
            EXPECT_LT(sweep.back().ssim, floor);
        }
        // Only when the floor is crossed at most once is the lowest reaching quality the single
        // right answer.
        if (crossings(floor) <= 1) {
            EXPECT_EQ(q, expectedReaching(floor));
            ++uniqueChecked;
        }
    }
    // This guards against a fixture so noisy that the exact check never runs.
    EXPECT_GE(uniqueChecked, 4);
    // Both: the lowest quality reaching the floor, if the budget holds it.
    PictureLadder lad(pool_, pic, path("b"), true);
    lad.open();
    Target t;
    // A floor this low is met by the lowest quality, whose size fits within sweep[50]'s size.
    t.minSsim = 0.0001;
    t.maxSize = sweep[50].size;
    EXPECT_EQ(lad.find(t).quality, kMinQuality);
    t.minSsim = sweep.back().ssim + 1e-3;
    EXPECT_EQ(lad.find(t).quality, 0) << "no quality reaches the floor";
    // The floor is set just above every score up to quality 59, so it can only be reached at 60 or
    // higher, while the budget stops at 59's size.
    double bestUpTo59 = 0;
    for (int q = kMinQuality; q <= 59; ++q)
        bestUpTo59 = std::max(bestUpTo59, at(q).ssim);
    t.minSsim = bestUpTo59 + 1e-7;
    t.maxSize = at(59).size;
    const TargetResult none = lad.find(t);
    EXPECT_EQ(none.quality, 0) << "the floor is reached only above the budget";
    // Even when nothing satisfies both limits, the result still reports what each limit alone
    // would give.
    EXPECT_GE(none.lowestReachingSsim, 60);
    EXPECT_EQ(none.highestWithinSize, expectedWithin(t.maxSize));
    t.maxSize = at(95).size;
    const TargetResult met = lad.find(t);
    // With room up to quality 95, the answer is the lowest quality reaching the floor.
    EXPECT_EQ(met.quality, met.lowestReachingSsim);
    EXPECT_LE(at(met.quality).size, t.maxSize);
}

TEST_F(LadderTest, LibraryErrorsNameTheReason)
{
    // The `.jpg` name is given to plain text, so the ladder must fail to open it.
    writeText(path("notes.jpg"), "not a picture at all");
    PictureLadder lad(pool_, path("notes.jpg"), path("w"), true);
    try {
        lad.open();
        FAIL() << "a text file opened as a picture";
    } catch (const LadderError &e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

// Once told to stop, the pool starts none of the tasks still queued: the
// wait ends with Cancelled after the ones already running.
TEST(Pool, StoppedPoolStartsNoMoreTasks)
{
    std::atomic<bool> stop{false};
    // The pool watches `stop`: once it is set, queued tasks are not started.
    ThreadPool pool(2, &stop);
    std::atomic<int> ran{0};
    TaskGroup group(pool);
    for (int i = 0; i < 200; ++i)
        group.run([&] {
            // fetch_add returns the earlier count, so only the first task to start sets the flag.
            if (ran.fetch_add(1) == 0)
                stop = true;
            // The sleep keeps the running tasks busy so the workers cannot drain the queue before
            // they see the flag.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    EXPECT_THROW(group.wait(), Cancelled);
    EXPECT_LE(ran.load(), 3) << "two workers and the waiter";
}

// A ladder stopped between its rungs ends with Cancelled, and its working
// files go with it, those of unfinished rungs too.
TEST_F(LadderTest, StoppedLadderLeavesNoWorkingFiles)
{
    writePhoto(path("photo.jpg"), QZ_FORMAT_JPEG, 200, 150);
    std::filesystem::create_directories(path("work"));
    std::atomic<bool> stop{false};
    ThreadPool pool(2, &stop);
    {
        PictureLadder lad(pool, path("photo.jpg"), path("work/p"), true);
        lad.open();
        // One rung finishes before the stop. It must still be listed afterwards, while no new ones
        // are added.
        lad.evaluate({10});
        stop = true;
        EXPECT_THROW(lad.evaluate({20, 30, 40}), Cancelled);
        EXPECT_EQ(lad.rungs().size(), 1u);
    }
    // This runs after the ladder's scope ends, so the destructor has had its chance to remove the
    // working files.
    EXPECT_TRUE(std::filesystem::is_empty(path("work")));
}

TEST(Options, SizesAndQualityLists)
{
    struct Case {
        const char *text;
        // K, KB and KiB all mean 1024, and M means 1048576. For example, 1.5M is 1572864 and "2
        // MB" with a space is 2097152.
        int64_t bytes;  // -1: refused
    } sizes[] = {{"1000", 1000}, {"200K", 204800}, {"200kb", 204800}, {"1.5M", 1572864}, {"2 MB", 2097152},
                 {"3KiB", 3072},  {"0", -1},          {"-5", -1},        {"12X", -1},         {"", -1},
                 {"1..2K", -1},   {"K", -1}};
    for (const Case &c : sizes) {
        const auto got = parseSize(c.text);
        // A refused size comes back empty and is compared as -1.
        EXPECT_EQ(got ? *got : -1, c.bytes) << c.text;
    }
    // The list comes back sorted with duplicates dropped.
    EXPECT_EQ(*parseQualities("80,10,20,10"), (std::vector<int>{10, 20, 80}));
    // The range 5-95 includes both ends, giving 91 qualities.
    EXPECT_EQ(parseQualities("5-95")->size(), 91u);
    // Refused: an empty list, the out-of-range values 0 and 101, an empty item, a reversed range,
    // a non-number and an open-ended range.
    for (const char *bad : {"", "0", "101", "10,,20", "20-10", "a", "10-"})
        EXPECT_FALSE(parseQualities(bad)) << bad;
}

TEST(Options, CommandLines)
{
    // Options are accepted both as --name=value and as a separate word. "--" ends the options, so
    // "-b.jpg" becomes an input.
    const Options o = parseOptions({"--qualities=30,40", "-s", "100K", "--out", "d", "a.jpg", "--", "-b.jpg"});
    EXPECT_EQ(o.qualities, (std::vector<int>{30, 40}));
    EXPECT_EQ(o.target.maxSize, 102400);
    EXPECT_EQ(o.outDir, "d");
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.jpg", "-b.jpg"}));
    EXPECT_EQ(parseOptions({"x.jpg"}).qualities, defaultQualities());
    EXPECT_EQ(parseOptions({"--all", "x.jpg"}).qualities.size(), 91u);
    // Refused: no inputs, --all together with --qualities, --no-score together with --min-ssim, a
    // floor above 1, an unknown option, --out with no value, and a value given to --json.
    for (auto bad : std::vector<std::vector<std::string>>{
             {}, {"--all", "--qualities", "10", "x"}, {"--no-score", "--min-ssim", "0.9", "x"},
             {"--min-ssim", "1.5", "x"}, {"--bogus", "x"}, {"--out"}, {"--json=yes", "x"}})
        EXPECT_THROW(parseOptions(bad), std::invalid_argument) << (bad.empty() ? "" : bad[0]);
}

TEST(Report, JsonStringsAreValidUtf8)
{
    EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(jsonString("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    // Each invalid byte, here a lone 0xFF and a truncated two-byte lead, becomes one U+FFFD (EF BF
    // BD).
    EXPECT_EQ(jsonString("bad\xFF\xC3"), "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"");
    // All three bytes of the encoded surrogate are rejected one by one, giving three replacement
    // characters.
    EXPECT_EQ(jsonString("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // a lone surrogate
}

TEST_F(LadderTest, CopyKeepsAnExistingFileUnlessForced)
{
    writeText(path("new"), "new");
    writeText(path("old"), "old");
    // An empty string means success. Otherwise the text gives the reason the copy was refused.
    const std::string why = publishCopy(path("new"), path("old"), false);
    EXPECT_NE(why.find("exists"), std::string::npos) << why;
    EXPECT_EQ(readText(path("old")), "old");
    EXPECT_EQ(publishCopy(path("new"), path("old"), true), "");
    EXPECT_EQ(readText(path("old")), "new");
    EXPECT_EQ(publishCopy(path("new"), path("fresh"), false), "");
    EXPECT_EQ(readText(path("fresh")), "new");
    // No temporary files are left beside the outputs.
    int files = 0;
    // Only new, old and fresh may remain, so any temporary file beside them would make the count
    // exceed 3.
    for (auto &e : fs::directory_iterator(env_.root()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3);
}
