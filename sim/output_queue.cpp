#include "output_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lidarsim {

void OutputQueue::pushReply(std::vector<uint8_t> bytes)
{
    bytes_ += bytes.size();
    chunks_.push_back(Chunk{std::move(bytes), false});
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
        const size_t size = c.bytes.size() - offset_;
        // send() with MSG_NOSIGNAL: a vanished TCP client must not kill the process.
        const ssize_t written = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            return false;
        }
        offset_ += static_cast<size_t>(written);
        if (offset_ < c.bytes.size()) return true;
        bytes_ -= c.bytes.size();
        chunks_.pop_front();
        offset_ = 0;
    }
    return true;
}

}  // namespace lidarsim
