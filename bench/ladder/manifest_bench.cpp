// The manifest's cost per picture: its line made and appended as a picture
// ends, and read back by a resumed run, against the floor of one write(2)
// of the same bytes (all in one run).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ladder/manifest.h"
#include "batch/report.h"

using namespace ladder;

namespace {

// A picture's record as the default ladder with scores and --out gives it.
PictureReport typicalReport(int n)
{
    PictureReport r;
    r.file = "library/2024/summer trip/IMG_" + std::to_string(10000 + n) + ".jpg";
    r.ok = true;
    r.width = 4000;
    r.height = 3000;
    r.format = 2;
    r.sourceSize = 4'812'345;
    for (int q = 10; q <= 80; q += 10) {
        Rung rung;
        rung.quality = q;
        rung.size = 300'000 + q * 12'345;
        rung.ssim = 0.9 + q / 1000.0;
        rung.psnr = 30 + q / 10.0;
        r.rungs.push_back(rung);
        r.written.push_back("web/2024/summer trip/IMG_" + std::to_string(10000 + n) + "-q" + std::to_string(q) + ".jpg");
    }
    return r;
}

std::string tempFile(const char *name)
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/" + name + "-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0)
        ::close(fd);
    return path;
}

const SourceStamp kStamp{4'812'345, 1'700'000'000'123'456'789};

// The floor: the same bytes, one write each.
void BM_PlainWrite(benchmark::State &state)
{
    const std::string path = tempFile("plain");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    const std::string line = manifestLine(formatJson(typicalReport(1), true), typicalReport(1).file, kStamp, R"({"out": "web"})");
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    ::unlink(path.c_str());
    state.counters["bytes_a_line"] = double(line.size());
}
BENCHMARK(BM_PlainWrite)->Iterations(20000);

// What a picture costs as it ends: its record made into a line and appended.
void BM_ManifestAppend(benchmark::State &state)
{
    const std::string path = tempFile("manifest");
    Manifest manifest;
    manifest.open(path);
    const PictureReport report = typicalReport(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(manifest.append(manifestLine(formatJson(report, true), report.file, kStamp, R"({"out": "web"})")));
    ::unlink(path.c_str());
}
BENCHMARK(BM_ManifestAppend)->Iterations(20000);

// What a picture costs a resumed run: its line read back (10000 lines a
// manifest, every one wanted).
void BM_ManifestReadBack(benchmark::State &state)
{
    const std::string path = tempFile("resume");
    {
        Manifest manifest;
        manifest.open(path);
        for (int i = 0; i < 10000; ++i) {
            const PictureReport r = typicalReport(i);
            manifest.append(manifestLine(formatJson(r, true), r.file, kStamp, R"({"out": "web"})"));
        }
    }
    for (auto _ : state) {
        Manifest manifest;
        manifest.open(path);
        benchmark::DoNotOptimize(manifest.recorded());
    }
    ::unlink(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_ManifestReadBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
