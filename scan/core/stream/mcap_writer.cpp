/*
 * Writes a recording front to back without seeking. Schemas and channels go straight to the file,
 * while messages gather in chunk_ until flushChunk() writes them as one Chunk followed by its
 * Message Indexes. All output passes through writeBytes(), which keeps the file offset and the
 * data CRC that the indexes and close() rely on. The order of calls is open(), addSchema(),
 * addChannel(), write() and close(); the last adds Data End, the summary and the footer. After an
 * error nothing more is written.
 */
#include "stream/mcap_writer.h"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stream/mcap_bytes.h"

namespace cloudwend {
namespace mcap {

namespace {
constexpr int kZstdLevel = 3;
const char* kLibrary = "cloudwend";
}  // namespace

Writer::~Writer()
{
    // Finishes a recording left open, but the result is lost here; a caller that needs to know
    // whether the end was written calls close() itself.
    if (file_) close();
    if (zstd_) ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(zstd_));
}

bool Writer::open(const std::string& path, Compression compression, const std::string& profile, size_t chunkBytes)
{
    path_ = path;
    compression_ = compression;
    chunkBytes_ = chunkBytes ? chunkBytes : kDefaultChunkBytes;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    std::string header;
    putString(header, profile);
    putString(header, kLibrary);
    return writeBytes(std::string(reinterpret_cast<const char*>(kMagic), sizeof kMagic)) && writeBytes(record(OpHeader, header));
}

std::string Writer::schemaRecord(const Schema& s)
{
    std::string c;
    put16(c, s.id);
    putString(c, s.name);
    putString(c, s.encoding);
    putString(c, s.data);
    return record(OpSchema, c);
}

std::string Writer::channelRecord(const Channel& ch)
{
    std::string c;
    put16(c, ch.id);
    put16(c, ch.schemaId);
    putString(c, ch.topic);
    putString(c, ch.encoding);
    // The entries are built apart because their byte length comes first; putString then writes
    // that length and the bytes. One entry "a" to "b" takes (4 + 1) + (4 + 1) = 10 bytes.
    std::string map;
    for (const auto& kv : ch.metadata) {
        putString(map, kv.first);
        putString(map, kv.second);
    }
    putString(c, map);
    return record(OpChannel, c);
}

uint16_t Writer::addSchema(const std::string& name, const std::string& encoding, const std::string& data)
{
    // Ids count from 1, since 0 in a channel means no schema.
    Schema s{static_cast<uint16_t>(schemas_.size() + 1), name, encoding, data};
    schemas_.push_back(s);
    // Written at once and outside any chunk, so the definition precedes the messages that need it.
    // Before open() it is only remembered for the summary.
    if (file_) writeBytes(schemaRecord(s));
    return s.id;
}

uint16_t Writer::addChannel(uint16_t schemaId, const std::string& topic, const std::string& messageEncoding,
                            const std::map<std::string, std::string>& metadata)
{
    Channel c{static_cast<uint16_t>(channels_.size() + 1), schemaId, topic, messageEncoding, metadata};
    channels_.push_back(c);
    // Creates the entry with count 0, so the Statistics also list a channel that never gets a
    // message.
    channelCounts_[c.id];
    if (file_) writeBytes(channelRecord(c));
    return c.id;
}

bool Writer::writeBytes(const std::string& bytes)
{
    if (!file_ || failed()) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    // CRC and offset advance only after the bytes were accepted in full, so offset_ is the file
    // position of the next record.
    if (crcOn_) dataCrc_ = crc32(bytes.data(), bytes.size(), dataCrc_);
    offset_ += bytes.size();
    return true;
}

bool Writer::write(uint16_t channelId, uint64_t logTimeNs, uint64_t publishTimeNs, const void* data, size_t size)
{
    if (!file_ || failed()) return false;
    if (chunk_.empty()) chunkStart_ = chunkEnd_ = logTimeNs;
    chunkStart_ = std::min(chunkStart_, logTimeNs);
    chunkEnd_ = std::max(chunkEnd_, logTimeNs);
    // Must come before the record is appended: the size of the chunk so far is the offset at which
    // this message's opcode will stand.
    chunkMessages_[channelId].emplace_back(logTimeNs, chunk_.size());
    // Framed in place: a message is copied into the chunk once.
    putRecordHeader(chunk_, OpMessage, 2 + 4 + 8 + 8 + size);
    put16(chunk_, channelId);
    put32(chunk_, sequence_[channelId]++);
    put64(chunk_, logTimeNs);
    put64(chunk_, publishTimeNs);
    chunk_.append(static_cast<const char*>(data), size);
    if (messageCount_ == 0) firstTime_ = lastTime_ = logTimeNs;
    firstTime_ = std::min(firstTime_, logTimeNs);
    lastTime_ = std::max(lastTime_, logTimeNs);
    ++messageCount_;
    ++channelCounts_[channelId];
    // Tested after appending, so a chunk can exceed chunkBytes_ by part of its last message. The
    // time limit bounds how much of a slow recording is held only in memory, but it is checked
    // only when a message arrives.
    if (chunk_.size() >= chunkBytes_ || chunkEnd_ - chunkStart_ >= kChunkSpanNs) return flushChunk();
    return true;
}

bool Writer::flushChunk()
{
    if (chunk_.empty()) return !failed();
    std::string compressed;
    const std::string* body = &chunk_;
    if (compression_ == Compression::Zstd) {
        // One context serves all chunks of this writer; the destructor frees it.
        if (!zstd_) zstd_ = ZSTD_createCCtx();
        compressed.resize(ZSTD_compressBound(chunk_.size()));
        const size_t n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(zstd_), &compressed[0], compressed.size(),
                                           chunk_.data(), chunk_.size(), kZstdLevel);
        if (ZSTD_isError(n)) {
            error_ = std::string("zstd: ") + ZSTD_getErrorName(n);
            return false;
        }
        compressed.resize(n);
        body = &compressed;
    } else if (compression_ == Compression::Lz4) {
        compressed.resize(LZ4F_compressFrameBound(chunk_.size(), nullptr));
        const size_t n = LZ4F_compressFrame(&compressed[0], compressed.size(), chunk_.data(), chunk_.size(), nullptr);
        if (LZ4F_isError(n)) {
            error_ = std::string("lz4: ") + LZ4F_getErrorName(n);
            return false;
        }
        compressed.resize(n);
        body = &compressed;
    }
    std::string c;
    // The fields before the body take at most 44 bytes (8 + 8 + 8 + 4, a name of 4 + 4, and 8), so
    // 64 avoids a reallocation.
    c.reserve(body->size() + 64);
    put64(c, chunkStart_);
    put64(c, chunkEnd_);
    put64(c, chunk_.size());
    // Taken over the uncompressed records, so a reader checks it after decompressing.
    put32(c, crc32(chunk_.data(), chunk_.size()));
    putString(c, compressionName(compression_));
    put64(c, body->size());
    c += *body;

    ChunkIndex index;
    index.start = chunkStart_;
    index.end = chunkEnd_;
    // Read before the chunk is written, while offset_ still points at its first byte. The Message
    // Index offsets below are taken in the same way.
    index.offset = offset_;
    index.compressedSize = body->size();
    index.uncompressedSize = chunk_.size();
    const std::string chunkRecord = record(OpChunk, c);
    index.length = chunkRecord.size();
    if (!writeBytes(chunkRecord)) return false;
    const uint64_t indexStart = offset_;
    for (const auto& entry : chunkMessages_) {
        std::string m;
        put16(m, entry.first);
        put32(m, static_cast<uint32_t>(entry.second.size() * 16));
        for (const auto& e : entry.second) {
            put64(m, e.first);
            put64(m, e.second);
        }
        index.indexOffsets[entry.first] = offset_;
        if (!writeBytes(record(OpMessageIndex, m))) return false;
    }
    index.indexLength = offset_ - indexStart;
    chunkIndexes_.push_back(index);
    chunk_.clear();
    chunkMessages_.clear();
    // A completed chunk reaches the file now: whatever happens later, it stays readable.
    if (std::fflush(file_) != 0) {
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Writer::close()
{
    if (!file_) return !failed();
    // If the last chunk fails, Data End and summary are left out. The file then ends like one cut
    // short, and its earlier chunks can still be read.
    bool ok = flushChunk();
    if (ok) {
        std::string dataEnd;
        put32(dataEnd, dataCrc_);
        // The data CRC stops before the Data End record that carries it, so it must be switched
        // off before that record is written.
        crcOn_ = false;
        ok = writeBytes(record(OpDataEnd, dataEnd));
    }
    if (ok) {
        const uint64_t summaryStart = offset_;
        std::string summary;
        struct Group {
            uint8_t opcode;
            uint64_t start, length;
        };
        std::vector<Group> groups;
        auto group = [&](uint8_t opcode, const std::string& records) {
            if (records.empty()) return;
            // The start is taken before the records are appended. With the summary at 5000 and 300
            // bytes of schemas, the schema group is (5000, 300) and the channels start at 5300.
            groups.push_back({opcode, summaryStart + summary.size(), records.size()});
            summary += records;
        };
        std::string g;
        // Uses the same builder as addSchema(), so the repeated records are identical to the
        // earlier ones; a reader refuses a differing redefinition.
        for (const Schema& s : schemas_) g += schemaRecord(s);
        group(OpSchema, g);
        g.clear();
        for (const Channel& c : channels_) g += channelRecord(c);
        group(OpChannel, g);
        std::string st;
        put64(st, messageCount_);
        put16(st, static_cast<uint16_t>(schemas_.size()));
        put32(st, static_cast<uint32_t>(channels_.size()));
        put32(st, 0);  // attachments
        put32(st, 0);  // metadata
        put32(st, static_cast<uint32_t>(chunkIndexes_.size()));
        put64(st, firstTime_);
        put64(st, lastTime_);
        putIdMap(st, channelCounts_);
        group(OpStatistics, record(OpStatistics, st));
        g.clear();
        for (const ChunkIndex& ci : chunkIndexes_) {
            std::string c;
            put64(c, ci.start);
            put64(c, ci.end);
            put64(c, ci.offset);
            put64(c, ci.length);
            putIdMap(c, ci.indexOffsets);
            put64(c, ci.indexLength);
            putString(c, compressionName(compression_));
            put64(c, ci.compressedSize);
            put64(c, ci.uncompressedSize);
            g += record(OpChunkIndex, c);
        }
        group(OpChunkIndex, g);
        // Fixed before the loop adds the Summary Offset records, which therefore start exactly
        // here.
        const uint64_t summaryOffsetStart = summaryStart + summary.size();
        for (const Group& gr : groups) {
            std::string so;
            put8(so, gr.opcode);
            put64(so, gr.start);
            put64(so, gr.length);
            summary += record(OpSummaryOffset, so);
        }
        std::string footer;
        // Built in place: the summary CRC covers the footer's own opcode and length.
        putRecordHeader(footer, OpFooter, 8 + 8 + 4);
        put64(footer, summaryStart);
        put64(footer, summaryOffsetStart);
        // Continues the summary's CRC over the footer's first 25 bytes: opcode, length and the two
        // offsets.
        const uint32_t summaryCrc = crc32(footer.data(), footer.size(), crc32(summary.data(), summary.size()));
        put32(footer, summaryCrc);
        ok = writeBytes(summary) && writeBytes(footer) && writeBytes(std::string(reinterpret_cast<const char*>(kMagic), sizeof kMagic));
    }
    // Closing can still fail while buffered bytes are written out, so its result counts too; an
    // earlier error message is kept.
    if (std::fclose(file_) != 0 && !failed()) error_ = path_ + ": " + std::strerror(errno);
    file_ = nullptr;
    return ok && !failed();
}

}  // namespace mcap
}  // namespace cloudwend
