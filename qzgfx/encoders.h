// Writers of the output formats; each writes into an AtomicFile.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fileio.h"
#include "image.h"

namespace qzgfx {

void writeBmp24(const Image &img, AtomicFile &out);
// An 8-bit palette bitmap; indices has rows of `stride` bytes, top-down, and
// palette holds `colors` entries of B, G, R, 0.
void writeBmp8(int width, int height, const uint8_t *indices, size_t stride,
               const uint8_t *palette, int colors, AtomicFile &out);
// JPEG with optimised Huffman tables, 4:2:0; baseline unless progressive.
void writeJpeg(const Image &img, int quality, AtomicFile &out, bool progressive = false);

// A JPEG given as its quantised DCT coefficients: libjpeg-turbo optimises
// the Huffman codes and writes the file. Three components, Y Cb Cr, each
// with its own table.
struct CoefficientJpeg {
    int width = 0;
    int height = 0;
    int hsamp[3] = {1, 1, 1};  // sampling factors, luma first
    int vsamp[3] = {1, 1, 1};
    uint16_t quant[3][64] = {};  // natural order, 1..255
    bool progressive = false;  // in a scan order made for size, not libjpeg's simple one
};

// Blocks of one MCU row: for component c, vsamp[c] rows of wide[c] blocks
// of 64 coefficients in natural order; row r starts at rows[c][r].
struct McuRowBlocks {
    int16_t *rows[3][4] = {};
    int wide[3] = {};
};

// Asks fill for every MCU row, top to bottom, and returns the file's bytes.
// fill may throw (a stop, say).
std::vector<uint8_t> jpegFromCoefficients(const CoefficientJpeg &jpeg,
                                          const std::function<void(int mcuRow, McuRowBlocks &)> &fill);

// The smaller-files encoder (smaller.cpp): the same look as writeJpeg's
// quality in fewer bytes; progressive (in a scan order made for size) or
// baseline.
std::vector<uint8_t> encodeJpegSmaller(const Image &img, int quality, bool progressive = false);
// The same with the tables' own quality given apart from the number that
// chooses the sampling: for the tool that fits the one to the other; and
// the tables' quality the number stands for.
std::vector<uint8_t> encodeJpegSmallerAt(const Image &img, int quality, double tables, bool progressive);
double smallerTableQuality(int quality);
// The numbers whose tables' quality is fitted; the rest are interpolated.
const std::vector<int> &smallerFitQualities();
void writeJpegSmaller(const Image &img, int quality, AtomicFile &out, bool progressive = false);
void writePng(const Image &img, AtomicFile &out);
void writePpm(const Image &img, AtomicFile &out);

}  // namespace qzgfx
