#pragma once
// MCAP container basics shared by the writer and the reader.
//
// A file is: magic, records, magic. A record is uint8 opcode, uint64 content length, then the
// content; integers little-endian, a string is uint32 length + bytes, a byte array in a
// Schema uint32 length + bytes, a map uint32 byte length + entries. Chunk content holds the
// Schema/Channel/Message records of a stretch of the recording, compressed as a whole
// ("", "lz4" frame format, "zstd"), with a CRC-32 of the uncompressed records.
#include <cstddef>
#include <cstdint>
#include <string>

namespace cloudwend {
namespace mcap {

constexpr uint8_t kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum Opcode : uint8_t {
    OpHeader = 0x01,
    OpFooter = 0x02,
    OpSchema = 0x03,
    OpChannel = 0x04,
    OpMessage = 0x05,
    OpChunk = 0x06,
    OpMessageIndex = 0x07,
    OpChunkIndex = 0x08,
    OpAttachment = 0x09,
    OpAttachmentIndex = 0x0A,
    OpStatistics = 0x0B,
    OpMetadata = 0x0C,
    OpMetadataIndex = 0x0D,
    OpSummaryOffset = 0x0E,
    OpDataEnd = 0x0F,
};

enum class Compression { None, Lz4, Zstd };
// "" / "lz4" / "zstd" as the Chunk record names them.
const char* compressionName(Compression c);
// From the command-line spelling none|lz4|zstd; false for anything else.
bool parseCompression(const std::string& text, Compression* out);

// CRC-32 (IEEE 802.3, reflected, as zlib computes it); pass the previous value to continue.
uint32_t crc32(const void* data, size_t size, uint32_t previous = 0);

}  // namespace mcap
}  // namespace cloudwend
