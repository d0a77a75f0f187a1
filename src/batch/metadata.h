// A source picture's EXIF, XMP, IPTC and comments, carried into the rungs on
// request. Only a listed set is carried; the rungs' pixels are upright and
// sRGB, so what says otherwise is changed (orientation 1), and where the
// photo was taken goes unless asked for.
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

// What a cleaning left out, for the user to be told: the maker notes, the
// count of entries of each part that are not on the list (GPS among them),
// and why an XMP packet was left out whole.
struct Dropped {
    bool makerNote = false;
    int exif = 0, xmp = 0, iptc = 0;
    std::string xmpPacket;  // "does not parse", "is too costly to clean", or ""
    // "maker notes, 3 EXIF tags, 1 XMP property"; "" when nothing was.
    std::string describe() const;
};

// Each part cleaned for a picture stored upright, through Exiv2; "" when it
// does not parse or nothing is left. Kept is only what is listed: make,
// model, lens, exposure settings, dates, orientation (set to 1), creator,
// copyright and rights, title, description, keywords, rating, colour space
// (sRGB) and the stated pixel size; maker notes, the thumbnail, copies of
// XMP, IPTC or a profile inside EXIF, and every property of any other name
// go. With keepGps, the GPS data is kept too: EXIF's GPS IFD, every XMP
// property (in any namespace) whose name says GPS, latitude or longitude,
// and the place names of IPTC and their XMP counterparts.
// Given a size (0 x 0: unknown), the pixel dimensions the data states
// become the size written, which a crop or an upright turn has changed.
// What was left out is added to `dropped`.
std::string cleanExif(const std::string &tiff, bool keepGps, uint32_t width = 0, uint32_t height = 0,
                      Dropped *dropped = nullptr);
// XMP: tiff:Orientation 1, exif:ColorSpace sRGB, the pixel dimensions as
// EXIF's.
std::string cleanXmp(const std::string &xmp, bool keepGps, uint32_t width = 0, uint32_t height = 0,
                     Dropped *dropped = nullptr);
// IPTC: returned as a Photoshop resource block, as JPEG's APP13 holds it.
std::string cleanIptc(const std::string &iptc, bool keepGps, Dropped *dropped = nullptr);

// The JPEG segments carrying the cleaned metadata (APP1 EXIF, APP1 XMP,
// APP13 IPTC, COM) for a picture written at width x height (0 x 0: leave
// the stated size); a part too large for one segment is left out.
std::string jpegSegments(const Metadata &m, bool keepGps, uint32_t width = 0, uint32_t height = 0,
                         Dropped *dropped = nullptr);
// What the segments carry, for the report: "EXIF, XMP, IPTC, 2 comments".
std::string describeSegments(const std::string &segments);
// Puts the segments into the JPEG file after SOI and a JFIF APP0.
// Returns "" or the reason.
std::string insertSegments(const std::string &jpegPath, const std::string &segments);

}  // namespace ladder
