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

#include "ladder.h"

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

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void onError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }

struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
};

// As the library decodes: BGR, full size.
Pixels decode(const std::vector<unsigned char> &jpeg)
{
    jpeg_decompress_struct c{};
    JpegError e{};
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = onError;
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&c);
        throw std::runtime_error("decode failed");
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    Pixels p;
    p.width = int(c.output_width);
    p.height = int(c.output_height);
    p.bgr.resize(size_t(p.width) * p.height * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = p.bgr.data() + size_t(c.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return p;
}

// As the library encodes: optimised Huffman tables, 4:2:0.
size_t encode(const Pixels &p, int quality)
{
    jpeg_compress_struct c{};
    JpegError e{};
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = onError;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(e.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        throw std::runtime_error("encode failed");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.bgr.data() + size_t(c.next_scanline) * p.width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return size;
}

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
        const Pixels pixels = decode(jpeg);
        const double c1 = CpuSeconds();
        decodeWall += Seconds(t0);
        t0 = Clock::now();
        for (int q : ladder::defaultQualities())
            benchmark::DoNotOptimize(encode(pixels, q));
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
