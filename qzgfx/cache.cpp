#include "cache.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qzgfx {

namespace {

// Two entries: the working bitmap, and one more so that a second caller
// (another window, another thread) does not evict it with every call.
constexpr int kEntries = 2;

struct Entry {
    FileIdentity id;
    std::shared_ptr<const Image> image;
    bool used = false;  // read back at least once
    std::thread::id owner;  // the thread that remembered it
};

std::mutex mutex;
Entry entries[kEntries];  // most recently used first

}  // namespace

std::shared_ptr<const Image> cachedPixels(const FileIdentity &id)
{
    if (!id.valid)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < kEntries; ++i) {
        if (entries[i].image && entries[i].id == id) {
            entries[i].used = true;
            std::rotate(entries, entries + i, entries + i + 1);
            return entries[0].image;
        }
    }
    return nullptr;
}

void rememberPixels(const FileIdentity &id, std::shared_ptr<const Image> image)
{
    if (!id.valid || !image)
        return;
    std::shared_ptr<const Image> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex);
    // The slot to reuse: this file's own, else the oldest that was never
    // read back (the view's and thumbnails' bitmaps), else the oldest. So the
    // working bitmap survives the conversions that run between its encodes.
    int i = -1;
    for (int k = 0; k < kEntries && i < 0; ++k)
        if (entries[k].image && entries[k].id == id)
            i = k;
    for (int k = kEntries - 1; k >= 0 && i < 0; --k)
        if (!entries[k].image || !entries[k].used)
            i = k;
    if (i < 0)
        i = kEntries - 1;
    dropped = std::move(entries[i].image);
    std::rotate(entries, entries + i, entries + i + 1);
    entries[0] = {id, std::move(image), false, std::this_thread::get_id()};
}

void forgetUnreadOfThisThread()
{
    std::shared_ptr<const Image> dropped[kEntries];  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex);
    for (int k = 0; k < kEntries; ++k)
        if (entries[k].image && !entries[k].used && entries[k].owner == std::this_thread::get_id()) {
            dropped[k] = std::move(entries[k].image);
            entries[k] = {};
        }
}

namespace {

// Pictures waiting to be taken. The taker works through them in order
// and the decoders run ahead of it: a short queue is enough, and each
// picture waiting is memory held beside the encoders' buffers.
constexpr size_t kAheadPictures = 1;

struct Ahead {
    std::string path;
    FileIdentity id;
    int pcdCode = 0, jpegScale = 0;
    std::shared_ptr<DecodedAhead> picture;
};

std::mutex aheadMutex;
std::vector<Ahead> ahead;  // oldest first

}  // namespace

void keepDecodedAhead(const std::string &path, const FileIdentity &id, int pcdCode, int jpegScale,
                      std::shared_ptr<DecodedAhead> picture)
{
    if (!id.valid || !picture)
        return;
    std::vector<Ahead> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(aheadMutex);
    for (auto it = ahead.begin(); it != ahead.end();) {
        if (it->path == path) {
            dropped.push_back(std::move(*it));
            it = ahead.erase(it);
        } else {
            ++it;
        }
    }
    if (ahead.size() >= kAheadPictures) {
        dropped.push_back(std::move(ahead.front()));
        ahead.erase(ahead.begin());
    }
    ahead.push_back({path, id, pcdCode, jpegScale, std::move(picture)});
}

bool roomAhead(const std::string &path)
{
    std::vector<Ahead> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(aheadMutex);
    size_t others = 0;
    for (auto it = ahead.begin(); it != ahead.end();) {
        // A file changed or gone since: nobody will take its picture.
        if (!(identityOf(it->path) == it->id)) {
            dropped.push_back(std::move(*it));
            it = ahead.erase(it);
            continue;
        }
        others += it->path != path;
        ++it;
    }
    return others < kAheadPictures;
}

std::shared_ptr<DecodedAhead> takeDecodedAhead(const std::string &path, const FileIdentity &id, int pcdCode,
                                               int jpegScale)
{
    if (!id.valid)
        return nullptr;
    std::shared_ptr<DecodedAhead> taken;
    std::lock_guard<std::mutex> lock(aheadMutex);
    for (auto it = ahead.begin(); it != ahead.end(); ++it) {
        if (it->path != path)
            continue;
        // Another file now, or other codes: the decode is of no use to anyone.
        if (it->id == id && it->pcdCode == pcdCode && it->jpegScale == jpegScale)
            taken = std::move(it->picture);
        ahead.erase(it);
        break;
    }
    return taken;
}

}  // namespace qzgfx
