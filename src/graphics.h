/*
 * graphics.h - the entry points of libqzgfx.so, the file-to-file picture
 * library, and the ImageInfo record they share with their callers.
 *
 * Compiles as C and as C++. Every entry point returns a 32-bit boolean
 * (nonzero = success), takes zero-terminated UTF-8 file names, never throws,
 * and is safe to call from several threads at once. On failure the reason is
 * kept per thread and read with _qz_last_error().
 *
 * Format codes (ImageInfo.Format after a read; the format argument of
 * _bmptoanys):
 *   1 BMP   2 JPEG   3 PNG   4 TIFF   5 GIF   6 WebP   7 PNM
 *   8 HEIC  9 AVIF  10 Photo CD (recognised, not read)
 * _bmptoanys writes codes 1 (24-bit BMP), 2 (baseline JPEG, optimised
 * Huffman tables, 4:2:0), 3 (PNG) and 7 (binary PPM).
 *
 * Photo CD codes (the fourth argument of the _anyto* calls): 0 default,
 * 1 192x128, 2 384x256, 3 768x512. Accepted and passed on; no Photo CD
 * reader exists yet.
 * JPEG scale codes (the fifth argument): 0 full size, 1 half, 2 quarter,
 * 3 eighth; decoded in the DCT domain, so the result is ceil(side / n).
 *
 * Limits: a picture whose width or height exceeds 65535, or whose area
 * exceeds 2^28 pixels (environment variable QZGFX_MAX_PIXELS overrides the
 * area), is refused from its header before any large allocation; so is a
 * file too small to hold the picture it claims (more than 65536 pixels per
 * byte of file, far beyond what any format gives a real picture), and a
 * BMP too short for its stored rows.
 *
 * Outputs are written to a temporary file beside the destination and renamed
 * into place; on failure the destination is untouched and the result false.
 * A symbolic link at the destination is replaced, never followed.
 *
 * File names are UTF-8. A byte of a name that is not UTF-8 is given either
 * as it is or as the character U+EF80 + (byte - 0x80), as the program's
 * Qt strings carry it (src/platform/nativefile.h). Only regular files are
 * read: a FIFO, a device, a socket or a directory is refused without being
 * read ("not a regular file: a FIFO (/path)"), so no call waits on one.
 *
 * Reading goes by the file's content, never its name. Colours are converted
 * to sRGB where the source carries a colour profile (ICC, or PNG's and
 * HEIF's own colour descriptions), so every bitmap written is sRGB; a
 * picture without one keeps its values exactly, and a profile that cannot
 * be used, or whose colour space is not the picture's (a grey profile on a
 * colour picture, an RGB one on a grey or CMYK picture), is ignored with a
 * note (_qz_last_note, ImageInfo.Notes). Alpha is composited
 * over white; JPEG EXIF orientation is applied (Width/Height are then the
 * upright size, SourceWidth/SourceHeight the stored one).
 * _bmptoanys and _bmpcrop take any readable picture as their bitmap; the
 * pixels of the bitmap last written or read are kept in memory while the
 * file is unchanged, so encoding one bitmap repeatedly reads it once.
 * _bmptoanys clamps the quality to 1..100. _bmpcrop clips the rectangle to
 * the picture and fails when nothing is left.
 *
 * Error texts (_qz_last_error) are short and name the cause, for example
 * "unsupported format", "picture too large: 70000 x 70000",
 * "truncated JPEG data", "cannot write /path: Permission denied".
 */
#ifndef VANTREL_GRAPHICS_H
#define VANTREL_GRAPHICS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QZ_FORMAT_BMP = 1,
    QZ_FORMAT_JPEG = 2,
    QZ_FORMAT_PNG = 3,
    QZ_FORMAT_TIFF = 4,
    QZ_FORMAT_GIF = 5,
    QZ_FORMAT_WEBP = 6,
    QZ_FORMAT_PNM = 7,
    QZ_FORMAT_HEIC = 8,
    QZ_FORMAT_AVIF = 9,
    QZ_FORMAT_PCD = 10
};

/* JPEG holds at most this many pixels a side (below the 65535 that the
 * reading calls accept): _bmptoanys cannot write a wider or taller picture
 * as JPEG. */
enum { QZ_JPEG_MAX_SIDE = 65500 };

/* The caller's record: zero it once, pass it to every call. A read fills it;
 * the other calls update Width/Height to what they wrote. */
typedef struct ImageInfo {
    int32_t Width;          /*   0: width of the picture written, in pixels */
    int32_t Height;         /*   4: height of the picture written */
    int32_t Format;         /*   8: format code of the source read */
    int32_t BitsPerPixel;   /*  12: bits per pixel of the source (e.g. 24, 8, 48) */
    int32_t SourceWidth;    /*  16: width stored in the source, before scaling/rotation */
    int32_t SourceHeight;   /*  20: height stored in the source */
    int32_t Orientation;    /*  24: EXIF orientation applied (1-8), 0 if none found */
    int32_t Colors;         /*  28: colours in the written palette, 0 for 24-bit */
    int32_t XDpi;           /*  32: resolution of the source, 0 if unknown */
    int32_t YDpi;           /*  36 */
    int32_t Quality;        /*  40: quality of the last JPEG written */
    int32_t FileSize;       /*  44: bytes of the last file written (low 32 bits) */
    uint8_t Reserved1[316 - 48];
    char Profile[64];       /* 316: name of the colour profile the read converted to sRGB, see below */
    char Notes[512];        /* 380: remarks of the read that filled the record, see below */
    int32_t ReadFlags;      /* 892: input, set by the caller before a read; 0 = defaults */
    uint8_t Reserved2[1024 - 896];
} ImageInfo;

#ifdef __cplusplus
static_assert(sizeof(ImageInfo) == 1024, "ImageInfo is a 1024-byte record");
#else
_Static_assert(sizeof(ImageInfo) == 1024, "ImageInfo is a 1024-byte record");
#endif

#if defined(_WIN32)
#define QZGFX_CALL __cdecl
#else
#define QZGFX_CALL
#endif

int32_t QZGFX_CALL _anytobmps(const char *source, const char *bitmap, ImageInfo *info,
                              int32_t pcdCode, int32_t jpegScale);
int32_t QZGFX_CALL _anyto256(const char *source, const char *bitmap, ImageInfo *info,
                             int32_t pcdCode, int32_t jpegScale);
int32_t QZGFX_CALL _anytogrey(const char *source, const char *bitmap, ImageInfo *info,
                              int32_t pcdCode, int32_t jpegScale);
int32_t QZGFX_CALL _Pic_Valid(const char *fileName);
int32_t QZGFX_CALL _bmptoanys(const char *bitmap, const char *destination, ImageInfo *info,
                              int32_t format, int32_t quality);
int32_t QZGFX_CALL _bmpcrop(const char *source, const char *destination, ImageInfo *info,
                            int32_t x, int32_t y, int32_t width, int32_t height);
/* Why the last call on this thread failed; "" after a success. Never null. */
const char *QZGFX_CALL _qz_last_error(void);
/* Remarks on the last call on this thread that did not stop it, one a line
 * ("profile ignored: truncated profile"); "" when there are none. Never
 * null. A read (_anytobmps, _anyto256, _anytogrey) also leaves them in its
 * record's Notes, where they stay with the picture while later calls on
 * the record write and crop it: the window's "what happened when this
 * picture was read".
 * A read that converted the picture's colours to sRGB also leaves the
 * profile's name in its record's Profile, kept there the same way: the
 * profile's own description ("Adobe RGB (1998)"), printable ASCII, cut to
 * 63 bytes; "unnamed" when it has none, "primaries and tone curve" for
 * PNG's and HEIF's colour descriptions; "" when nothing was converted (no
 * profile, sRGB, or one ignored). */
const char *QZGFX_CALL _qz_last_note(void);

/* Decodes the picture now, as _anytobmps, _anyto256 or _anytogrey with the
 * same codes would, and keeps it for the first of those calls on this file
 * (from any thread) while the file is unchanged; that call then only writes
 * the bitmap. For work that can run ahead on an idle core. One picture is
 * kept per path; while two others wait to be taken, nothing is done (the
 * later call decodes for itself). False, with the reason, when the file
 * cannot be decoded (the later call fails the same way). */
int32_t QZGFX_CALL _qz_decode_ahead(const char *source, int32_t pcdCode, int32_t jpegScale);

/* The JPEG encoders of _bmptoanys_ex. QZ_ENCODER_STANDARD is _bmptoanys's
 * (libjpeg-turbo's own quantiser, 4:2:0). QZ_ENCODER_SMALLER aims at the
 * same look in fewer bytes: our own colour conversion, DCT and quantisation
 * tables (separate Cb and Cr), an AC dead zone that widens with a block's
 * texture, and chroma at full resolution from quality 94 up (from 80 for a
 * picture with saturated colour edges; 4:2:0 below).
 * Its quality runs 1 to 100 as the standard one and rises in look and size
 * with it; at each number its look (the median Butteraugli distance over
 * photos) is the standard encoder's at that number. It writes progressive
 * files (a scan order made for size) unless Baseline is set. Both write
 * standard JFIF files with optimised Huffman tables, the same bytes on
 * every run. */
enum { QZ_ENCODER_STANDARD = 0, QZ_ENCODER_SMALLER = 1 };

typedef struct QzJpegOptions {
    int32_t Encoder;      /* QZ_ENCODER_STANDARD or QZ_ENCODER_SMALLER */
    int32_t Progressive;  /* nonzero: progressive scans; 0: the encoder's default
                             (baseline for the standard one, progressive for the smaller) */
    int32_t Baseline;     /* nonzero: baseline whatever the rest says, the plainest file */
    int32_t Reserved[5];  /* zero */
} QzJpegOptions;

/* _bmptoanys with a choice of JPEG encoder. A null options, or one zeroed,
 * writes what _bmptoanys writes, byte for byte; formats other than JPEG
 * ignore it. An unknown encoder fails ("unknown JPEG encoder 7"). */
int32_t QZGFX_CALL _bmptoanys_ex(const char *bitmap, const char *destination, ImageInfo *info,
                                 int32_t format, int32_t quality, const QzJpegOptions *options);

/* Lets the calling thread's later calls end early: a JPEG write asks
 * stopped(context) between blocks of rows (a few milliseconds of work
 * apart) and, once it answers nonzero, fails with "cancelled", the
 * destination untouched. A null stopped removes the check. For threads
 * that write in the background and must stop when asked. */
void QZGFX_CALL _qz_set_stop(int32_t (*stopped)(void *context), void *context);

/* Pointer types for run-time lookup (dlsym). */
typedef int32_t(QZGFX_CALL *TAnyToBmp)(const char *, const char *, ImageInfo *, int32_t, int32_t);
typedef int32_t(QZGFX_CALL *TPicValid)(const char *);
typedef int32_t(QZGFX_CALL *TBmpToAny)(const char *, const char *, ImageInfo *, int32_t, int32_t);
typedef int32_t(QZGFX_CALL *TBmpToAnyEx)(const char *, const char *, ImageInfo *, int32_t, int32_t,
                                         const QzJpegOptions *);
typedef int32_t(QZGFX_CALL *TBmpCrop)(const char *, const char *, ImageInfo *, int32_t, int32_t,
                                      int32_t, int32_t);
typedef const char *(QZGFX_CALL *TQzLastError)(void);
typedef const char *(QZGFX_CALL *TQzLastNote)(void);
typedef int32_t(QZGFX_CALL *TQzDecodeAhead)(const char *, int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_GRAPHICS_H */
