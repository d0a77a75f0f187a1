/*
 * Keeps a resumable record of finished pictures as one JSON line each in a file that is only ever
 * appended to. open() locks the file, streams its lines through forEachLine into read(), and
 * builds a map from source name to Entry; a later line for a name replaces what an earlier one
 * said, except the list of every output ever written, which only grows. done(), wrote(), unmet()
 * and recorded() then answer from that map, with done() also checking the disk. append() writes
 * lines built by manifestLine and needs a successful open() first. torn_ links reading to
 * appending: after a tail cut short, the next line starts on its own line.
 */
#include "ladder/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "batch/report.h"
#include "ladder/shard.h"

namespace ladder {

namespace {

// Two lowercase digits per byte, high nibble first: byte 0xC3 gives "c3".
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses hex(): it accepts only lowercase hex digits, so "C3", an odd length or any other
// character gives nullopt. Empty text gives an empty string.
std::optional<std::string> unhex(const std::string &text)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "c3" gives 12*16+3 = 195, the byte 0xC3.
        out += char(hi * 16 + lo);
    }
    return out;
}

}  // namespace

// Hashes the name's JSON-encoded text, not its raw bytes. read() passes it the string parsed from
// a line, while done() and wrote() pass live paths, and both go through this same function.
uint64_t pathKey(const std::string &path)
{
    return fnv1a64(jsonString(path));
}

// Parsing and dumping again makes texts that differ only in spacing or key order give one key,
// since nlohmann objects dump with sorted keys. read() hashes the stored object the same way. Text
// that does not parse gives 0, which read() keeps only for entries it marks not done, so such a
// request never matches.
uint64_t askedKey(const std::string &askedJson)
{
    const nlohmann::json j = nlohmann::json::parse(askedJson, nullptr, false);
    return j.is_discarded() ? 0 : fnv1a64(j.dump());
}

std::string manifestLine(const std::string &json, const std::string &file, const SourceStamp &stamp,
                         const std::string &asked, const std::vector<OutputStamp> &outputs)
{
    // Fields are spliced in by dropping the object's closing brace and adding it back at the end.
    std::string line = json;
    if (!line.empty() && line.back() == '}')
        line.pop_back();
    line += ", \"file_size\": " + std::to_string(stamp.size) + ", \"file_mtime_ns\": " + std::to_string(stamp.mtimeNs);
    // jsonString() puts U+FFFD for bytes that are not UTF-8; the record must
    // still name the very file.
    const nlohmann::json back = nlohmann::json::parse(jsonString(file), nullptr, false);
    // When the name does not survive a round trip through a JSON string, read() restores its exact
    // bytes from file_hex.
    if (!back.is_string() || back.get<std::string>() != file)
        line += ", \"file_hex\": \"" + hex(file) + "\"";
    if (!asked.empty()) {
        // `asked` goes in as raw JSON text. Outputs are recorded only when something was asked.
        line += ", \"asked\": " + asked + ", \"outputs\": [";
        for (size_t i = 0; i < outputs.size(); ++i) {
            const OutputStamp &o = outputs[i];
            char hash[17];
            // 16 zero-padded lowercase digits, so 0x1f becomes "000000000000001f". read() parses
            // it back with strtoull in base 16.
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(o.hash));
            line += (i ? ", " : "");
            line += "{\"file\": " + jsonString(o.path) + ", \"quality\": " + std::to_string(o.quality) +
                    ", \"size\": " + std::to_string(o.size) + ", \"mtime_ns\": " + std::to_string(o.mtimeNs) +
                    ", \"fnv1a64\": \"" + hash + "\"}";
        }
        line += "]";
    }
    return line + "}\n";
}

// Reads 64 KiB blocks and carries a line that is not yet finished across blocks in `current`. A
// line of exactly kMaxManifestLine bytes is still delivered. Example: a 70,000-byte line makes
// current hold 65,536 bytes from the first block, and the next 4,464 bytes push it over the limit.
// It is then dropped and counted once at its newline.
bool forEachLine(int fd, const std::function<void(std::string_view line, bool last)> &line, size_t &tooLong)
{
    std::string current;
    bool overlong = false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        std::string_view chunk(buffer.data(), size_t(n));
        while (!chunk.empty()) {
            const size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            // After the first block that pushes it over, the line's further bytes are neither
            // stored nor checked.
            if (!overlong && current.size() + part.size() > kMaxManifestLine) {
                overlong = true;
                current.clear();
                current.shrink_to_fit();
            }
            if (!overlong)
                current.append(part);
            // No newline is left in this block, so the partial line waits for the next read.
            if (end == std::string_view::npos)
                break;
            if (overlong)
                ++tooLong;
            else
                line(current, false);
            // The next line starts clean whether this one was delivered or dropped.
            current.clear();
            overlong = false;
            chunk.remove_prefix(end + 1);
        }
    }
    // A file ending in '\n' leaves current empty and makes no extra call. An unterminated tail is
    // delivered with last set to true.
    if (overlong)
        ++tooLong;
    else if (!current.empty())
        line(current, true);
    return true;
}

Manifest::~Manifest()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string Manifest::open(const std::string &path, const std::function<bool(const std::string &)> &wanted)
{
    // Without waiting for a reader, should it be a FIFO: it is refused below.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0)
        return std::string("cannot open the manifest: ") + std::strerror(errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return "the manifest is not a regular file";
    // One run for each manifest: two would each do every picture the other
    // has not recorded yet. Held until the process ends, however it ends.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        // Only EWOULDBLOCK means another holder exists. The other errors below either fail or
        // leave the file unlocked with a note.
        busy_ = e == EWOULDBLOCK;
        if (busy_)
            return "another run is using this manifest (it stays locked until that run ends)";
        // A file system without locks (NFS without its lock manager) still
        // serves a manifest; only a second run on it is not stopped.
        if (e != ENOLCK && e != EOPNOTSUPP && e != ENOSYS && e != EINVAL)
            return std::string("cannot lock the manifest: ") + std::strerror(e);
        lockNote_ = std::string("cannot lock the manifest (") + std::strerror(e) +
                    "): a second run on it would not be stopped";
    }
    // fd_ is write-only, so reading back needs its own descriptor.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        return std::string("cannot read the manifest: ") + std::strerror(errno);
    size_t tooLong = 0;
    const bool ok = forEachLine(
        in,
        [&](std::string_view line, bool last) {
            // The last line, without its newline, was cut short by a crash:
            // the next line goes on a line of its own.
            torn_ = last;
            read(line, wanted);
        },
        tooLong);
    ::close(in);
    skipped_ += tooLong;
    if (tooLong)
        torn_ = true;  // the file may end amid the long line
    if (!ok)
        return "cannot read the manifest";
    // An empty string means success. On the error returns above, fd_ may still be open; the
    // destructor closes it.
    return "";
}

void Manifest::read(std::string_view line, const std::function<bool(const std::string &)> &wanted)
{
    // Blank lines are ignored without being counted as skipped.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return;
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    auto skip = [this] { ++skipped_; };
    if (!j.is_object())
        return skip();
    const auto file = j.find("file");
    const auto size = j.find("file_size");
    const auto mtime = j.find("file_mtime_ns");
    if (file == j.end() || !file->is_string() || size == j.end() || !size->is_number_integer() || mtime == j.end() ||
        !mtime->is_number_integer())
        return skip();
    std::string name = file->get<std::string>();
    if (const auto h = j.find("file_hex"); h != j.end()) {
        const auto bytes = h->is_string() ? unhex(h->get<std::string>()) : std::nullopt;
        if (!bytes)
            return skip();
        name = *bytes;
    }
    // A line not `wanted` returns without being counted and without creating an entry.
    if (wanted && !wanted(name))
        return;
    // operator[] reuses an earlier entry for the same name, so done, stamp, unmet, asked and last
    // come from the newest line, while `ever` keeps growing.
    Entry &e = entries_[name];
    const auto ok = j.find("ok");
    const auto errors = j.find("write_errors");
    // Done needs "ok": true and write_errors either absent or an empty array.
    e.done = ok != j.end() && ok->is_boolean() && ok->get<bool>() &&
             (errors == j.end() || (errors->is_array() && errors->empty()));
    e.stamp = SourceStamp{size->get<int64_t>(), mtime->get<int64_t>()};
    const auto target = j.find("target");
    e.unmet = false;
    if (target != j.end() && target->is_object()) {
        const auto met = target->find("met");
        // Only an explicit "met": false counts as unmet. A missing or non-boolean value does not.
        e.unmet = met != target->end() && met->is_boolean() && !met->get<bool>();
    }
    // A line that does not say what was asked (an older program's) proves
    // nothing about this run's settings: never done.
    const auto asked = j.find("asked");
    e.asked = asked != j.end() && asked->is_object() ? fnv1a64(asked->dump()) : 0;
    if (!e.asked)
        e.done = false;
    e.last.clear();
    const auto outputs = j.find("outputs");
    // Without an outputs array, last stays empty, and done() then has no files to check on disk.
    if (outputs == j.end() || !outputs->is_array())
        return;
    for (const nlohmann::json &o : *outputs) {
        const auto f = o.find("file"), q = o.find("quality"), s = o.find("size"), m = o.find("mtime_ns"),
                   h = o.find("fnv1a64");
        if (f == o.end() || !f->is_string() || q == o.end() || !q->is_number_integer() || s == o.end() ||
            !s->is_number_integer() || m == o.end() || !m->is_number_integer() || h == o.end() || !h->is_string()) {
            // One malformed output makes the entry not done, but the remaining outputs are still
            // read.
            e.done = false;
            continue;
        }
        Output out{pathKey(f->get<std::string>()), q->get<int>(), s->get<int64_t>(), m->get<int64_t>(),
                   std::strtoull(h->get<std::string>().c_str(), nullptr, 16)};
        e.last.push_back(out);
        // Every version written at a place: a run killed before a new one
        // took its name leaves an older one there.
        const auto same = std::find_if(e.ever.begin(), e.ever.end(), [&](const Output &x) {
            return x.pathKey == out.pathKey && x.size == out.size && x.hash == out.hash;
        });
        if (same == e.ever.end())
            e.ever.push_back(out);
    }
}

bool Manifest::unmet(const std::string &file) const
{
    const auto it = entries_.find(file);
    return it != entries_.end() && it->second.unmet;
}

// Fails on any mismatch of recorded done state, source stamp or asked key. Each output of the last
// line must then still be a regular file at the place pathOf gives, with the same key, size and
// nanosecond mtime. The hash is not recomputed here.
bool Manifest::done(const std::string &file, const SourceStamp &stamp, const std::string &asked,
                    const std::function<std::string(int quality)> &pathOf) const
{
    const auto it = entries_.find(file);
    if (it == entries_.end() || !it->second.done || !(it->second.stamp == stamp) ||
        it->second.asked != askedKey(asked))
        return false;
    for (const Output &o : it->second.last) {
        const std::string path = pathOf(o.quality);
        struct stat st;
        if (pathKey(path) != o.pathKey || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            int64_t(st.st_size) != o.size ||
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec != o.mtimeNs)
            return false;
    }
    return true;
}

// Looks through every version any line recorded for `file`, regardless of whether the entry is
// done now or of the source stamp.
bool Manifest::wrote(const std::string &file, const std::string &path, int64_t size, uint64_t hash) const
{
    const auto it = entries_.find(file);
    if (it == entries_.end())
        return false;
    const uint64_t key = pathKey(path);
    return std::any_of(it->second.ever.begin(), it->second.ever.end(),
                       [&](const Output &o) { return o.pathKey == key && o.size == size && o.hash == hash; });
}

size_t Manifest::recorded() const
{
    // Counts names whose newest line left them done.
    return size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto &e) { return e.second.done; }));
}

std::string Manifest::append(const std::string &line)
{
    // The mutex orders threads within this process. Other processes are kept apart by the single
    // O_APPEND write.
    std::lock_guard lock(mutex_);
    const std::string text = torn_ ? "\n" + line : line;
    for (;;) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == ssize_t(text.size())) {
            torn_ = false;
            return "";
        }
        // A short write (the disk full): never a second write for the rest,
        // which could land amid another process's line.
        torn_ = n > 0 || torn_;
        return n < 0 ? std::string("cannot write the manifest: ") + std::strerror(errno)
                     : std::string("cannot write the manifest: the line was cut short");
    }
}

}  // namespace ladder
