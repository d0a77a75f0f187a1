// Luma (and colour) of the pictures the ladder compares: the working bitmap
// the library wrote, and each rung's JPEG.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "scoring/ssim.h"

namespace scoring {

// Luma of a BMP file (24 or 32 bits, or 8 with a palette), with the weights
// and rounding a JPEG encoder uses for Y, so that it is on the grid of the
// rungs' luma. Throws std::runtime_error with the reason, Cancelled once
// `stop` is set (looked at between blocks of rows, as are the decodes').
LumaPlane readBitmapLuma(const std::string &path, std::stop_token stop = {});

// The Y plane of a JPEG, decoded without its colour planes. Throws
// std::runtime_error with the reason.
LumaPlane decodeJpegLuma(const std::string &path, std::stop_token stop = {});

// The same from a JPEG in memory (`name` names it in errors), into `plane`,
// whose storage is kept when the size is unchanged: a caller decoding many
// pictures of one size allocates once.
void decodeJpegLuma(const uint8_t *data, size_t size, const std::string &name, LumaPlane &plane,
                    std::stop_token stop = {});

// A whole file into `bytes` (its storage reused), sized by the file: one
// read, no growing. Throws std::runtime_error with the reason.
void readFile(const std::string &path, std::vector<uint8_t> &bytes);

// 8-bit sRGB, three bytes a pixel (R, G, B), rows top-down with no padding:
// what the perceptual score compares.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t, UnsetAllocator<uint8_t>> pixels;  // every one written before use
};

// The same bitmap and JPEG readers, keeping the colour. Throw
// std::runtime_error with the reason.
RgbImage readBitmapRgb(const std::string &path, std::stop_token stop = {});
RgbImage decodeJpegRgb(const std::string &path, std::stop_token stop = {});
// The same into `image`, whose storage is kept when the size is unchanged:
// at 24 MP the first touch of fresh memory costs as much as the decode.
void decodeJpegRgb(const std::string &path, RgbImage &image, std::stop_token stop = {});
// The same from a JPEG in memory (`name` names it in errors).
void decodeJpegRgb(const uint8_t *data, size_t size, const std::string &name, RgbImage &image,
                   std::stop_token stop = {});

}  // namespace scoring
