// A source picture's EXIF, XMP, IPTC and comments, carried into the rungs on
// request. The rungs' pixels are upright and sRGB, so what says otherwise
// is changed (orientation 1), what is a picture of its own goes (the EXIF
// thumbnail), and where the photo was taken goes unless asked for.
//
// The containers (JPEG segments, PNG and WebP chunks, HEIF items) are read
// here, bounded; what is in them is read, cleaned and written by Exiv2, one
// call at a time: its XMP toolkit keeps global state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace ladder {

// At most this much metadata is read from one picture, compressed PNG text
// counted as inflated: a JPEG segment holds 64 KB, and a real photo's
// metadata, maker notes and all, stays well under this, while a small file
// whose text swells a thousandfold costs no more than that.
constexpr size_t kMaxMetadata = size_t(1) << 20;

struct Metadata {
    std::string exif;  // a TIFF structure: "II*\0" or "MM\0*" and its IFDs
    std::string xmp;   // an XMP packet
    std::string iptc;  // IPTC datasets, from a Photoshop resource block
    std::vector<std::string> comments;
    std::string note;  // what was left out over kMaxMetadata, or ""
    bool empty() const { return exif.empty() && xmp.empty() && iptc.empty() && comments.empty(); }
};

// By content: JPEG, PNG, WebP and HEIF; nothing from other formats, and
// only what holds together from a damaged file.
Metadata readMetadata(const std::string &path);
Metadata readMetadata(std::istream &in);

// Each part cleaned for a picture stored upright, through Exiv2; "" when it
// does not parse or nothing is left. GPS, unless keepGps, is every EXIF tag
// and every XMP property (in any namespace) whose name says GPS, latitude
// or longitude, and the place names: IPTC's city, sub-location, province or
// state, country and location, and their XMP counterparts.
// EXIF: orientation 1, colour space sRGB (interoperability "R98"), the
// thumbnail (IFD1), the embedded copies of XMP, IPTC and ICC, and directory
// pointers outside their places dropped. Given a size (0 x 0: unknown), the
// pixel dimensions the data states become the size written, which a crop or
// an upright turn has changed.
std::string cleanExif(const std::string &tiff, bool keepGps, uint32_t width = 0, uint32_t height = 0);
// XMP: tiff:Orientation 1, exif:ColorSpace sRGB, the pixel dimensions as
// EXIF's; the thumbnails, the extended-XMP pointer and the profile's name go.
std::string cleanXmp(const std::string &xmp, bool keepGps, uint32_t width = 0, uint32_t height = 0);
// IPTC: returned as a Photoshop resource block, as JPEG's APP13 holds it.
std::string cleanIptc(const std::string &iptc, bool keepGps);

// The JPEG segments carrying the cleaned metadata (APP1 EXIF, APP1 XMP,
// APP13 IPTC, COM) for a picture written at width x height (0 x 0: leave
// the stated size); a part too large for one segment is left out.
std::string jpegSegments(const Metadata &m, bool keepGps, uint32_t width = 0, uint32_t height = 0);
// What the segments carry, for the report: "EXIF, XMP, IPTC, 2 comments".
std::string describeSegments(const std::string &segments);
// Puts the segments into the JPEG file after SOI and a JFIF APP0.
// Returns "" or the reason.
std::string insertSegments(const std::string &jpegPath, const std::string &segments);

}  // namespace ladder
