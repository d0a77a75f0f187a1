// What vantrel-ladder prints about one picture: a table for people, JSON
// for scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/ladder.h"

namespace ladder {

struct PictureReport {
    std::string file;
    bool ok = false;
    std::string error;  // why the picture failed, when !ok
    std::string note;   // the library's remark on reading it, if any
    int width = 0;
    int height = 0;
    int format = 0;  // the library's format code of the source
    int64_t sourceSize = 0;
    bool keptMetadata = false;  // --keep-metadata
    int64_t metadataBytes = 0;  // added to every rung
    std::string metadataKinds;  // "EXIF, XMP, 1 comment"
    std::string metadataDropped;  // "maker notes, 3 EXIF tags", or ""
    std::vector<Rung> rungs;
    bool butteraugli = false;  // the rungs carry Butteraugli distances
    bool searched = false;
    Target target;
    TargetResult result;
    std::vector<std::string> written;  // files written to the output folder
    std::vector<std::string> writeErrors;
    std::string printed;  // --suggest: printed in place of the table or the JSON record
};

std::string formatName(int code);
// One sentence on how the search ended, without the file's name. bytes:
// how a byte count is written (none: plain digits, as the command line
// writes them).
std::string targetSentence(const PictureReport &r, const std::function<std::string(int64_t)> &bytes = {});
std::string formatText(const PictureReport &r, bool score);
// One JSON object.
std::string formatJson(const PictureReport &r, bool score);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD, and the
// characters a terminal acts on (C0, DEL, C1, bidirectional overrides) and
// the line separators are \u escapes.
std::string jsonString(const std::string &s);
// A file name or message as it may go to a terminal: the same characters as
// \n, \t, \r, \xNN or \uNNNN, bytes that are not UTF-8 as \xNN.
std::string printable(const std::string &s);

}  // namespace ladder
