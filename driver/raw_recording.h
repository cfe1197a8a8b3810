#pragma once
// Recordings of the raw byte stream a lidar sends while scanning (".lrec").
//
// Layout, all integers little-endian:
//   offset 0   4 bytes  magic "LREC"
//          4   uint16   format version (1)
//          6   uint8    model code the device reported (0 when unknown)
//          7   uint8    flags: bit 0 = samples carry an intensity byte
//          8   uint32   baud rate of the line (0 for TCP)
//         12   ...      chunks until the end of the file:
//                         uint64 time of arrival in microseconds since the recording began
//                                (at most kMaxRecordingTimeUs, never decreasing)
//                         uint32 length n (1 .. 1048576)
//                         n bytes as received
// The stream starts with the first byte after the device's scan reply header.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumirak {

struct RawRecordingHeader {
    uint8_t modelCode = 0;
    bool intensity = false;
    uint32_t baud = 0;
};

struct RawChunk {
    uint64_t timeUs = 0;
    std::vector<uint8_t> bytes;
};

class RawRecordingWriter {
public:
    ~RawRecordingWriter();
    // Creates (truncates) the file and writes the header; false with *error on failure.
    bool open(const std::string& path, const RawRecordingHeader& header, std::string* error = nullptr);
    bool append(uint64_t timeUs, const uint8_t* data, size_t length);
    // Flushes and closes; false when anything could not be written.
    bool close();
    uint64_t bytesWritten() const { return bytes_; }

private:
    std::FILE* file_ = nullptr;
    bool ok_ = true;
    uint64_t bytes_ = 0;
};

// Limits of what the reader accepts: the file size, and chunk times (about 12.7 days).
extern const uint64_t kMaxRecordingBytes;
extern const uint64_t kMaxRecordingTimeUs;

// Reads a whole recording (a regular file up to kMaxRecordingBytes); false with *error when the file is missing or malformed.
bool readRawRecording(const std::string& path, RawRecordingHeader* header, std::vector<RawChunk>* chunks,
                      std::string* error = nullptr);

}  // namespace lumirak
