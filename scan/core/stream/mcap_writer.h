#pragma once
// Writes an MCAP recording: chunked (each chunk compressed with zstd, lz4 or not at all),
// a Message Index per channel after every chunk, then Data End and a Summary (Schemas,
// Channels, Statistics, Chunk Indexes, Summary Offsets) and the Footer, with every CRC
// filled in, so that a viewer can seek by time.
//
// Every completed chunk is flushed to the file together with its indexes; when a write
// fails (a full disk) the writer stops, error() names the cause, and the file keeps the
// header and the chunks completed before, which a reader reading forward still opens.
//
// Not thread-safe; one writer per file.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "stream/mcap_format.h"

namespace cloudwend {
namespace mcap {

class Writer {
public:
    // Chunks are closed once their uncompressed records reach this size or their messages
    // span this much log time, so a recording cut short loses at most about a second.
    static constexpr size_t kDefaultChunkBytes = 1 << 20;
    static constexpr uint64_t kChunkSpanNs = 1000000000ull;

    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates (truncates) the file and writes the magic and the Header record.
    bool open(const std::string& path, Compression compression, const std::string& profile = {},
              size_t chunkBytes = kDefaultChunkBytes);
    // Ids from 1 upwards; written at once (before any chunk) and again in the summary.
    uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);
    uint16_t addChannel(uint16_t schemaId, const std::string& topic, const std::string& messageEncoding,
                        const std::map<std::string, std::string>& metadata = {});
    bool write(uint16_t channelId, uint64_t logTimeNs, uint64_t publishTimeNs, const void* data, size_t size);
    // Closes the open chunk, writes Data End, the summary and the footer. False when any
    // write failed (error() says why); the file is closed either way.
    bool close();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    uint64_t bytesWritten() const { return offset_; }
    uint64_t messageCount() const { return messageCount_; }

private:
    struct ChunkIndex {
        uint64_t start = 0, end = 0, offset = 0, length = 0;
        std::map<uint16_t, uint64_t> indexOffsets;
        uint64_t indexLength = 0;
        uint64_t compressedSize = 0, uncompressedSize = 0;
    };
    struct Schema {
        uint16_t id;
        std::string name, encoding, data;
    };
    struct Channel {
        uint16_t id, schemaId;
        std::string topic, encoding;
        std::map<std::string, std::string> metadata;
    };

    bool writeBytes(const std::string& bytes);
    bool flushChunk();
    static std::string schemaRecord(const Schema& s);
    static std::string channelRecord(const Channel& c);

    std::FILE* file_ = nullptr;
    std::string path_;
    Compression compression_ = Compression::Zstd;
    size_t chunkBytes_ = kDefaultChunkBytes;
    std::string error_;
    uint64_t offset_ = 0;
    uint32_t dataCrc_ = 0;
    bool crcOn_ = true;  // the data section's CRC runs until Data End

    std::vector<Schema> schemas_;
    std::vector<Channel> channels_;
    std::string chunk_;  // uncompressed records of the open chunk
    uint64_t chunkStart_ = 0, chunkEnd_ = 0;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunkMessages_;  // channel -> (log time, offset)
    std::vector<ChunkIndex> chunkIndexes_;
    std::map<uint16_t, uint32_t> sequence_;
    std::map<uint16_t, uint64_t> channelCounts_;
    uint64_t messageCount_ = 0;
    uint64_t firstTime_ = 0, lastTime_ = 0;
    void* zstd_ = nullptr;
};

}  // namespace mcap
}  // namespace cloudwend
