/*
 * Builds and reads back a block shaped like a version resource that holds the ELF file's fixed
 * version record. GetFileVersionInfo writes it into a buffer of at least FileVersionInfoSize()
 * bytes, and VerQueryValue checks that head and hands out a pointer into the same buffer.
 */
#include "platform/version.h"

#include "platform/dynlib.h"

#include <QFileInfo>
#include <cstring>

namespace {

// The block has the head of a VS_VERSIONINFO: its length, the record's
// length, a type and the key "VS_VERSION_INFO" in UTF-16, then the record on
// a 32-bit boundary.
constexpr char16_t Key[] = u"VS_VERSION_INFO";
constexpr uint32_t KeyOffset = 6;
// The record starts at the next multiple of four after the key: 6 + 32 key bytes (terminator
// included) is 38, which rounds up to 40.
constexpr uint32_t RecordOffset = (KeyOffset + sizeof Key + 3) & ~3u;
constexpr uint32_t BlockSize = RecordOffset + sizeof(VS_FIXEDFILEINFO);

void Put16(uint8_t *at, uint16_t v) { std::memcpy(at, &v, 2); }
uint16_t Get16(const uint8_t *at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

} // namespace

uint32_t FileVersionInfoSize() { return BlockSize; }

bool GetFileVersionInfo(const QString &fileName, uint32_t, uint32_t len, void *data)
{
    if (!data || len < BlockSize || fileName.isEmpty())
        return false;
    // An empty result from the loader-style lookup means the library was not found.
    const QString path = fileName.contains(QLatin1Char('/')) ? fileName : FindLibraryAsLoader(fileName);
    if (path.isEmpty())
        return false;
    VS_FIXEDFILEINFO record;
    {
        // The inner scope closes the file before the block is written.
        TElfFile file(QFileInfo(path).absoluteFilePath().toStdString());
        if (!file.IsOpen() || !ReadElfVersionRecord(file.Source(), record))
            return false;
    }
    auto *out = static_cast<uint8_t *>(data);
    // Zeroing first fills the padding between the key and the record.
    std::memset(out, 0, BlockSize);
    Put16(out, BlockSize);
    Put16(out + 2, sizeof(VS_FIXEDFILEINFO));
    Put16(out + 4, 0);
    std::memcpy(out + KeyOffset, Key, sizeof Key);
    std::memcpy(out + RecordOffset, &record, sizeof record);
    return true;
}

bool VerQueryValue(const void *block, const QString &subBlock, void **buffer, uint32_t *len)
{
    if (!block || !buffer || !len || subBlock != QLatin1String("\\"))
        return false;
    const auto *in = static_cast<const uint8_t *>(block);
    // A block is accepted only when its head matches what GetFileVersionInfo writes.
    if (Get16(in) < BlockSize || Get16(in + 2) != sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(in + KeyOffset, Key, sizeof Key) != 0)
        return false;
    uint32_t signature;
    std::memcpy(&signature, in + RecordOffset, 4);
    // The signature check rejects a record that was never filled.
    if (signature != VersionRecordSignature)
        return false;
    *buffer = const_cast<uint8_t *>(in + RecordOffset);
    *len = sizeof(VS_FIXEDFILEINFO);
    return true;
}
