// --keep-metadata: EXIF, XMP and comments carried into the rungs, with the
// orientation reset, the EXIF thumbnail dropped and GPS erased unless
// --keep-gps; read back by exiftool as any user would check it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "graphics.h"
#include "metadata.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace ladder_test;

namespace {

// Big-endian EXIF: IFD0 (Make, Orientation 6, Exif and GPS pointers), an
// Exif IFD with DateTimeOriginal, a GPS IFD whose latitude holds
// recognisable bytes, and IFD1 pointing to a thumbnail.
const std::string kLatitude = "\x0B\xAD\xCA\xFE\x00\x00\x00\x01\x00\x00\x00\x1E\x00\x00\x00\x01\x00\x00\x04\xD2\x00\x00\x00\x64";
const std::string kThumbnail = "\xFF\xD8thumbnail of the picture\xFF\xD9";

std::string exifBlock()
{
    std::string b(184, '\0');
    auto p16 = [&](size_t at, unsigned v) { b[at] = char(v >> 8), b[at + 1] = char(v); };
    auto p32 = [&](size_t at, uint32_t v) { p16(at, v >> 16), p16(at + 2, v & 0xFFFF); };
    auto entry = [&](size_t at, unsigned tag, unsigned type, uint32_t count, uint32_t value, bool shortValue = false) {
        p16(at, tag), p16(at + 2, type), p32(at + 4, count);
        if (shortValue)
            p16(at + 8, value);
        else
            p32(at + 8, value);
    };
    b.replace(0, 4, "MM\0*", 4);
    p32(4, 8);
    p16(8, 4);
    entry(10, 0x010F, 2, 4, 0);
    b.replace(18, 4, "Cam\0", 4);
    entry(22, 0x0112, 3, 1, 6, true);
    entry(34, 0x8769, 4, 1, 62);
    entry(46, 0x8825, 4, 1, 100);
    p32(58, 154);  // IFD1
    p16(62, 1);
    entry(64, 0x9003, 2, 20, 80);
    b.replace(80, 20, std::string("2024:05:06 07:08:09\0", 20));
    p16(100, 2);
    entry(102, 0x0001, 2, 2, 0);
    b.replace(110, 2, "N\0", 2);
    entry(114, 0x0002, 5, 3, 130);
    b.replace(130, 24, kLatitude);
    p16(154, 2);
    entry(156, 0x0201, 4, 1, 184);
    entry(168, 0x0202, 4, 1, uint32_t(kThumbnail.size()));
    return b + kThumbnail;
}

const std::string kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "tiff:Orientation=\"6\" exif:GPSLatitude=\"51,30.5N\">"
    "<exif:GPSLongitude>0,7.5W</exif:GPSLongitude><dc:creator><rdf:Seq><rdf:li>Ada</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

std::string segment(int marker, const std::string &body)
{
    const size_t n = body.size() + 2;
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + body;
}

// A JPEG the library wrote, with the metadata put in after SOI.
std::string jpegWithMetadata(const std::string &plain)
{
    return plain.substr(0, 2) + segment(0xE1, std::string("Exif\0\0", 6) + exifBlock()) +
           segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + kXmp) +
           segment(0xFE, "taken on the hill") + plain.substr(2);
}

TEST(Metadata, ExifIsCleanedForAnUprightPicture)
{
    const std::string raw = exifBlock();
    const std::string clean = ladder::cleanExif(raw, false);
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(clean.size(), 100u) << "cut after the Exif IFD's last value";
    EXPECT_EQ(clean.substr(8, 2), std::string("\0\3", 2)) << "the GPS entry is gone";
    EXPECT_EQ(clean.substr(30, 2), std::string("\0\1", 2)) << "orientation 1";
    EXPECT_EQ(clean.find(kLatitude), std::string::npos);
    EXPECT_EQ(clean.find("thumbnail"), std::string::npos);
    EXPECT_NE(clean.find("2024:05:06"), std::string::npos);

    const std::string withGps = ladder::cleanExif(raw, true);
    EXPECT_NE(withGps.find(kLatitude), std::string::npos);
    EXPECT_EQ(withGps.find("thumbnail"), std::string::npos);
    EXPECT_EQ(withGps.substr(8, 2), std::string("\0\4", 2));

    // Cut anywhere, or with a byte changed: never read outside, never
    // leaves GPS or the thumbnail behind.
    for (size_t n = 0; n < raw.size(); ++n) {
        const std::string cut = ladder::cleanExif(raw.substr(0, n), false);
        EXPECT_EQ(cut.find(kLatitude), std::string::npos) << n;
        std::string bent = raw;
        bent[n] = char(bent[n] ^ 0xFF);
        const std::string out = ladder::cleanExif(bent, false);
        EXPECT_EQ(out.find(kThumbnail), std::string::npos) << n;
    }
}

TEST(Metadata, XmpOrientationResetAndGpsRemoved)
{
    const std::string clean = ladder::cleanXmp(kXmp, false);
    EXPECT_NE(clean.find("tiff:Orientation=\"1\""), std::string::npos) << clean;
    EXPECT_EQ(clean.find("GPS"), std::string::npos) << clean;
    EXPECT_NE(clean.find("<rdf:li>Ada</rdf:li>"), std::string::npos) << clean;
    EXPECT_NE(ladder::cleanXmp(kXmp, true).find("exif:GPSLongitude"), std::string::npos);
}

class KeepMetadata : public IsolatedTest {
protected:
    void SetUp() override
    {
        dir_ = env_.root().string();
        if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "exiftool is not installed (scripts/deps.sh installs it)";
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // exiftool's tags of a file, grouped by where they are stored.
    QJsonObject tags(const std::string &file)
    {
        const std::string out = path("tags.json");
        const std::string command = "exiftool -j -n -G1 '" + file + "' > '" + out + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return QJsonDocument::fromJson(QByteArray::fromStdString(readText(out))).array()[0].toObject();
    }
    std::string dir_;
};

TEST_F(KeepMetadata, RungsCarryTheCleanedMetadata)
{
    writePhoto(path("plain.jpg"), QZ_FORMAT_JPEG, 120, 80);
    writeText(path("photo.jpg"), jpegWithMetadata(readText(path("plain.jpg"))));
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
    for (auto it = t.begin(); it != t.end(); ++it) {
        EXPECT_EQ(it.key().indexOf("GPS"), -1) << it.key().toStdString();
        EXPECT_EQ(it.key().indexOf("Thumbnail"), -1) << it.key().toStdString();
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
    const QJsonObject g = tags(path("gps/photo-q50.jpg"));
    EXPECT_EQ(g["GPS:GPSLatitudeRef"].toString(), "N");
    EXPECT_TRUE(g.contains("XMP-exif:GPSLongitude"));
    EXPECT_EQ(g["IFD0:Orientation"].toInt(), 1);
    EXPECT_FALSE(g.contains("IFD1:ThumbnailImage"));
}

}  // namespace
