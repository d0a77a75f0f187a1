// Writes the seed corpus of fuzz_metadata into the folder given: the tests'
// metadata, the hostile probes' files among them, in each container.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ladder/metadata_fixtures.h"

using namespace ladder_test;

int main(int argc, char **argv)
{
    // The program takes exactly one argument, the folder. It returns 2 for a wrong argument count,
    // 1 if a file cannot be written, and 0 otherwise.
    if (argc != 2)
        return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // The EXIF and IPTC payloads are built once and reused by several seeds.
    const std::string tiff = exifTiff(), iptc = jpegSegment(0xED, photoshopIptc(iptcDatasets()));
    std::vector<std::pair<std::string, std::string>> seeds = {
        {"selfref.jpg", jpegWith(minimalJpeg(), exifSegment(selfReferencingExif()))},
        {"iptc.jpg", jpegWith(minimalJpeg(), iptc + jpegSegment(0xFE, "taken on the hill"))},
        {"exif.png", pngWith(minimalPng(), pngChunk("eXIf", tiff) + pngCompressedText("Comment", "on the hill"))},
        {"large.png", pngWith(minimalPng(), pngInternationalText("XML:com.adobe.xmp", largeGpsXmp(300, 10), true))},
        {"flat.png", pngWith(minimalPng(), pngInternationalText("XML:com.adobe.xmp", flatGpsXmp(4000), true))},
        {"exif.webp", webpOf(webpChunk("VP8 ", "x") + webpChunk("EXIF", std::string("Exif\0\0", 6) + tiff))},
    };
    std::string comments;
    // There are 100 compressed chunks, each of 64 << 10 = 65536 bytes of 'c', which makes 6.4 MiB
    // of text once inflated.
    for (int i = 0; i < 100; ++i)
        comments += pngCompressedText("Comment", std::string(64 << 10, 'c'));
    seeds.push_back({"comments.png", pngWith(minimalPng(), comments)});
    int n = 0;
    for (const XmpCase &c : gpsXmpCases()) {
        // Each XMP case goes into all three containers as xmp0, xmp1 and so on. The JPEG form also
        // carries EXIF and IPTC alongside the packet.
        const std::string name = "xmp" + std::to_string(n++);
        seeds.push_back({name + ".jpg", jpegWith(minimalJpeg(), exifSegment(tiff) + xmpSegment(c.packet) + iptc)});
        seeds.push_back({name + ".png", pngWith(minimalPng(), pngInternationalText("XML:com.adobe.xmp", c.packet, false))});
        seeds.push_back({name + ".webp", webpOf(webpChunk("XMP ", c.packet))});
    }
    for (const auto &[name, bytes] : seeds) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // The program stops at the first file that fails. Files written before it stay in the
        // folder.
        if (!out)
            return 1;
    }
    return 0;
}
