#include "batch/metadata.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <exiv2/exiv2.hpp>
#include <expat.h>

namespace ladder {

namespace {

const char kExifHead[] = "Exif\0\0";                      // 6 bytes
const char kXmpHead[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL: 29 bytes
const char kPhotoshopHead[] = "Photoshop 3.0";            // and its NUL: 14 bytes
constexpr size_t kMaxSegment = 65533;                     // the bytes after a segment's length

// Exiv2 is called one call at a time: its XMP toolkit registers every
// namespace it meets in a table of its own, shared by all threads. The
// first caller sets it up: silent (a damaged file is not worth a warning on
// stderr; what cannot be read is left out) and the toolkit initialised.
// Whatever Exiv2 throws, the part is left out.
template <class Clean>
std::string underExiv2(Clean clean)
{
    static std::mutex mutex;
    static std::once_flag once;
    const std::lock_guard lock(mutex);
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
    try {
        return clean();
    } catch (const Exiv2::AnyError &) {
        return {};
    } catch (const std::exception &) {
        return {};
    }
}

const Exiv2::byte *bytes(const std::string &s)
{
    return reinterpret_cast<const Exiv2::byte *>(s.data());
}

bool containsWord(const std::string &s, const char *word)
{
    const auto lower = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    return std::search(s.begin(), s.end(), word, word + std::strlen(word), lower) != s.end();
}

// A key or a path below it: "Xmp.iptcExt.LocationShown[1]/Iptc4xmpExt:City"
// is below "Xmp.iptcExt.LocationShown".
bool under(const std::string &key, const char *name)
{
    const size_t n = std::strlen(name);
    return key.compare(0, n, name) == 0 && (key.size() == n || key[n] == '[' || key[n] == '/');
}

// Coordinates by name, in any group or namespace: drones and maker notes
// name theirs as they like ("drone-dji:GpsLatitude").
bool namesCoordinates(const std::string &key)
{
    return containsWord(key, "gps") || containsWord(key, "latitude") || containsWord(key, "longitude");
}

// Where the photo was taken, in words: as telling as coordinates, so it
// goes with them.
bool namesPlace(const std::string &key)
{
    static const char *const places[] = {
        "Iptc.Application2.City", "Iptc.Application2.SubLocation", "Iptc.Application2.ProvinceState",
        "Iptc.Application2.CountryCode", "Iptc.Application2.CountryName", "Iptc.Application2.LocationCode",
        "Iptc.Application2.LocationName", "Xmp.photoshop.City", "Xmp.photoshop.State", "Xmp.photoshop.Country",
        "Xmp.iptc.Location", "Xmp.iptc.CountryCode", "Xmp.iptcExt.LocationCreated", "Xmp.iptcExt.LocationShown",
    };
    return std::any_of(std::begin(places), std::end(places), [&](const char *p) { return under(key, p); });
}

bool saysWhere(const std::string &key)
{
    return namesCoordinates(key) || namesPlace(key);
}

// The XMP toolkit under Exiv2 checks each property it adds against those
// beside it, so reading a packet costs the sum, over its nodes, of the
// square of each node's named properties (array items are not checked): a
// few hundred KB with every property under one node take minutes. Counted
// first by Expat, in one pass, with the namespaces the packet declares.
// The properties of every top-level rdf:Description share their schema's
// node; those of any other element, its own. Where Expat stops at an error, so does the toolkit, which reads
// through Expat as well.
class XmpCost {
public:
    explicit XmpCost(const std::string &packet)
    {
        XML_Parser p = XML_ParserCreateNS(nullptr, '|');
        if (!p) {
            cost_ = UINT64_MAX;  // not counted: not read
            return;
        }
        XML_SetUserData(p, this);
        XML_SetElementHandler(p, &XmpCost::start, &XmpCost::end);
        XML_SetStartNamespaceDeclHandler(p, [](void *self, const XML_Char *, const XML_Char *uri) {
            if (uri)
                static_cast<XmpCost *>(self)->namespaces_.insert(uri);
        });
        XML_Parse(p, packet.data(), int(std::min<size_t>(packet.size(), INT32_MAX)), 1);
        XML_ParserFree(p);
        for (const Frame &f : open_)
            cost_ += f.named * f.named;
        for (const auto &[ns, n] : schemas_)
            cost_ += n * n;
    }
    uint64_t cost() const { return cost_; }
    size_t namespaces() const { return namespaces_.size(); }

private:
    struct Frame {
        uint64_t named = 0;
        bool rdfRoot = false, topDescription = false;
    };
    static bool isRdf(const char *name, const char *local)
    {
        static const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#|";
        return std::strncmp(name, rdf.c_str(), rdf.size()) == 0 && (!local || std::strcmp(name + rdf.size(), local) == 0);
    }
    static std::string space(const char *name)
    {
        const char *bar = std::strrchr(name, '|');
        return bar ? std::string(name, bar) : std::string();
    }
    // A property of the innermost open node.
    void property(const char *name)
    {
        if (open_.empty())
            return;
        if (open_.back().topDescription)
            ++schemas_[space(name)];
        else
            ++open_.back().named;
    }
    static void start(void *self, const XML_Char *name, const XML_Char **attributes)
    {
        auto &c = *static_cast<XmpCost *>(self);
        Frame f;
        f.rdfRoot = isRdf(name, "RDF");
        f.topDescription = isRdf(name, "Description") && !c.open_.empty() && c.open_.back().rdfRoot;
        // Containers and items are no named properties.
        if (!isRdf(name, nullptr))
            c.property(name);
        c.open_.push_back(f);
        for (const XML_Char **a = attributes; *a; a += 2)
            if (!isRdf(*a, nullptr) && std::strncmp(*a, "http://www.w3.org/XML/1998/namespace|", 37) != 0)
                c.property(*a);
    }
    static void end(void *self, const XML_Char *)
    {
        auto &c = *static_cast<XmpCost *>(self);
        c.cost_ += c.open_.back().named * c.open_.back().named;
        c.open_.pop_back();
    }

    std::vector<Frame> open_;
    std::map<std::string, uint64_t> schemas_;
    std::set<std::string> namespaces_;
    uint64_t cost_ = 0;
};

// 3,000 properties under one node, some 0.1 s; a real packet's largest
// schema (a raw converter's settings) has a few hundred.
constexpr uint64_t kMaxXmpCost = 10'000'000;
// The toolkit keeps every namespace it has met until the program ends;
// a real packet uses a few dozen.
constexpr size_t kMaxXmpNamespaces = 256;

// What is kept, by allow-list: a place hides in more names than any list
// of places could hold (maker notes, custom XMP, an address), so what is not
// named here goes. Make, model, lens, exposure, dates, orientation, creator,
// copyright and rights, title, description, keywords, rating, colour space
// and the stated pixel size.

// EXIF by IFD and tag number: Exiv2 names a tag it does not know by its
// number, and a tag means something only in its own IFD.
constexpr uint16_t kExposureTags[] = {
    0x829A, 0x829D, 0x8822, 0x8827, 0x8830, 0x8831, 0x8832, 0x8833,  // time, f-number, program, ISO
    0x9201, 0x9202, 0x9203, 0x9204, 0x9205, 0x9207, 0x9208, 0x9209,  // APEX values, metering, light, flash
    0x920A, 0xA215, 0xA402, 0xA403, 0xA404, 0xA405, 0xA406,          // focal length, index, mode, balance, scene
};
constexpr uint16_t kImageTags[] = {
    0x010F, 0x0110, 0x0112, 0x0132, 0x013B, 0x8298, 0x010E,  // make, model, orientation, date, artist, copyright, description
    0x0100, 0x0101,                                          // the stated size
    0x4746, 0x4749,                                          // rating, rating per cent
    0x9C9B, 0x9C9D, 0x9C9E, 0x9C9F,                          // title, author, keywords, subject
    0x9003,                                                  // date taken
    0x8769,                                                  // the Exif IFD
};
constexpr uint16_t kPhotoTags[] = {
    0x9000,                                                  // the version
    0x9003, 0x9004, 0x9010, 0x9011, 0x9012, 0x9290, 0x9291, 0x9292,  // dates, their zones and fractions
    0xA432, 0xA433, 0xA434,                                  // lens: its focal and aperture range, make, model
    0xA001, 0xA005,                                          // colour space, the interoperability IFD
    0xA002, 0xA003,                                          // the stated size
    0xA436, 0xA437,                                          // title, photographer
};
constexpr uint16_t kIopTags[] = {0x0001, 0x0002};  // the colour space's index ("R98"), its version

template <size_t N>
bool listed(const uint16_t (&tags)[N], uint16_t tag)
{
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

bool exifKept(const Exiv2::Exifdatum &d, bool keepGps)
{
    const std::string group = d.groupName();
    const uint16_t tag = d.tag();
    if (group == "Image")
        return listed(kImageTags, tag) || listed(kExposureTags, tag) || (keepGps && tag == 0x8825);
    if (group == "Photo")
        return listed(kPhotoTags, tag) || listed(kExposureTags, tag);
    if (group == "Iop")
        return listed(kIopTags, tag);
    return keepGps && group == "GPSInfo";
}

// The pointers and the maker note's own bookkeeping are the structure, not
// data: they are not counted as dropped.
bool exifStructure(const Exiv2::Exifdatum &d)
{
    switch (d.tag()) {
    case 0x8769: case 0x8825: case 0xA005: case 0x014A:
        return true;
    default:
        return d.groupName() == "MakerNote";
    }
}

bool makerNote(const Exiv2::Exifdatum &d)
{
    return (d.groupName() == "Photo" && d.tag() == 0x927C) || Exiv2::ExifTags::isMakerGroup(d.groupName());
}

// XMP by namespace (not prefix: a packet may bind any prefix to any
// namespace) and top-level property.
struct XmpSchema {
    const char *uri;
    std::set<std::string> properties;
};
const std::vector<XmpSchema> &xmpSchemas()
{
    static const std::vector<XmpSchema> schemas = {
        {"http://purl.org/dc/elements/1.1/", {"title", "description", "creator", "rights", "subject"}},
        {"http://ns.adobe.com/xap/1.0/", {"CreateDate", "ModifyDate", "MetadataDate", "Rating"}},
        {"http://ns.adobe.com/xap/1.0/rights/", {"Marked", "Owner", "UsageTerms", "WebStatement", "Certificate"}},
        {"http://ns.adobe.com/photoshop/1.0/", {"DateCreated", "Headline", "Credit"}},
        {"http://ns.adobe.com/tiff/1.0/",
         {"Make", "Model", "Orientation", "DateTime", "Artist", "Copyright", "ImageDescription", "ImageWidth",
          "ImageLength"}},
        {"http://ns.adobe.com/exif/1.0/",
         {"ExifVersion", "ColorSpace", "PixelXDimension", "PixelYDimension", "DateTimeOriginal", "DateTimeDigitized",
          "ExposureTime", "FNumber", "ExposureProgram", "ISOSpeedRatings", "ShutterSpeedValue", "ApertureValue",
          "BrightnessValue", "ExposureBiasValue", "MaxApertureValue", "MeteringMode", "LightSource", "Flash",
          "FocalLength", "ExposureIndex", "ExposureMode", "WhiteBalance", "DigitalZoomRatio", "FocalLengthIn35mmFilm",
          "SceneCaptureType"}},
        {"http://cipa.jp/exif/1.0/",
         {"LensMake", "LensModel", "LensSpecification", "PhotographicSensitivity", "SensitivityType",
          "StandardOutputSensitivity", "RecommendedExposureIndex", "ISOSpeed"}},
        {"http://ns.adobe.com/exif/1.0/aux/", {"Lens", "LensInfo"}},
        {"http://ns.microsoft.com/photo/1.0/", {"Rating"}},
    };
    return schemas;
}

// "Xmp.exif.Flash/exif:Fired": the top property ("Flash") and whether every
// step below it stays in the same namespace, so that a listed structure
// carries nothing of another's.
bool xmpKept(const std::string &key, bool keepGps)
{
    if (keepGps && saysWhere(key))
        return true;
    const size_t dot = key.find('.', 4);
    if (key.compare(0, 4, "Xmp.") != 0 || dot == std::string::npos)
        return false;
    const std::string prefix = key.substr(4, dot - 4);
    const size_t stop = key.find_first_of("[/", dot + 1);
    const std::string property = key.substr(dot + 1, stop == std::string::npos ? std::string::npos : stop - dot - 1);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        if (key.compare(slash + 1, prefix.size() + 1, prefix + ":") != 0)
            return false;
    const std::string uri = Exiv2::XmpProperties::ns(prefix);
    return std::any_of(xmpSchemas().begin(), xmpSchemas().end(),
                       [&](const XmpSchema &s) { return uri == s.uri && s.properties.count(property); });
}

std::string topLevel(const std::string &key)
{
    return key.substr(0, key.find_first_of("[/"));
}

bool iptcKept(const Exiv2::Iptcdatum &d, bool keepGps)
{
    static const std::set<std::string> kept = {
        "Iptc.Envelope.CharacterSet",      "Iptc.Application2.RecordVersion", "Iptc.Application2.ObjectName",
        "Iptc.Application2.Headline",      "Iptc.Application2.Caption",       "Iptc.Application2.Keywords",
        "Iptc.Application2.Byline",        "Iptc.Application2.Copyright",     "Iptc.Application2.Credit",
        "Iptc.Application2.DateCreated",   "Iptc.Application2.TimeCreated",   "Iptc.Application2.DigitizationDate",
        "Iptc.Application2.DigitizationTime",
    };
    return kept.count(d.key()) || (keepGps && namesPlace(d.key()));
}

std::string segment(uint8_t marker, const char *head, size_t headSize, const std::string &body)
{
    const size_t length = 2 + headSize + body.size();
    std::string s{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)};
    return s.append(head, headSize) + body;
}

}  // namespace

std::string cleanExif(const std::string &tiff, bool keepGps, uint32_t width, uint32_t height, Dropped *dropped)
{
    if (tiff.empty() || tiff.size() > UINT32_MAX)
        return {};
    return underExiv2([&]() -> std::string {
        Exiv2::ExifData in, out;
        Exiv2::ByteOrder order = Exiv2::ExifParser::decode(in, bytes(tiff), uint32_t(tiff.size()));
        if (order == Exiv2::invalidByteOrder)
            order = Exiv2::littleEndian;
        // Copies of XMP, IPTC and a profile inside EXIF, the thumbnail and
        // the maker notes are not listed: the rung has its own XMP and IPTC,
        // is sRGB, and a maker note holds what its maker likes, places too.
        for (const Exiv2::Exifdatum &d : in) {
            if (exifKept(d, keepGps)) {
                out.add(d);
            } else if (dropped && makerNote(d)) {
                dropped->makerNote = true;
            } else if (dropped && !exifStructure(d)) {
                ++dropped->exif;
            }
        }
        Exiv2::ExifThumb(out).erase();
        for (const char *key : {"Exif.Image.Orientation", "Exif.Photo.ColorSpace"}) {
            const auto it = out.findKey(Exiv2::ExifKey(key));
            if (it != out.end())
                *it = uint16_t(1);  // upright; sRGB
        }
        // "R03" says Adobe RGB to readers that go by the camera file rules.
        if (const auto it = out.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex")); it != out.end())
            *it = std::string("R98");
        // Only where stated (a size added where the camera gave none would
        // be a claim of ours), and in the stated type where it holds the
        // value, so an unchanged size leaves the bytes as they were.
        if (width > 0 && height > 0)
            for (const auto &[key, value] : {std::pair{"Exif.Photo.PixelXDimension", width},
                                             std::pair{"Exif.Photo.PixelYDimension", height},
                                             std::pair{"Exif.Image.ImageWidth", width},
                                             std::pair{"Exif.Image.ImageLength", height}}) {
                const auto it = out.findKey(Exiv2::ExifKey(key));
                if (it == out.end() || (it->count() == 1 && it->toLong() == long(value)))
                    continue;
                if (it->typeId() == Exiv2::unsignedShort && value <= UINT16_MAX)
                    *it = uint16_t(value);
                else
                    *it = value;
            }
        if (out.empty())
            return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, out);
        return std::string(blob.begin(), blob.end());
    });
}

std::string cleanXmp(const std::string &xmp, bool keepGps, uint32_t width, uint32_t height, Dropped *dropped)
{
    // A packet that does not parse, or would take too long to, is left out
    // whole: copied raw, what is in it would not have been cleaned.
    if (xmp.empty())
        return {};
    const auto leftOut = [&](const char *why) {
        if (dropped)
            dropped->xmpPacket = why;
        return std::string();
    };
    if (const XmpCost c(xmp); c.cost() > kMaxXmpCost || c.namespaces() > kMaxXmpNamespaces)
        return leftOut("is too costly to clean");
    return underExiv2([&]() -> std::string {
        Exiv2::XmpData in, out;
        if (Exiv2::XmpParser::decode(in, xmp) != 0)
            return leftOut("does not parse");
        // A kept field of a structure or an array keeps the nodes above
        // it, without which it could not be written.
        std::set<std::string> kept, gone;
        for (const Exiv2::Xmpdatum &d : in) {
            const std::string key = d.key();
            if (!xmpKept(key, keepGps))
                continue;
            kept.insert(key);
            for (size_t at = key.find_first_of("[/"); at != std::string::npos; at = key.find_first_of("[/", at + 1))
                kept.insert(key.substr(0, at));
        }
        for (const Exiv2::Xmpdatum &d : in) {
            if (kept.count(d.key()))
                out.add(d);
            else
                gone.insert(topLevel(d.key()));
        }
        if (dropped)
            dropped->xmp += int(gone.size());
        for (const char *key : {"Xmp.tiff.Orientation", "Xmp.exif.ColorSpace"}) {
            const auto it = out.findKey(Exiv2::XmpKey(key));
            if (it != out.end())
                *it = std::string("1");  // upright; sRGB
        }
        if (width > 0 && height > 0)
            for (const auto &[key, value] : {std::pair{"Xmp.exif.PixelXDimension", width},
                                             std::pair{"Xmp.exif.PixelYDimension", height},
                                             std::pair{"Xmp.tiff.ImageWidth", width},
                                             std::pair{"Xmp.tiff.ImageLength", height}})
                if (const auto it = out.findKey(Exiv2::XmpKey(key));
                    it != out.end() && it->toString() != std::to_string(value))
                    *it = std::to_string(value);
        std::string packet;
        // Without the toolkit's 2 KB of padding for editing in place: every
        // rung would carry it.
        if (out.empty() ||
            Exiv2::XmpParser::encode(packet, out, Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::readOnlyPacket) != 0)
            return {};
        return packet;
    });
}

std::string cleanIptc(const std::string &iptc, bool keepGps, Dropped *dropped)
{
    if (iptc.empty() || iptc.size() > UINT32_MAX)
        return {};
    return underExiv2([&]() -> std::string {
        Exiv2::IptcData in, out;
        if (Exiv2::IptcParser::decode(in, bytes(iptc), uint32_t(iptc.size())) != 0)
            return {};
        for (const Exiv2::Iptcdatum &d : in) {
            if (iptcKept(d, keepGps))
                out.add(d);
            else if (dropped)
                ++dropped->iptc;
        }
        if (out.empty())
            return {};
        const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, out);
        if (irb.size_ <= 0)
            return {};
        return std::string(reinterpret_cast<const char *>(irb.pData_), size_t(irb.size_));
    });
}

std::string jpegSegments(const Metadata &m, bool keepGps, uint32_t width, uint32_t height, Dropped *dropped)
{
    std::string out;
    const auto add = [&](uint8_t marker, const char *head, size_t headSize, const std::string &body) {
        if (!body.empty() && headSize + body.size() <= kMaxSegment)
            out += segment(marker, head, headSize, body);
    };
    add(0xE1, kExifHead, 6, cleanExif(m.exif, keepGps, width, height, dropped));
    add(0xE1, kXmpHead, sizeof kXmpHead, cleanXmp(m.xmp, keepGps, width, height, dropped));
    add(0xED, kPhotoshopHead, sizeof kPhotoshopHead, cleanIptc(m.iptc, keepGps, dropped));
    for (const std::string &c : m.comments)
        add(0xFE, "", 0, c.substr(0, kMaxSegment));
    return out;
}

std::string describeSegments(const std::string &segments)
{
    bool exif = false, xmp = false, iptc = false;
    int comments = 0;
    for (size_t i = 0; i + 4 <= segments.size();) {
        const uint8_t marker = uint8_t(segments[i + 1]);
        const size_t length = (size_t(uint8_t(segments[i + 2])) << 8) | uint8_t(segments[i + 3]);
        const std::string head = segments.substr(i + 4, std::min<size_t>(length, 31));
        exif |= marker == 0xE1 && head.compare(0, 6, kExifHead, 6) == 0;
        xmp |= marker == 0xE1 && head.compare(0, sizeof kXmpHead, kXmpHead, sizeof kXmpHead) == 0;
        iptc |= marker == 0xED;
        comments += marker == 0xFE;
        i += 2 + length;
    }
    std::string kinds;
    const auto add = [&](const std::string &k) { kinds += (kinds.empty() ? "" : ", ") + k; };
    if (exif)
        add("EXIF");
    if (xmp)
        add("XMP");
    if (iptc)
        add("IPTC");
    if (comments)
        add(std::to_string(comments) + (comments == 1 ? " comment" : " comments"));
    return kinds;
}

std::string Dropped::describe() const
{
    std::string s;
    const auto add = [&](int n, const char *one, const char *many) {
        if (n > 0)
            s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (makerNote)
        s = "maker notes";
    add(exif, "EXIF tag", "EXIF tags");
    add(xmp, "XMP property", "XMP properties");
    add(iptc, "IPTC dataset", "IPTC datasets");
    return s;
}

std::string insertSegments(const std::string &jpegPath, const std::string &segments)
{
    // Read in one piece: a character at a time took 8 ms for a 650 KB file.
    std::ifstream in(jpegPath, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0)
        return "cannot read " + jpegPath;
    std::string f(size_t(size), '\0');
    in.seekg(0);
    if (!in.read(f.data(), size))
        return "cannot read " + jpegPath;
    if (f.size() < 2 || f.compare(0, 2, "\xFF\xD8", 2) != 0)
        return jpegPath + " is not a JPEG";
    size_t at = 2;
    if (f.size() >= 6 && f.compare(2, 2, "\xFF\xE0", 2) == 0)
        at = 4 + ((size_t(uint8_t(f[4])) << 8) | uint8_t(f[5]));
    if (at > f.size())
        return jpegPath + " is not a JPEG";
    f.insert(at, segments);
    const std::string temp = jpegPath + ".meta";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(f.data(), std::streamsize(f.size()));
        if (!out.flush()) {
            // A full disk leaves no half-written file behind.
            const std::string why = std::strerror(errno ? errno : EIO);
            out.close();
            std::remove(temp.c_str());
            return "cannot write " + temp + ": " + why;
        }
    }
    if (std::rename(temp.c_str(), jpegPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return "cannot write " + jpegPath;
    }
    return {};
}

}  // namespace ladder
