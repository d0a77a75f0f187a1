// Metadata made by the tests, each part after a file that once got through:
// the usual, and the hostile. Plain C++, so that the fuzzer's seeds are
// written from the same parts.
#pragma once

#include <string>
#include <vector>

namespace ladder_test {

// Big-endian EXIF: IFD0 (Make, Orientation 6, Exif and GPS pointers), an
// Exif IFD with DateTimeOriginal, a GPS IFD (latitude N 30° 12.34'), and
// IFD1 pointing to a thumbnail.
std::string exifTiff();
// Little-endian EXIF whose Exif IFD points to itself as its own Exif IFD
// and as the next IFD, with a GPS IFD too.
std::string selfReferencingExif();

// XMP packets with GPS, each as a hostile probe wrote it; every one has a
// dc:creator "Ada" and tiff:Orientation 6 beside the GPS.
struct XmpCase {
    const char *name;
    std::string packet;
};
std::vector<XmpCase> gpsXmpCases();
// A GPS track of `points` (a sequence of structures whose fields are GPS
// properties and a step number) and `others` properties of a namespace of
// its own.
std::string largeGpsXmp(int points, int others);
// `count` GPS properties side by side under one node, each of its own name.
std::string flatGpsXmp(int count);
// Where a photo was taken, in each form camera data has held it beside the
// GPS: each packet names "Lewes" or its coordinates (50.87...) in one class
// of property, beside a dc:creator "Ada" and tiff:Orientation 6 that stay.
std::vector<XmpCase> placeXmpCases();
// EXIF (little-endian, Make "Panasonic", a date taken) whose maker note
// holds the place: City, City2, State, Country, Landmark and Location.
std::string panasonicPlaceExif();
// EXIF (big-endian, Make "NIKON CORPORATION") whose maker note holds a
// LocationInfo with a country code and a location.
std::string nikonPlaceExif();

// IPTC datasets: a keyword, a by-line, and the place (city, sub-location,
// province-state, country).
std::string iptcDatasets();
// As JPEG's APP13 holds them: "Photoshop 3.0\0" and an IPTC resource block.
std::string photoshopIptc(const std::string &datasets);

// Containers.
std::string jpegSegment(int marker, const std::string &body);
std::string exifSegment(const std::string &tiff);
std::string xmpSegment(const std::string &packet);
// The segments put after a JPEG's SOI.
std::string jpegWith(const std::string &jpeg, const std::string &segments);
std::string pngChunk(const std::string &type, const std::string &data);
// A zTXt chunk of `text` under `keyword`.
std::string pngCompressedText(const std::string &keyword, const std::string &text);
// An iTXt chunk, compressed or not.
std::string pngInternationalText(const std::string &keyword, const std::string &text, bool compressed);
// The chunks put after a PNG's IHDR.
std::string pngWith(const std::string &png, const std::string &chunks);
std::string webpChunk(const std::string &type, const std::string &data);
// A WebP file of the chunks given, the RIFF size set.
std::string webpOf(const std::string &chunks);

// The smallest files of each kind that carry the metadata (no picture
// worth decoding): for reading metadata alone.
std::string minimalJpeg();
std::string minimalPng();

}  // namespace ladder_test
