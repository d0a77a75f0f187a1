// The ELF reader fed directly: the version record, the search paths and the
// file's kind, as the about box and the library lookup read them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/elfversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const TElfSource source = MemoryElfSource(data, size);
    TElfKind kind;
    (void)ReadElfKind(source, kind);
    VS_FIXEDFILEINFO record;
    if (ReadElfVersionRecord(source, record) && record.dwSignature != VersionRecordSignature)
        __builtin_trap();
    std::string runpath, rpath;
    if (ReadElfSearchPaths(source, runpath, rpath)) {
        // A zero character would cut the folder a library is looked for in.
        if (runpath.size() > MaxElfPathText || rpath.size() > MaxElfPathText ||
            runpath.find('\0') != std::string::npos || rpath.find('\0') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
