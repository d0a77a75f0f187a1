// The codec work the library does, done in memory with libjpeg: the baseline
// the benchmarks set the program's and the ladder's times against.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace benchjpeg {

// The pixels are packed in rows with no padding, so bgr holds width * height * 3 bytes. Decode
// fills it and Encode reads it with that row stride.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
};

// pub must stay the first member so that the jpeg_error_mgr pointer libjpeg keeps in info->err can
// be cast back to JpegError in OnJpegError.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default exit on a fatal error with a jump back to the setjmp in Decode or
// Encode, which destroys the struct and throws.
inline void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

// Decodes as the library does: BGR out, scaled by 1 / 2^scale in the DCT.
inline Pixels Decode(const std::vector<unsigned char> &jpeg, int scale = 0) {
    jpeg_decompress_struct c{};
    JpegError error{};
    c.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = OnJpegError;
    Pixels out;
    // setjmp returns 0 on the first call. A nonzero return means OnJpegError jumped here, so only
    // this branch does the cleanup and throw.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&c);
        throw std::runtime_error("decode failed");
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.scale_num = 1;
    // For example, scale 2 gives a denominator of 4, so a 2560 x 1600 image decodes to 640 x 400.
    c.scale_denom = 1u << scale;
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    out.width = int(c.output_width);
    out.height = int(c.output_height);
    out.bgr.resize(size_t(out.width) * out.height * 3);
    while (c.output_scanline < c.output_height) {
        // Each scanline is written straight into its own row of out.bgr, at output_scanline *
        // width * 3 bytes.
        JSAMPROW row = out.bgr.data() + size_t(c.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

// Encodes as the library does: optimised Huffman tables, 4:2:0.
inline std::vector<unsigned char> Encode(const Pixels &pixels, int quality) {
    jpeg_compress_struct c{};
    JpegError error{};
    c.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = OnJpegError;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        // buffer is still null if the error came before jpeg_mem_dest allocated it, and freeing
        // null does nothing.
        std::free(buffer);
        throw std::runtime_error("encode failed");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(pixels.width);
    c.image_height = JDIMENSION(pixels.height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    // TRUE forces baseline-compatible quantisation values, clamped to 1..255.
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.bgr.data() + size_t(c.next_scanline) * pixels.width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before the struct is destroyed, and then the buffer libjpeg
    // allocated is released with free.
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

} // namespace benchjpeg
