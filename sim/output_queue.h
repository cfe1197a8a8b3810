#pragma once
// Bytes waiting to go out on one link, kept as whole chunks (a reply or a packet) so that
// replies always land between packets and a stop can drop the packets not yet begun.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace lidarsim {

class OutputQueue {
public:
    // Packets beyond this backlog are dropped (nobody is reading the line).
    static constexpr size_t kMaxBacklogBytes = 64 * 1024;

    using Clock = std::chrono::steady_clock;
    // paced: the bytes go out at the line's rate (setByteTime), not at once.
    void pushReply(std::vector<uint8_t> bytes, bool paced = false);
    // The time one paced byte takes on the line (0: paced replies go out at once too).
    void setByteTime(std::chrono::nanoseconds t) { byteTime_ = t; }
    // True when something may be written now; else nextWrite() says when.
    bool wantsWrite(Clock::time_point now) const;
    Clock::time_point nextWrite() const;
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
        bool paced = false;
    };
    bool frontPaced() const { return !chunks_.empty() && chunks_.front().paced && byteTime_.count() > 0; }
    std::chrono::nanoseconds byteTime_{0};
    Clock::time_point lineFree_{};  // when the line takes the next paced byte
    std::deque<Chunk> chunks_;
    size_t offset_ = 0;  // bytes of the front chunk already written
    size_t bytes_ = 0;
};

}  // namespace lidarsim
