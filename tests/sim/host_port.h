#pragma once
// The host end for the virtual lidar's tests: raw byte I/O on the pty (or a TCP socket)
// and a strict splitter of the device's output into framed replies and packets.
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

class HostPort {
public:
    ~HostPort() { close(); }
    bool openPty(const std::string& path);   // raw 8N1, like a serial adapter
    bool openTcp(uint16_t port);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool write(const Bytes& bytes);
    bool command(uint8_t code) { return write({0xA5, code}); }
    // Reads until `count` bytes arrived or timeoutMs passed.
    Bytes read(size_t count, int timeoutMs);
    // Reads everything that arrives within durationMs.
    Bytes readFor(int durationMs);
    // Reads until nothing arrives for quietMs (or timeoutMs in total).
    Bytes readUntilQuiet(int quietMs, int timeoutMs);
    // True when the line is gone: poll reports hang-up/error or a read gives EIO / 0 bytes.
    bool lineGone(int timeoutMs);

private:
    int fd_ = -1;
};

// One item of the device's output.
struct Item {
    enum Kind { Reply, Packet } kind = Reply;
    size_t offset = 0;            // position in the byte stream
    // Reply
    uint32_t length = 0;
    uint8_t sendMode = 0;
    uint8_t type = 0;
    Bytes payload;
    // Packet
    uint8_t ct = 0;
    uint8_t lsn = 0;
    uint16_t fsa = 0, lsa = 0;    // raw words as sent (angle << 1 | 1)
    bool checksumOk = false;
    std::vector<uint16_t> words;  // distance words
    std::vector<uint8_t> intensities;
};

// Splits a stream that starts at an item boundary. Every byte must belong to a reply or a
// packet; anything else sets *error (with its offset). A trailing partial item is left
// out. Replies of type 0x81 carry no payload on the wire; others carry `length` bytes.
std::vector<Item> splitStream(const Bytes& bytes, bool intensity, std::string* error);

uint32_t le32(const Bytes& b, size_t at);

}  // namespace simtest
