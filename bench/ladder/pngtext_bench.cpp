// A PNG whose compressed text swells a thousandfold, opened as the window
// and `vantrel-ladder --keep-metadata` open it (the picture through the
// library, the camera data through the metadata reader), against the same
// pixels without the text, in one run. Counter `ratio`: the time with the
// text over the time without (target <= 1.5).
// The text: 1,000 zTXt chunks of 8 MB each once inflated (about 8 MB of
// file), under the keywords kept ("Comment") and others.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include "graphics.h"
#include "batch/metadata.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string be32(uint32_t v)
{
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

std::string chunk(const std::string &type, const std::string &data)
{
    const std::string typed = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()));
    return be32(uint32_t(data.size())) + typed + be32(uint32_t(crc));
}

struct Files {
    std::string plain, text, bitmap;
    fs::path dir;
    Files()
    {
        dir = fs::temp_directory_path() / ("vantrel-pngtext-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        plain = (dir / "plain.png").string();
        text = (dir / "text.png").string();
        bitmap = (dir / "out.bmp").string();
        // A 2 MP picture of gradients and noise: what a screenshot or a
        // drawing saved as PNG holds.
        constexpr int w = 1600, h = 1200;
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        uint32_t seed = 1;
        for (size_t i = 0; i < rgb.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            rgb[i] = uint8_t((i / 3 % w) / 7 + (i / 3 / w) / 5 + (seed >> 28));
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_RGB;
        png_image_write_to_file(&image, plain.c_str(), 0, rgb.data(), 0, nullptr);
        std::ifstream in(plain, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), {});
        // One compressed text, 8 MB inflated, under each keyword in turn.
        const std::string inflated(8'000'000, 'x');
        uLongf size = compressBound(uLong(inflated.size()));
        std::string z(size, '\0');
        compress2(reinterpret_cast<Bytef *>(z.data()), &size, reinterpret_cast<const Bytef *>(inflated.data()),
                  uLong(inflated.size()), 9);
        z.resize(size);
        std::string chunks;
        const char *const keywords[] = {"Comment", "Description", "Software", "Raw profile type exif"};
        for (int i = 0; i < 1000; ++i)
            chunks += chunk("zTXt", std::string(keywords[i % 4]) + std::string(2, '\0') + z);
        // After the signature and IHDR.
        std::ofstream(text, std::ios::binary) << file.substr(0, 33) + chunks + file.substr(33);
    }
    ~Files() { fs::remove_all(dir); }
};

Files &files()
{
    static Files f;
    return f;
}

double open(const std::string &png, const std::string &bitmap)
{
    const auto start = Clock::now();
    ImageInfo info{};
    if (!_anytobmps(png.c_str(), bitmap.c_str(), &info, 0, 0))
        std::fprintf(stderr, "cannot open %s\n", png.c_str());
    const ladder::Metadata m = ladder::readMetadata(png);
    benchmark::DoNotOptimize(m.comments.size());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PngText(benchmark::State &state)
{
    Files &f = files();
    double plain = 0, text = 0;
    for (auto _ : state) {
        plain += open(f.plain, f.bitmap);
        text += open(f.text, f.bitmap);
    }
    state.counters["plain_ms"] = plain * 1000 / double(state.iterations());
    state.counters["text_ms"] = text * 1000 / double(state.iterations());
    state.counters["ratio"] = text / plain;
    state.counters["text_file_mb"] = double(fs::file_size(f.text)) / 1e6;
}
BENCHMARK(BM_PngText)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
