#include "errors.h"

#include <cerrno>
#include <cstring>

namespace qzgfx {

namespace {
// A plain buffer rather than a std::string: the library is loaded and
// unloaded repeatedly, and a thread_local with a destructor would pin it or
// outlive it.
thread_local char tlsError[512];
thread_local char tlsNote[kNotesSize];
thread_local char tlsProfile[kProfileNameSize];

void copyTo(char *buffer, size_t capacity, const char *text)
{
    size_t n = std::strlen(text);
    if (n >= capacity)
        n = capacity - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}
}  // namespace

void fail(const std::string &why)
{
    throw Error(why);
}

void failErrno(const char *verb, const std::string &path)
{
    int e = errno;
    throw Error(std::string(verb) + " " + path + ": " + std::strerror(e));
}

void setLastError(const char *text)
{
    copyTo(tlsError, sizeof tlsError, text);
}

void setNote(const std::string &text)
{
    // Each remark once, and whole lines only: a remark cut short could say
    // something else.
    if (text.empty())
        return;
    const size_t used = std::strlen(tlsNote);
    for (const char *line = tlsNote; *line;) {
        const char *end = std::strchr(line, '\n');
        const size_t n = end ? size_t(end - line) : std::strlen(line);
        if (n == text.size() && text.compare(0, n, line, n) == 0)
            return;
        line += n + (end ? 1 : 0);
    }
    const size_t extra = text.size() + (used ? 1 : 0);
    if (used + extra >= sizeof tlsNote) {
        if (!used)  // a single remark too long for the buffer: its start
            copyTo(tlsNote, sizeof tlsNote, text.c_str());
        return;
    }
    if (used)
        tlsNote[used] = '\n';
    std::memcpy(tlsNote + used + (used ? 1 : 0), text.c_str(), text.size() + 1);
}

void clearNote()
{
    tlsNote[0] = '\0';
    tlsProfile[0] = '\0';
}

void setConvertedProfile(const std::string &name)
{
    copyTo(tlsProfile, sizeof tlsProfile, name.c_str());
}

const char *convertedProfile()
{
    return tlsProfile;
}

const char *lastNote()
{
    return tlsNote;
}

const char *lastError()
{
    return tlsError;
}

}  // namespace qzgfx
