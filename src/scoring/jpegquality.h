// The quality a JPEG was written at, read back from its quantisation tables.
// Encoders that use the standard tables scale them by one factor that the
// quality decides, so trying every quality's scaling against the file's
// tables finds it; other tables are either near one scaling or nowhere near.
// Plain C++ over the file's bytes, so that untrusted files can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scoring {

struct SourceQuality {
    enum Kind {
        NotJpeg,    // no JPEG header, or no quantisation table before the scan
        Exact,      // the standard tables at `quality`, entry for entry
        About,      // near the standard tables at `quality`
        OwnTables,  // no standard scaling is near
    };
    Kind kind = NotJpeg;
    int quality = 0;  // 1..100 for Exact and About

    // "q87", "about q87", "own tables"; empty for NotJpeg.
    std::string text() const;
};

SourceQuality estimateJpegQuality(const uint8_t *data, size_t size);
// Reads only as far as the first scan. NotJpeg when the file cannot be read.
SourceQuality estimateJpegQualityOfFile(const std::string &path);

}  // namespace scoring
