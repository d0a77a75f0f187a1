// --keep-metadata: EXIF, XMP, IPTC and comments carried into the rungs, with
// the orientation reset, the EXIF thumbnail dropped and where the photo was
// taken erased unless --keep-gps; hostile files read within bounds. The
// rungs are read back by Exiv2, by a search of their bytes, and by exiftool
// as any user would check them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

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
    return "leak:Exiv2::XmpProperties::registerNs\n";
}

namespace {

bool saysGps(const std::string &s)
{
    std::string lower = s;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("gps") != std::string::npos;
}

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
    std::istringstream in(file);
    return ladder::readMetadata(in);
}

// The bodies of a JPEG's APPn segments, joined: where EXIF, XMP and IPTC are.
std::string appSegments(const std::string &jpeg)
{
    std::string out;
    for (size_t i = 2; i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF;) {
        const uint8_t marker = uint8_t(jpeg[i + 1]);
        if (marker == 0xDA)
            break;
        const size_t length = (size_t(uint8_t(jpeg[i + 2])) << 8) | uint8_t(jpeg[i + 3]);
        if (marker >= 0xE1 && marker <= 0xEF)
            out += jpeg.substr(i + 4, length - 2);
        i += 2 + length;
    }
    return out;
}

TEST(MetadataParts, ExifCleanedForAnUprightPicture)
{
    const std::string raw = exifTiff();
    const std::string clean = ladder::cleanExif(raw, false);
    ASSERT_FALSE(clean.empty());
    const Exiv2::ExifData d = exifOf(clean);
    EXPECT_EQ(value(d, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(value(d, "Exif.Image.Make"), "Cam");
    EXPECT_EQ(value(d, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(gpsKeys(d), std::vector<std::string>{});
    EXPECT_FALSE(saysGps(clean));
    EXPECT_EQ(clean.find("thumbnail"), std::string::npos);
    EXPECT_EQ(value(d, "Exif.Thumbnail.JPEGInterchangeFormat"), "(none)");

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
    for (const Case &c : {Case{0, 0, "6000", "4000"}, Case{3000, 2000, "3000", "2000"}, Case{4000, 6000, "4000", "6000"},
                          Case{70000, 1, "70000", "1"}}) {
        SCOPED_TRACE(c.width);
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
    EXPECT_EQ(ladder::cleanExif(exifTiff(), false, 300, 200), ladder::cleanExif(exifTiff(), false));
    EXPECT_EQ(value(exifOf(ladder::cleanExif(exifTiff(), false, 300, 200)), "Exif.Photo.PixelXDimension"), "(none)");
}

// The Exif IFD that points to itself once made the cleaner grow without end.
TEST(MetadataParts, SelfReferencingExifIsReadOnce)
{
    const ladder::Metadata m = read(jpegWith(minimalJpeg(), exifSegment(selfReferencingExif())));
    const std::string segments = ladder::jpegSegments(m, false);
    ASSERT_LT(segments.size(), 1000u);
    const std::string clean = ladder::cleanExif(m.exif, false);
    const Exiv2::ExifData d = exifOf(clean);
    EXPECT_EQ(value(d, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(value(d, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(gpsKeys(d), std::vector<std::string>{});
    EXPECT_FALSE(saysGps(clean));
    EXPECT_EQ(ladder::describeSegments(segments), "EXIF");
}

TEST(MetadataParts, NoGpsLeftInAnyXmp)
{
    for (const XmpCase &c : gpsXmpCases()) {
        SCOPED_TRACE(c.name);
        const std::string clean = ladder::cleanXmp(c.packet, false);
        ASSERT_FALSE(clean.empty());
        EXPECT_FALSE(saysGps(clean)) << clean;
        EXPECT_EQ(clean.find("Lewes"), std::string::npos) << clean;
        Exiv2::XmpData d;
        ASSERT_EQ(Exiv2::XmpParser::decode(d, clean), 0);
        EXPECT_EQ(gpsKeys(d), std::vector<std::string>{});
        EXPECT_EQ(value(d, "Xmp.tiff.Orientation"), "1");
        EXPECT_EQ(value(d, "Xmp.dc.creator"), "Ada");
        EXPECT_TRUE(saysGps(ladder::cleanXmp(c.packet, true)));
    }
}

TEST(MetadataParts, XmpThatDoesNotParseIsLeftOut)
{
    const std::string whole = gpsXmpCases()[0].packet;
    for (const std::string &broken : {whole.substr(0, whole.size() / 2), whole.substr(0, whole.find("<rdf:RDF")) +
                                                                             "<rdf:RDF><rdf:Description " +
                                                                             "exif:GPSLatitude=\"1\"></x:xmpmeta>"}) {
        EXPECT_EQ(ladder::cleanXmp(broken, false), "");
        ladder::Metadata m;
        m.xmp = broken;
        m.comments = {"kept"};
        EXPECT_EQ(ladder::describeSegments(ladder::jpegSegments(m, true)), "1 comment");
    }
}

// Removing thousands of GPS properties once took minutes.
TEST(MetadataParts, LargeXmpCleaned)
{
    const std::string packet = largeGpsXmp(8000, 1000);
    ASSERT_GT(packet.size(), 900000u);
    const std::string clean = ladder::cleanXmp(packet, false);
    EXPECT_FALSE(saysGps(clean));
    Exiv2::XmpData d;
    ASSERT_EQ(Exiv2::XmpParser::decode(d, clean), 0);
    EXPECT_EQ(value(d, "Xmp.vt.Track[8000]/vt:Step"), "7999");
    EXPECT_EQ(value(d, "Xmp.vt.Note999"), "ok");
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
    EXPECT_NE(ladder::cleanXmp(flatGpsXmp(0), false), "");
}

TEST(MetadataParts, IptcPlaceGoesWithGps)
{
    const std::string clean = ladder::cleanIptc(iptcDatasets(), false);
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
    constexpr int kThreads = 4, kEach = 50;
    std::vector<ladder::Metadata> pictures;
    for (int i = 0; i < kThreads * kEach; ++i) {
        const std::string ns = "threads" + std::to_string(i);
        ladder::Metadata m;
        m.exif = exifTiff();
        m.iptc = iptcDatasets();
        m.xmp = gpsXmpCases()[size_t(i) % gpsXmpCases().size()].packet;
        m.xmp.replace(m.xmp.find("xmlns:tiff="), 0,
                      "xmlns:" + ns + "=\"http://example.com/" + ns + "/\" " + ns + ":Value=\"" + ns + "\" ");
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
        EXPECT_NE(got[i].find("threads" + std::to_string(i) + "\""), std::string::npos) << i;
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
    const Case cases[] = {
        {"png", pngWith(minimalPng(), chunks), ladder::kMaxMetadata / block.size()},
        {"jpeg", jpegWith(minimalJpeg(), segments), ladder::kMaxMetadata / 65000},
        {"png with a chunk larger than the file",
         pngWith(minimalPng(), std::string("\x7F\xFF\xFF\xF0", 4) + "eXIf" + std::string(100, 'x')), 0},
        {"webp with a chunk larger than the file", webpOf(std::string("XMP \xF0\xFF\xFF\xFF", 8) + "<x"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ladder::Metadata m = read(c.file);
        EXPECT_EQ(m.comments.size(), c.comments);
        EXPECT_NE(m.note, "");
        EXPECT_EQ(m.exif.size() + m.xmp.size(), 0u);
    }
}

class KeepMetadata : public IsolatedTest {
protected:
    void SetUp() override { dir_ = env_.root().string(); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(KeepMetadata, RungsCarryTheCleanedMetadata)
{
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/deps.sh installs it)";
    // exiftool's tags of a file, grouped by where they are stored.
    const auto tags = [&](const std::string &file) {
        const std::string out = path("tags.json");
        const std::string command = "exiftool -j -n -G1 '" + file + "' > '" + out + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return QJsonDocument::fromJson(QByteArray::fromStdString(readText(out))).array()[0].toObject();
    };
    writePhoto(path("plain.jpg"), QZ_FORMAT_JPEG, 120, 80);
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
    EXPECT_EQ(tags(path("plain/photo-q50.jpg"))["File:Comment"], QJsonValue()) << "nothing copied without the flag";

    r = runLadder({"--keep-metadata", "--keep-gps", "-q", "50", "--out", "gps", "photo.jpg"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  metadata: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(EXIF, XMP, IPTC, 1 comment)"), std::string::npos) << r.out;
    const QJsonObject g = tags(path("gps/photo-q50.jpg"));
    EXPECT_EQ(g["GPS:GPSLatitudeRef"].toString(), "N");
    EXPECT_TRUE(g.contains("XMP-exif:GPSLongitude"));
    EXPECT_EQ(g["IPTC:City"].toString(), "Lewes");
    EXPECT_EQ(g["IFD0:Orientation"].toInt(), 1);
    EXPECT_FALSE(g.contains("IFD1:ThumbnailImage"));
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
    for (int i = 0; i < 100; ++i)
        comments += pngCompressedText("Comment", std::string(64 << 10, 'c'));
    add("comments.png", pngWith(png, comments));

    const Result r = runLadder(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The note, and nothing from Exiv2 about the damage it met.
    EXPECT_EQ(r.err, "vantrel-ladder: comments.png: metadata over 1 MiB: the rest is left out\n");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string rung = path("out/" + ladder::outputName(name, 50));
        ASSERT_TRUE(fs::exists(rung));
        EXPECT_FALSE(saysGps(appSegments(readText(rung))));
        auto image = Exiv2::ImageFactory::open(rung);
        image->readMetadata();
        EXPECT_EQ(gpsKeys(image->exifData()), std::vector<std::string>{});
        EXPECT_EQ(gpsKeys(image->xmpData()), std::vector<std::string>{});
        EXPECT_EQ(value(image->exifData(), "Exif.Thumbnail.JPEGInterchangeFormat"), "(none)");
        for (const Exiv2::Exifdatum &d : image->exifData())
            EXPECT_NE(d.tag(), 0x8825) << d.key() << ": a GPS pointer, to wherever";
        if (name == "comments.png") {
            EXPECT_LE(fs::file_size(rung), fs::file_size(path("out/" + ladder::outputName("flat.png", 50))) + ladder::kMaxMetadata + 1024);
        }
        if (name == "comments.png" || name == "flat.png")
            continue;
        EXPECT_EQ(value(image->xmpData(), "Xmp.dc.creator"), "Ada");
        EXPECT_EQ(value(image->xmpData(), "Xmp.tiff.Orientation"), "1");
        if (name != "large.png") {
            EXPECT_EQ(value(image->exifData(), "Exif.Image.Orientation"), "1");
        }
    }
}

}  // namespace
