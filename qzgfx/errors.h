// Failures inside the library are C++ exceptions of one type; the entry
// points turn them into a false result and the thread's error text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qzgfx {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &what) : std::runtime_error(what) {}
};

[[noreturn]] void fail(const std::string &why);
// "cannot write /path: Permission denied" style, from errno.
[[noreturn]] void failErrno(const char *verb, const std::string &path);

void setLastError(const char *text);
const char *lastError();

// Remarks on a call that still succeeds (a colour profile ignored, say);
// the entry points clear them as they start. Each distinct one is kept, one
// a line, as many whole lines as kNotesSize holds.
constexpr size_t kNotesSize = 512;
void setNote(const std::string &text);
// Clears the converted profile's name too.
void clearNote();
const char *lastNote();

// The name of the colour profile the call converted the picture from, for
// the record's Profile field ("" when nothing was converted); cut to fit
// kProfileNameSize with its zero.
constexpr size_t kProfileNameSize = 64;
void setConvertedProfile(const std::string &name);
const char *convertedProfile();

}  // namespace qzgfx
