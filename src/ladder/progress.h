// The progress line vantrel-ladder keeps on a terminal's standard error.
#pragma once

#include <cstddef>
#include <string>

namespace ladder {

// "[12/60] 3.1/s, 0:15 left  shots/b.jpg" for `done` of `total` pictures in
// `seconds`, cut (at a character) to `columns` - 1 columns so that the
// terminal does not wrap. `current` is already printable. The rate and the
// time left appear once a picture is done.
std::string progressLine(size_t done, size_t total, double seconds, const std::string &current, size_t columns);

}  // namespace ladder
