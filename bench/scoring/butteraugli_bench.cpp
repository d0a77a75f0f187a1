// The tiled Butteraugli distance against libjxl's over the whole picture.
//
//   butteraugli_bench accuracy [TILExBORDER ...]
//       each photo of bench/photos (from bench/fetch-photos.sh; without them
//       a painted stand-in, said so) and its q50 and q85 JPEGs: libjxl's
//       max-norm and 3-norm of the whole picture, the same norms computed
//       here from libjxl's whole map (they must agree to 1e-4), and the
//       tiled norms' relative error for each tile size and border.
//   butteraugli_bench memory [TILExBORDER ...]
//       the first photo enlarged to 12 MP and 24 MP and its q50 JPEG, each
//       distance in a fresh process: the process's resident memory before,
//       its high-water mark (VmHWM) during and its resident memory after the
//       distance, its wall and CPU time with the tiles on two threads, the
//       slowest tile (wall, and CPU of its thread: the machine may be shared),
//       and how long a distance cancelled a second in takes to return. 0x0 is
//       libjxl in one piece on one thread (12 MP only: it needs 3 GB).
//
// Figures in docs/benchmarks.md.
#include "scoring/butteraugli.h"
#include "scoring/luma.h"
#include "batch/pool.h"

#include "../common/jpeg_memory.h"

#include <jxl/butteraugli.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Wall time elapsed since the given steady-clock point, in seconds; the steady clock cannot be
// moved by clock adjustments during a run.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A tile size and border as passed on to scoring::butteraugli; Child takes a tile of 0 as the
// untiled run on one thread.
struct Layout {
    int tile, border;
};

// Reads layouts from the arguments after the mode, each as TILExBORDER. "256x48" gives {256, 48},
// while "256", "256x" or "big" convert fewer than two numbers and are dropped without a message.
// If nothing is left, the caller's fallback list is used, so naming no layouts and naming only bad
// ones run the same.
std::vector<Layout> Layouts(int argc, char **argv, std::vector<Layout> fallback) {
    std::vector<Layout> out;
    for (int i = 2; i < argc; ++i) {
        Layout l{};
        if (std::sscanf(argv[i], "%dx%d", &l.tile, &l.border) == 2)
            out.push_back(l);
    }
    return out.empty() ? fallback : out;
}

// Copies the pixels and swaps the first and third byte of every three, turning RGB into the BGR
// order benchjpeg works in. The step of 3 assumes the buffer holds whole three-byte pixels.
benchjpeg::Pixels ToBgr(const scoring::RgbImage &rgb) {
    benchjpeg::Pixels p{rgb.width, rgb.height, {rgb.pixels.begin(), rgb.pixels.end()}};
    for (size_t i = 0; i < p.bgr.size(); i += 3)
        std::swap(p.bgr[i], p.bgr[i + 2]);
    return p;
}

// Takes the pixels by value, so the swap back to RGB is made on its own copy before they go into
// an RgbImage.
scoring::RgbImage ToRgb(benchjpeg::Pixels p) {
    for (size_t i = 0; i < p.bgr.size(); i += 3)
        std::swap(p.bgr[i], p.bgr[i + 2]);
    scoring::RgbImage out;
    out.width = p.width;
    out.height = p.height;
    out.pixels.assign(p.bgr.begin(), p.bgr.end());
    return out;
}

// The picture through a JPEG of the given quality, as the window's variants are.
scoring::RgbImage Jpeg(const scoring::RgbImage &picture, int quality) {
    // Encodes and decodes in memory through benchjpeg, so the result keeps the picture's size and
    // differs only by the JPEG loss; the distance calls below pass both pictures as if they match
    // in size.
    return ToRgb(benchjpeg::Decode(benchjpeg::Encode(ToBgr(picture), quality)));
}

// A stand-in with a photo's mix of smooth areas, edges and fine texture.
scoring::RgbImage Painted(int width, int height) {
    scoring::RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height * 3);
    // A fixed seed makes the painted picture, and so every figure measured on it, the same from
    // run to run.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // One linear congruential step; its top 8 bits become noise in [-0.5, 0.5], e.g. 255
            // gives 0.5 and 0 gives -0.5.
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 24) / 255.0 - 0.5;
            const double u = double(x) / width, v = double(y) / height;
            // A disc of radius 0.2 around (0.6, 0.4), in coordinates scaled to 0..1, adds a hard
            // edge; stripes are strong (amplitude 40) only where u > 0.3 and v > 0.6, and faint
            // (4) elsewhere.
            const bool disc = std::hypot(u - 0.6, v - 0.4) < 0.2;
            const double stripes = std::sin(x * 0.21 + y * 0.05) * (u > 0.3 && v > 0.6 ? 40 : 4);
            uint8_t *px = &out.pixels[(size_t(y) * width + x) * 3];
            // The sum can leave 0..255, e.g. 60 + 150 + 40 + 10 + 60 = 320 inside the disc, so it
            // is clamped before the cast to a byte.
            px[0] = uint8_t(std::clamp(60 + 150 * u + stripes + 20 * noise + (disc ? 60 : 0), 0.0, 255.0));
            px[1] = uint8_t(std::clamp(90 + 100 * v + stripes + 20 * noise - (disc ? 40 : 0), 0.0, 255.0));
            px[2] = uint8_t(std::clamp(180 - 120 * v + 20 * noise, 0.0, 255.0));
        }
    return out;
}

std::vector<std::string> Photos() {
    std::vector<std::string> out;
    // A photo directory that cannot be opened yields an empty list, which Pictures answers with
    // the painted picture. Only names ending in lowercase ".jpg" with something before it are
    // taken.
    if (DIR *dir = opendir(VANTREL_PHOTOS)) {
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
                out.push_back(std::string(VANTREL_PHOTOS "/") + name);
        }
        closedir(dir);
    }
    // Sorting makes the order, and so the photo Enlarged takes as first, independent of the order
    // readdir returns.
    std::sort(out.begin(), out.end());
    return out;
}

struct Picture {
    std::string name;
    scoring::RgbImage rgb;
};

std::vector<Picture> Pictures() {
    std::vector<Picture> out;
    for (const std::string &path : Photos())
        out.push_back({path.substr(path.rfind('/') + 1), scoring::decodeJpegRgb(path)});
    if (out.empty()) {
        std::fprintf(stderr, "no photo in %s (run bench/fetch-photos.sh): using a painted picture\n", VANTREL_PHOTOS);
        out.push_back({"painted", Painted(2560, 1600)});
    }
    return out;
}

// libjxl's own figures over the whole picture, and the norms computed here
// from the same map.
struct Whole {
    double max, norm3, ourMax, ourNorm3;
};

Whole LibjxlWhole(const scoring::RgbImage &a, const scoring::RgbImage &b) {
    JxlButteraugliApi *api = JxlButteraugliApiCreate(nullptr);
    // Three 8-bit channels in native byte order with no row alignment, the layout of RgbImage's
    // pixels. b is read at a's width and height, which holds for the JPEG round trips passed here.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlButteraugliResult *r = JxlButteraugliCompute(api, uint32_t(a.width), uint32_t(a.height), &format,
                                                    a.pixels.data(), a.pixels.size(), &format, b.pixels.data(),
                                                    b.pixels.size());
    // The 3-norm comes from the general p-norm getter with p = 3. The result is destroyed before
    // the API object that made it.
    Whole w{JxlButteraugliResultGetMaxDistance(r), JxlButteraugliResultGetDistance(r, 3.0f), 0, 0};
    JxlButteraugliResultDestroy(r);
    JxlButteraugliApiDestroy(api);
    // No parallel function and layout {0, 0}: the untiled computation on the calling thread.
    const scoring::Butteraugli ours = scoring::butteraugli(a, b, {}, {0, 0});
    w.ourMax = ours.maxNorm;
    w.ourNorm3 = ours.norm3;
    return w;
}

int Accuracy(const std::vector<Layout> &layouts) {
    // A pool with the default worker count; the lambda adapts ladder::parallelFor to the
    // scoring::ParallelFor signature the tiled distance takes.
    ladder::ThreadPool pool(ladder::ThreadPool::defaultWorkers());
    const scoring::ParallelFor parallel = [&](int n, const std::function<void(int)> &body) {
        ladder::parallelFor(pool, n, body);
    };
    // The worst errors per layout, over every picture and both qualities, kept for the summary
    // lines.
    std::vector<double> worstMax(layouts.size()), worst3(layouts.size());
    double worstWhole = 0;
    std::printf("%-18s %3s %9s %9s %10s", "picture", "q", "max", "3-norm", "whole err");
    for (const Layout &l : layouts)
        std::printf("  %4dx%-3d max%%   3n%%", l.tile, l.border);
    std::printf("\n");
    for (const Picture &p : Pictures()) {
        for (int quality : {50, 85}) {
            const scoring::RgbImage distorted = Jpeg(p.rgb, quality);
            const Whole w = LibjxlWhole(p.rgb, distorted);
            // The whole-picture error is the larger absolute difference of the two norms, not a
            // relative one.
            const double wholeErr = std::max(std::fabs(w.ourMax - w.max), std::fabs(w.ourNorm3 - w.norm3));
            worstWhole = std::max(worstWhole, wholeErr);
            std::printf("%-18s %3d %9.5f %9.5f %10.2g", p.name.c_str(), quality, w.max, w.norm3, wholeErr);
            for (size_t i = 0; i < layouts.size(); ++i) {
                const scoring::Butteraugli t =
                    scoring::butteraugli(p.rgb, distorted, parallel, {layouts[i].tile, layouts[i].border});
                // Relative errors in percent against libjxl's whole-picture norms: a tiled
                // max-norm of 2.02 against 2.00 prints 1.0000.
                const double em = 100 * std::fabs(t.maxNorm - w.max) / w.max;
                const double e3 = 100 * std::fabs(t.norm3 - w.norm3) / w.norm3;
                worstMax[i] = std::max(worstMax[i], em);
                worst3[i] = std::max(worst3[i], e3);
                std::printf("  %8.4f %7.4f", em, e3);
            }
            std::printf("\n");
            // Flushed per row so each result appears as soon as its picture is done, even when
            // stdout is a pipe or file and would otherwise be buffered.
            std::fflush(stdout);
        }
    }
    std::printf("worst: norms from libjxl's whole map against libjxl's own, absolute: %.2g\n", worstWhole);
    for (size_t i = 0; i < layouts.size(); ++i)
        std::printf("worst: tile %d, border %d: max-norm %.4f %%, 3-norm %.4f %%\n", layouts[i].tile,
                    layouts[i].border, worstMax[i], worst3[i]);
    return 0;
}

// Returns the number after "field:" in the first line of /proc/self/status that starts with field,
// e.g. 123456 from "VmRSS:   123456 kB"; the +1 skips the colon and atol skips the spaces. The
// figure is in kB as printed there; -1 means no such line.
long StatusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

// The first photo enlarged (bilinear) to width x height.
scoring::RgbImage Enlarged(int width, int height) {
    const std::vector<Picture> pictures = Pictures();
    const scoring::RgbImage &s = pictures.front().rgb;
    scoring::RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Maps pixel centres: source row = (y + 0.5) * s.height / height - 0.5, clamped to the
        // source. With s.height 1600 and height 3024, y = 0 gives -0.24, clamped to 0, and y =
        // 3023 gives 1599.24, clamped to 1599, where y1 also stays 1599.
        const double sy = std::clamp((y + 0.5) * s.height / height - 0.5, 0.0, s.height - 1.0);
        const int y0 = int(sy), y1 = std::min(y0 + 1, s.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5) * s.width / width - 0.5, 0.0, s.width - 1.0);
            const int x0 = int(sx), x1 = std::min(x0 + 1, s.width - 1);
            const double fx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return double(s.pixels[(size_t(yy) * s.width + xx) * 3 + c]); };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                // The value is a weighted mean of four bytes, so it stays within 0..255 and adding
                // 0.5 rounds it to the nearest byte.
                out.pixels[(size_t(y) * width + x) * 3 + c] = uint8_t(v + 0.5);
            }
        }
    }
    return out;
}

// CPU time used by the calling thread alone, which unlike wall time does not grow while the thread
// waits to be scheduled.
double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// CPU time of all the process's threads together, so with tiles on several threads it can exceed
// wall time.
double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One distance in this fresh process; prints "rss_before_kB hwm_kB
// rss_after_kB wall_s cpu_s slowest_tile_s slowest_tile_cpu_s tiles cancel_s
// max norm3".
int Child(int width, int height, Layout layout) {
    // Both pictures are built before the baseline below, so the before figure includes them.
    const scoring::RgbImage original = Enlarged(width, height);
    const scoring::RgbImage distorted = Jpeg(original, 50);
    ladder::ThreadPool pool(ladder::ThreadPool::defaultWorkers());
    std::mutex mutex;
    double slowest = 0, slowestCpu = 0;
    int tiles = 0;
    std::atomic<bool> cancel{false};
    // Wraps each tile body: a tile not yet begun when cancel is set is skipped, one already
    // running finishes. Each finished tile's wall and thread-CPU time update the maxima and the
    // count under the mutex, since tiles run on the pool's threads at once.
    const scoring::ParallelFor parallel = [&](int n, const std::function<void(int)> &body) {
        ladder::parallelFor(pool, n, [&](int i) {
            if (cancel)
                return;
            const auto start = Clock::now();
            const double startCpu = ThreadCpu();
            body(i);
            std::lock_guard lock(mutex);
            slowest = std::max(slowest, Seconds(start));
            slowestCpu = std::max(slowestCpu, ThreadCpu() - startCpu);
            ++tiles;
        });
    };
    // The baseline is taken once the pictures and the pool are there (the
    // window holds both pictures too) and the high-water mark reset to it.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    const auto start = Clock::now();
    const double startCpu = ProcessCpu();
    // A positive tile size runs tiled on the pool through the wrapper; 0 runs untiled with no
    // parallel function, on this thread.
    const scoring::Butteraugli score = layout.tile > 0
                                           ? scoring::butteraugli(original, distorted, parallel, {layout.tile, layout.border})
                                           : scoring::butteraugli(original, distorted, {}, {0, 0});
    const double seconds = Seconds(start), cpu = ProcessCpu() - startCpu;
    const long hwm = StatusKb("VmHWM");
    const long after = StatusKb("VmRSS");
    // Copied now because the cancel run below goes through the same wrapper and would add its own
    // tiles to these counters.
    const int tilesRun = tiles;
    const double slowestRun = slowest, slowestCpuRun = slowestCpu;
    double cancelSeconds = 0;
    // Only tiled runs can be cancelled, since only they go through the wrapper that checks the
    // flag.
    if (layout.tile > 0) {
        // Cancelled a second in: the time from the request to the return.
        Clock::time_point asked;
        // The canceller writes asked before setting the flag; the join below makes asked safe to
        // read on this thread.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            asked = Clock::now();
            cancel = true;
        });
        const scoring::Butteraugli stopped =
            scoring::butteraugli(original, distorted, parallel, {layout.tile, layout.border});
        const auto returned = Clock::now();
        canceller.join();
        // A run that still returns a valid score, such as one finished within the second, prints
        // -1 instead of a time.
        cancelSeconds = stopped.valid() ? -1 : std::chrono::duration<double>(returned - asked).count();
    }
    // Eleven fields in the order Memory's fscanf reads them; changing one side means changing the
    // other.
    std::printf("%ld %ld %ld %.3f %.3f %.4f %.4f %d %.4f %.6f %.6f\n", before, hwm, after, seconds, cpu, slowestRun,
                slowestCpuRun, tilesRun, cancelSeconds, score.maxNorm, score.norm3);
    return 0;
}

// Each size and layout runs as "self child W H TILE BORDER" in a new process, so memory held by
// one measurement cannot carry into the next.
int Memory(const char *self, const std::vector<Layout> &layouts) {
    struct Size {
        const char *name;
        int width, height;
    };
    // 4032 x 3024 is 12,192,768 pixels and 6196 x 3872 is 23,990,912.
    const Size sizes[] = {{"12 MP", 4032, 3024}, {"24 MP", 6196, 3872}};
    std::printf("%-6s %9s %9s %9s %10s %7s %7s %6s %7s %7s %9s %9s %9s\n", "size", "layout", "before MB", "peak+ MB",
                "after+ MB", "wall s", "CPU s", "tiles", "tile ms", "tileCPU", "cancel ms", "max", "3-norm");
    for (const Size &s : sizes)
        for (const Layout &l : layouts) {
            // The untiled layout runs only below 13 million pixels: 12 MP runs it, 24 MP skips it.
            if (l.tile == 0 && s.width * s.height > 13'000'000)
                continue;
            const std::string command = std::string(self) + " child " + std::to_string(s.width) + " " +
                                        std::to_string(s.height) + " " + std::to_string(l.tile) + " " +
                                        std::to_string(l.border);
            // popen runs the command through the shell and reads its standard output; a null pipe
            // counts as zero fields read.
            FILE *pipe = popen(command.c_str(), "r");
            long before = 0, hwm = 0, after = 0;
            double seconds = 0, cpu = 0, slowest = 0, slowestCpu = 0, cancel = 0, max = 0, norm3 = 0;
            int tiles = 0;
            const int got = pipe ? std::fscanf(pipe, "%ld %ld %ld %lf %lf %lf %lf %d %lf %lf %lf", &before, &hwm,
                                               &after, &seconds, &cpu, &slowest, &slowestCpu, &tiles, &cancel, &max,
                                               &norm3)
                                 : 0;
            if (pipe)
                pclose(pipe);
            // Anything short of all eleven fields, such as a child that exited before printing, is
            // reported as a failed row.
            if (got != 11) {
                std::printf("%-6s %4dx%-4d the measuring process failed\n", s.name, l.tile, l.border);
                continue;
            }
            // kB are shown as MB, and peak+ and after+ are increases over before: before 500000 kB
            // and hwm 1524000 kB print 488 and 1000.
            std::printf("%-6s %4dx%-4d %9.0f %9.0f %10.1f %7.1f %7.1f %6d %7.0f %7.0f %9.0f %9.4f %9.4f\n", s.name,
                        l.tile, l.border, before / 1024.0, (hwm - before) / 1024.0, (after - before) / 1024.0, seconds,
                        cpu, tiles, slowest * 1e3, slowestCpu * 1e3, cancel * 1e3, max, norm3);
            std::fflush(stdout);
        }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // With no argument the mode is empty and falls through to the usage message.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "accuracy")
        return Accuracy(Layouts(argc, argv, {{128, 32}, {256, 16}, {256, 32}, {256, 48}, {256, 64}, {512, 64}}));
    if (mode == "memory")
        return Memory(argv[0], Layouts(argc, argv, {{0, 0}, {256, 48}, {384, 48}, {512, 48}}));
    // Child mode wants exactly four numbers, width, height, tile and border, in the order Memory
    // builds its command.
    if (mode == "child" && argc == 6)
        return Child(std::atoi(argv[2]), std::atoi(argv[3]), {std::atoi(argv[4]), std::atoi(argv[5])});
    // Any other mode, or a child call with the wrong argument count, prints usage and exits with
    // 2.
    std::fprintf(stderr, "usage: %s accuracy|memory [TILExBORDER ...]\n", argv[0]);
    return 2;
}
