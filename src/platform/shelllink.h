// A reader of Windows shortcut files (.lnk): the header, the link info with
// the target's local path, and the string data (relative path, working
// folder...). Shortcuts come from anywhere (a USB stick, a mail), so every
// size and offset is checked and anything malformed is refused whole.
// Plain C++ with no Qt, so the fuzz target builds it without the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a shortcut holds that can lead to its target. Texts are UTF-8: UTF-16
// texts are converted, 8-bit ones read as UTF-8 when valid, else as
// Windows-1252 (the code page of the machine that wrote them is unknown).
struct TShellLink {
    uint32_t LinkFlags = 0;
    // Link info: the target as a local path, in two parts; the Unicode forms
    // are used when the shortcut has them. Network targets are not kept.
    std::string LocalBasePath;
    std::string CommonPathSuffix;
    // String data, each present only when its flag is set.
    std::string Name;
    std::string RelativePath;
    std::string WorkingDir;
    std::string Arguments;
    std::string IconLocation;

    // LocalBasePath followed by CommonPathSuffix, or "" without link info.
    std::string LocalTarget() const;
};

// A shortcut is far smaller than this; larger input is refused unread.
constexpr size_t MaxShellLinkSize = 1 << 20;

// Parses a whole shortcut file. False, with link left in an unspecified
// state, when the data is not a shortcut or any part of it is malformed:
// sizes or offsets outside the data or their block, a text without its end,
// a text with a zero character or invalid UTF-16 in it.
bool ReadShellLink(const uint8_t *data, size_t size, TShellLink &link);

// A shortcut's Windows path as a path here:
// - backslashes become slashes; a "\\?\" prefix is dropped;
// - "X:\..." is looked up under driveRoot, a folder of links named "x:"
//   (Wine's dosdevices); without one a drive path has no meaning here;
// - a path starting with a separator is taken as it stands;
// - any other path is relative to baseFolder (the shortcut's own folder);
// - network paths ("\\server\share") and drive-relative ones ("C:x") have no
//   meaning here.
// nullopt for those, and for the empty text.
std::optional<std::string> MapWindowsPath(std::string_view path, std::string_view baseFolder,
                                          std::string_view driveRoot);
