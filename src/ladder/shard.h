// Sharing the pictures among processes that are given the same command and
// no list: each takes those whose name hashes to its own share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ladder {

// FNV-1a, 64 bits, of the bytes as they are: the same on every machine,
// whatever its byte order or locale.
// `hash` carries one on over more bytes.
uint64_t fnv1a64(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull);

struct Shard {
    unsigned index = 0;  // 0 .. count - 1
    unsigned count = 0;  // 0: every picture
    bool any() const { return count > 0; }
    // Whether this share holds the picture named `key`: fnv1a64(key) % count.
    bool takes(std::string_view key) const { return !any() || fnv1a64(key) % count == index; }
};

// The most shares --shard splits into.
inline constexpr unsigned kMaxShards = 1u << 20;

// "K/N" with K from 0 to N - 1.
std::optional<Shard> parseShard(const std::string &text);

// The names in a list, separated by newlines or NULs; empty ones skipped.
std::vector<std::string> splitList(std::string_view text, bool nul);

}  // namespace ladder
