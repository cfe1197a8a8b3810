/*
 * Parses a recording held in memory in two passes. The first walks the records from the opening
 * magic to Data End, unpacks the chunks and notes where chunks, messages and message indexes lie.
 * The second finds the footer from the end of the file and checks the summary against those notes.
 * Fields are read through a Cursor, whose failure flag stays set, so one test per record is
 * enough. A schema has to come before the channels that use it, and a channel before its messages.
 * Input that merely stops early gives true with complete left false; a contradiction gives false.
 */
#include "stream/mcap_reader.h"

#include <lz4frame.h>
#include <zstd.h>

#include <cstring>
#include <set>

#include "stream/mcap_format.h"

namespace cloudwend {
namespace mcap {

namespace {
// Limits on the size a chunk claims, tested before a buffer of that size is allocated.
constexpr uint64_t kMaxUncompressedChunk = 64ull << 20;
constexpr uint64_t kMaxCompressionRatio = 1024;
// Opcode, content length, summary start, summary offset start and CRC: 29 bytes.
constexpr size_t kFooterRecord = 1 + 8 + 8 + 8 + 4;

// Bounds-checked little-endian reads over one record's content.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    size_t left() const { return n_ - pos_; }
    size_t pos() const { return pos_; }
    // Reads a little-endian integer of up to 8 bytes; the bytes 34 12 give 0x1234. A read past the
    // end returns 0, does not advance, and makes later reads fail too, so callers may read a whole
    // record and test ok() once afterwards.
    uint64_t u(int bytes)
    {
        if (!ok_ || left() < static_cast<size_t>(bytes)) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += bytes;
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(u(1)); }
    uint16_t u16() { return static_cast<uint16_t>(u(2)); }
    uint32_t u32() { return static_cast<uint32_t>(u(4)); }
    uint64_t u64() { return u(8); }
    std::string bytes(uint64_t count)
    {
        if (!ok_ || count > left()) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(count));
        pos_ += static_cast<size_t>(count);
        return s;
    }
    std::string str() { return bytes(u32()); }
    const uint8_t* here() const { return p_ + pos_; }
    // Splits off the next count bytes as a cursor of their own and moves past them, so whatever
    // the part's reader does, this cursor stands at the following field. On failure the returned
    // cursor is empty but itself ok(); the failure shows only on this one.
    Cursor sub(uint64_t count)
    {
        if (!ok_ || count > left()) {
            ok_ = false;
            return Cursor(p_, 0);
        }
        Cursor c(p_ + pos_, static_cast<size_t>(count));
        pos_ += static_cast<size_t>(count);
        return c;
    }
    std::map<std::string, std::string> stringMap()
    {
        std::map<std::string, std::string> m;
        Cursor c = sub(u32());
        while (ok_ && c.ok() && c.left() > 0) {
            std::string k = c.str();
            std::string v = c.str();
            m[k] = v;
        }
        // The sub-cursor has its own failure flag. Without carrying it over, a broken entry would
        // leave the enclosing record looking well-formed.
        if (!c.ok()) ok_ = false;
        return m;
    }
    template <typename V>
    std::map<uint16_t, V> idMap(int valueBytes)
    {
        std::map<uint16_t, V> m;
        // An entry takes 2 + valueBytes bytes. With 8-byte values a map length of 20 holds two
        // entries, while 15 makes the second read fail and with it the whole record.
        Cursor c = sub(u32());
        while (ok_ && c.ok() && c.left() > 0) {
            const uint16_t k = c.u16();
            m[k] = static_cast<V>(c.u(valueBytes));
        }
        if (!c.ok()) ok_ = false;
        return m;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

struct ChunkSeen {
    // Whole record, the 9 bytes of opcode and length included, to compare with the chunk length in
    // a Chunk Index.
    uint64_t length = 0;
    std::map<uint64_t, std::pair<uint16_t, uint64_t>> messages;  // offset in chunk -> (channel, log time)
};

bool fail(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

bool decompress(const std::string& compression, const std::string& body, uint64_t size, std::string* out,
                std::string* error)
{
    // The constant lets small bodies expand freely: a 10-byte body may claim up to 10 * 1024 +
    // 4096 = 14336 bytes. The 64 MiB cap applies whatever the body's size.
    if (size > kMaxUncompressedChunk || size > body.size() * kMaxCompressionRatio + 4096)
        return fail(error, "chunk claims an implausible uncompressed size");
    if (compression.empty()) {
        if (body.size() != size) return fail(error, "uncompressed chunk size does not match");
        *out = body;
        return true;
    }
    out->assign(static_cast<size_t>(size), '\0');
    if (compression == "zstd") {
        const size_t n = ZSTD_decompress(size ? &(*out)[0] : nullptr, static_cast<size_t>(size), body.data(), body.size());
        if (ZSTD_isError(n) || n != size) return fail(error, "zstd chunk does not decompress to its size");
        return true;
    }
    if (compression == "lz4") {
        LZ4F_dctx* dctx = nullptr;
        if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION))) return fail(error, "lz4 context");
        size_t inPos = 0, outPos = 0;
        bool good = true;
        while (inPos < body.size()) {
            size_t inLen = body.size() - inPos;
            size_t outLen = static_cast<size_t>(size) - outPos;
            const size_t r = LZ4F_decompress(dctx, size ? &(*out)[outPos] : nullptr, &outLen, body.data() + inPos,
                                             &inLen, nullptr);
            // A call that neither consumes input nor produces output would repeat forever, for
            // example when the frame holds more than the claimed size and the buffer is full.
            if (LZ4F_isError(r) || (inLen == 0 && outLen == 0)) {
                good = false;
                break;
            }
            inPos += inLen;
            outPos += outLen;
            if (r == 0) break;
        }
        LZ4F_freeDecompressionContext(dctx);
        // Both ends must meet: the output fills the claimed size and no bytes follow the frame in
        // the body.
        if (!good || outPos != size || inPos != body.size()) return fail(error, "lz4 chunk does not decompress to its size");
        return true;
    }
    return fail(error, "unknown chunk compression \"" + compression + "\"");
}

// The payload has no length field: it is whatever the record holds after the 22 fixed bytes (2 + 4
// + 8 + 8). The cursor is passed by value, so the caller's position does not move.
bool parseMessage(Cursor c, ReadMessage* m)
{
    m->channelId = c.u16();
    m->sequence = c.u32();
    m->logTime = c.u64();
    m->publishTime = c.u64();
    m->data = c.bytes(c.left());
    return c.ok();
}

bool parseSchema(Cursor c, ReadSchema* s)
{
    s->id = c.u16();
    s->name = c.str();
    s->encoding = c.str();
    s->data = c.str();
    return c.ok();
}

bool parseChannel(Cursor c, ReadChannel* ch)
{
    ch->id = c.u16();
    ch->schemaId = c.u16();
    ch->topic = c.str();
    ch->messageEncoding = c.str();
    ch->metadata = c.stringMap();
    return c.ok();
}

// A schema or channel seen again must say the same.
bool sameSchema(const ReadSchema& a, const ReadSchema& b) { return a.name == b.name && a.encoding == b.encoding && a.data == b.data; }
bool sameChannel(const ReadChannel& a, const ReadChannel& b)
{
    return a.schemaId == b.schemaId && a.topic == b.topic && a.messageEncoding == b.messageEncoding &&
           a.metadata == b.metadata;
}

// The same schema may arrive several times, since the summary repeats those of the data section;
// only a differing definition under a known id is refused. Id 0 stays free because a channel uses
// it to say that it has no schema.
bool addSchema(ReadFile* f, const ReadSchema& s, std::string* error)
{
    if (s.id == 0) return fail(error, "schema id 0 is reserved");
    auto it = f->schemas.find(s.id);
    if (it != f->schemas.end() && !sameSchema(it->second, s)) return fail(error, "schema redefined differently");
    f->schemas[s.id] = s;
    return true;
}

bool addChannel(ReadFile* f, const ReadChannel& c, std::string* error)
{
    if (c.schemaId != 0 && !f->schemas.count(c.schemaId)) return fail(error, "channel names an unknown schema");
    auto it = f->channels.find(c.id);
    if (it != f->channels.end() && !sameChannel(it->second, c)) return fail(error, "channel redefined differently");
    f->channels[c.id] = c;
    return true;
}
}  // namespace

// Resets *out first and fills it as it goes, so after a false return it still holds what was read
// before the error. error may be null.
bool readMcap(const uint8_t* data, size_t size, ReadFile* out, std::string* error)
{
    *out = ReadFile();
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return fail(error, "not an MCAP file (magic)");
    size_t pos = sizeof kMagic;
    bool sawHeader = false;
    bool dataEnd = false;
    std::map<uint64_t, ChunkSeen> chunks;     // by file offset
    std::set<uint64_t> messageIndexOffsets;
    uint64_t lastChunk = UINT64_MAX;
    while (pos < size) {
        // Opcode and length take 9 bytes. Fewer left means the recording stopped here, which is no
        // error; complete stays false.
        if (size - pos < 9) return true;  // cut short
        Cursor head(data + pos, 9);
        const uint8_t op = head.u8();
        const uint64_t length = head.u64();
        // Compared by subtraction, because pos + 9 + length could wrap around for a huge length.
        // The test above keeps the right side from going below zero.
        if (length > size - pos - 9) return true;  // cut short inside a record
        const uint64_t recordOffset = pos;
        Cursor c(data + pos + 9, static_cast<size_t>(length));
        pos += 9 + static_cast<size_t>(length);
        if (!sawHeader) {
            if (op != OpHeader) return fail(error, "the first record is not a Header");
            out->profile = c.str();
            out->library = c.str();
            if (!c.ok()) return fail(error, "malformed Header");
            sawHeader = true;
            continue;
        }
        switch (op) {
        case OpHeader:
            return fail(error, "a second Header");
        case OpSchema: {
            ReadSchema s;
            if (!parseSchema(c, &s)) return fail(error, "malformed Schema");
            if (!addSchema(out, s, error)) return false;
            break;
        }
        case OpChannel: {
            ReadChannel ch;
            if (!parseChannel(c, &ch)) return fail(error, "malformed Channel");
            if (!addChannel(out, ch, error)) return false;
            break;
        }
        case OpMessage: {
            ReadMessage m;
            if (!parseMessage(c, &m)) return fail(error, "malformed Message");
            if (!out->channels.count(m.channelId)) return fail(error, "message on an unknown channel");
            out->messages.push_back(std::move(m));
            break;
        }
        case OpChunk: {
            const uint64_t start = c.u64(), end = c.u64(), uncompressedSize = c.u64();
            const uint32_t crc = c.u32();
            const std::string compression = c.str();
            const std::string body = c.bytes(c.u64());
            if (!c.ok() || c.left() != 0) return fail(error, "malformed Chunk");
            std::string records;
            if (!decompress(compression, body, uncompressedSize, &records, error)) return false;
            // A stored CRC of 0 means that none was computed, so the check is skipped; the data
            // and summary CRCs are treated alike.
            if (crc != 0 && crc32(records.data(), records.size()) != crc) return fail(error, "chunk CRC mismatch");
            ChunkSeen seen;
            seen.length = 9 + length;
            Cursor in(reinterpret_cast<const uint8_t*>(records.data()), records.size());
            while (in.left() > 0) {
                // Position of the record's opcode within the uncompressed records, the same offset
                // that Message Index entries carry.
                const uint64_t at = in.pos();
                const uint8_t iop = in.u8();
                Cursor r = in.sub(in.u64());
                if (!in.ok()) return fail(error, "malformed record inside a chunk");
                if (iop == OpSchema) {
                    ReadSchema s;
                    if (!parseSchema(r, &s) || !addSchema(out, s, error)) return fail(error, "bad Schema in a chunk");
                } else if (iop == OpChannel) {
                    ReadChannel ch;
                    if (!parseChannel(r, &ch) || !addChannel(out, ch, error)) return fail(error, "bad Channel in a chunk");
                } else if (iop == OpMessage) {
                    ReadMessage m;
                    if (!parseMessage(r, &m)) return fail(error, "malformed Message in a chunk");
                    if (!out->channels.count(m.channelId)) return fail(error, "message on an unknown channel");
                    if (m.logTime < start || m.logTime > end) return fail(error, "message outside its chunk's time range");
                    seen.messages[at] = {m.channelId, m.logTime};
                    out->messages.push_back(std::move(m));
                } else {
                    return fail(error, "a chunk holds a record that has no place there");
                }
            }
            out->chunkCompressions.push_back(compression);
            chunks[recordOffset] = std::move(seen);
            lastChunk = recordOffset;
            break;
        }
        case OpMessageIndex: {
            const uint16_t channel = c.u16();
            Cursor entries = c.sub(c.u32());
            if (!c.ok() || entries.left() % 16 != 0) return fail(error, "malformed Message Index");
            // A Message Index belongs to the nearest chunk before it; UINT64_MAX stands for no
            // chunk so far.
            if (lastChunk == UINT64_MAX) return fail(error, "a Message Index without a chunk before it");
            const ChunkSeen& chunk = chunks[lastChunk];
            while (entries.left() > 0) {
                const uint64_t time = entries.u64(), offset = entries.u64();
                // An entry is 16 bytes, log time then offset. The offset must be exactly the start
                // of a message on this channel with this time; one that falls in the middle of a
                // record is not in the map.
                auto it = chunk.messages.find(offset);
                if (it == chunk.messages.end() || it->second.first != channel || it->second.second != time)
                    return fail(error, "a Message Index entry does not point at its message");
            }
            messageIndexOffsets.insert(recordOffset);
            break;
        }
        case OpDataEnd: {
            const uint32_t crc = c.u32();
            if (!c.ok()) return fail(error, "malformed Data End");
            // Covers the file from its first byte, opening magic included, up to the opcode of
            // this Data End record.
            if (crc != 0 && crc32(data, static_cast<size_t>(recordOffset)) != crc) return fail(error, "data section CRC mismatch");
            dataEnd = true;
            break;
        }
        case OpFooter:
            return fail(error, "a Footer before Data End");
        default:
            break;  // attachments, metadata and records of later versions: skipped
        }
        // The break inside the switch leaves only the switch; this one ends the walk, with pos
        // just behind Data End. The summary must not be read as data, and its footer would be
        // refused above.
        if (dataEnd) break;
    }
    if (!dataEnd) return true;

    // The end: footer, closing magic; then the summary the footer points at.
    if (size - pos < kFooterRecord + sizeof kMagic) return true;
    // Without the closing magic the end was not written completely. What the data section gave
    // stays valid, so this is not an error either.
    if (std::memcmp(data + size - sizeof kMagic, kMagic, sizeof kMagic) != 0) return true;
    // The footer has a fixed size, so it is found from the end: in a file of 1000 bytes it starts
    // at 1000 - 8 - 29 = 963. The length test above keeps this position from lying before pos.
    const size_t footerAt = size - sizeof kMagic - kFooterRecord;
    Cursor footer(data + footerAt, kFooterRecord);
    if (footer.u8() != OpFooter || footer.u64() != 20) return fail(error, "no Footer before the closing magic");
    const uint64_t summaryStart = footer.u64();
    const uint64_t summaryOffsetStart = footer.u64();
    const uint32_t summaryCrc = footer.u32();
    // A summary start of 0 means that the file has no summary. It still counts as complete, with
    // hasSummary false.
    if (summaryStart != 0) {
        if (summaryStart < pos || summaryStart > footerAt) return fail(error, "summary start outside the file's end");
        if (summaryOffsetStart != 0 && (summaryOffsetStart < summaryStart || summaryOffsetStart > footerAt))
            return fail(error, "summary offset start outside the summary");
        // The CRC runs on past the summary into the footer and stops before the footer's last 4
        // bytes, which hold the CRC itself.
        if (summaryCrc != 0 &&
            crc32(data + summaryStart, static_cast<size_t>(footerAt + kFooterRecord - 4 - summaryStart)) != summaryCrc)
            return fail(error, "summary CRC mismatch");
        out->hasSummary = true;
        Cursor s(data + summaryStart, static_cast<size_t>(footerAt - summaryStart));
        bool sawStatistics = false;
        while (s.left() > 0) {
            const uint8_t op = s.u8();
            Cursor r = s.sub(s.u64());
            if (!s.ok()) return fail(error, "malformed summary record");
            if (op == OpSchema) {
                ReadSchema sc;
                // Goes through the same addSchema as the data section, so the summary's copy has
                // to agree with the definition met there.
                if (!parseSchema(r, &sc) || !addSchema(out, sc, error)) return fail(error, "bad Schema in the summary");
            } else if (op == OpChannel) {
                ReadChannel ch;
                if (!parseChannel(r, &ch) || !addChannel(out, ch, error)) return fail(error, "bad Channel in the summary");
            } else if (op == OpStatistics) {
                ReadStatistics& st = out->statistics;
                st.messageCount = r.u64();
                st.schemaCount = r.u16();
                st.channelCount = r.u32();
                st.attachmentCount = r.u32();
                st.metadataCount = r.u32();
                st.chunkCount = r.u32();
                st.messageStartTime = r.u64();
                st.messageEndTime = r.u64();
                st.channelMessageCounts = r.idMap<uint64_t>(8);
                if (!r.ok()) return fail(error, "malformed Statistics");
                sawStatistics = true;
            } else if (op == OpChunkIndex) {
                ReadChunkIndex ci;
                ci.messageStartTime = r.u64();
                ci.messageEndTime = r.u64();
                ci.chunkStartOffset = r.u64();
                ci.chunkLength = r.u64();
                ci.messageIndexOffsets = r.idMap<uint64_t>(8);
                ci.messageIndexLength = r.u64();
                ci.compression = r.str();
                ci.compressedSize = r.u64();
                ci.uncompressedSize = r.u64();
                if (!r.ok()) return fail(error, "malformed Chunk Index");
                // Needs the notes of the first pass: the index must name the exact file offset of
                // a chunk already read, and its full record length.
                auto it = chunks.find(ci.chunkStartOffset);
                if (it == chunks.end() || it->second.length != ci.chunkLength)
                    return fail(error, "a Chunk Index does not point at its chunk");
                for (const auto& kv : ci.messageIndexOffsets)
                    if (!messageIndexOffsets.count(kv.second)) return fail(error, "a Chunk Index names a missing Message Index");
                out->chunkIndexes.push_back(ci);
            } else if (op == OpSummaryOffset) {
                const uint8_t group = r.u8();
                const uint64_t start = r.u64(), length = r.u64();
                // The order of the tests matters: footerAt - start is only meaningful once start
                // is known not to exceed footerAt. Written this way, start + length cannot
                // overflow.
                if (!r.ok() || start < summaryStart || start > footerAt || length > footerAt - start)
                    return fail(error, "a Summary Offset outside the summary");
                // A group begins with a record of its own kind, so the byte at its start must be
                // the opcode named. A length of at least 1 ensures that this byte lies before the
                // footer.
                if (length < 1 || data[start] != group) return fail(error, "a Summary Offset names the wrong group");
            }
        }
        // Compared after the loop, so the place of the Statistics record within the summary does
        // not matter. The message total includes messages stored outside chunks.
        if (sawStatistics) {
            const ReadStatistics& st = out->statistics;
            if (st.messageCount != out->messages.size() || st.chunkCount != chunks.size())
                return fail(error, "the Statistics do not count what the file holds");
            std::map<uint16_t, uint64_t> counted;
            for (const ReadMessage& m : out->messages) ++counted[m.channelId];
            // Looking up a channel without messages yields 0, so a channel that the Statistics
            // list with a count of 0 passes.
            for (const auto& kv : st.channelMessageCounts)
                if (counted[kv.first] != kv.second) return fail(error, "the Statistics' channel counts are wrong");
        }
    }
    out->complete = true;
    return true;
}

}  // namespace mcap
}  // namespace cloudwend
