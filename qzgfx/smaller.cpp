// The smaller-files JPEG encoder. libjpeg-turbo's own path rounds a fixed
// DCT to tables made for another era's displays; here the quantiser's
// decisions are ours: float colour conversion and DCT, tables per quality
// with separate Cb and Cr, a dead zone for the AC coefficients that widens
// where the block's own texture hides the loss, and full-resolution chroma
// at the high qualities (from 80 for pictures with saturated colour edges,
// from 94 for others). Chroma at full resolution takes the tables of the
// halved chroma stretched to its frequencies. The quality number is mapped
// to the tables' own quality so that the number keeps the standard
// encoder's look (kTableQuality). libjpeg-turbo then optimises the Huffman
// codes and writes a standard file (jpegFromCoefficients), progressive in a
// scan order made for size unless the caller wants a baseline file.
//
// Memory: the picture is converted one MCU row at a time (at most 16 rows
// of floats); only the quantised coefficients of the whole picture are kept,
// which libjpeg needs for its Huffman pass anyway (2 bytes a coefficient:
// 3 bytes a pixel at 4:2:0, 6 at 4:4:4). One thread, so the bytes do not
// depend on how many the caller runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "encoders.h"
#include "errors.h"
#include "stop.h"

namespace qzgfx {

namespace {

// The quantiser's settings for one quality.
struct Plan {
    bool subsample = true;  // 4:2:0, else 4:4:4
    float deadZoneFlat = 0.5f;  // AC zero threshold (in steps) for a flat block
    float deadZoneBusy = 0.5f;  // ... and for a block whose texture masks the loss
    uint16_t quant[3][64] = {};
};

// Below these qualities chroma is halved both ways; from them on it stays
// at full resolution, which alone keeps saturated edges within the distance
// the high qualities promise. Earlier for a picture that has such edges; for
// others the halved chroma is the better use of the bytes up to 94.
constexpr int kFullChromaFrom = 94;
constexpr int kFullChromaFromForEdges = 80;

// Quantiser steps at quality 50 for frequency (u, v), u horizontal. Smooth
// in the frequency so that no single coefficient stands out as a pattern;
// the DC step is kept small, as a coarse DC is what makes blocks visible in
// gradients. Blue-yellow is seen worse than red-green, so Cb takes larger
// steps than Cr.
double baseStep(int component, int u, int v, bool fullChroma)
{
    // A chroma block at full resolution spans half the picture a halved
    // one does: its frequency (u, v) is the halved block's (2u, 2v).
    const double stretch = component != 0 && fullChroma ? 2.0 : 1.0;
    const double f = stretch * (u + v + 0.25 * std::abs(u - v));
    switch (component) {
    case 0: return 8.0 + 3.6 * f + 0.22 * f * f;
    case 1: return 16.0 + 9.0 * f + 0.80 * f * f;
    default: return 11.0 + 6.0 * f + 0.55 * f * f;
    }
}

// Whether the picture has saturated colour edges, where 4:2:0 leaves a
// fringe that no quality takes away (red on blue, say): more than 2 in
// 10,000 of its 2 x 2 pixel groups differ in colour more than halved chroma
// keeps. Photos of ordinary scenes have none or a few.
bool saturatedEdges(const Image &img)
{
    constexpr float threshold = 40;
    if (img.width < 2 || img.height < 2)
        return false;
    size_t strong = 0, groups = 0;
    auto chroma = [](const uint8_t *p, float &cb, float &cr) {
        cb = -0.168735892f * p[2] - 0.331264108f * p[1] + 0.5f * p[0];
        cr = 0.5f * p[2] - 0.418687589f * p[1] - 0.081312411f * p[0];
    };
    for (int y = 0; y + 1 < img.height; y += 2) {
        if (y % 128 == 0 && stopRequested())
            fail("cancelled");
        const uint8_t *a = img.row(y), *b = img.row(y + 1);
        for (int x = 0; x + 1 < img.width; x += 2) {
            float cb[4], cr[4];
            chroma(a + 3 * x, cb[0], cr[0]);
            chroma(a + 3 * x + 3, cb[1], cr[1]);
            chroma(b + 3 * x, cb[2], cr[2]);
            chroma(b + 3 * x + 3, cb[3], cr[3]);
            const float mb = 0.25f * (cb[0] + cb[1] + cb[2] + cb[3]);
            const float mr = 0.25f * (cr[0] + cr[1] + cr[2] + cr[3]);
            float d = 0;
            for (int i = 0; i < 4; ++i)
                d = std::max(d, std::fabs(cr[i] - mr) + 0.5f * std::fabs(cb[i] - mb));
            strong += d > threshold;
            ++groups;
        }
    }
    return double(strong) > 2e-4 * double(groups);
}

// The tables' own quality at quality numbers 5, 10, ..., 90, 93, 94, 95:
// at each, the median Butteraugli 3-norm over the benchmark photos matches
// the standard encoder's at the same number, so the number keeps its look
// and only the bytes change. 93 and 94 sit either side of the step to
// full-resolution chroma. Fitted by bench/encoder/encoder_fit.
constexpr int kFitQualities[] = {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 93, 94, 95};
constexpr double kTableQuality[] = {4.4,  11.1, 18.1, 28.9, 35.1, 41.7, 50.9, 56.3, 63.1, 65.6, 69.3,
                                    72.1, 75.3, 78.5, 81.7, 84.2, 86.9, 90.5, 93.3, 93.8, 94.3};
static_assert(std::size(kFitQualities) == std::size(kTableQuality));

}  // namespace

const std::vector<int> &smallerFitQualities()
{
    static const std::vector<int> qualities(std::begin(kFitQualities), std::end(kFitQualities));
    return qualities;
}

double smallerTableQuality(int quality)
{
    constexpr size_t last = std::size(kFitQualities) - 1;
    if (quality <= kFitQualities[0])
        return kTableQuality[0] * quality / kFitQualities[0];
    // Up to a step of 1 everywhere at 100.
    if (quality >= kFitQualities[last])
        return kTableQuality[last] +
               (100.0 - kTableQuality[last]) * (quality - kFitQualities[last]) / (100.0 - kFitQualities[last]);
    size_t i = 0;
    while (kFitQualities[i + 1] < quality)
        ++i;
    const double f = double(quality - kFitQualities[i]) / (kFitQualities[i + 1] - kFitQualities[i]);
    return kTableQuality[i] + f * (kTableQuality[i + 1] - kTableQuality[i]);
}

namespace {

Plan planFor(int quality, double tables, const Image &img)
{
    Plan p;
    p.subsample = quality < kFullChromaFromForEdges || (quality < kFullChromaFrom && !saturatedEdges(img));
    // The scale of the familiar quality scale: 50 is the base tables, 100 a
    // step of 1 everywhere.
    const double scale = tables < 50 ? 50.0 / tables : (100 - tables) / 50.0;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                p.quant[c][v * 8 + u] =
                    uint16_t(std::clamp(std::lround(baseStep(c, u, v, !p.subsample) * scale), 1L, 255L));
    p.deadZoneFlat = 0.60f;
    p.deadZoneBusy = 0.78f;
    return p;
}

// The orthonormal 8-point DCT-II, whose 2-D form scaled as here is the
// transform the JPEG standard defines.
struct DctMatrix {
    float t[8][8];  // t[x][u]: sample x's weight in frequency u
    DctMatrix()
    {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                t[x][u] = float(0.5 * (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * pi / 16));
    }
};
const DctMatrix kDct;

// in and out: 8 x 8, row-major (out[v * 8 + u], the natural order).
void forwardDct(const float *in, float *out)
{
    float rows[64];
    for (int y = 0; y < 8; ++y) {
        float acc[8] = {};
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                acc[u] += in[y * 8 + x] * kDct.t[x][u];
        std::memcpy(rows + y * 8, acc, sizeof acc);
    }
    for (int v = 0; v < 8; ++v) {
        float acc[8] = {};
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u)
                acc[u] += kDct.t[y][v] * rows[y * 8 + u];
        std::memcpy(out + v * 8, acc, sizeof acc);
    }
}

class Encoder {
public:
    Encoder(const Image &img, const Plan &plan) : img_(img), plan_(plan)
    {
        hmax_ = vmax_ = plan.subsample ? 2 : 1;
        mcusWide_ = (img.width + 8 * hmax_ - 1) / (8 * hmax_);
        width_ = mcusWide_ * 8 * hmax_;
        rows_ = 8 * vmax_;
        const size_t full = size_t(width_) * size_t(rows_);
        for (auto *plane : {&y_, &cb_, &cr_})
            plane->resize(full);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 64; ++k)
                reciprocal_[c][k] = 1.0f / float(plan.quant[c][k]);
        if (plan.subsample) {
            cbHalf_.resize(full / 4);
            crHalf_.resize(full / 4);
        }
    }

    void fill(int mcuRow, McuRowBlocks &blocks)
    {
        if (stopRequested())
            fail("cancelled");
        convert(mcuRow * rows_);
        encodePlane(y_.data(), width_, 0, blocks);
        if (plan_.subsample) {
            halve(cb_, cbHalf_);
            halve(cr_, crHalf_);
            encodePlane(cbHalf_.data(), width_ / 2, 1, blocks);
            encodePlane(crHalf_.data(), width_ / 2, 2, blocks);
        } else {
            encodePlane(cb_.data(), width_, 1, blocks);
            encodePlane(cr_.data(), width_, 2, blocks);
        }
    }

private:
    // Rows top.. of the picture as Y, Cb, Cr (JFIF's full range, centred on
    // 0), the edges repeated out to whole MCUs as libjpeg pads them.
    void convert(int top)
    {
        for (int r = 0; r < rows_; ++r) {
            const uint8_t *p = img_.row(std::min(top + r, img_.height - 1));
            float *y = y_.data() + size_t(r) * width_;
            float *cb = cb_.data() + size_t(r) * width_;
            float *cr = cr_.data() + size_t(r) * width_;
            for (int x = 0; x < img_.width; ++x, p += 3) {
                const float b = p[0], g = p[1], red = p[2];
                y[x] = 0.299f * red + 0.587f * g + 0.114f * b - 128.0f;
                cb[x] = -0.168735892f * red - 0.331264108f * g + 0.5f * b;
                cr[x] = 0.5f * red - 0.418687589f * g - 0.081312411f * b;
            }
            for (int x = img_.width; x < width_; ++x) {
                y[x] = y[img_.width - 1];
                cb[x] = cb[img_.width - 1];
                cr[x] = cr[img_.width - 1];
            }
        }
    }

    // 2 x 2 means: the chroma sample sits between its four pixels, where
    // the decoders put it.
    void halve(const std::vector<float> &full, std::vector<float> &half) const
    {
        const int w = width_ / 2;
        for (int r = 0; r < rows_ / 2; ++r) {
            const float *a = full.data() + size_t(2 * r) * width_;
            const float *b = a + width_;
            float *out = half.data() + size_t(r) * w;
            for (int x = 0; x < w; ++x)
                out[x] = 0.25f * (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
        }
    }

    void encodePlane(const float *plane, int stride, int component, McuRowBlocks &blocks) const
    {
        const int high = component == 0 ? vmax_ : 1;
        float in[64], coef[64];
        for (int by = 0; by < high; ++by) {
            int16_t *out = blocks.rows[component][by];
            for (int bx = 0; bx < blocks.wide[component]; ++bx, out += 64) {
                for (int y = 0; y < 8; ++y)
                    std::memcpy(in + y * 8, plane + size_t(by * 8 + y) * stride + bx * 8, 8 * sizeof(float));
                forwardDct(in, coef);
                quantise(coef, reciprocal_[component], out);
            }
        }
    }

    // Rounds to the nearest step, except that an AC coefficient below the
    // dead zone becomes 0: a lone small coefficient costs many bits for
    // little of the look. The zone widens with the block's texture (the
    // spread of its samples), which hides the loss.
    void quantise(const float *__restrict coef, const float *__restrict reciprocal, int16_t *__restrict out) const
    {
        float energy = 0;
        for (int k = 1; k < 64; ++k)
            energy += coef[k] * coef[k];
        const float spread = std::sqrt(energy * (1.0f / 64));
        const float busy = std::clamp((spread - 2.0f) * (1.0f / 24), 0.0f, 1.0f);
        const float zone = plan_.deadZoneFlat + (plan_.deadZoneBusy - plan_.deadZoneFlat) * busy;
        // Branch-free, for the vectoriser; the zone is above 0.5, so every
        // level kept rounds to at least 1.
        int16_t levels[64];
        for (int k = 0; k < 64; ++k) {
            const float v = coef[k] * reciprocal[k];
            const float a = std::min(std::fabs(v), 1023.0f);
            const int level = int(a + 0.5f) & -int(a >= zone);
            const int negative = -int(v < 0);
            levels[k] = int16_t((level ^ negative) - negative);
        }
        std::memcpy(out, levels, sizeof levels);
        const float dc = std::clamp(coef[0] * reciprocal[0], -1024.0f, 1023.0f);
        out[0] = int16_t(dc < 0 ? -int(0.5f - dc) : int(dc + 0.5f));
    }

    const Image &img_;
    const Plan &plan_;
    int hmax_ = 1, vmax_ = 1;
    int mcusWide_ = 0;
    int width_ = 0;  // padded to whole MCUs
    int rows_ = 8;   // of one MCU row
    float reciprocal_[3][64];
    std::vector<float> y_, cb_, cr_, cbHalf_, crHalf_;
};

}  // namespace

std::vector<uint8_t> encodeJpegSmallerAt(const Image &img, int quality, double tables, bool progressive)
{
    const Plan plan = planFor(std::clamp(quality, 1, 100), std::clamp(tables, 0.5, 100.0), img);
    CoefficientJpeg jpeg;
    jpeg.width = img.width;
    jpeg.height = img.height;
    jpeg.hsamp[0] = jpeg.vsamp[0] = plan.subsample ? 2 : 1;
    std::memcpy(jpeg.quant, plan.quant, sizeof jpeg.quant);
    jpeg.progressive = progressive;
    Encoder encoder(img, plan);
    return jpegFromCoefficients(jpeg, [&](int row, McuRowBlocks &blocks) { encoder.fill(row, blocks); });
}

std::vector<uint8_t> encodeJpegSmaller(const Image &img, int quality, bool progressive)
{
    quality = std::clamp(quality, 1, 100);
    return encodeJpegSmallerAt(img, quality, smallerTableQuality(quality), progressive);
}

void writeJpegSmaller(const Image &img, int quality, AtomicFile &out, bool progressive)
{
    const std::vector<uint8_t> bytes = encodeJpegSmaller(img, quality, progressive);
    out.write(bytes.data(), bytes.size());
}

}  // namespace qzgfx
