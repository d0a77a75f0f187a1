#include "scoring/butteraugli.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <jxl/butteraugli.h>
#include <malloc.h>

namespace scoring {

namespace {

// One axis of the cut: parts of at most about `tile` pixels, all of one
// even size but the last (libjxl halves the picture for its coarse scale,
// and a part starting on an odd pixel would pair other pixels than the
// whole picture does).
struct Span {
    int begin, end;
};

std::vector<Span> spans(int length, int tile)
{
    if (tile <= 0 || length <= tile)
        return {{0, length}};
    const int count = (length + tile - 1) / tile;
    int step = (length + count - 1) / count;
    step += step & 1;
    std::vector<Span> out;
    for (int begin = 0; begin < length; begin += step)
        out.push_back({begin, std::min(length, begin + step)});
    return out;
}

// What a tile's part of the map adds to the norms: libjxl's 3-norm is the
// mean of three power means of the map, of the 3rd, 6th and 12th powers, so
// their sums over the pixels (in double, as libjxl sums them) and the
// maximum are all the merged map would be needed for.
struct Partial {
    double sum3 = 0, sum6 = 0, sum12 = 0;
    float max = 0;  // libjxl's maximum starts at 0 too
    bool done = false;
};

using Api = std::unique_ptr<JxlButteraugliApi, decltype(&JxlButteraugliApiDestroy)>;
using Result = std::unique_ptr<JxlButteraugliResult, decltype(&JxlButteraugliResultDestroy)>;

// The pixels of rows [y0, y1) and columns [x0, x1) of `image`, packed.
std::vector<uint8_t> crop(const RgbImage &image, int x0, int x1, int y0, int y1)
{
    const size_t rowBytes = size_t(x1 - x0) * 3;
    std::vector<uint8_t> out(rowBytes * size_t(y1 - y0));
    for (int y = y0; y < y1; ++y)
        std::memcpy(out.data() + size_t(y - y0) * rowBytes,
                    image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x0)) * 3, rowBytes);
    return out;
}

Partial compareTile(const RgbImage &original, const RgbImage &distorted, Span xs, Span ys, int border)
{
    const int x0 = std::max(0, xs.begin - border), x1 = std::min(original.width, xs.end + border);
    const int y0 = std::max(0, ys.begin - border), y1 = std::min(original.height, ys.end + border);
    const bool whole = x0 == 0 && y0 == 0 && x1 == original.width && y1 == original.height;
    std::vector<uint8_t> a, b;
    if (!whole) {
        a = crop(original, x0, x1, y0, y1);
        b = crop(distorted, x0, x1, y0, y1);
    }
    const uint8_t *pa = whole ? original.pixels.data() : a.data();
    const uint8_t *pb = whole ? distorted.pixels.data() : b.data();
    const size_t bytes = size_t(x1 - x0) * size_t(y1 - y0) * 3;

    Api api(JxlButteraugliApiCreate(nullptr), JxlButteraugliApiDestroy);
    if (!api)
        throw std::runtime_error("Butteraugli: libjxl could not start");
    // Interleaved 8-bit RGB, which libjxl takes as sRGB.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Result result(JxlButteraugliCompute(api.get(), uint32_t(x1 - x0), uint32_t(y1 - y0), &format, pa, bytes,
                                        &format, pb, bytes),
                  JxlButteraugliResultDestroy);
    if (!result)
        throw std::runtime_error("Butteraugli: libjxl could not compare the pictures");
    const float *map = nullptr;
    uint32_t stride = 0;
    JxlButteraugliResultGetDistmap(result.get(), &map, &stride);

    Partial p;
    for (int y = ys.begin; y < ys.end; ++y) {
        const float *row = map + size_t(y - y0) * stride + size_t(xs.begin - x0);
        for (int x = 0; x < xs.end - xs.begin; ++x) {
            p.max = std::max(p.max, row[x]);
            const double d3 = double(row[x]) * row[x] * row[x], d6 = d3 * d3;
            p.sum3 += d3;
            p.sum6 += d6;
            p.sum12 += d6 * d6;
        }
    }
    p.done = true;
    return p;
}

}  // namespace

Butteraugli butteraugli(const RgbImage &original, const RgbImage &distorted, const ParallelFor &parallel,
                        ButteraugliTiles tiles)
{
    if (original.width != distorted.width || original.height != distorted.height)
        throw std::runtime_error("Butteraugli: the pictures differ in size");
    if (original.width <= 0 || original.height <= 0)
        throw std::runtime_error("Butteraugli: empty picture");
    const std::vector<Span> columns = spans(original.width, tiles.tile), rows = spans(original.height, tiles.tile);
    const int border = std::max(0, tiles.border + (tiles.border & 1));
    const int count = int(columns.size() * rows.size());
    std::vector<Partial> partials(static_cast<size_t>(count));
    const auto body = [&](int i) {
        partials[size_t(i)] =
            compareTile(original, distorted, columns[size_t(i) % columns.size()], rows[size_t(i) / columns.size()], border);
    };
    if (parallel)
        parallel(count, body);
    else
        for (int i = 0; i < count; ++i)
            body(i);
    if (count > 1)
        // The tiles' buffers were freed on the threads that ran them, into
        // heaps of those threads that keep freed pages; give them back.
        malloc_trim(0);

    // Summed in tile order, so the result does not depend on the threads.
    Partial all;
    for (const Partial &p : partials) {
        if (!p.done)
            return {};
        all.sum3 += p.sum3;
        all.sum6 += p.sum6;
        all.sum12 += p.sum12;
        all.max = std::max(all.max, p.max);
    }
    const double perPixel = 1.0 / (double(original.width) * double(original.height));
    const double norm3 = (std::pow(perPixel * all.sum3, 1.0 / 3) + std::pow(perPixel * all.sum6, 1.0 / 6) +
                          std::pow(perPixel * all.sum12, 1.0 / 12)) /
                         3;
    Butteraugli score;
    score.maxNorm = all.max;
    score.norm3 = float(norm3);  // libjxl hands its norm out as a float
    return score;
}

}  // namespace scoring
