/*
 * Reads manifests of JSON lines, keeps the last record seen for each picture name and tallies the
 * done and failed pictures and their bytes. With trees given, it walks them to count the pictures
 * still to do. Recorded output files are left out of that count, and so are failed pictures and
 * done pictures that are unchanged. summarize() reports the first read error and returns 1.
 * Otherwise it prints the tally as text or JSON and returns 0.
 */
#include "ladder/summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ladder/manifest.h"
#include "ladder/output.h"
#include "batch/report.h"

namespace fs = std::filesystem;

namespace ladder {

namespace {

// The latest state of one picture, as read from the manifests.
struct Record {
    bool done = false;
    SourceStamp stamp;
    int64_t bytesOut = 0;
    std::string why;  // when it failed
};

// "file_hex" is used only when it is non-empty, of even length and lowercase hex. Each pair of
// digits becomes one byte, as "6162" becomes "ab". Otherwise the "file" string is used, which
// readLine has already checked.
std::string name(const nlohmann::json &j)
{
    const auto h = j.find("file_hex");
    const std::string text = h != j.end() && h->is_string() ? h->get<std::string>() : "";
    if (text.empty() || text.size() % 2 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return j["file"].get<std::string>();
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes += char(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

// The bytes a line says were written: the files recorded, or for a line of
// an older program the sizes of the rungs it names as written.
int64_t bytesWritten(const nlohmann::json &j)
{
    int64_t total = 0;
    // When an "outputs" array is present, only its integer sizes are summed. An empty array gives
    // 0 without looking at "written".
    if (const auto outputs = j.find("outputs"); outputs != j.end() && outputs->is_array()) {
        for (const auto &o : *outputs)
            if (o.is_object() && o.contains("size") && o["size"].is_number_integer())
                total += o["size"].get<int64_t>();
        return total;
    }
    const auto written = j.find("written");
    const auto rungs = j.find("rungs");
    if (written == j.end() || !written->is_array() || rungs == j.end() || !rungs->is_array())
        return 0;
    for (const auto &w : *written) {
        if (!w.is_string())
            continue;
        // Each written name is parsed back to its quality. Every rung with that quality adds its
        // size. A name that is no output name adds nothing.
        const auto rung = parseOutputName(fs::path(w.get<std::string>()).filename().string());
        for (const auto &r : *rungs)
            if (rung && r.is_object() && r.value("quality", 0) == rung->second && r.contains("size") &&
                r["size"].is_number_integer())
                total += r["size"].get<int64_t>();
    }
    return total;
}

}  // namespace

std::string summarizeManifests(const std::vector<std::string> &manifests, const std::vector<std::string> &trees,
                               Summary &summary)
{
    std::map<std::string, Record> records;
    std::unordered_set<uint64_t> outputs;  // recorded files, no pictures to do
    for (const std::string &path : manifests) {
        // Opened without blocking and checked to be a regular file, so a FIFO or device cannot
        // hang the read. The first unreadable manifest ends the whole summary.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const std::string why = fd < 0 ? std::strerror(errno) : "not a regular file";
            if (fd >= 0)
                ::close(fd);
            return printable(path) + ": cannot read the manifest: " + why;
        }
        ++summary.manifests;
        const auto readLine = [&](std::string_view line) {
                // Blank lines are ignored and not counted as skipped.
                if (line.find_first_not_of(" \t\r") == std::string_view::npos)
                    return;
                // Parsing with exceptions off gives a discarded value on bad JSON. That value
                // fails is_object() and is counted as skipped.
                const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                if (!j.is_object() || !j.contains("file") || !j["file"].is_string() || !j.contains("file_size") ||
                    !j["file_size"].is_number_integer() || !j.contains("file_mtime_ns") ||
                    !j["file_mtime_ns"].is_number_integer()) {
                    ++summary.skippedLines;
                    return;
                }
                Record r;
                r.stamp = {j["file_size"].get<int64_t>(), j["file_mtime_ns"].get<int64_t>()};
                const auto errors = j.find("write_errors");
                // A picture is done only when "ok" is true and "write_errors" is absent or an
                // empty array. A "write_errors" that is not an array makes it failed.
                const bool ok = j.contains("ok") && j["ok"].is_boolean() && j["ok"].get<bool>() &&
                                (errors == j.end() || (errors->is_array() && errors->empty()));
                r.done = ok;
                if (!ok) {
                    // The reason joins the error and the write errors, as "bad header; cannot
                    // write x". It becomes "failed" when both are empty.
                    r.why = j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
                    if (errors != j.end() && errors->is_array())
                        for (const auto &e : *errors)
                            if (e.is_string())
                                r.why += (r.why.empty() ? "" : "; ") + e.get<std::string>();
                    if (r.why.empty())
                        r.why = "failed";
                }
                r.bytesOut = bytesWritten(j);
                if (const auto w = j.find("written"); w != j.end() && w->is_array())
                    for (const auto &f : *w)
                        if (f.is_string())
                            outputs.insert(pathKey(f.get<std::string>()));
                // A later line for the same name replaces the earlier one, across manifests too,
                // in the order they were given.
                records[name(j)] = std::move(r);
        };
        const bool ok = forEachLine(
            fd,
            [&](std::string_view line, bool) {
                try {
                    readLine(line);
                } catch (const nlohmann::json::exception &) {
                    ++summary.skippedLines;  // a record in form, not in its values
                }
            },
            summary.skippedLines);
        ::close(fd);
        if (!ok)
            return printable(path) + ": cannot read the manifest";
    }
    // The map is ordered by name, so the failures come out sorted by file name.
    for (const auto &[file, r] : records) {
        if (r.done) {
            ++summary.done;
            // bytesIn is the source size recorded in the stamp, not its current size.
            summary.bytesIn += r.stamp.size;
            summary.bytesOut += r.bytesOut;
        } else {
            ++summary.failed;
            summary.failures.emplace_back(file, r.why);
        }
    }
    if (trees.empty())
        return "";
    size_t pending = 0;
    for (const std::string &tree : trees) {
        std::error_code ec;
        // Folders that cannot be opened for lack of permission are skipped. Any other error ends
        // the summary with a message.
        fs::recursive_directory_iterator it(tree, fs::directory_options::skip_permission_denied, ec), end;
        if (ec)
            return printable(tree) + ": cannot read the folder: " + ec.message();
        for (; it != end; it.increment(ec)) {
            if (ec)
                return printable(tree) + ": cannot read the folder: " + ec.message();
            if (!it->is_regular_file(ec) || !looksLikePicture(it->path()))
                continue;
            const std::string file = it->path().string();
            if (outputs.count(pathKey(file)))
                continue;
            // The record is found by the path string exactly as the walk spells it.
            const auto r = records.find(file);
            // A failed picture is counted among the failed, not again here;
            // one done but changed since is to do again.
            if (r == records.end()) {
                ++pending;
                continue;
            }
            struct stat st;
            // A done picture counts as pending when it can no longer be stat'd or its size or
            // nanosecond mtime differs from the stamp, as after a touch.
            if (r->second.done &&
                (::stat(file.c_str(), &st) != 0 || int64_t(st.st_size) != r->second.stamp.size ||
                 int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec != r->second.stamp.mtimeNs))
                ++pending;
        }
    }
    summary.pending = pending;
    return "";
}

std::string formatSummary(const Summary &s)
{
    std::string out = std::to_string(s.done) + " pictures done, " + std::to_string(s.failed) + " failed";
    // Without --tree, pending has no value and a hint is printed instead of a count.
    out += s.pending ? ", " + std::to_string(*s.pending) + " pending\n" : " (give --tree for the pending)\n";
    out += std::to_string(s.bytesIn) + " bytes read, " + std::to_string(s.bytesOut) + " bytes written\n";
    out += std::to_string(s.manifests) + (s.manifests == 1 ? " manifest" : " manifests");
    if (s.skippedLines)
        out += ", " + std::to_string(s.skippedLines) + (s.skippedLines == 1 ? " line" : " lines") +
               " passed over (cut short, too long or no record)";
    out += "\n";
    if (!s.failures.empty()) {
        out += "failed:\n";
        for (const auto &[file, why] : s.failures)
            out += "  " + printable(file) + ": " + printable(why) + "\n";
    }
    return out;
}

std::string formatSummaryJson(const Summary &s)
{
    // Pending is written as JSON null when no tree was walked.
    std::string out = "{\"done\": " + std::to_string(s.done) + ", \"failed\": " + std::to_string(s.failed) +
                      ", \"pending\": " + (s.pending ? std::to_string(*s.pending) : "null") +
                      ", \"bytes_in\": " + std::to_string(s.bytesIn) + ", \"bytes_out\": " +
                      std::to_string(s.bytesOut) + ", \"manifests\": " + std::to_string(s.manifests) +
                      ", \"skipped_lines\": " + std::to_string(s.skippedLines) + ", \"failures\": [";
    for (size_t i = 0; i < s.failures.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"file\": " + jsonString(s.failures[i].first) +
               ", \"error\": " + jsonString(s.failures[i].second) + "}";
    return out + "]}\n";
}

int summarize(const std::vector<std::string> &manifests, const std::vector<std::string> &trees, bool json)
{
    Summary s;
    const std::string why = summarizeManifests(manifests, trees, s);
    if (!why.empty()) {
        std::fprintf(stderr, "vantrel-ladder: %s\n", why.c_str());
        return 1;
    }
    // Failed pictures still give exit status 0; only a read error gives 1.
    std::fputs((json ? formatSummaryJson(s) : formatSummary(s)).c_str(), stdout);
    return 0;
}

}  // namespace ladder
