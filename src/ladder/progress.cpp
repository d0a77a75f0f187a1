/*
 * Builds the one-line progress display: a done/total count, then once a picture is done the rate
 * and an estimate of the time left, then the current name. The line is then cut to fit the
 * terminal width.
 */
#include "ladder/progress.h"

#include <cmath>
#include <cstdio>

namespace ladder {

namespace {

// 0:07, 12:34, 1:02:03.
std::string duration(double seconds)
{
    // Rounded up, so 0.2 seconds left shows as 0:01.
    const long s = long(std::ceil(seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string progressLine(size_t done, size_t total, double seconds, const std::string &current, size_t columns)
{
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
    if (done > 0 && seconds > 0) {
        const double rate = double(done) / seconds;
        char buf[32];
        // For example, 3 pictures in 40 s is 0.075/s, below 0.1, so it shows as " 4.5/min".
        if (rate >= 10)
            std::snprintf(buf, sizeof buf, " %.0f/s", rate);
        else if (rate >= 0.1)
            std::snprintf(buf, sizeof buf, " %.1f/s", rate);
        else
            std::snprintf(buf, sizeof buf, " %.1f/min", rate * 60);
        line += buf;
        if (done < total)
            line += ", " + duration(double(total - done) / rate) + " left";
    }
    if (!current.empty())
        line += "  " + current;
    // Columns counted as characters; a cut never splits one.
    const size_t room = columns > 1 ? columns - 1 : 0;
    size_t chars = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;
        if (chars++ == room) {
            line.resize(i);
            break;
        }
    }
    return line;
}

}  // namespace ladder
