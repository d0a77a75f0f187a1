/*
 * Builds byte-exact metadata payloads for tests: TIFF structures in either byte order (a plain
 * Exif one with GPS and a thumbnail, one whose IFDs point at themselves, and ones carrying maker
 * notes with place names), XMP packets with GPS or place data in many spellings, and IPTC
 * datasets. Small wrappers then place these in containers: JPEG APP1 segments inserted after the
 * start marker, PNG text chunks with correct CRCs, WebP RIFF chunks, or an image-resource block. A
 * caller typically builds a TIFF, wraps it with `exifSegment`, and splices that into
 * `minimalJpeg()` with `jpegWith`. All offsets are counted from the TIFF header, except inside a
 * maker note that carries a header of its own.
 */
#include "metadata_fixtures.h"

#include <cstdint>
#include <functional>

#include <zlib.h>

namespace ladder_test {

namespace {

// A TIFF structure written by offsets, in either byte order.
class Tiff {
public:
    // The buffer starts zero-filled at its final size, so any field not written reads as 0,
    // including next-IFD links. The header holds the byte-order mark and puts IFD0 at offset 8.
    Tiff(size_t size, bool bigEndian) : b_(size, '\0'), be_(bigEndian)
    {
        b_.replace(0, 4, be_ ? std::string("MM\0*", 4) : std::string("II*\0", 4));
        u32(4, 8);
    }
    // In big-endian order the high byte goes first, in little-endian second.
    void u16(size_t at, unsigned v)
    {
        b_[at + (be_ ? 0 : 1)] = char(v >> 8);
        b_[at + (be_ ? 1 : 0)] = char(v & 0xFF);
    }
    // The two 16-bit halves swap places with the byte order. For example, 8 becomes 00 00 00 08 in
    // big-endian and 08 00 00 00 in little-endian.
    void u32(size_t at, uint32_t v)
    {
        u16(at + (be_ ? 0 : 2), v >> 16);
        u16(at + (be_ ? 2 : 0), v & 0xFFFF);
    }
    // Writes one 12-byte IFD entry. A single SHORT (type 3) sits in the first two bytes of the
    // value field, and anything else is written as a 32-bit value or offset.
    void entry(size_t at, unsigned tag, unsigned type, uint32_t count, uint32_t value)
    {
        u16(at, tag), u16(at + 2, type), u32(at + 4, count);
        if (type == 3 && count == 1)
            u16(at + 8, value);
        else
            u32(at + 8, value);
    }
    void bytes(size_t at, const std::string &s) { b_.replace(at, s.size(), s); }
    // IFD0 at 8: Make, Orientation 6, the Exif IFD at 62, the GPS IFD at
    // `gps`, and the next IFD (the thumbnail's) at `next`.
    void ifd0(uint32_t gps, uint32_t next)
    {
        // IFD0 holds 4 entries at 10, 22, 34 and 46, and its next link at 58 ends it at 62,
        // exactly where the Exif IFD begins.
        u16(8, 4);
        entry(10, 0x010F, 2, 4, 0);
        // The four bytes of Make fit inside its entry's value field at 10 + 8, so no offset is
        // needed.
        bytes(18, std::string("Cam\0", 4));
        entry(22, 0x0112, 3, 1, 6);
        entry(34, 0x8769, 4, 1, 62);
        entry(46, 0x8825, 4, 1, gps);
        u32(58, next);
    }
    std::string &str() { return b_; }

private:
    std::string b_;
    bool be_;
};

// Every packet ends its description with this creator sequence, so callers always get a field that
// must survive processing.
const std::string kCreator = "<dc:creator><rdf:Seq><rdf:li>Ada</rdf:li></rdf:Seq></dc:creator>";

// The caller's `namespaces` must declare every prefix used in `attributes` and `elements`. The
// tiff and dc prefixes are always declared, and Orientation 6 is always present.
std::string packet(const std::string &namespaces, const std::string &attributes, const std::string &elements)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " +
           namespaces + " tiff:Orientation=\"6\" " + attributes + ">" + elements + kCreator +
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

const char kExifNs[] = "http://ns.adobe.com/exif/1.0/";

std::string be16(size_t v)
{
    // Only the low 16 bits of `v` are kept, high byte first.
    return {char(v >> 8), char(v & 0xFF)};
}

std::string be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

std::string le32(uint32_t v)
{
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::string deflated(const std::string &text)
{
    // compressBound gives the worst-case size. compress2 then writes the real length into `size`,
    // and the string is cut to it.
    uLongf size = compressBound(uLong(text.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef *>(z.data()), &size, reinterpret_cast<const Bytef *>(text.data()),
              uLong(text.size()), 9);
    z.resize(size);
    return z;
}

}  // namespace

std::string exifTiff()
{
    const std::string thumbnail = "\xFF\xD8thumbnail of the picture\xFF\xD9";
    // 184 bytes, big-endian: IFD0 at 8, the Exif IFD at 62, the GPS IFD at 100 and the thumbnail's
    // IFD at 154, with the thumbnail appended at 184.
    Tiff t(184, true);
    t.ifd0(100, 154);
    // The Exif IFD has one entry. Its next link at 76 stays zero, and the 20-byte date lies at 80
    // to 99.
    t.u16(62, 1);
    t.entry(64, 0x9003, 2, 20, 80);
    t.bytes(80, std::string("2024:05:06 07:08:09\0", 20));
    t.u16(100, 2);
    // The two ASCII bytes "N\0" fit inline in the value field at 110.
    t.entry(102, 0x0001, 2, 2, 0);
    t.bytes(110, std::string("N\0", 2));
    t.entry(114, 0x0002, 5, 3, 130);
    // Three RATIONALs start at 130, each a numerator then a denominator: 30/1, 1234/100 and 0/1,
    // ending at 154.
    for (int k = 0; k < 3; ++k) {
        t.u32(130 + 8 * size_t(k), k == 0 ? 30 : k == 1 ? 1234 : 0);
        t.u32(134 + 8 * size_t(k), k == 1 ? 100 : 1);
    }
    t.u16(154, 2);
    // This entry points at 184, the end of the structure where the thumbnail is appended. The next
    // entry gives the thumbnail's length.
    t.entry(156, 0x0201, 4, 1, 184);
    t.entry(168, 0x0202, 4, 1, uint32_t(thumbnail.size()));
    return t.str() + thumbnail;
}

std::string selfReferencingExif()
{
    // Little-endian, 154 bytes. The Exif IFD at 62 names itself as its own Exif IFD, its own GPS
    // IFD and its next IFD, so a reader must remember the offsets it has visited in order to
    // finish.
    Tiff t(154, false);
    // The GPS IFD is at 124, and IFD0 has no next IFD.
    t.ifd0(124, 0);
    // The Exif IFD: DateTimeOriginal, and itself as its own Exif and GPS
    // IFD and as the next one.
    t.u16(62, 3);
    t.entry(64, 0x9003, 2, 20, 104);
    t.entry(76, 0x8769, 4, 1, 62);
    t.entry(88, 0x8825, 4, 1, 62);
    t.u32(100, 62);
    t.bytes(104, std::string("2024:05:06 07:08:09\0", 20));
    // The GPS IFD: version and latitude reference.
    t.u16(124, 2);
    // Four BYTEs fit inline. Writing them through u32 makes their order in the file follow the
    // structure's byte order.
    t.entry(126, 0x0000, 1, 4, 0x00000202);
    t.entry(138, 0x0001, 2, 2, 0);
    t.bytes(146, std::string("N\0", 2));
    return t.str();
}

std::vector<XmpCase> gpsXmpCases()
{
    // Each case pairs a label with a packet. In every one, the GPS data is written in a different
    // form: attributes, elements, an unusual prefix, loose whitespace or nested structures.
    const std::string exif = std::string("xmlns:exif=\"") + kExifNs + "\"";
    return {
        {"exif attributes and elements",
         packet(exif, "exif:GPSLatitude=\"51,30.5N\"", "<exif:GPSLongitude>0,7.5W</exif:GPSLongitude>")},
        {"drone-dji",
         packet("xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"",
                "drone-dji:GpsLatitude=\"22.5431\" drone-dji:GpsLongtitude=\"113.9533\" "
                "drone-dji:AbsoluteAltitude=\"+50.2\"",
                "<drone-dji:GpsLongitude>113.9533</drone-dji:GpsLongitude>")},
        {"exif bound to another prefix",
         packet(std::string("xmlns:e=\"") + kExifNs + "\"", "e:GPSLatitude=\"51,30.5N\"",
                "<e:GPSLongitude>0,7.5W</e:GPSLongitude>")},
        {"space before > in a closing tag", packet(exif, "", "<exif:GPSLongitude>0,7.5W</exif:GPSLongitude >")},
        {"spaces around =", packet(exif, "exif:GPSLatitude = \"51,30.5N\" exif:GPSAltitude\t=\t'12/1'", "")},
        {"gps in a maker's namespace",
         packet("xmlns:Camera=\"http://pix4d.com/camera/1.0/\"", "Camera:GPSXYAccuracy=\"1.5\"",
                "<Camera:GpsTrack rdf:parseType=\"Resource\"><Camera:Lat>51.5</Camera:Lat></Camera:GpsTrack>")},
        {"place in a location structure",
         packet("xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\" "
                "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" " + exif,
                "photoshop:City=\"Lewes\"",
                "<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
                "<Iptc4xmpExt:City>Lewes</Iptc4xmpExt:City><exif:GPSLatitude>50,52.4N</exif:GPSLatitude>"
                "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>")},
    };
}

std::vector<XmpCase> placeXmpCases()
{
    // The place cases carry coordinates or place names under several namespaces, including one
    // invented for the tests and one nested inside a structure that is kept.
    const std::string exif = std::string("xmlns:exif=\"") + kExifNs + "\"";
    const std::string vt = "xmlns:vt=\"http://example.com/vantrel-test/\"";
    return {
        {"geo:lat and geo:long", packet("xmlns:geo=\"http://www.w3.org/2003/01/geo/wgs84_pos#\"",
                                         "geo:lat=\"50.8738\"", "<geo:long>0.0088</geo:long>")},
        {"georss:point", packet("xmlns:georss=\"http://www.georss.org/georss\"", "",
                                "<georss:point>50.8738 0.0088</georss:point>")},
        {"xmpDM:shotLocation", packet("xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"", "",
                                      "<xmpDM:shotLocation>Lewes Castle</xmpDM:shotLocation>")},
        {"MicrosoftPhoto:LocationDisplay",
         packet("xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0/\"",
                "MicrosoftPhoto:LocationDisplay=\"Lewes, East Sussex\" MicrosoftPhoto:Rating=\"75\"", "")},
        {"dc:coverage", packet("", "", "<dc:coverage>Lewes, East Sussex</dc:coverage>")},
        {"the creator's address",
         packet("xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"", "",
                "<Iptc4xmpCore:CreatorContactInfo rdf:parseType=\"Resource\">"
                "<Iptc4xmpCore:CiAdrExtadr>1 High Street</Iptc4xmpCore:CiAdrExtadr>"
                "<Iptc4xmpCore:CiAdrCity>Lewes</Iptc4xmpCore:CiAdrCity>"
                "<Iptc4xmpCore:CiAdrRegion>East Sussex</Iptc4xmpCore:CiAdrRegion>"
                "<Iptc4xmpCore:CiAdrCtry>United Kingdom</Iptc4xmpCore:CiAdrCtry>"
                "</Iptc4xmpCore:CreatorContactInfo>")},
        {"a name of its own", packet(vt, "vt:GeoLocation=\"50.8738,0.0088\"", "<vt:Where>Lewes</vt:Where>")},
        {"inside a kept structure",
         packet(exif + " " + vt, "",
                "<exif:Flash rdf:parseType=\"Resource\"><exif:Fired>True</exif:Fired>"
                "<vt:Place>Lewes</vt:Place></exif:Flash>")},
    };
}

namespace {

// An IFD at `at` of `entries` (tag, type, count, the value's bytes as
// stored), the values over 4 bytes laid out after it; offsets are counted
// from `base`. Returns the IFD and its values.
struct Entry {
    // The field order is tag, type, value, count, and the brace initializers below follow it, so
    // the value comes before the count.
    unsigned tag, type;
    std::string value;  // already in the file's byte order
    uint32_t count;
};
// Values of four bytes or fewer are padded into the entry itself. Longer ones go after the IFD and
// its next link, and the entry holds their offset minus `base`.
std::string ifd(const std::vector<Entry> &entries, size_t at, size_t base, bool bigEndian, uint32_t next = 0)
{
    const auto u16 = [&](unsigned v) { return bigEndian ? be16(v) : std::string{char(v & 0xFF), char(v >> 8)}; };
    const auto u32 = [&](uint32_t v) { return bigEndian ? be32(v) : le32(v); };
    std::string head = u16(unsigned(entries.size())), values;
    // For example, two entries at 8 put the first long value at 8 + 2 + 24 + 4 = 38.
    const size_t valuesAt = at + 2 + 12 * entries.size() + 4;
    for (const Entry &e : entries) {
        head += u16(e.tag) + u16(e.type) + u32(e.count);
        if (e.value.size() <= 4) {
            head += e.value + std::string(4 - e.value.size(), '\0');
        } else {
            head += u32(uint32_t(valuesAt + values.size() - base));
            // An odd-length value gets one pad byte, so the next value starts at an even offset.
            values += e.value + (e.value.size() & 1 ? std::string(1, '\0') : "");
        }
    }
    return head + u32(next) + values;
}

std::string text(const std::string &s)
{
    // Appends the NUL that ASCII fields count.
    return s + std::string(1, '\0');
}

// IFD0 (Make, the Exif IFD) and an Exif IFD with a date taken and a maker
// note: a TIFF structure.
// noteAt(offset) is the maker note placed at that offset of the TIFF.
std::string exifWithMakerNote(const std::string &make, bool bigEndian, const std::function<std::string(size_t)> &noteAt)
{
    // The layout is the 8-byte header, IFD0 at 8, the Exif IFD right after, then the date and the
    // maker note.
    const auto u32 = [&](uint32_t v) { return bigEndian ? be32(v) : le32(v); };
    const std::string header = (bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + u32(8);
    // IFD0's size is known before the Exif IFD's place: two entries.
    const size_t ifd0Size = 2 + 12 * 2 + 4 + ((make.size() + 1 + 1) & ~size_t(1));
    const size_t exifAt = 8 + ifd0Size;
    const std::string ifd0 =
        ifd({{0x010F, 2, text(make), uint32_t(make.size() + 1)}, {0x8769, 4, u32(uint32_t(exifAt)), 1}}, 8, 0, bigEndian);
    // The Exif IFD: the date, and the note placed after the IFD and the date.
    const size_t exifHead = 2 + 12 * 2 + 4;
    const size_t dateAt = exifAt + exifHead;
    // The date is the first value stored outside the IFD, so it lands at dateAt. Its 20 bytes are
    // even, so the note follows with no padding.
    const size_t noteStart = dateAt + 20;
    // The note is built knowing its own absolute offset, so it can hold offsets from the TIFF
    // header.
    const std::string makerNote = noteAt(noteStart);
    const std::string exifIfd = ifd({{0x9003, 2, "2024:05:06 07:08:09" + std::string(1, '\0'), 20},
                                     {0x927C, 7, makerNote, uint32_t(makerNote.size())}},
                                    exifAt, 0, bigEndian);
    return header + ifd0 + exifIfd;
}

}  // namespace

std::string panasonicPlaceExif()
{
    // With the 9-character make, exifAt is 48, dateAt 78 and the note starts at 98. After its
    // 12-byte head, the note's IFD sits at 110, and its value offsets are absolute.
    return exifWithMakerNote("Panasonic", false, [](size_t at) {
        // "Panasonic\0\0\0" and an IFD whose offsets count from the TIFF
        // header, as the parent's do.
        const std::string head("Panasonic\0\0\0", 12);
        std::vector<Entry> entries;
        for (const auto &[tag, value] : std::vector<std::pair<unsigned, std::string>>{
                 {0x0067, "Lewes Castle"}, {0x0069, "United Kingdom"}, {0x006B, "East Sussex"},
                 {0x006D, "Lewes"}, {0x006F, "Lewes Priory"}, {0x0080, "Lewes Town"}})
            entries.push_back({tag, 7, value, uint32_t(value.size())});
        return head + ifd(entries, at + head.size(), 0, false);
    });
}

std::string nikonPlaceExif()
{
    // The offset is ignored because every offset inside this note counts from its own header, not
    // the parent's.
    return exifWithMakerNote("NIKON CORPORATION", true, [](size_t) {
        // "Nikon\0", version 2.10, and a TIFF structure of its own: offsets
        // count from its header, 10 bytes in.
        const std::string head = std::string("Nikon\0\x02\x10\0\0", 10) + "MM" + std::string("\0*", 2) + be32(8);
        std::string location = "0100" + std::string(1, '\x01') + "GBR" + std::string(1, '\0') + "Lewes Castle";
        // The location is zero-padded to 79 bytes. That is odd, so ifd adds a pad byte after it.
        location.resize(9 + 70, '\0');
        const std::string body =
            ifd({{0x0001, 7, "0210", 4}, {0x0039, 7, location, uint32_t(location.size())}}, 8, 0, true);
        return head + body;
    });
}

std::string largeGpsXmp(int points, int others)
{
    // Each of the `points` items holds a latitude, a longitude and a step number, and i % 60 keeps
    // the minutes within 0 to 59. Then `others` uniquely named elements follow.
    std::string track = "<vt:Track><rdf:Seq>";
    for (int i = 0; i < points; ++i)
        track += "<rdf:li rdf:parseType=\"Resource\"><exif:GPSLatitude>51," + std::to_string(i % 60) +
                 ".5N</exif:GPSLatitude><exif:GPSLongitude>0," + std::to_string(i % 60) +
                 ".5W</exif:GPSLongitude><vt:Step>" + std::to_string(i) + "</vt:Step></rdf:li>";
    track += "</rdf:Seq></vt:Track>";
    std::string notes;
    for (int i = 0; i < others; ++i)
        notes += "<vt:Note" + std::to_string(i) + ">ok</vt:Note" + std::to_string(i) + ">";
    return packet(std::string("xmlns:exif=\"") + kExifNs + "\" xmlns:vt=\"http://example.com/vantrel-test/\"", "",
                  track + notes);
}

std::string flatGpsXmp(int count)
{
    std::string elements;
    // Makes `count` sibling elements in the exif namespace, each with a distinct numbered name.
    for (int i = 0; i < count; ++i)
        elements += "<exif:GPSTrack" + std::to_string(i) + ">1</exif:GPSTrack" + std::to_string(i) + ">";
    return packet(std::string("xmlns:exif=\"") + kExifNs + "\"", "", elements);
}

std::string iptcDatasets()
{
    std::string out;
    // Each dataset is the 0x1C marker, record 2, the dataset number, a big-endian 16-bit length
    // and the value.
    for (const auto &[dataset, value] : std::vector<std::pair<int, std::string>>{
             {25, "hill"}, {80, "Ada"}, {90, "Lewes"}, {92, "Castle"}, {95, "East Sussex"}, {100, "GBR"},
             {101, "United Kingdom"}})
        out += std::string{0x1C, 2, char(dataset)} + be16(value.size()) + value;
    return out;
}

std::string photoshopIptc(const std::string &datasets)
{
    // The block is the signature, resource 0x0404, an empty name padded to two bytes, a 32-bit
    // length and the data, padded to an even length.
    std::string block = "8BIM" + be16(0x0404) + std::string(2, '\0') + be32(uint32_t(datasets.size())) + datasets;
    if (datasets.size() & 1)
        block += '\0';
    // The 14-byte header includes its terminating NUL.
    return std::string("Photoshop 3.0\0", 14) + block;
}

std::string jpegSegment(int marker, const std::string &body)
{
    // The length counts its own two bytes plus the body, not the marker. Only 16 bits of it are
    // kept.
    return std::string{char(0xFF), char(marker)} + be16(body.size() + 2) + body;
}

std::string exifSegment(const std::string &tiff)
{
    // APP1, whose body starts with the six-byte Exif identifier.
    return jpegSegment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

std::string xmpSegment(const std::string &packet)
{
    // APP1 with a 29-byte identifier, its terminating NUL included.
    return jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

std::string jpegWith(const std::string &jpeg, const std::string &segments)
{
    // The segments go right after the two-byte start marker, ahead of everything else.
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

std::string pngChunk(const std::string &type, const std::string &data)
{
    const std::string typed = type + data;
    // The CRC covers the type and the data but not the length, as PNG requires.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()));
    return be32(uint32_t(data.size())) + typed + be32(uint32_t(crc));
}

std::string pngCompressedText(const std::string &keyword, const std::string &text)
{
    // The keyword, its NUL, compression method 0, then the deflated text.
    return pngChunk("zTXt", keyword + std::string(2, '\0') + deflated(text));
}

std::string pngInternationalText(const std::string &keyword, const std::string &text, bool compressed)
{
    // After the keyword's NUL come the compression flag, method 0, an empty language tag and an
    // empty translated keyword, each ending in NUL.
    return pngChunk("iTXt", keyword + std::string{'\0', char(compressed), '\0', '\0', '\0'} +
                                (compressed ? deflated(text) : text));
}

// 33 = 8 signature bytes + 4 length + 4 type + 13 IHDR data + 4 CRC.
std::string pngWith(const std::string &png, const std::string &chunks)
{
    // After the signature and IHDR, which come first.
    return png.substr(0, 33) + chunks + png.substr(33);
}

std::string webpChunk(const std::string &type, const std::string &data)
{
    // The size field excludes the pad byte that evens out odd-length data.
    return type + le32(uint32_t(data.size())) + data + (data.size() & 1 ? std::string(1, '\0') : "");
}

std::string webpOf(const std::string &chunks)
{
    // The RIFF size counts "WEBP" and the chunks, but not the 8-byte RIFF header itself.
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WEBP" + chunks;
}

std::string minimalJpeg()
{
    // Just the start-of-image and end-of-image markers.
    return "\xFF\xD8\xFF\xD9";
}

std::string minimalPng()
{
    // A 1 x 1 image with bit depth 8, colour type 0 and default methods. Only IHDR and IEND follow
    // the signature.
    const std::string ihdr = be32(1) + be32(1) + std::string{8, 0, 0, 0, 0};
    return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr) + pngChunk("IEND", "");
}

}  // namespace ladder_test
