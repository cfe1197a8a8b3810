#pragma once
// Bytes waiting to go out on one link, kept as whole chunks (a reply or a packet) so that
// replies always land between packets and a stop can drop the packets not yet begun.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace lidarsim {

class OutputQueue {
public:
    // Packets beyond this backlog are dropped (nobody is reading the line).
    static constexpr size_t kMaxBacklogBytes = 64 * 1024;

    void pushReply(std::vector<uint8_t> bytes);
    void pushPacket(std::vector<uint8_t> bytes);
    void dropUnsentPackets();  // keeps a packet already partly written
    void clear();
    bool empty() const { return chunks_.empty(); }
    // Writes what the descriptor takes without blocking; false on a hard error (EIO, EPIPE...).
    bool writeTo(int fd, bool socket);

private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        bool packet;
    };
    std::deque<Chunk> chunks_;
    size_t offset_ = 0;  // bytes of the front chunk already written
    size_t bytes_ = 0;
};

}  // namespace lidarsim
