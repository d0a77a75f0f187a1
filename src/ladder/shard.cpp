/*
 * Holds the shared FNV-1a hash, the parser for "K/N" share specs, and the splitter for
 * --files-from lists.
 */
#include "ladder/shard.h"

#include <algorithm>
#include <cctype>

namespace ladder {

uint64_t fnv1a64(std::string_view bytes, uint64_t hash)
{
    for (const char c : bytes) {
        hash ^= uint64_t(static_cast<unsigned char>(c));
        // This is the 64-bit FNV prime. The multiply wraps modulo 2^64.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::optional<Shard> parseShard(const std::string &text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    auto number = [](const std::string &s) -> std::optional<unsigned> {
        // At most 9 digits, so the value never exceeds 999,999,999 and stoul's result fits an
        // unsigned. Signs and spaces are rejected.
        if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        return unsigned(std::stoul(s));
    };
    const auto k = number(text.substr(0, slash));
    const auto n = number(text.substr(slash + 1));
    // "0/1" is accepted; "3/3" and "0/0" are rejected.
    if (!k || !n || *n < 1 || *n > kMaxShards || *k >= *n)
        return std::nullopt;
    return Shard{*k, *n};
}

std::vector<std::string> splitList(std::string_view text, bool nul)
{
    const char separator = nul ? '\0' : '\n';
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        // Separators next to each other give empty names, which are skipped. A trailing separator
        // adds nothing, so "a\n\nb\n" gives {"a", "b"}.
        if (end > start)
            names.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace ladder
