// The source's camera data (EXIF, XMP, IPTC, comments) as the window
// carries it into its JPEGs: read once per picture, cleaned as
// `vantrel-ladder --keep-metadata` cleans it (the listed fields only,
// orientation 1, no GPS), and put into each file right after it is written.
#pragma once

#include "batch/metadata.h"

#include <QString>
#include <string>

class TCameraData {
public:
    // What `fileName` carries; what was read before goes.
    void Read(const QString &fileName);
    // The JPEG segments for every file of this picture written at width x
    // height; cleaned once for each size, "" when nothing is left to keep.
    const std::string &Segments(int width, int height);
    // The tooltip's line: what the source carried and what became of it
    // ("camera data: EXIF 14 KB, XMP 3 KB kept; dropped: maker notes,
    // 12 EXIF tags"); "" when it carried none.
    QString Line(bool kept, int width, int height);

private:
    ladder::Metadata FRaw;
    std::string FSegments;
    ladder::Dropped FDropped;  // what FSegments left out
    bool FCleaned = false;
    int FWidth = 0, FHeight = 0;  // what FSegments state
};

// Puts `segments` into the JPEG just written (nothing to do when empty).
// False, with the reason, when the file could not be rewritten whole; the
// file is then as the encoder wrote it.
bool InsertCameraData(const char *jpegFile, const std::string &segments, QString *reason);
