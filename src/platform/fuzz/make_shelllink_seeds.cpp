// Writes the seed corpus of fuzz_shelllink into the folder given.
#include "common/shelllink_writer.h"

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    // Exits with 2 for a wrong argument count, 1 when a seed cannot be written, and 0 otherwise.
    if (argc != 2)
        return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // The layouts cover a shortcut with every text set, a base path with bytes beyond ASCII and
    // Unicode link info, and a non-Unicode shortcut with a set IdListSize. They also cover one
    // with only a relative path and one whose working folder is a network path.
    const TLinkLayout seeds[] = {
        {.LocalBasePath = "C:\\Tools\\", .CommonPathSuffix = "Viewer.exe", .Name = "Viewer",
         .RelativePath = "..\\Tools\\Viewer.exe", .WorkingDir = "C:\\Tools", .Arguments = "/s",
         .IconLocation = "C:\\Tools\\Viewer.exe"},
        {.LocalBasePath = "C:\\Caf\xC3\xA9\\menu.txt", .UnicodeLinkInfo = true, .WorkingDir = "C:\\"},
        {.LocalBasePath = "D:\\x.doc", .WorkingDir = "D:\\Caf\xE9", .Unicode = false, .IdListSize = 40},
        {.RelativePath = "notes.txt"},
        {.LocalBasePath = "/home/ann/x.txt", .WorkingDir = "\\\\server\\share"},
    };
    int n = 0;
    for (const TLinkLayout &layout : seeds) {
        const std::vector<uint8_t> bytes = MakeShellLink(layout);
        // Seeds are named seed0.lnk onward in array order; trunc replaces any earlier file of the
        // same name.
        std::ofstream out(dir / ("seed" + std::to_string(n++) + ".lnk"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Checking the stream after the write catches a failed open as well as a failed write.
        if (!out)
            return 1;
    }
    return 0;
}
