// --keep-metadata's path fed directly: the bytes read as a picture's
// container, each part cleaned by Exiv2 and made into JPEG segments, with
// and without GPS. What comes out is bounded, holds together as segments,
// and, read back by Exiv2, names no GPS unless it was kept.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <exiv2/exiv2.hpp>

#include "batch/metadata.h"

namespace {

bool namesGps(std::string key)
{
    for (char &c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return key.find("gps") != std::string::npos;
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // HEIF goes to libheif, a library of its own with fuzzers of its own.
    if (size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0)
        return 0;
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    const ladder::Metadata m = ladder::readMetadata(in);
    size_t total = m.exif.size() + m.xmp.size() + m.iptc.size();
    for (const std::string &c : m.comments)
        total += c.size();
    check(total <= ladder::kMaxMetadata);

    for (bool keepGps : {false, true}) {
        // A size as a crop leaves it, past what a SHORT holds, once.
        const std::string segments = keepGps ? ladder::jpegSegments(m, keepGps, 70000, 3) : ladder::jpegSegments(m, keepGps);
        for (size_t i = 0; i < segments.size();) {
            check(i + 4 <= segments.size() && uint8_t(segments[i]) == 0xFF);
            const size_t length = (size_t(uint8_t(segments[i + 2])) << 8) | uint8_t(segments[i + 3]);
            check(length >= 2 && i + 2 + length <= segments.size());
            i += 2 + length;
        }
        (void)ladder::describeSegments(segments);
    }
    const std::string exif = ladder::cleanExif(m.exif, false, 3, 70000);
    if (!exif.empty()) {
        Exiv2::ExifData d;
        try {
            Exiv2::ExifParser::decode(d, reinterpret_cast<const Exiv2::byte *>(exif.data()), uint32_t(exif.size()));
        } catch (const Exiv2::AnyError &) {
        }
        for (const Exiv2::Exifdatum &e : d)
            check(!namesGps(e.key()));
    }
    const std::string xmp = ladder::cleanXmp(m.xmp, false, 3, 70000);
    if (!xmp.empty()) {
        Exiv2::XmpData d;
        check(Exiv2::XmpParser::decode(d, xmp) == 0);
        for (const Exiv2::Xmpdatum &x : d)
            check(!namesGps(x.key()));
    }
    return 0;
}
