#pragma once
// Reads an MCAP recording from memory and checks it: the magic at both ends, record
// bounds, every chunk's CRC, the data section's CRC, the summary's CRC, that the Chunk
// Indexes point at the chunks and the Message Indexes at the messages with their log times,
// and that the Statistics count what the file holds.
//
// A file without its end (a recording cut short) is read forward up to the last complete
// record: complete is false and messages holds what the completed chunks carry.
// Never trusts a length in the file; decompressed sizes are bounded.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cloudwend {
namespace mcap {

struct ReadSchema {
    uint16_t id = 0;
    std::string name, encoding, data;
};
struct ReadChannel {
    uint16_t id = 0, schemaId = 0;
    std::string topic, messageEncoding;
    std::map<std::string, std::string> metadata;
};
struct ReadMessage {
    uint16_t channelId = 0;
    uint32_t sequence = 0;
    uint64_t logTime = 0, publishTime = 0;
    std::string data;
};
struct ReadChunkIndex {
    uint64_t messageStartTime = 0, messageEndTime = 0, chunkStartOffset = 0, chunkLength = 0;
    std::map<uint16_t, uint64_t> messageIndexOffsets;
    uint64_t messageIndexLength = 0;
    std::string compression;
    uint64_t compressedSize = 0, uncompressedSize = 0;
};
struct ReadStatistics {
    uint64_t messageCount = 0;
    uint16_t schemaCount = 0;
    uint32_t channelCount = 0, attachmentCount = 0, metadataCount = 0, chunkCount = 0;
    uint64_t messageStartTime = 0, messageEndTime = 0;
    std::map<uint16_t, uint64_t> channelMessageCounts;
};

struct ReadFile {
    std::string profile, library;
    std::map<uint16_t, ReadSchema> schemas;
    std::map<uint16_t, ReadChannel> channels;
    std::vector<ReadMessage> messages;       // in file order
    std::vector<std::string> chunkCompressions;
    bool complete = false;                   // Data End, summary, footer and closing magic present and valid
    bool hasSummary = false;
    ReadStatistics statistics;
    std::vector<ReadChunkIndex> chunkIndexes;
};

// False with *error when the file is not MCAP or is damaged (a CRC, a length or an index
// that does not match). A file cut short is not an error: complete is false.
bool readMcap(const uint8_t* data, size_t size, ReadFile* out, std::string* error);

}  // namespace mcap
}  // namespace cloudwend
