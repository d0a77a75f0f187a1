// The pixels of the bitmaps this library last wrote or read, keyed by the
// file's identity. The program writes its working bitmap once and then
// encodes it nine times; with this it is read from disk at most once.
#pragma once

#include <memory>
#include <string>

#include "fileio.h"
#include "image.h"

namespace qzgfx {

std::shared_ptr<const Image> cachedPixels(const FileIdentity &id);
void rememberPixels(const FileIdentity &id, std::shared_ptr<const Image> image);
// Drops the pictures this thread remembered that nobody has read back since.
// Called as a thread starts its next piece of work: a picture not wanted by
// then is a view's bitmap, already loaded, and would only hold memory while
// the next picture is made.
void forgetUnreadOfThisThread();

// Pictures decoded ahead, on another thread, of the call that will want
// them: a tile's reduced decode of a variant just written. Keyed by the
// file's path, identity and decode codes, and taken once; a path holds one
// picture at most, and only two wait at a time: a decode is worth doing
// ahead only while roomAhead says so (it also drops the pictures of files
// changed or gone since).
struct DecodedAhead {
    Header header;
    Image image;
    std::string note;  // the decode's remark, given again to the taker
    std::string profile;  // and the profile it converted from
};
void keepDecodedAhead(const std::string &path, const FileIdentity &id, int pcdCode, int jpegScale,
                      std::shared_ptr<DecodedAhead> picture);
bool roomAhead(const std::string &path);
std::shared_ptr<DecodedAhead> takeDecodedAhead(const std::string &path, const FileIdentity &id, int pcdCode,
                                               int jpegScale);

}  // namespace qzgfx
