#include "ladder/manifest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "batch/report.h"

namespace ladder {

namespace {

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
        out += char(hi * 16 + lo);
    }
    return out;
}

}  // namespace

std::string manifestLine(const std::string &json, const std::string &file, const SourceStamp &stamp)
{
    std::string line = json;
    if (!line.empty() && line.back() == '}')
        line.pop_back();
    line += ", \"file_size\": " + std::to_string(stamp.size) + ", \"file_mtime_ns\": " + std::to_string(stamp.mtimeNs);
    // jsonString() puts U+FFFD for bytes that are not UTF-8; the record must
    // still name the very file.
    const nlohmann::json back = nlohmann::json::parse(jsonString(file), nullptr, false);
    if (!back.is_string() || back.get<std::string>() != file)
        line += ", \"file_hex\": \"" + hex(file) + "\"";
    return line + "}\n";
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
    // Read a line at a time: a manifest of a million pictures is large.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string("cannot read the manifest: ") + std::strerror(errno);
    std::string line;
    while (std::getline(in, line)) {
        // The last line, without its newline, was cut short by a crash: the
        // next line goes on a line of its own.
        torn_ = in.eof();
        read(line, wanted);
    }
    if (in.bad())
        return "cannot read the manifest";
    return "";
}

void Manifest::read(const std::string &line, const std::function<bool(const std::string &)> &wanted)
{
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object())
        return;
    const auto file = j.find("file");
    const auto size = j.find("file_size");
    const auto mtime = j.find("file_mtime_ns");
    if (file == j.end() || !file->is_string() || size == j.end() || !size->is_number_integer() || mtime == j.end() ||
        !mtime->is_number_integer())
        return;
    std::string name = file->get<std::string>();
    if (const auto h = j.find("file_hex"); h != j.end()) {
        const auto bytes = h->is_string() ? unhex(h->get<std::string>()) : std::nullopt;
        if (!bytes)
            return;
        name = *bytes;
    }
    if (wanted && !wanted(name))
        return;
    const auto ok = j.find("ok");
    const auto errors = j.find("write_errors");
    const bool done = ok != j.end() && ok->is_boolean() && ok->get<bool>() &&
                      (errors == j.end() || (errors->is_array() && errors->empty()));
    if (done)
        done_[name] = SourceStamp{size->get<int64_t>(), mtime->get<int64_t>()};
    else
        done_.erase(name);  // tried again since, and failed
}

bool Manifest::done(const std::string &file, const SourceStamp &stamp) const
{
    const auto it = done_.find(file);
    return it != done_.end() && it->second == stamp;
}

std::string Manifest::append(const std::string &line)
{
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
