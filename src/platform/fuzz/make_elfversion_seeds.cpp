// Writes the seed corpus of fuzz_elfversion into the folder given.
#include "common/elf_writer.h"

#include <filesystem>
#include <fstream>
#include <string>

// Seeds are described by naming only the parts they have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

int main(int argc, char **argv)
{
    // Exits with 2 for a wrong argument count, 1 when a seed cannot be written, and 0 otherwise.
    if (argc != 2)
        return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Fields left out keep the layout's defaults. The seeds cover a 32-bit file with RPATH, a
    // big-endian file with both path tags, and a record section asked to be 40 bytes, below the
    // record's 52.
    const TElfLayout seeds[] = {
        {.Record = VersionWords(1, 0, 0, 0)},
        {.Record = VersionWords(4, 0, 0, 3), .Dynamic = true, .Runpath = "$ORIGIN/../lib/vantrel"},
        {.Is64 = false, .Machine = 3, .Record = VersionWords(1, 2, 3, 4), .Dynamic = true, .Rpath = "/opt/qz"},
        {.BigEndian = true, .Machine = 22, .Type = 2, .Record = VersionWords(2, 1, 0, 7), .Dynamic = true,
         .Runpath = "/a:/b", .Rpath = "/c"},
        {.Record = VersionWords(3, 0, 0, 1), .RecordSectionSize = 40},
    };
    int n = 0;
    for (const TElfLayout &layout : seeds) {
        const std::vector<uint8_t> bytes = MakeElf(layout);
        // Seeds are named seed0.so onward in array order; trunc replaces any earlier file of the
        // same name.
        std::ofstream out(dir / ("seed" + std::to_string(n++) + ".so"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Checking the stream after the write catches a failed open as well as a failed write.
        if (!out)
            return 1;
    }
    return 0;
}
