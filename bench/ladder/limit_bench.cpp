// The ladder of one photo against the machine's limit, in one run:
//   Ladder  what `vantrel-ladder --no-score` does for one picture: one
//           _anytobmps, then the eight rungs written at once on the pool;
//   limit   the same codec work in memory, timed on one thread: one decode
//           plus the eight encodes spread over the cores
//           (decode + sum of encodes / cores), interleaved with the ladder
//           so both see the same machine.
// Counters: limit_ms, ratio (the ladder's wall time / limit; target <= 1.3),
// cpu_limit_ratio (the same from CPU times: the ladder's CPU time / cores
// against the limit's), cpu_ratio (the ladder's CPU time / the in-memory CPU
// time: what the files and the threads cost on top of the codec). On a busy
// machine the CPU figures are the steadier.
// Photo: $LADDER_BENCH_PHOTO, else bench/photos/BytheWater.jpg, else the
// first JPEG there.
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "batch/ladder.h"
#include "../common/jpeg_memory.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string photo()
{
    if (const char *p = std::getenv("LADDER_BENCH_PHOTO"))
        return p;
    const fs::path preferred = fs::path(LADDER_PHOTOS_DIR) / "BytheWater.jpg";
    if (fs::exists(preferred))
        return preferred.string();
    std::error_code ec;
    for (auto &e : fs::directory_iterator(LADDER_PHOTOS_DIR, ec))
        if (e.path().extension() == ".jpg")
            return e.path().string();
    return {};
}

using benchjpeg::Pixels;

void BM_LadderAgainstLimit(benchmark::State &state)
{
    const std::string source = photo();
    if (source.empty()) {
        state.SkipWithError("no photo: run bench/fetch-photos.sh");
        return;
    }
    std::ifstream in(source, std::ios::binary);
    const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in), {}};
    char folder[] = "/tmp/ladder-limit-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no work folder");
        return;
    }
    const unsigned cores = ladder::ThreadPool::defaultWorkers() + 1;
    ladder::ThreadPool pool(ladder::ThreadPool::defaultWorkers());
    double wall = 0, cpu = 0, decodeCpu = 0, encodesCpu = 0, decodeWall = 0, encodesWall = 0;
    int width = 0, height = 0;
    for (auto _ : state) {
        double c0 = CpuSeconds();
        const auto start = Clock::now();
        {
            ladder::PictureLadder lad(pool, source, std::string(folder) + "/p", false);
            lad.open();
            lad.evaluate(ladder::defaultQualities());
        }
        const double t = Seconds(start);
        state.SetIterationTime(t);
        wall += t;
        cpu += CpuSeconds() - c0;

        c0 = CpuSeconds();
        auto t0 = Clock::now();
        const Pixels pixels = benchjpeg::Decode(jpeg);
        const double c1 = CpuSeconds();
        decodeWall += Seconds(t0);
        t0 = Clock::now();
        for (int q : ladder::defaultQualities())
            benchmark::DoNotOptimize(benchjpeg::Encode(pixels, q).size());
        encodesWall += Seconds(t0);
        decodeCpu += c1 - c0;
        encodesCpu += CpuSeconds() - c1;
        width = pixels.width;
        height = pixels.height;
    }
    fs::remove_all(folder);
    const double n = double(state.iterations());
    const double limit = (decodeWall + encodesWall / cores) / n;
    const double cpuLimit = (decodeCpu + encodesCpu / cores) / n;
    state.SetLabel(fs::path(source).filename().string() + " " + std::to_string(width) + "x" +
                   std::to_string(height) + ", " + std::to_string(cores) + " cores");
    state.counters["limit_ms"] = limit * 1e3;
    state.counters["ratio"] = wall / n / limit;
    state.counters["cpu_limit_ratio"] = cpu / cores / n / cpuLimit;
    state.counters["cpu_ratio"] = cpu / (decodeCpu + encodesCpu);
}

}  // namespace

BENCHMARK(BM_LadderAgainstLimit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
