#include "output_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lidarsim {

namespace {
// Paced text is handed to the descriptor in slices of at least this long (a USB serial
// adapter hands the host its bytes in millisecond frames, too).
constexpr auto kPacedSlice = std::chrono::milliseconds(1);
}  // namespace

void OutputQueue::pushReply(std::vector<uint8_t> bytes, bool paced)
{
    bytes_ += bytes.size();
    chunks_.push_back(Chunk{std::move(bytes), false, paced});
}

bool OutputQueue::wantsWrite(Clock::time_point now) const
{
    if (chunks_.empty()) return false;
    return !frontPaced() || now >= nextWrite();
}

OutputQueue::Clock::time_point OutputQueue::nextWrite() const
{
    if (chunks_.empty()) return Clock::time_point::max();
    if (!frontPaced()) return Clock::time_point{};
    return lineFree_ + std::max<Clock::duration>(byteTime_, kPacedSlice);
}

void OutputQueue::pushPacket(std::vector<uint8_t> bytes)
{
    if (bytes_ + bytes.size() > kMaxBacklogBytes) return;
    bytes_ += bytes.size();
    chunks_.push_back(Chunk{std::move(bytes), true});
}

void OutputQueue::dropUnsentPackets()
{
    std::deque<Chunk> kept;
    bytes_ = 0;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        if (chunks_[i].packet && !(i == 0 && offset_ > 0)) continue;
        bytes_ += chunks_[i].bytes.size();
        kept.push_back(std::move(chunks_[i]));
    }
    chunks_.swap(kept);  // offset_ still belongs to the front chunk, which was kept
}

void OutputQueue::clear()
{
    chunks_.clear();
    offset_ = 0;
    bytes_ = 0;
}

bool OutputQueue::writeTo(int fd, bool socket)
{
    while (!chunks_.empty()) {
        const Chunk& c = chunks_.front();
        const uint8_t* data = c.bytes.data() + offset_;
        size_t size = c.bytes.size() - offset_;
        if (frontPaced()) {
            // Only the bytes the line has carried by now; an idle line earns no more than
            // one slice of credit.
            const Clock::time_point now = Clock::now();
            const Clock::duration slice = std::max<Clock::duration>(byteTime_, kPacedSlice);
            if (lineFree_ < now - slice) lineFree_ = now - slice;
            const auto due = static_cast<size_t>((now - lineFree_) / byteTime_);
            if (due == 0) return true;
            size = std::min(size, due);
        }
        // send() with MSG_NOSIGNAL: a vanished TCP client must not kill the process.
        const ssize_t written = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            return false;
        }
        offset_ += static_cast<size_t>(written);
        if (c.paced) lineFree_ += byteTime_ * written;
        if (offset_ < c.bytes.size()) {
            if (c.paced && written > 0) continue;  // the rest waits for the line
            return true;
        }
        bytes_ -= c.bytes.size();
        chunks_.pop_front();
        offset_ = 0;
    }
    return true;
}

}  // namespace lidarsim
