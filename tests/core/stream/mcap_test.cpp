// The MCAP writer against our reader: every compression, indexes and statistics, damage
// the reader must refuse, a file cut short, a full disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "stream/mcap_reader.h"
#include "stream/mcap_writer.h"
#include "temp_files.h"

using namespace cloudwend::mcap;

namespace {
// Writes MCAP files with Writer, reads them back with readMcap and compares, then tries damaged,
// shortened and unwritable files. writeSample is the common source: it keeps a copy of each
// message it hands to the writer, so a test can match the reader's result item by item. The id
// from addSchema goes into addChannel and the id from there into write, which fixes the order of
// calls, with close last.
struct Written {
    std::string path;
    std::vector<ReadMessage> messages;
};

// Two channels, `count` messages alternating, 10 ms apart, chunks of about 4 KB.
Written writeSample(const std::string& dir, Compression c, int count)
{
    Written w;
    w.path = dir + "/sample-" + compressionName(c) + ".mcap";
    Writer writer;
    EXPECT_TRUE(writer.open(w.path, c, "", 4096));
    const uint16_t s1 = writer.addSchema("foxglove.LaserScan", "jsonschema", "{\"type\":\"object\"}");
    const uint16_t s2 = writer.addSchema("cloudwend.LidarStatus", "jsonschema", "{}");
    const uint16_t scan = writer.addChannel(s1, "/scan", "json");
    const uint16_t status = writer.addChannel(s2, "/lidar/status", "json", {{"k", "v"}});
    // Indexed by channel id. The ids run from 1, as the lookups at(1) and at(2) in the tests
    // expect, so slot 0 stays unused.
    uint32_t seq[3] = {};
    for (int i = 0; i < count; ++i) {
        ReadMessage m;
        // Every third message goes to status, so 600 messages split into the 400 and 200 that the
        // statistics check expects.
        m.channelId = i % 3 == 2 ? status : scan;
        // write takes no sequence number, so this counter repeats the numbering expected of the
        // writer: from 0, separately for each channel.
        m.sequence = seq[m.channelId]++;
        m.logTime = m.publishTime = 1700000000000000000ull + i * 10000000ull;
        m.data = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 200, 'x') + "\"}";
        EXPECT_TRUE(writer.write(m.channelId, m.logTime, m.publishTime, m.data.data(), m.data.size()));
        w.messages.push_back(m);
    }
    EXPECT_TRUE(writer.close()) << writer.error();
    return w;
}

std::vector<uint8_t> bytesOf(const std::string& path) { return testing_support::readFile(path); }
}  // namespace

TEST(Mcap, EveryCompressionReadsBackWithIndexesAndStatistics)
{
    const std::string dir = testing_support::tempDir("mcap");
    for (Compression c : {Compression::None, Compression::Lz4, Compression::Zstd}) {
        const Written w = writeSample(dir, c, 600);
        const std::vector<uint8_t> b = bytesOf(w.path);
        ReadFile f;
        std::string error;
        ASSERT_TRUE(readMcap(b.data(), b.size(), &f, &error)) << compressionName(c) << ": " << error;
        EXPECT_TRUE(f.complete);
        EXPECT_TRUE(f.hasSummary);
        EXPECT_EQ(f.library, "cloudwend");
        ASSERT_EQ(f.messages.size(), w.messages.size());
        for (size_t i = 0; i < w.messages.size(); ++i) {
            EXPECT_EQ(f.messages[i].channelId, w.messages[i].channelId);
            EXPECT_EQ(f.messages[i].sequence, w.messages[i].sequence);
            EXPECT_EQ(f.messages[i].logTime, w.messages[i].logTime);
            EXPECT_EQ(f.messages[i].data, w.messages[i].data);
        }
        // 600 messages hold about 70 KB of text, so chunks of about 4 KB give well over five.
        EXPECT_GT(f.chunkIndexes.size(), 5u);
        EXPECT_EQ(f.statistics.chunkCount, f.chunkIndexes.size());
        EXPECT_EQ(f.statistics.messageCount, 600u);
        EXPECT_EQ(f.statistics.channelCount, 2u);
        EXPECT_EQ(f.statistics.schemaCount, 2);
        EXPECT_EQ(f.statistics.channelMessageCounts.at(1), 400u);
        EXPECT_EQ(f.statistics.channelMessageCounts.at(2), 200u);
        EXPECT_EQ(f.statistics.messageStartTime, w.messages.front().logTime);
        EXPECT_EQ(f.statistics.messageEndTime, w.messages.back().logTime);
        for (const std::string& name : f.chunkCompressions) EXPECT_EQ(name, compressionName(c));
        EXPECT_EQ(f.channels.at(2).metadata.at("k"), "v");
        EXPECT_EQ(f.schemas.at(1).name, "foxglove.LaserScan");
        // Chunk indexes in time order, each covering its own stretch.
        for (size_t i = 1; i < f.chunkIndexes.size(); ++i)
            EXPECT_LE(f.chunkIndexes[i - 1].messageEndTime, f.chunkIndexes[i].messageStartTime);
    }
}

TEST(Mcap, DamageIsRefusedWithItsCause)
{
    const std::string dir = testing_support::tempDir("mcap");
    const Written w = writeSample(dir, Compression::None, 300);
    const std::vector<uint8_t> good = bytesOf(w.path);
    ReadFile f;
    std::string error;
    ASSERT_TRUE(readMcap(good.data(), good.size(), &f, &error)) << error;
    // Locate a message's text inside the first chunk, and the summary's start.
    const std::string text(good.begin(), good.end());
    // Without compression the JSON stands in the file as plain bytes. The comma in the search text
    // keeps it from matching message 50 or 51.
    const size_t inChunk = text.find("{\"i\":5,");
    ASSERT_NE(inChunk, std::string::npos);
    // rfind takes the last occurrence. The check below it makes sure this is the copy after the
    // messages and not an earlier one.
    const size_t summary = text.rfind("foxglove.LaserScan");  // the schema repeated in the summary
    ASSERT_GT(summary, inChunk);

    struct Case {
        const char* what;
        size_t at;
        const char* says;
    };
    const Case cases[] = {
        {"a byte of a chunk", inChunk + 3, "chunk CRC"},
        {"a byte of the summary", summary + 2, "summary CRC"},
        {"the leading magic", 1, "magic"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        // Flipping one bit is certain to change the byte and keeps the file's length. The places
        // chosen hold text or the magic and no length field, so records still line up and the
        // checksum has to notice.
        bad[c.at] ^= 0x20;
        EXPECT_FALSE(readMcap(bad.data(), bad.size(), &f, &error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

TEST(Mcap, FileCutShortKeepsItsCompletedChunks)
{
    const std::string dir = testing_support::tempDir("mcap");
    const Written w = writeSample(dir, Compression::Zstd, 400);
    const std::vector<uint8_t> good = bytesOf(w.path);
    // Message count of the cut before, stored as 1 when it was 0, because 0 here means there is
    // nothing to compare with yet. The cuts grow shorter, so the count must not rise.
    size_t previous = 0;
    for (size_t cut : {good.size() - 1, good.size() * 3 / 4, good.size() / 2, good.size() / 5, size_t(40)}) {
        ReadFile f;
        std::string error;
        // A shortened file is no read error: readMcap succeeds and reports the loss through
        // complete.
        ASSERT_TRUE(readMcap(good.data(), cut, &f, &error)) << cut << ": " << error;
        EXPECT_FALSE(f.complete) << cut;
        ASSERT_LE(f.messages.size(), w.messages.size());
        // What survives must be the beginning of what was written, in order and without a gap.
        for (size_t i = 0; i < f.messages.size(); ++i) ASSERT_EQ(f.messages[i].data, w.messages[i].data) << cut;
        if (previous) {
            EXPECT_LE(f.messages.size(), previous);
        }
        previous = f.messages.size() ? f.messages.size() : 1;
        if (cut >= good.size() / 2) {
            EXPECT_GT(f.messages.size(), 100u) << cut;
        }
    }
}

TEST(Mcap, FullDiskIsReportedWithTheSystemsCause)
{
    Writer writer;
    // On Linux /dev/full can be opened like a file, but writes to it fail with ENOSPC, so no disk
    // has to be filled.
    ASSERT_TRUE(writer.open("/dev/full", Compression::None, "", 4096));
    const uint16_t ch = writer.addChannel(writer.addSchema("s", "jsonschema", "{}"), "/scan", "json");
    const std::string payload(1000, 'x');
    bool ok = true;
    // The writer gathers messages into chunks, so the first writes may succeed. 1000 bytes each
    // fill a 4096-byte chunk after a few messages, and the failure shows long before 100.
    for (int i = 0; i < 100 && ok; ++i) ok = writer.write(ch, i, i, payload.data(), payload.size());
    EXPECT_FALSE(ok);
    // close must fail too after a failed write, and the system's text must still be there
    // afterwards.
    EXPECT_FALSE(writer.close());
    EXPECT_NE(writer.error().find("No space left on device"), std::string::npos) << writer.error();
}
