// File version information: the fixed version record our program and its
// libraries carry (see elfversion.h), handed out in the shape of a version
// resource so callers query its root block "\" for the VS_FIXEDFILEINFO.
#pragma once

#include "platform/elfversion.h"

#include <QString>
#include <cstdint>

// Reads the version record of fileName into data (len bytes). A name with a
// '/' is a path; a bare name ("qzgfx.dll") is the library the loader would
// map for the running program (FindLibraryAsLoader), read without loading
// it. handle is ignored. False when the file is not found, carries no
// well-formed record, or len is too small for the block.
bool GetFileVersionInfo(const QString &fileName, uint32_t handle, uint32_t len, void *data);
// The size of the block GetFileVersionInfo writes.
uint32_t FileVersionInfoSize();
// Only the root block "\" is known: *buffer points at the VS_FIXEDFILEINFO
// inside block and *len is its size. False for any other block, or a block
// that does not hold a record.
bool VerQueryValue(const void *block, const QString &subBlock, void **buffer, uint32_t *len);
