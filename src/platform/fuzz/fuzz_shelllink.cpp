// The shortcut reader fed directly, and every text it returns mapped as a
// path, as a launch would.
#include <cstddef>
#include <cstdint>

#include "platform/shelllink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TShellLink link;
    if (!ReadShellLink(data, size, link))
        return 0;
    for (const std::string &text : {link.LocalTarget(), link.RelativePath, link.WorkingDir, link.Name,
                                    link.Arguments, link.IconLocation}) {
        // A zero character would cut the name a file is opened by.
        if (text.find('\0') != std::string::npos)
            __builtin_trap();
        const std::optional<std::string> mapped = MapWindowsPath(text, "/links", "/wine/dosdevices");
        if (mapped && (mapped->empty() || mapped->find('\0') != std::string::npos))
            __builtin_trap();
    }
    return 0;
}
