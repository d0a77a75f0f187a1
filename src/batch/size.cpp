/*
 * Turns a size typed as text into bytes: the leading digits and dots form the number, and the
 * rest, lowercased and without spaces, picks a factor of 1, 1024 or 1024².
 */
#include "batch/size.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace ladder {

std::optional<int64_t> parseSize(const std::string &text)
{
    size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    const std::string number = text.substr(0, end);
    std::string unit = text.substr(end);
    for (char &c : unit)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
    // A lone unit such as "K", a second dot or a bare dot leaves no number to read.
    if (number.empty() || std::count(number.begin(), number.end(), '.') > 1 || number == ".")
        return std::nullopt;
    double factor;
    if (unit.empty() || unit == "b")
        factor = 1;
    else if (unit == "k" || unit == "kb" || unit == "kib")
        factor = 1024;
    else if (unit == "m" || unit == "mb" || unit == "mib")
        factor = 1024.0 * 1024;
    else
        return std::nullopt;
    const double value = std::strtod(number.c_str(), nullptr) * factor;
    // Anything under one byte, such as "0.5", fails.
    if (!std::isfinite(value) || value < 1 || value > 9.0e15)
        return std::nullopt;
    // "1.5 MB" gives 1.5 × 1048576 = 1572864; any fraction of a byte is dropped.
    return int64_t(std::floor(value));
}

}  // namespace ladder
