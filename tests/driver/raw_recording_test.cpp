// The raw recording reader against files it must refuse without hanging or overflowing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol.h"
#include "raw_recording.h"
#include "temp_files.h"

using namespace lumirak;

namespace {

// Builds a recording in memory: a 12-byte file header, then per time a 12-byte chunk header and
// two data bytes. Times are written unchecked, so the tests can produce values the reader must
// refuse.
std::vector<uint8_t> recordingWithTimes(const std::vector<uint64_t>& times)
{
    std::vector<uint8_t> f = {'L', 'R', 'E', 'C', 1, 0, 13, 0, 0, 0x10, 0x0E, 0};
    for (uint64_t t : times) {
        uint8_t h[12];
        writeLe32(h, static_cast<uint32_t>(t));
        // The 64-bit time is stored as two 32-bit halves, low half first; 1 << 63 becomes 0
        // followed by 0x80000000.
        writeLe32(h + 4, static_cast<uint32_t>(t >> 32));
        writeLe32(h + 8, 2);
        f.insert(f.end(), h, h + 12);
        f.push_back(0xAA);
        f.push_back(0x55);
    }
    return f;
}

using testing_support::writeFile;

}  // namespace

TEST(RawRecordingReader, ChunkTimesOutsideTheRangeAreRefused)
{
    const std::string dir = testing_support::tempDir("lrec");
    // The limit itself is accepted and one microsecond more is refused. The larger values would
    // overflow later arithmetic: 10^16 microseconds is 10^19 nanoseconds, more than a signed
    // 64-bit count can hold.
    struct Case {
        std::vector<uint64_t> times;
        bool ok;
    } cases[] = {
        {{0, 1000, 2000}, true},
        {{0, kMaxRecordingTimeUs}, true},
        {{0, kMaxRecordingTimeUs + 1}, false},
        {{0, 10'000'000'000'000'000ull}, false},
        {{uint64_t{1} << 63}, false},
        {{~uint64_t{0}}, false},
    };
    for (const Case& c : cases) {
        // The last time is the one that decides each case, so it identifies a failure.
        SCOPED_TRACE(c.times.back());
        ASSERT_TRUE(writeFile(dir + "/r.lrec", recordingWithTimes(c.times)));
        std::vector<RawChunk> chunks;
        std::string error;
        EXPECT_EQ(readRawRecording(dir + "/r.lrec", nullptr, &chunks, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("out of range"), std::string::npos) << error;
        } else {
            ASSERT_EQ(chunks.size(), c.times.size());
            // Every accepted time fits a nanosecond clock.
            (void)(std::chrono::steady_clock::now() + std::chrono::microseconds(chunks.back().timeUs));
        }
    }
}

TEST(RawRecordingReader, OnlyRegularFilesOfBoundedSizeAreRead)
{
    const std::string dir = testing_support::tempDir("lrec");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // A sparse file beyond the limit with a valid header.
    ASSERT_TRUE(writeFile(dir + "/huge.lrec", recordingWithTimes({0})));
    // Extends the file to one byte over the limit without writing any data, so the test needs
    // hardly any disk space.
    ASSERT_EQ(::truncate((dir + "/huge.lrec").c_str(), static_cast<off_t>(kMaxRecordingBytes + 1)), 0);
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {dir + "/fifo", "not a regular file"},  // must not block waiting for a writer
        {dir, "not a regular file"},
        {dir + "/huge.lrec", "larger than"},
        {dir + "/missing.lrec", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        // No chunk list is passed, as each of these paths must be refused with only a message.
        EXPECT_FALSE(readRawRecording(c.path, nullptr, nullptr, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the path.
        EXPECT_EQ(error.rfind(c.path, 0), 0u) << "the message names the file: " << error;
    }
}
