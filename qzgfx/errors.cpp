#include "errors.h"

#include <cerrno>
#include <cstring>

namespace qzgfx {

namespace {
// A plain buffer rather than a std::string: the library is loaded and
// unloaded repeatedly, and a thread_local with a destructor would pin it or
// outlive it.
thread_local char tlsError[512];
thread_local char tlsNote[256];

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
    if (!tlsNote[0])
        copyTo(tlsNote, sizeof tlsNote, text.c_str());
}

void clearNote()
{
    tlsNote[0] = '\0';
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
