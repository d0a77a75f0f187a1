// "Keep camera data (without GPS)": off, the window's files are as before;
// on, every variant, the preview and the saved file carry the source's EXIF,
// XMP, IPTC and comment as `vantrel-ladder --keep-metadata` writes them
// (upright, no thumbnail, nowhere), every size shown is that of the file,
// and a file that cannot take them counts as not written.
#include "appfixture.h"

#include "batch/metadata.h"
#include "metadata_fixtures.h"
#include "platform/files.h"
#include "quality/findquality.h"
#include "quality/scorejob.h"
#include "quality/tools.h"

#include <QAction>
#include <QColorSpace>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <exiv2/exiv2.hpp>
#include <sys/resource.h>

// Exiv2 keeps each XMP namespace it has met for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:Exiv2::XmpProperties::registerNs\n"; }

namespace {

using namespace ladder_test;

std::string Text(const QByteArray &bytes) { return bytes.toStdString(); }

// The working bitmap written by the library at `quality`, and with the
// ladder's segments put in as the ladder puts them.
QByteArray Encoded(int quality, const std::string &segments = {}) {
    const std::string out = std::string(WorkFiles[WorkingBitmap]) + ".expected.jpg";
    ImageInfo info{};
    EXPECT_TRUE(_bmptoanys(WorkFiles[WorkingBitmap], out.c_str(), &info, QZ_FORMAT_JPEG, quality)) << _qz_last_error();
    if (!segments.empty())
        EXPECT_EQ(ladder::insertSegments(out, segments), "");
    QFile file(QString::fromStdString(out));
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.remove();
    return bytes;
}

// The markers of a JPEG's segments before its first scan.
std::vector<int> Markers(const QByteArray &jpeg) {
    std::vector<int> markers;
    for (qsizetype i = 2; i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF;) {
        const int marker = uint8_t(jpeg[i + 1]);
        if (marker == 0xDA)
            break;
        markers.push_back(marker);
        i += 2 + ((qsizetype(uint8_t(jpeg[i + 2])) << 8) | uint8_t(jpeg[i + 3]));
    }
    return markers;
}

// A datum's value by key, "(none)" when absent.
template <class Data>
std::string Value(const Data &data, const std::string &key) {
    for (const auto &d : data)
        if (d.key() == key)
            return d.toString();
    return "(none)";
}

bool CarriesCameraData(const QByteArray &jpeg) {
    const std::vector<int> m = Markers(jpeg);
    return std::any_of(m.begin(), m.end(), [](int marker) { return marker == 0xE1 || marker == 0xED || marker == 0xFE; });
}

bool NamesWhere(const std::string &key) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("gps") != std::string::npos || lower.find("latitude") != std::string::npos ||
           lower.find("longitude") != std::string::npos || lower.find("city") != std::string::npos;
}

// What Exiv2 reads from a file the window wrote: upright, no thumbnail,
// nothing of where, and the rest of the source's camera data.
void ExpectCameraData(const QString &file) {
    SCOPED_TRACE(file.toStdString());
    auto image = Exiv2::ImageFactory::open(file.toStdString());
    ASSERT_TRUE(image.get());
    image->readMetadata();
    const Exiv2::ExifData &exif = image->exifData();
    ASSERT_FALSE(exif.empty());
    EXPECT_EQ(Value(exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(Value(exif, "Exif.Image.Make"), "Cam");
    EXPECT_EQ(Value(exif, "Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    for (const Exiv2::Exifdatum &d : exif) {
        EXPECT_FALSE(NamesWhere(d.key())) << d.key();
        EXPECT_NE(d.groupName(), "Thumbnail") << d.key();
    }
    const Exiv2::XmpData &xmp = image->xmpData();
    ASSERT_FALSE(xmp.empty());
    EXPECT_EQ(Value(xmp, "Xmp.tiff.Orientation"), "1");
    EXPECT_NE(Value(xmp, "Xmp.dc.creator").find("Ada"), std::string::npos);
    for (const Exiv2::Xmpdatum &d : xmp)
        EXPECT_FALSE(NamesWhere(d.key())) << d.key();
    const Exiv2::IptcData &iptc = image->iptcData();
    EXPECT_EQ(Value(iptc, "Iptc.Application2.Keywords"), "hill");
    for (const Exiv2::Iptcdatum &d : iptc)
        EXPECT_FALSE(NamesWhere(d.key())) << d.key();
    EXPECT_EQ(image->comment(), "taken on the hill");
}

}  // namespace

class CameraTest : public AppTest {
protected:
    QAction *Toggle() { return Form().findChild<QAction *>(QStringLiteral("KeepCameraDataAction")); }
    QString ConfigFile() const { return QString::fromStdString((env_.config() / "QZ.conf").string()); }

    // A photo with EXIF (GPS, a thumbnail, orientation 6), XMP with GPS,
    // IPTC with the place, and a comment; `comment` replaces the comment.
    QString MakePhoto(int width = 320, int height = 240, const std::string &comment = "taken on the hill") {
        const QString plain = MakePicture(QStringLiteral("plain.jpg"), width, height);
        const QString photo = Folder("pictures") + QStringLiteral("/photo.jpg");
        const std::string segments = exifSegment(exifTiff()) + xmpSegment(gpsXmpCases()[0].packet) +
                                     jpegSegment(0xED, photoshopIptc(iptcDatasets())) + jpegSegment(0xFE, comment);
        EXPECT_TRUE(WriteBytes(photo, QByteArray::fromStdString(jpegWith(Text(Bytes(plain)), segments))));
        return photo;
    }

    // Every variant and the preview are the library's files with
    // `segments` put in; the captions and the status line give their sizes.
    void ExpectFiles(const std::string &segments) {
        for (int i = 0; i < VariantCount; ++i) {
            const QByteArray bytes = Bytes(Work(i));
            EXPECT_EQ(bytes, Encoded(Qualities[i], segments)) << "variant " << i;
            EXPECT_EQ(Form().Caption(i)->text(), QStringLiteral("%1%  %2").arg(Qualities[i]).arg(bytes.size()));
        }
        const QByteArray preview = Bytes(Work(PreviewFile));
        EXPECT_EQ(preview, Encoded(Form().TrackBar1->Position(), segments));
        EXPECT_TRUE(Form().StatusBar1->SimpleText().endsWith(QStringLiteral("Filesize %1").arg(preview.size())))
            << Form().StatusBar1->SimpleText().toStdString();
    }

    QString Tip() {
        // The scores' ending rewrites the tip; what is asked is there before.
        for (int i = 0; i < 6000 && !Form().QualityTools()->Job()->Idle(); ++i)
            QTest::qWait(10);
        QCoreApplication::processEvents();
        return Form().StatusBar1->toolTip();
    }
    // The tooltip's lines before its last, the source line.
    QStringList LinesBeforeSource() {
        QStringList lines = Tip().split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("source: "))) << lines.join('\n').toStdString();
        lines.removeLast();
        return lines;
    }
};

TEST_F(CameraTest, OffTheFilesAreAsBeforeAndTheTipSaysWhatWasNotKept) {
    const QString photo = MakePhoto();
    Form().OpenPicture(photo);
    ASSERT_NE(Toggle(), nullptr);
    EXPECT_FALSE(Toggle()->isChecked());
    EXPECT_EQ(Form().ImageWidth(), 240) << "orientation 6 is applied to the pixels";
    ExpectFiles({});
    for (int i = 0; i < WorkFileCount; ++i)
        if (i != WorkingBitmap)
            EXPECT_FALSE(CarriesCameraData(Bytes(Work(i)))) << i;

    const QStringList lines = LinesBeforeSource();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "camera data: EXIF 212 bytes, XMP 531 bytes, IPTC 81 bytes, 1 comment (not kept: \"Keep camera data\" is off)")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();
}

TEST_F(CameraTest, OnEveryFileCarriesTheCleanedDataAndEverySizeIsThatFile) {
    const QString photo = MakePhoto();
    TForm1 &form = Form();
    form.OpenPicture(photo);
    const std::string segments = ladder::jpegSegments(ladder::readMetadata(NativeFileName(photo).toStdString()), false);
    ASSERT_FALSE(segments.empty());

    Toggle()->trigger();  // rewrites the open picture's files
    EXPECT_TRUE(Toggle()->isChecked());
    ExpectFiles(segments);
    for (int i = 0; i < VariantCount; ++i)
        ExpectCameraData(Work(i));
    ExpectCameraData(Work(PreviewFile));
    EXPECT_TRUE(LinesBeforeSource().contains(
        QStringLiteral("camera data: EXIF 212 bytes, XMP 531 bytes, IPTC 81 bytes, 1 comment kept; "
                       "dropped: 4 EXIF tags, 2 XMP properties, 5 IPTC datasets")))
        << Tip().toStdString();

    // The slider, Save, a crop and another picture keep to it.
    form.TrackBar1->SetPosition(63);
    form.TrackBar1Change(form.TrackBar1);
    ExpectFiles(segments);
    const QString target = Folder("out") + QStringLiteral("/saved.jpg");
    Answer(true, target);
    form.saveitClick(nullptr);
    EXPECT_EQ(Bytes(target), Bytes(Work(PreviewFile)));
    ExpectCameraData(target);

    form.Button4Click(nullptr);
    form.cropClick(nullptr);
    ASSERT_EQ(form.ImageWidth(), 120);
    ExpectFiles(segments);
    ExpectCameraData(Work(0));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();

    // Off again: the library's files, byte for byte.
    Toggle()->trigger();
    ExpectFiles({});
    EXPECT_FALSE(CarriesCameraData(Bytes(Work(PreviewFile))));

    // A picture without camera data: nothing added, and no line for it.
    Toggle()->trigger();
    form.OpenPicture(MakePicture(QStringLiteral("bare.jpg"), 96, 64));
    ExpectFiles({});
    EXPECT_TRUE(LinesBeforeSource().filter(QStringLiteral("camera data")).isEmpty()) << Tip().toStdString();
}

TEST_F(CameraTest, TheChoiceIsKeptInTheSettingsAndOnlyOnceMade) {
    const QString photo = MakePhoto(96, 64);
    Form().close();
    DestroyForm();
    EXPECT_FALSE(QSettings(ConfigFile(), QSettings::IniFormat).contains(QStringLiteral("Vantrel/KeepCameraData")));

    Toggle()->trigger();  // before any picture: nothing to write yet
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();
    Form().close();
    DestroyForm();
    EXPECT_EQ(QSettings(ConfigFile(), QSettings::IniFormat).value(QStringLiteral("Vantrel/KeepCameraData")).toString(),
              QStringLiteral("1"));

    EXPECT_TRUE(Toggle()->isChecked());
    Form().OpenPicture(photo);
    ExpectFiles(ladder::jpegSegments(ladder::readMetadata(NativeFileName(photo).toStdString()), false));
    ExpectCameraData(Work(PreviewFile));
}

// A size asked of find-a-quality is the size of the file the window then
// writes, camera data and all.
TEST_F(CameraTest, FindAQualityCountsTheCameraData) {
    TForm1 &form = Form();
    form.OpenPicture(MakePhoto(320, 240, std::string(20000, 'c')));
    Toggle()->trigger();
    scoring::Target target;
    target.maxSize = VariantSizes[4];  // q50's file, its 20 KB of camera data in it
    FindQuality(&form, target);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();
    EXPECT_GE(form.TrackBar1->Position(), 50);
    EXPECT_LE(PreviewSize, target.maxSize) << "at q" << form.TrackBar1->Position();
    EXPECT_EQ(PreviewSize, SizeOf(Work(PreviewFile)));
}

// The tip's lines before the source line: the camera data and a converted
// colour profile, or nothing for a picture that carried neither.
TEST_F(CameraTest, TheTipSaysWhatBecameOfTheCameraDataAndTheProfile) {
    Form().OpenPicture(MakePicture(QStringLiteral("bare.jpg"), 96, 64));
    QStringList lines = LinesBeforeSource();
    EXPECT_TRUE(lines.filter(QStringLiteral("camera data")).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("profile")).isEmpty()) << lines.join('\n').toStdString();

    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(qRgb(40, 160, 90));
    image.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const QString wide = Folder("pictures") + QStringLiteral("/wide.jpg");
    ASSERT_TRUE(image.save(wide, "JPG", 90));
    Form().OpenPicture(wide);
    ASSERT_NE(QString::fromLatin1(CurrentInfo.Profile), QString()) << "Qt wrote no profile";
    lines = LinesBeforeSource();
    EXPECT_TRUE(lines.contains(QString::fromLatin1(CurrentInfo.Profile) + QStringLiteral(" profile converted to sRGB")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("camera data")).isEmpty()) << lines.join('\n').toStdString();

    // A picture whose camera data is nothing but where it was taken.
    const QString plain = MakePicture(QStringLiteral("plain.jpg"), 96, 64);
    const QString where = Folder("pictures") + QStringLiteral("/where.jpg");
    const std::string gpsOnly = xmpSegment(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "exif:GPSLatitude=\"50,52.0N\"/></rdf:RDF></x:xmpmeta>");
    ASSERT_TRUE(WriteBytes(where, QByteArray::fromStdString(jpegWith(Text(Bytes(plain)), gpsOnly))));
    Toggle()->trigger();
    Form().OpenPicture(where);
    ExpectFiles({});
    lines = LinesBeforeSource();
    EXPECT_EQ(lines.filter(QStringLiteral("camera data")),
              QStringList(QStringLiteral("camera data: XMP 225 bytes left out (unreadable, too large, or nothing on "
                                         "the list); dropped: 1 XMP property")))
        << lines.join('\n').toStdString();

    // A packet that does not parse: said so, not passed over.
    const QString broken = Folder("pictures") + QStringLiteral("/broken.jpg");
    const std::string packet = gpsXmpCases()[0].packet;
    ASSERT_TRUE(WriteBytes(
        broken, QByteArray::fromStdString(jpegWith(Text(Bytes(plain)), xmpSegment(packet.substr(0, packet.size() / 2))))));
    Form().OpenPicture(broken);
    ExpectFiles({});
    lines = LinesBeforeSource();
    EXPECT_EQ(lines.filter(QStringLiteral("camera data")),
              QStringList(QStringLiteral("camera data: XMP %1 bytes left out: the packet does not parse")
                              .arg(packet.size() / 2)))
        << lines.join('\n').toStdString();
}

// A file that cannot take its camera data (the disk fills, a size limit)
// is a failed write, told as one; nothing half written is left behind.
TEST_F(CameraTest, AFileThatCannotTakeItsCameraDataIsNotWritten) {
    // A comment far larger than any of the small picture's files.
    const QString photo = MakePhoto(48, 32, std::string(60000, 'c'));
    TForm1 &form = Form();
    form.OpenPicture(photo);
    qint64 largest = SizeOf(Work(PreviewFile));
    for (int i = 0; i < VariantCount; ++i)
        largest = std::max(largest, SizeOf(Work(i)));
    ASSERT_GT(largest, 0);
    {
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit limit = old;
        limit.rlim_cur = rlim_t(largest + 1000);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        Toggle()->trigger();
        ::setrlimit(RLIMIT_FSIZE, &old);
    }
    for (int i = 0; i < VariantCount; ++i) {
        EXPECT_EQ(SizeOf(Work(i)), -1) << i;
        EXPECT_EQ(form.Caption(i)->text(), QStringLiteral("%1%  0").arg(Qualities[i]));
    }
    EXPECT_EQ(SizeOf(Work(PreviewFile)), -1);
    EXPECT_TRUE(form.StatusBar1->SimpleText().endsWith(QStringLiteral("Filesize 0")));
    ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("and the preview at 50%")))
        << Messages().toStdString();
    EXPECT_TRUE(RecordedMessages()[0].Text.contains(QStringLiteral("File too large"))) << Messages().toStdString();
    const QString folder = Work(0).section(QLatin1Char('/'), 0, -2);
    QStringList stray = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (int i = 0; i < WorkFileCount; ++i)
        stray.removeAll(ExtractFileName(Work(i)));
    EXPECT_TRUE(stray.isEmpty()) << stray.join(' ').toStdString();

    // With room again, the same toggle's files are whole.
    ClearRecordedMessages();
    Toggle()->trigger();
    Toggle()->trigger();
    EXPECT_GT(SizeOf(Work(PreviewFile)), 60000);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();
}
