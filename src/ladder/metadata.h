// A source picture's EXIF, XMP and comments, carried into the rungs on
// request. The rungs' pixels are upright and sRGB, so what says otherwise
// is changed (orientation 1), what is a picture of its own goes (the EXIF
// thumbnail), and where the photo was taken goes unless asked for.
#pragma once

#include <string>
#include <vector>

namespace ladder {

struct Metadata {
    std::string exif;  // a TIFF structure: "II*\0" or "MM\0*" and its IFDs
    std::string xmp;   // an XMP packet
    std::vector<std::string> comments;
    bool empty() const { return exif.empty() && xmp.empty() && comments.empty(); }
};

// By content: JPEG, PNG, WebP and HEIF; nothing from other formats, and
// only what holds together from a damaged file.
Metadata readMetadata(const std::string &path);

// EXIF for a picture stored upright: the orientation set to 1, the
// thumbnail (IFD1) dropped, the GPS IFD erased unless keepGps, and the bytes
// after the last structure still used cut off. "" when the structure does
// not hold together.
std::string cleanExif(std::string tiff, bool keepGps);
// The same for XMP: tiff:Orientation 1, exif:GPS properties removed unless
// keepGps.
std::string cleanXmp(std::string xmp, bool keepGps);

// The JPEG segments carrying the metadata (APP1 EXIF, APP1 XMP, COM);
// a part too large for one segment is left out.
std::string jpegSegments(const Metadata &m, bool keepGps);
// Puts the segments into the JPEG file after SOI and a JFIF APP0.
// Returns "" or the reason.
std::string insertSegments(const std::string &jpegPath, const std::string &segments);

}  // namespace ladder
