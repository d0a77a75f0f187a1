// File names and files as the system has them, for the platform layer and
// the graphics library alike: no Qt here, so that both read a user's file
// and spell its name the same way.
//
// Names. The system's names are bytes, nearly always UTF-8; one that is not
// (a Latin-1 "caf\xe9.jpg" from an old camera or archive) cannot pass through
// a QString, which replaces such bytes with U+FFFD. Here each byte that is
// not part of UTF-8 travels as one character of a private-use range,
// U+EF80 + (byte - 0x80), and becomes the byte again on the way to the
// system. A name that really holds characters of that range has their bytes
// escaped the same way, so every name comes back exactly as it was.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace nativefile {

constexpr char32_t kEscapeBase = 0xEF00;  // + byte: U+EF80..U+EFFF

// The length of the UTF-8 sequence at s[i], 0 when it is not one (a stray
// byte, an overlong form, a surrogate, beyond U+10FFFF); cp its character.
inline size_t Utf8Sequence(std::string_view s, size_t i, char32_t &cp)
{
    const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
    const uint8_t lead = b(0);
    size_t n;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + n > s.size() || b(1) < low || b(1) > high)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    return n;
}

// A name's bytes as UTF-8, with the escapes.
inline std::string EscapeName(std::string_view native)
{
    std::string out;
    out.reserve(native.size());
    for (size_t i = 0; i < native.size();) {
        char32_t cp;
        const size_t n = Utf8Sequence(native, i, cp);
        if (n > 0 && !(cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF)) {
            out.append(native.substr(i, n));
            i += n;
            continue;
        }
        const char32_t e = kEscapeBase + uint8_t(native[i]);
        out += char(0xE0 | (e >> 12));
        out += char(0x80 | ((e >> 6) & 0x3F));
        out += char(0x80 | (e & 0x3F));
        ++i;
    }
    return out;
}

// The bytes of a name given as UTF-8 with the escapes. Anything else passes
// unchanged, so plain bytes stay as they are.
inline std::string UnescapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        // U+EF80..U+EFFF is EE BE 80 .. EE BF BF.
        const auto b = [&](size_t k) { return uint8_t(name[i + k]); };
        if (i + 2 < name.size() && b(0) == 0xEE && (b(1) == 0xBE || b(1) == 0xBF) && (b(2) & 0xC0) == 0x80) {
            out += char(0x80 | ((b(1) & 1) << 6) | (b(2) & 0x3F));
            i += 2;
            continue;
        }
        out += name[i];
    }
    return out;
}

// What a file that is not a regular one is, for a refusal.
inline const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// Opens a file to be read, only if it is a regular file. A FIFO opened
// plainly waits for a writer, for ever if none comes, and opening a device
// can act on it; so what stat says is not a regular file is refused
// unopened, and the file is opened without waiting (O_NONBLOCK) and checked
// again by fstat, in case it was swapped meanwhile, before its reads go
// back to waiting as usual.
// Returns the descriptor, with st filled; or -1, with *kind saying what the
// file is instead ("a FIFO", "a directory", "a device", "a socket"), or
// with *kind null and errno set when it does not open.
inline int OpenRegular(const char *native, struct stat &st, const char **kind)
{
    *kind = nullptr;
    if (::stat(native, &st) == 0 && !S_ISREG(st.st_mode)) {
        *kind = KindOf(st.st_mode);
        return -1;
    }
    const int fd = ::open(native, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int flags;
    if (::fstat(fd, &st) != 0 || (flags = ::fcntl(fd, F_GETFL)) < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        *kind = KindOf(st.st_mode);
        return -1;
    }
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace nativefile
