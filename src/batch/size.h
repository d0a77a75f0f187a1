// A file size as people write it, for the ladder's --target-size and the
// window's find-a-quality alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ladder {

// "123", "200K", "1.5 MB"...: K/KB/KiB are 1024 bytes, M/MB/MiB 1024 K.
std::optional<int64_t> parseSize(const std::string &text);

}  // namespace ladder
