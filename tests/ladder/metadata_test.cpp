// --keep-metadata: EXIF, XMP, IPTC and comments carried into the rungs, with
// the orientation reset, the EXIF thumbnail dropped and where the photo was
// taken erased unless --keep-gps; hostile files read within bounds. The
// rungs are read back by Exiv2, by a search of their bytes, and by exiftool
// as any user would check them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <webp/encode.h>

#include "fixtures.h"
#include "graphics.h"
#include "batch/metadata.h"
#include "metadata_fixtures.h"
#include "ladder/output.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace ladder_test;

// Exiv2 keeps each XMP namespace it has met for the life of the process,
// in memory it frees only when asked to forget it.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer reads this string at startup; any leak whose stack passes through registerNs
    // is ignored, so the namespaces Exiv2 holds for the whole process do not fail the run.
    return "leak:Exiv2::XmpProperties::registerNs\n";
}

namespace {

// Case-insensitive search for "gps" anywhere in s. It is used on Exiv2 keys and on raw bytes
// alike, so any run such as "GPSInfo" or "exif:GPSLatitude" counts as a hit.
bool saysGps(const std::string &s)
{
    std::string lower = s;
    // Each char is cast to unsigned char before std::tolower, because binary EXIF holds bytes
    // above 0x7F and a negative char is undefined behaviour for tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("gps") != std::string::npos;
}

// Decodes a TIFF-structured EXIF blob with Exiv2. The return code of decode is not checked, so a
// cut or broken blob yields whatever Exiv2 managed to read, possibly nothing; the loops over
// damaged input depend on that.
Exiv2::ExifData exifOf(const std::string &tiff)
{
    Exiv2::ExifData d;
    Exiv2::ExifParser::decode(d, reinterpret_cast<const Exiv2::byte *>(tiff.data()), uint32_t(tiff.size()));
    return d;
}

template <class Data>
std::vector<std::string> gpsKeys(const Data &data)
{
    std::vector<std::string> keys;
    for (const auto &d : data)
        if (saysGps(d.key()))
            keys.push_back(d.key());
    return keys;
}

template <class Data>
std::string value(const Data &data, const std::string &key)
{
    for (const auto &d : data)
        if (d.key() == key)
            return d.toString();
    return "(none)";
}

ladder::Metadata read(const std::string &file)
{
    // The bytes are wrapped in a stream so readMetadata reads an in-memory file without touching
    // the disk.
    std::istringstream in(file);
    return ladder::readMetadata(in);
}

// The bodies of a JPEG's APPn segments, joined: where EXIF, XMP and IPTC are.
std::string appSegments(const std::string &jpeg)
{
    std::string out;
    // Starts at 2 to skip SOI and needs four bytes for the marker and the length. The walk stops
    // at the first byte that is not 0xFF, at the end of the data, or at the start of scan, after
    // which entropy-coded data follows.
    for (size_t i = 2; i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF;) {
        const uint8_t marker = uint8_t(jpeg[i + 1]);
        if (marker == 0xDA)
            break;
        // The length is big-endian and counts its own two bytes. So FF E1 00 10 gives a body of 14
        // bytes at i+4, and the next marker is at i+18.
        const size_t length = (size_t(uint8_t(jpeg[i + 2])) << 8) | uint8_t(jpeg[i + 3]);
        // Only APP1 to APP15 are joined. APP0 and comment segments are left out, so a comment
        // holding "gps" cannot trip the search.
        if (marker >= 0xE1 && marker <= 0xEF)
            out += jpeg.substr(i + 4, length - 2);
        i += 2 + length;
    }
    return out;
}

TEST(MetadataParts, ExifCleanedForAnUprightPicture)
{
    const std::string raw = exifTiff();
    // Without GPS kept, the clean copy must still hold Make and the date. Orientation 6 becomes 1
    // because the rungs are written upright.
    const std::string clean = ladder::cleanExif(raw, false);
    ASSERT_FALSE(clean.empty());
    const Exiv2::ExifData d = exifOf(clean);
    EXPECT_EQ(value(d, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(value(d, "Exif.Image.Make"), "Cam");
    EXPECT_EQ(value(d, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(gpsKeys(d), std::vector<std::string>{});
    // The byte search catches GPS data that Exiv2 might not decode, such as an orphaned GPS IFD
    // still present in the blob.
    EXPECT_FALSE(saysGps(clean));
    EXPECT_EQ(clean.find("thumbnail"), std::string::npos);
    // The IFD1 pointer being absent shows the thumbnail was dropped, not merely left unreferenced
    // in the bytes.
    EXPECT_EQ(value(d, "Exif.Thumbnail.JPEGInterchangeFormat"), "(none)");

    // Keeping GPS keeps the latitude, 30/1 1234/100 0/1 for 30° 12.34', but the orientation reset
    // and the thumbnail drop still apply.
    const Exiv2::ExifData withGps = exifOf(ladder::cleanExif(raw, true));
    EXPECT_EQ(value(withGps, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(value(withGps, "Exif.GPSInfo.GPSLatitude"), "30/1 1234/100 0/1");
    EXPECT_EQ(value(withGps, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(value(withGps, "Exif.Thumbnail.JPEGInterchangeFormat"), "(none)");

    // Cut anywhere, or with a byte changed: never reads outside, never
    // leaves GPS or the thumbnail behind.
    for (size_t n = 0; n < raw.size(); ++n) {
        const std::string cut = ladder::cleanExif(raw.substr(0, n), false);
        EXPECT_EQ(gpsKeys(exifOf(cut)), std::vector<std::string>{}) << n;
        std::string bent = raw;
        bent[n] = char(bent[n] ^ 0xFF);
        const std::string out = ladder::cleanExif(bent, false);
        EXPECT_EQ(out.find("\xFF\xD8thumbnail of the picture\xFF\xD9"), std::string::npos) << n;
        EXPECT_EQ(gpsKeys(exifOf(out)), std::vector<std::string>{}) << n;
    }
}

// A crop or an upright turn changes the size; the copied data must not go on
// stating the camera's.
TEST(MetadataParts, StatedPixelSizeIsTheSizeWritten)
{
    Exiv2::ExifData in;
    in["Exif.Image.Make"] = "Cam";
    in["Exif.Photo.PixelXDimension"] = uint16_t(6000);
    in["Exif.Photo.PixelYDimension"] = uint16_t(4000);
    // Exiv2 encodes a small little-endian EXIF that states the camera's 6000 by 4000 in 16-bit
    // values.
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, in);
    const std::string raw(blob.begin(), blob.end());
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                               "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:PixelXDimension=\"6000\" "
                               "exif:PixelYDimension=\"4000\"/></rdf:RDF></x:xmpmeta>";
    struct Case {
        uint32_t width, height;
        const char *x, *y;
    };
    // A size of 0 by 0 means none was given, so the stated size stays. 3000 by 2000 stands for a
    // crop and 4000 by 6000 for a turn. 70000 does not fit the 16-bit type of the source, so the
    // rewritten tag must use a wider one.
    for (const Case &c : {Case{0, 0, "6000", "4000"}, Case{3000, 2000, "3000", "2000"}, Case{4000, 6000, "4000", "6000"},
                          Case{70000, 1, "70000", "1"}}) {
        SCOPED_TRACE(c.width);
        // Make must survive the size rewrite in every case. The XMP packet is checked the same way
        // through cleanXmp.
        const Exiv2::ExifData d = exifOf(ladder::cleanExif(raw, false, c.width, c.height));
        EXPECT_EQ(value(d, "Exif.Photo.PixelXDimension"), c.x);
        EXPECT_EQ(value(d, "Exif.Photo.PixelYDimension"), c.y);
        EXPECT_EQ(value(d, "Exif.Image.Make"), "Cam");
        Exiv2::XmpData x;
        ASSERT_EQ(Exiv2::XmpParser::decode(x, ladder::cleanXmp(packet, false, c.width, c.height)), 0);
        EXPECT_EQ(value(x, "Xmp.exif.PixelXDimension"), c.x);
        EXPECT_EQ(value(x, "Xmp.exif.PixelYDimension"), c.y);
    }
    // The size it states already: the same bytes. None stated: none added.
    EXPECT_EQ(ladder::cleanExif(raw, false, 6000, 4000), ladder::cleanExif(raw, false));
    // exifTiff states no pixel size, so a size given adds no tags: the output matches the unsized
    // one, and the next line confirms no PixelXDimension appears.
    EXPECT_EQ(ladder::cleanExif(exifTiff(), false, 300, 200), ladder::cleanExif(exifTiff(), false));
    EXPECT_EQ(value(exifOf(ladder::cleanExif(exifTiff(), false, 300, 200)), "Exif.Photo.PixelXDimension"), "(none)");
}

// The Exif IFD that points to itself once made the cleaner grow without end.
TEST(MetadataParts, SelfReferencingExifIsReadOnce)
{
    // The self-referencing EXIF is read through a JPEG, as the program would meet it.
    const ladder::Metadata m = read(jpegWith(minimalJpeg(), exifSegment(selfReferencingExif())));
    const std::string segments = ladder::jpegSegments(m, false);
    // A loop that re-read the IFD each time would copy it again and again; staying under 1000
    // bytes shows it was walked once.
    ASSERT_LT(segments.size(), 1000u);
    const std::string clean = ladder::cleanExif(m.exif, false);
    const Exiv2::ExifData d = exifOf(clean);
    EXPECT_EQ(value(d, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(value(d, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(gpsKeys(d), std::vector<std::string>{});
    EXPECT_FALSE(saysGps(clean));
    // Only EXIF is named, since this file carries no XMP, IPTC or comments.
    EXPECT_EQ(ladder::describeSegments(segments), "EXIF");
}

TEST(MetadataParts, NoGpsLeftInAnyXmp)
{
    for (const XmpCase &c : gpsXmpCases()) {
        SCOPED_TRACE(c.name);
        // Each hostile packet, cleaned without GPS, must still come out, parse, hold neither gps
        // text nor the place name, keep the creator, and have its orientation reset to 1.
        const std::string clean = ladder::cleanXmp(c.packet, false);
        ASSERT_FALSE(clean.empty());
        EXPECT_FALSE(saysGps(clean)) << clean;
        EXPECT_EQ(clean.find("Lewes"), std::string::npos) << clean;
        Exiv2::XmpData d;
        ASSERT_EQ(Exiv2::XmpParser::decode(d, clean), 0);
        EXPECT_EQ(gpsKeys(d), std::vector<std::string>{});
        EXPECT_EQ(value(d, "Xmp.tiff.Orientation"), "1");
        EXPECT_EQ(value(d, "Xmp.dc.creator"), "Ada");
        // With GPS kept, gps text must remain. This shows the cleaning above removed GPS rather
        // than emptying the packet.
        EXPECT_TRUE(saysGps(ladder::cleanXmp(c.packet, true)));
    }
}

// A place hides in names no list of places holds: only the listed fields
// pass, and what went is counted for the user.
TEST(MetadataParts, OnlyTheListedFieldsAreKept)
{
    for (const XmpCase &c : placeXmpCases()) {
        SCOPED_TRACE(c.name);
        ladder::Dropped dropped;
        // A null Dropped pointer is the default; passing one makes cleanXmp count what it removed.
        const std::string clean = ladder::cleanXmp(c.packet, false, 0, 0, &dropped);
        EXPECT_EQ(clean.find("Lewes"), std::string::npos) << clean;
        EXPECT_EQ(clean.find("50.87"), std::string::npos) << clean;
        Exiv2::XmpData d;
        ASSERT_EQ(Exiv2::XmpParser::decode(d, clean), 0);
        EXPECT_EQ(value(d, "Xmp.dc.creator"), "Ada");
        EXPECT_EQ(value(d, "Xmp.tiff.Orientation"), "1");
        // At least one property is counted as dropped, and an empty xmpPacket means the packet was
        // cleaned rather than left out whole.
        EXPECT_GE(dropped.xmp, 1);
        EXPECT_EQ(dropped.xmpPacket, "");
    }
    ladder::Dropped rating;
    Exiv2::XmpData d;
    // Case 3 holds a listed Rating beside a dropped property. The listed one stays, and describe
    // uses the singular for a count of one.
    ASSERT_EQ(Exiv2::XmpParser::decode(d, ladder::cleanXmp(placeXmpCases()[3].packet, false, 0, 0, &rating)), 0);
    EXPECT_EQ(value(d, "Xmp.MicrosoftPhoto.Rating"), "75") << "a listed property beside a dropped one";
    EXPECT_EQ(rating.describe(), "1 XMP property");

    for (const std::string &tiff : {panasonicPlaceExif(), nikonPlaceExif()}) {
        // These guards keep the test from passing vacuously: the fixture must hold the place, and
        // Exiv2 must decode the maker note into more than four items.
        ASSERT_NE(tiff.find("Lewes"), std::string::npos);
        ASSERT_GT(exifOf(tiff).count(), 4u) << "the maker note is read";
        ladder::Dropped dropped;
        const std::string clean = ladder::cleanExif(tiff, false, 0, 0, &dropped);
        const Exiv2::ExifData e = exifOf(clean);
        SCOPED_TRACE(value(e, "Exif.Image.Make"));
        EXPECT_EQ(clean.find("Lewes"), std::string::npos);
        EXPECT_EQ(clean.find("GBR"), std::string::npos);
        EXPECT_EQ(value(e, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
        // After cleaning, only the Image and Photo groups remain. Maker-note groups, GPS and the
        // thumbnail's IFD are all gone.
        for (const Exiv2::Exifdatum &x : e)
            EXPECT_TRUE(x.groupName() == "Image" || x.groupName() == "Photo") << x.key();
        // A maker note is reported as a whole under "maker notes", not as a count of tags.
        EXPECT_EQ(dropped.describe(), "maker notes");
    }
    // EXIF's own: what is not listed goes, and is counted.
    ladder::Dropped dropped;
    const Exiv2::ExifData e = exifOf(ladder::cleanExif(exifTiff(), false, 0, 0, &dropped));
    EXPECT_EQ(value(e, "Exif.Image.Make"), "Cam");
    // describe pluralises the count and names the kind, here for EXIF tags.
    EXPECT_EQ(dropped.describe(), "4 EXIF tags") << "GPS version, latitude, the thumbnail's two";
    // The counter is reset so the IPTC count is not added to the EXIF one.
    dropped = {};
    ladder::cleanIptc(iptcDatasets(), false, &dropped);
    EXPECT_EQ(dropped.describe(), "5 IPTC datasets");
}

TEST(MetadataParts, XmpThatDoesNotParseIsLeftOut)
{
    const std::string whole = gpsXmpCases()[0].packet;
    // Two broken forms are tried: the packet cut in half, and one whose Description and rdf:RDF
    // are never closed.
    for (const std::string &broken : {whole.substr(0, whole.size() / 2), whole.substr(0, whole.find("<rdf:RDF")) +
                                                                             "<rdf:RDF><rdf:Description " +
                                                                             "exif:GPSLatitude=\"1\"></x:xmpmeta>"}) {
        // A packet that does not parse comes back empty rather than partly cleaned.
        EXPECT_EQ(ladder::cleanXmp(broken, false), "");
        ladder::Metadata m;
        m.xmp = broken;
        m.comments = {"kept"};
        ladder::Dropped dropped;
        // Even with GPS kept, the XMP segment is left out and only the comment is written. The
        // reason is recorded in xmpPacket for the user.
        EXPECT_EQ(ladder::describeSegments(ladder::jpegSegments(m, true, 0, 0, &dropped)), "1 comment");
        EXPECT_EQ(dropped.xmpPacket, "does not parse");
    }
}

// Removing thousands of GPS properties once took minutes.
TEST(MetadataParts, LargeXmpCleaned)
{
    const std::string packet = largeGpsXmp(8000, 1000);
    // This guards the fixture's size, so the timing the test relies on means something.
    ASSERT_GT(packet.size(), 900000u);
    const std::string clean = ladder::cleanXmp(packet, false);
    EXPECT_FALSE(saysGps(clean));
    Exiv2::XmpData d;
    ASSERT_EQ(Exiv2::XmpParser::decode(d, clean), 0);
    EXPECT_EQ(value(d, "Xmp.dc.creator"), "Ada");
    // The track's step is not a listed name, so it goes even though its structure holds GPS
    // fields.
    EXPECT_EQ(value(d, "Xmp.vt.Track[8000]/vt:Step"), "(none)") << "a name not on the list";
    ladder::Dropped dropped;
    Exiv2::XmpData all;
    ASSERT_EQ(Exiv2::XmpParser::decode(all, ladder::cleanXmp(packet, true, 0, 0, &dropped)), 0);
    // With GPS kept, the GPS field inside the last track item survives.
    EXPECT_EQ(value(all, "Xmp.vt.Track[8000]/exif:GPSLatitude"), "51,19.5N") << "GPS kept when asked";
    EXPECT_EQ(dropped.describe(), "1001 XMP properties") << "the notes, and the track's steps";
    // Side by side under one node, as many properties cost the XMP toolkit
    // the square of their number: the packet is left out.
    EXPECT_EQ(ladder::cleanXmp(flatGpsXmp(20000), false), "");
    EXPECT_EQ(ladder::cleanXmp(flatGpsXmp(20000), true), "");
    // Namespaces by the thousand, each kept by the toolkit for good.
    std::string many = flatGpsXmp(0);
    for (int i = 0; i < 2000; ++i)
        many.replace(many.find("xmlns:tiff="), 0, "xmlns:m" + std::to_string(i) + "=\"http://example.com/many/" +
                                                      std::to_string(i) + "\" m" + std::to_string(i) + ":V=\"1\" ");
    EXPECT_EQ(ladder::cleanXmp(many, false), "");
    // The same packet without the extra namespaces cleans to something, so the refusal above is
    // due to the namespaces alone.
    EXPECT_NE(ladder::cleanXmp(flatGpsXmp(0), false), "");
}

TEST(MetadataParts, IptcPlaceGoesWithGps)
{
    const std::string clean = ladder::cleanIptc(iptcDatasets(), false);
    // The cleaned IPTC starts with the 8BIM resource signature, ready to go into an APP13 segment.
    ASSERT_EQ(clean.compare(0, 4, "8BIM"), 0);
    for (const char *kept : {"hill", "Ada"})
        EXPECT_NE(clean.find(kept), std::string::npos) << kept;
    for (const char *place : {"Lewes", "Castle", "East Sussex", "GBR", "United Kingdom"})
        EXPECT_EQ(clean.find(place), std::string::npos) << place;
    const std::string all = ladder::cleanIptc(iptcDatasets(), true);
    for (const char *place : {"Lewes", "Castle", "East Sussex", "GBR", "United Kingdom"})
        EXPECT_NE(all.find(place), std::string::npos) << place;
}

// Exiv2's XMP toolkit keeps one table of namespaces for all threads, and
// the ladder cleans pictures on several at once: they get what one thread
// gets, each thread meeting namespaces of its own for the first time.
TEST(MetadataParts, CleanedOnManyThreadsAtOnce)
{
    // Four threads each clean 50 pictures.
    constexpr int kThreads = 4, kEach = 50;
    std::vector<ladder::Metadata> pictures;
    for (int i = 0; i < kThreads * kEach; ++i) {
        const std::string ns = "threads" + std::to_string(i);
        ladder::Metadata m;
        m.exif = exifTiff();
        m.iptc = iptcDatasets();
        // The XMP cases are cycled through, so each thread meets several different packets.
        m.xmp = gpsXmpCases()[size_t(i) % gpsXmpCases().size()].packet;
        // A namespace new to the toolkit (not kept), and a kept value.
        m.xmp.replace(m.xmp.find("xmlns:tiff="), 0,
                      "xmlns:" + ns + "=\"http://example.com/" + ns + "/\" " + ns + ":Value=\"1\" tiff:Artist=\"" +
                          ns + "\" ");
        pictures.push_back(m);
    }
    std::vector<std::string> got(pictures.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = t * kEach; i < (t + 1) * kEach; ++i)
                got[size_t(i)] = ladder::jpegSegments(pictures[size_t(i)], false);
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The closing quote keeps threads1 from matching inside threads10's output.
        EXPECT_NE(got[i].find("threads" + std::to_string(i) + "\""), std::string::npos) << i;
        // Each result must equal the same picture cleaned on this thread alone after the joins.
        EXPECT_EQ(got[i], ladder::jpegSegments(pictures[i], false)) << i;
    }
}

TEST(MetadataRead, EachContainer)
{
    const std::string xmp = gpsXmpCases()[0].packet, tiff = exifTiff();
    struct Case {
        const char *name;
        std::string file;
        bool iptc;
    };
    const Case cases[] = {
        {"jpeg",
         jpegWith(minimalJpeg(), exifSegment(tiff) + xmpSegment(xmp) + jpegSegment(0xED, photoshopIptc(iptcDatasets())) +
                                     jpegSegment(0xFE, "taken on the hill")),
         true},
        {"png",
         pngWith(minimalPng(), pngChunk("eXIf", tiff) + pngInternationalText("XML:com.adobe.xmp", xmp, true) +
                                   pngCompressedText("Comment", "taken on the hill")),
         false},
        {"webp", webpOf(webpChunk("VP8 ", "x") + webpChunk("EXIF", std::string("Exif\0\0", 6) + tiff) + webpChunk("XMP ", xmp)),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ladder::Metadata m = read(c.file);
        EXPECT_EQ(m.exif, tiff);
        EXPECT_EQ(m.xmp, xmp);
        // Only the JPEG carries IPTC, and WebP carries no comment, so both expectations depend on
        // the container.
        EXPECT_EQ(m.iptc, c.iptc ? iptcDatasets() : "");
        EXPECT_EQ(m.note, "");
        EXPECT_EQ(m.comments, std::string(c.name) == "webp" ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"taken on the hill"});
    }
}

// A small file whose comments inflate a thousandfold once took 1.7 GB and
// put megabytes into every rung.
TEST(MetadataRead, CutAtTheCap)
{
    // The block is 64 KiB. The JPEG comments use 65000 bytes so that each fits in one segment,
    // whose length field tops out at 65535.
    const std::string block(64 << 10, 'c');
    std::string chunks, segments;
    for (int i = 0; i < 100; ++i)
        chunks += pngCompressedText("Comment", block);
    for (int i = 0; i < 20; ++i)
        segments += jpegSegment(0xFE, block.substr(0, 65000));
    struct Case {
        const char *name;
        std::string file;
        size_t comments;
    };
    std::vector<Case> cases = {
        {"png", pngWith(minimalPng(), chunks), ladder::kMaxMetadata / block.size()},
        {"jpeg", jpegWith(minimalJpeg(), segments), ladder::kMaxMetadata / 65000},
        {"png with a chunk larger than the file",
         pngWith(minimalPng(), std::string("\x7F\xFF\xFF\xF0", 4) + "eXIf" + std::string(100, 'x')), 0},
        {"webp with a chunk larger than the file", webpOf(std::string("XMP \xF0\xFF\xFF\xFF", 8) + "<x"), 0},
    };
    // Text that inflates to the cap and then breaks counts all the same:
    // a thousand such chunks once inflated a gigabyte.
    std::string broken;
    for (int i = 0; i < 1000; ++i) {
        const std::string chunk = pngCompressedText("Comment", block);
        // Without the stream's checksum: all its text, then no end.
        broken += pngChunk("zTXt", chunk.substr(8, chunk.size() - 12 - 4));
    }
    cases.push_back({"png whose compressed text breaks", pngWith(minimalPng(), broken), 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ladder::Metadata m = read(c.file);
        // Every case must leave a note, and none may yield EXIF or XMP: those given are too large
        // for the file, and the others carry none.
        EXPECT_EQ(m.comments.size(), c.comments);
        EXPECT_NE(m.note, "");
        EXPECT_EQ(m.exif.size() + m.xmp.size(), 0u);
    }
}

class KeepMetadata : public IsolatedTest {
protected:
    // Each test works under its own root from the isolated environment.
    void SetUp() override { dir_ = env_.root().string(); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(KeepMetadata, RungsCarryTheCleanedMetadata)
{
    // The test is skipped when exiftool is not on PATH.
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/deps.sh installs it)";
    // exiftool's tags of a file, grouped by where they are stored.
    const auto tags = [&](const std::string &file) {
        const std::string out = path("tags.json");
        // -j asks for JSON, -n for numeric values (so Orientation reads 1), and -G1 prefixes each
        // key with its group, such as IFD0: or XMP-dc:.
        const std::string command = "exiftool -j -n -G1 '" + file + "' > '" + out + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return QJsonDocument::fromJson(QByteArray::fromStdString(readText(out))).array()[0].toObject();
    };
    writePhoto(path("plain.jpg"), QZ_FORMAT_JPEG, 120, 80);
    // The metadata segments are put right after SOI of a real 120 by 80 JPEG.
    writeText(path("photo.jpg"),
              jpegWith(readText(path("plain.jpg")),
                       exifSegment(exifTiff()) + xmpSegment(gpsXmpCases()[0].packet) +
                           jpegSegment(0xED, photoshopIptc(iptcDatasets())) + jpegSegment(0xFE, "taken on the hill")));
    Result r = runLadder({"--keep-metadata", "--json", "-q", "50", "--out", "out", "photo.jpg"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject picture = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                                    .object()["pictures"].toArray()[0].toObject();
    const std::string rung = path("out/photo-q50.jpg");
    const QJsonObject t = tags(rung);
    EXPECT_EQ(t["IFD0:Orientation"].toInt(), 1);
    EXPECT_EQ(t["IFD0:Make"].toString(), "Cam");
    EXPECT_EQ(t["ExifIFD:DateTimeOriginal"].toString(), "2024:05:06 07:08:09");
    EXPECT_EQ(t["File:Comment"].toString(), "taken on the hill");
    EXPECT_EQ(t["XMP-tiff:Orientation"].toInt(), 1);
    EXPECT_EQ(t["XMP-dc:Creator"].toString(), "Ada");
    EXPECT_EQ(t["IPTC:Keywords"].toString(), "hill");
    EXPECT_EQ(t["IPTC:By-line"].toString(), "Ada");
    // No key from any group may name GPS, a thumbnail or a city.
    for (auto it = t.begin(); it != t.end(); ++it) {
        EXPECT_EQ(it.key().indexOf("GPS"), -1) << it.key().toStdString();
        EXPECT_EQ(it.key().indexOf("Thumbnail"), -1) << it.key().toStdString();
        EXPECT_EQ(it.key().indexOf("City"), -1) << it.key().toStdString();
    }
    // The bytes added are the difference to the rung without metadata.
    runLadder({"-q", "50", "--out", "plain", "photo.jpg"}, dir_);
    const int64_t added = int64_t(fs::file_size(rung)) - int64_t(fs::file_size(path("plain/photo-q50.jpg")));
    EXPECT_GT(added, 0);
    EXPECT_EQ(picture["metadata_bytes"].toInteger(), added);
    EXPECT_EQ(picture["rungs"].toArray()[0].toObject()["size"].toInteger(), int64_t(fs::file_size(rung)));
    // The plain rung has no comment, which shows metadata is copied only with the flag.
    EXPECT_EQ(tags(path("plain/photo-q50.jpg"))["File:Comment"], QJsonValue()) << "nothing copied without the flag";

    r = runLadder({"--keep-metadata", "--keep-gps", "-q", "50", "--out", "gps", "photo.jpg"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --json, the text report gives a metadata line naming each kind carried.
    EXPECT_NE(r.out.find("\n  metadata: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(EXIF, XMP, IPTC, 1 comment)"), std::string::npos) << r.out;
    const QJsonObject g = tags(path("gps/photo-q50.jpg"));
    // With --keep-gps, the place survives in EXIF, XMP and IPTC alike, while the orientation reset
    // and the thumbnail drop still apply.
    EXPECT_EQ(g["GPS:GPSLatitudeRef"].toString(), "N");
    EXPECT_TRUE(g.contains("XMP-exif:GPSLongitude"));
    EXPECT_EQ(g["IPTC:City"].toString(), "Lewes");
    EXPECT_EQ(g["IFD0:Orientation"].toInt(), 1);
    EXPECT_FALSE(g.contains("IFD1:ThumbnailImage"));
}

// Rows of grey steps, 8-bit RGB.
std::vector<uint8_t> greyPicture(int width, int height)
{
    // Every channel of a pixel gets the same value, column*5 + row*3, truncated to 8 bits. For
    // example, column 2 of row 1 gives 13.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i / 3 % size_t(width)) * 5 + (i / 3 / size_t(width)) * 3);
    return rgb;
}

// A HEIC of the picture carrying the XMP packet as its own metadata item,
// as a phone writes it; false when libheif has no HEVC encoder here.
bool writeHeicWithXmp(const std::string &path, int width, int height, const std::string &xmp)
{
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return false;
    // The deleter frees the context on every return, including the early ones.
    const std::unique_ptr<heif_context, void (*)(heif_context *)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder *enc = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &enc).code != heif_error_Ok)
        return false;
    heif_image *image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t *p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const std::vector<uint8_t> rgb = greyPicture(width, height);
    // Rows are copied one by one because the plane's stride may exceed width*3.
    for (int y = 0; y < height; ++y)
        std::copy_n(rgb.data() + size_t(y) * size_t(width) * 3, size_t(width) * 3, p + size_t(y) * size_t(stride));
    heif_image_handle *handle = nullptr;
    bool ok = heif_context_encode_image(ctx.get(), image, enc, nullptr, &handle).code == heif_error_Ok;
    // XMP is added only if encoding succeeded, and the file is written only if both steps did.
    ok = ok && heif_context_add_XMP_metadata(ctx.get(), handle, xmp.data(), int(xmp.size())).code == heif_error_Ok &&
         heif_context_write_to_file(ctx.get(), path.c_str()).code == heif_error_Ok;
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(enc);
    return ok;
}

std::string webpPicture(int width, int height)
{
    const std::vector<uint8_t> rgb = greyPicture(width, height);
    uint8_t *out = nullptr;
    // Quality is 90 and the stride is width*3. libwebp allocates out, which is freed after copying
    // into the string.
    const size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 90, &out);
    const std::string file(reinterpret_cast<const char *>(out), size);
    WebPFree(out);
    return file;
}

// A simple WebP made extended (VP8X) to carry an XMP chunk.
std::string webpWithXmp(const std::string &webp, int width, int height, const std::string &xmp)
{
    // Writes v as three little-endian bytes; VP8X stores the canvas width and height minus one, so
    // 48 is stored as 47.
    const auto u24 = [](int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF)}; };
    const std::string vp8x = std::string{0x04, 0, 0, 0} + u24(width - 1) + u24(height - 1);
    // substr(12) drops the old RIFF header and keeps its image chunk. webpOf writes a new header
    // whose size counts the VP8X and XMP chunks too.
    return webpOf(webpChunk("VP8X", vp8x) + webp.substr(12) + webpChunk("XMP ", xmp));
}

// Every class of property that has carried a place, in every container:
// the rungs carry no place, read by Exiv2, by exiftool and byte by byte,
// and keep what is listed; the ladder says what it dropped.
TEST_F(KeepMetadata, NoPlaceSurvivesInAnyFormat)
{
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/deps.sh installs it)";
    constexpr int kWidth = 48, kHeight = 32;
    writePhoto(path("plain.jpg"), QZ_FORMAT_JPEG, kWidth, kHeight);
    writePhoto(path("plain.png"), QZ_FORMAT_PNG, kWidth, kHeight);
    const std::string jpeg = readText(path("plain.jpg")), png = readText(path("plain.png")),
                      webp = webpPicture(kWidth, kHeight);
    const bool heic = heif_have_encoder_for_format(heif_compression_HEVC);
    std::vector<std::string> args = {"--keep-metadata", "-q", "50", "--out", "out"}, names;
    // An empty file means it was already written, as the HEIC is, so only its name is added.
    const auto add = [&](const std::string &name, const std::string &file) {
        if (!file.empty())
            writeText(path(name), file);
        args.push_back(name);
        names.push_back(name);
    };
    add("panasonic.jpg", jpegWith(jpeg, exifSegment(panasonicPlaceExif()) + xmpSegment(placeXmpCases()[0].packet)));
    add("nikon.jpg", jpegWith(jpeg, exifSegment(nikonPlaceExif()) + xmpSegment(placeXmpCases()[0].packet)));
    int n = 0;
    for (const XmpCase &c : placeXmpCases()) {
        const std::string stem = "xmp" + std::to_string(n++);
        add(stem + "j.jpg", jpegWith(jpeg, xmpSegment(c.packet)));
        // n is already incremented here, so odd cases get an uncompressed iTXt and even ones a
        // compressed one, for example case 1 (n == 2).
        add(stem + "p.png", pngWith(png, pngInternationalText("XML:com.adobe.xmp", c.packet, n % 2 == 0)));
        add(stem + "w.webp", webpWithXmp(webp, kWidth, kHeight, c.packet));
        if (heic) {
            ASSERT_TRUE(writeHeicWithXmp(path(stem + "h.heic"), kWidth, kHeight, c.packet));
            add(stem + "h.heic", "");
        }
    }
    const std::string broken = placeXmpCases()[0].packet;
    writeText(path("broken.jpg"), jpegWith(jpeg, xmpSegment(broken.substr(0, broken.size() / 2))));
    // broken.jpg is run but not put in names: its rung is checked only through the warning.
    args.push_back("broken.jpg");

    const Result r = runLadder(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // A packet that does not parse is not passed over in silence.
    EXPECT_EQ(r.err, "vantrel-ladder: broken.jpg: XMP packet does not parse: left out\n");
    // The summary line belongs to the maker-note JPEGs, whose XMP case drops two properties.
    EXPECT_NE(r.out.find("(EXIF, XMP); dropped: maker notes, 2 XMP properties\n"), std::string::npos) << r.out;

    const std::string json = path("tags.json");
    // -a keeps duplicate tags, so a place repeated in a second group cannot hide behind the first.
    ASSERT_EQ(std::system(("exiftool -j -a -G1 '" + path("out") + "' > '" + json + "' 2>/dev/null").c_str()), 0);
    QJsonArray all = QJsonDocument::fromJson(QByteArray::fromStdString(readText(json))).array();
    // The extra entry is broken.jpg's rung.
    ASSERT_EQ(all.size(), qsizetype(names.size() + 1));
    // The pattern is matched against tag names: any name that speaks of a maker note or a place
    // fails.
    const QRegularExpression place(QStringLiteral("maker|panasonic|nikon|location|city|country|state|landmark|"
                                                  "coverage|gps|geo|lat|long|point|ciadr|where|place"),
                                   QRegularExpression::CaseInsensitiveOption);
    for (const QJsonValue &v : all) {
        const QJsonObject t = v.toObject();
        const std::string file = t["SourceFile"].toString().toStdString();
        SCOPED_TRACE(file);
        if (file.find("broken") != std::string::npos)
            continue;
        for (auto it = t.begin(); it != t.end(); ++it) {
            // System: keys and SourceFile describe the file on disk, not the metadata carried in
            // it.
            if (it.key().startsWith(QLatin1String("System:")) || it.key() == QLatin1String("SourceFile"))
                continue;
            EXPECT_FALSE(place.match(it.key()).hasMatch()) << it.key().toStdString();
            const QString text = it.value().toVariant().toString();
            EXPECT_FALSE(text.contains(QLatin1String("Lewes")) || text.contains(QLatin1String("50.87")))
                << it.key().toStdString() << ": " << text.toStdString();
        }
        EXPECT_EQ(t["XMP-dc:Creator"].toString(), "Ada");
        // Without -n, exiftool prints orientation 1 in words.
        EXPECT_EQ(t["XMP-tiff:Orientation"].toString(), "Horizontal (normal)");
    }
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // The rung by its source's stem, whatever else its name holds.
        std::string rung;
        for (const auto &f : fs::directory_iterator(path("out")))
            if (f.path().filename().string().rfind(fs::path(name).stem().string(), 0) == 0)
                rung = f.path().string();
        const std::string bytes = readText(rung);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find("Lewes"), std::string::npos);
        EXPECT_EQ(bytes.find("50.87"), std::string::npos);
        auto image = Exiv2::ImageFactory::open(rung);
        image->readMetadata();
        // No datum may come from a maker group, nor carry tag 0x927C.
        for (const Exiv2::Exifdatum &d : image->exifData())
            EXPECT_FALSE(Exiv2::ExifTags::isMakerGroup(d.groupName()) || d.tag() == 0x927C) << d.key();
        EXPECT_EQ(value(image->xmpData(), "Xmp.dc.creator"), "Ada");
        // Only the two maker-note JPEGs carry EXIF with a date taken.
        if (name == "panasonic.jpg" || name == "nikon.jpg") {
            EXPECT_EQ(value(image->exifData(), "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
        }
    }
}

// Every hostile probe's file through the program: the rungs carry no GPS,
// read by Exiv2 or searched byte by byte, are upright and have no
// thumbnail; a file over the cap is cut with a note.
TEST_F(KeepMetadata, HostileFilesLeaveNoGpsInTheRungs)
{
    writePhoto(path("plain.jpg"), QZ_FORMAT_JPEG, 64, 48);
    writePhoto(path("plain.png"), QZ_FORMAT_PNG, 64, 48);
    const std::string jpeg = readText(path("plain.jpg")), png = readText(path("plain.png"));
    std::vector<std::string> args = {"--keep-metadata", "-q", "50", "--out", "out"};
    std::vector<std::string> names;
    const auto add = [&](const std::string &name, const std::string &file) {
        writeText(path(name), file);
        args.push_back(name);
        names.push_back(name);
    };
    int n = 0;
    for (const XmpCase &c : gpsXmpCases())
        add("xmp" + std::to_string(n++) + ".jpg", jpegWith(jpeg, exifSegment(exifTiff()) + xmpSegment(c.packet)));
    add("selfref.jpg", jpegWith(jpeg, exifSegment(selfReferencingExif()) + xmpSegment(gpsXmpCases()[1].packet)));
    // Larger than a JPEG segment before it is cleaned, not after.
    add("large.png", pngWith(png, pngInternationalText("XML:com.adobe.xmp", largeGpsXmp(600, 10), true)));
    add("flat.png", pngWith(png, pngInternationalText("XML:com.adobe.xmp", flatGpsXmp(20000), true)));
    std::string comments;
    // One hundred 64 KiB comments pass the cap, as in CutAtTheCap.
    for (int i = 0; i < 100; ++i)
        comments += pngCompressedText("Comment", std::string(64 << 10, 'c'));
    add("comments.png", pngWith(png, comments));

    const Result r = runLadder(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The note, and nothing from Exiv2 about the damage it met.
    EXPECT_NE(r.err.find("vantrel-ladder: comments.png: metadata over 1 MiB: the rest is left out\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vantrel-ladder: flat.png: XMP packet is too costly to clean: left out\n"), std::string::npos)
        << r.err;
    // Exactly two stderr lines are allowed, so no warning from Exiv2 about the damaged inputs may
    // reach the user.
    EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string rung = path("out/" + ladder::outputName(name, 50));
        ASSERT_TRUE(fs::exists(rung));
        // Only the APPn bodies are searched, so image data that happens to hold "gps" cannot fail
        // the test.
        EXPECT_FALSE(saysGps(appSegments(readText(rung))));
        auto image = Exiv2::ImageFactory::open(rung);
        image->readMetadata();
        EXPECT_EQ(gpsKeys(image->exifData()), std::vector<std::string>{});
        EXPECT_EQ(gpsKeys(image->xmpData()), std::vector<std::string>{});
        EXPECT_EQ(value(image->exifData(), "Exif.Thumbnail.JPEGInterchangeFormat"), "(none)");
        for (const Exiv2::Exifdatum &d : image->exifData())
            EXPECT_NE(d.tag(), 0x8825) << d.key() << ": a GPS pointer, to wherever";
        if (name == "comments.png") {
            // The flat.png rung carries no XMP, so it serves as a base. The comments rung may
            // exceed it by at most the cap plus 1024 bytes.
            EXPECT_LE(fs::file_size(rung), fs::file_size(path("out/" + ladder::outputName("flat.png", 50))) + ladder::kMaxMetadata + 1024);
        }
        // Neither of these carries an XMP packet to check: flat.png's is left out, and
        // comments.png has none.
        if (name == "comments.png" || name == "flat.png")
            continue;
        EXPECT_EQ(value(image->xmpData(), "Xmp.dc.creator"), "Ada");
        EXPECT_EQ(value(image->xmpData(), "Xmp.tiff.Orientation"), "1");
        // large.png carries no EXIF, so its orientation is checked only in XMP.
        if (name != "large.png") {
            EXPECT_EQ(value(image->exifData(), "Exif.Image.Orientation"), "1");
        }
    }
}

}  // namespace
