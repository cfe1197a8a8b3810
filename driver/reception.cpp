// The reception thread: reads the packet stream, assembles revolutions and publishes them.
#include <algorithm>
#include <cstdio>

#include "driver_log.h"
#include "lumirak_driver.h"
#include "timing.h"

namespace lumirak {

namespace {
constexpr int64_t kHeartbeatPeriodMs = 1000;
constexpr int kMaxConsecutiveTimeouts = 3;
constexpr size_t kMaxRevolutionNodes = kRevolutionCapacity - 1;  // the last slot is scratch
constexpr int64_t kStopSliceMs = 100;

// The channel as the decoder's byte source. With a stop flag, waits are cut into slices
// so that a stop is noticed within one slice even on a quiet line.
class ChannelSource : public ByteSource {
public:
    ChannelSource(ChannelDevice& c, const std::atomic<bool>* keepGoing) : channel_(c), keepGoing_(keepGoing) {}
    int wait(size_t count, uint32_t timeoutMs, size_t* available) override
    {
        // Without a stop flag the channel gets the whole timeout in one wait.
        if (!keepGoing_) return channel_.waitForData(count, timeoutMs, available);
        timing::Stopwatch clock;
        for (;;) {
            const int64_t left = static_cast<int64_t>(timeoutMs) - clock.elapsedMs();
            // A timeout of 250 ms gives waits of about 100, 100 and 50 ms. The lower bound of 0
            // keeps a negative remainder from becoming a huge unsigned wait.
            const uint32_t slice = static_cast<uint32_t>(std::max<int64_t>(0, std::min(left, kStopSliceMs)));
            const int r = channel_.waitForData(count, slice, available);
            // Only a timeout with more than one slice left and the flag still set goes round
            // again. A stop therefore comes back as ResultTimeout, and the caller has to look at
            // the flag to tell the two apart.
            if (r != ResultTimeout || left <= kStopSliceMs || !keepGoing_->load()) return r;
        }
    }
    size_t read(uint8_t* data, size_t length) override { return channel_.readData(data, length); }

private:
    ChannelDevice& channel_;
    const std::atomic<bool>* keepGoing_;
};

uint64_t wallClock() { return timing::wallClockNs(); }
}  // namespace

int LumirakDriver::readNodeFromPacket(node_info& node, uint32_t timeoutMs)
{
    if (!connected_ || !channel_) return ResultFailed;
    ChannelSource source(*channel_, nullptr);
    // The decoder is set up again before each node, so a changed trace switch or timing applies
    // from the next one.
    decoder_.setTrace(traceEnabled_ ? &trace_ : nullptr);
    decoder_.setTiming(pointTimeNs_, byteTimeNs_);
    decoder_.setReplyWatch(&replyExpectedInStream_, &StreamEvent, &valueExpectedInStream_);
    return decoder_.readNode(source, node, timeoutMs, decodeFlags(), wallClock);
}

// As readNodes, for the reception thread: gives up early once scanning is cleared.
int LumirakDriver::readNodesWhileScanning(node_info* nodes, size_t& count, uint32_t timeoutMs)
{
    ChannelSource source(*channel_, &scanning_);
    decoder_.setTrace(traceEnabled_ ? &trace_ : nullptr);
    decoder_.setTiming(pointTimeNs_, byteTimeNs_);
    decoder_.setReplyWatch(&replyExpectedInStream_, &StreamEvent, &valueExpectedInStream_);
    // Taken once, so that a whole batch is decoded with the same flags.
    const DecodeFlags flags = decodeFlags();
    timing::Stopwatch clock;
    size_t got = 0;
    while (got < count && scanning_) {
        const int64_t elapsed = clock.elapsedMs();
        if (elapsed >= timeoutMs) break;
        // Each node gets only what is left of the budget, so timeoutMs bounds the batch and not
        // the single node.
        const int r = decoder_.readNode(source, nodes[got], static_cast<uint32_t>(timeoutMs - elapsed), flags, wallClock);
        if (r != ResultOk) {
            count = got;
            return r;
        }
        ++got;
    }
    // Reached when time ran out between two nodes or scanning was cleared. Both give ResultFailed,
    // so the thread tests scanning_ before it looks at the result.
    if (got < count) {
        count = got;
        return ResultFailed;
    }
    return ResultOk;
}

// Unlike a plain all-or-nothing read, `count` always ends as the number of nodes actually
// read, so a batch cut short by a timeout hands on only fresh nodes.
int LumirakDriver::readNodes(node_info* nodes, size_t& count, uint32_t timeoutMs)
{
    if (!connected_) {
        count = 0;
        return ResultFailed;
    }
    timing::Stopwatch clock;
    size_t got = 0;
    while (got < count) {
        const int64_t elapsed = clock.elapsedMs();
        if (elapsed >= timeoutMs) break;
        const int r = readNodeFromPacket(nodes[got], static_cast<uint32_t>(timeoutMs - elapsed));
        if (r != ResultOk) {
            count = got;
            return r;
        }
        ++got;
    }
    if (got < count) {
        count = got;
        return ResultFailed;
    }
    return ResultOk;
}

void LumirakDriver::publishRevolution(const node_info* nodes, size_t count)
{
    // Nodes and count change under one lock, so a reader holding it sees a single whole
    // revolution. One that was not fetched in time is overwritten.
    std::lock_guard<std::mutex> l(commandLock_);
    // A revolution that does not fit is dropped whole and the previous one stays published.
    if (published_.size() < count) return;
    std::copy(nodes, nodes + count, published_.begin());
    publishedCount_ = count;
    scanEvent_.set();
}

void LumirakDriver::stopAfterFailure()
{
    // The order matters: the flag and the count are cleared before the event is set, so whoever
    // wakes up finds scanning ended and no nodes to take.
    scanning_ = false;
    {
        std::lock_guard<std::mutex> l(commandLock_);
        publishedCount_ = 0;
    }
    scanEvent_.set();
}

int LumirakDriver::scanThreadLoop()
{
    node_info batch[kBatchNodes];
    std::vector<node_info> revolution(kRevolutionCapacity);
    size_t revCount = 0;

    size_t count = kBatchNodes;
    // The first batch is discarded: the next read overwrites it, and a timeout here is not
    // counted.
    readNodesWhileScanning(batch, count, kBatchTimeoutMs);
    int timeouts = 0;
    int64_t lastHeartbeat = timing::nowMs();

    while (scanning_) {
        count = kBatchNodes;
        const int r = readNodesWhileScanning(batch, count, kBatchTimeoutMs);
        if (!scanning_) break;  // stopped on purpose: nothing to report
        if (r == ResultTimeout) {
            std::fputs("wait scan data timeout\n", stderr);
            ++timeouts;
            if (revCount > 0) revolution[0].sync_flag = 2;  // never publish a revolution with a gap
            StreamEvent.emit(StreamBatchTimeout);
            // Three timeouts in a row are tolerated and the fourth stops scanning; any good batch
            // in between resets the count.
            if (timeouts > kMaxConsecutiveTimeouts) {
                stopAfterFailure();
                StreamEvent.emit(StreamStopped);
                timeouts = 0;
            }
        } else if (r != ResultOk) {
            std::fputs("exit scanning thread!!\n", stderr);
            log(LogLevel::Error, "reception: read failed, scanning stopped: " + lastChannelError());
            stopAfterFailure();
            std::function<void()> cb;
            {
                // The callback is copied under the lock and called after its release, so it may
                // itself use functions that take callbackLock_.
                std::lock_guard<std::mutex> l(callbackLock_);
                cb = scanErrorCallback_;
            }
            if (cb) cb();
            return ResultFailed;
        } else {
            timeouts = 0;
        }

        // After a timeout, count holds the nodes read before it, and these are still stored.
        for (size_t i = 0; i < count; ++i) {
            const node_info& n = batch[i];
            // A start node closes the revolution before it and opens the next. With flags 2 2 1 2
            // 2 1, the first 1 discards the two leading nodes, because slot 0 holds no start node,
            // and the second 1 publishes three nodes.
            if (n.sync_flag == 1) {
                if (revCount > 0 && revolution[0].sync_flag == 1) publishRevolution(revolution.data(), revCount);
                revolution[0] = n;
                revCount = 1;
            } else if (revCount < kMaxRevolutionNodes) {
                revolution[revCount++] = n;
            } else {
                // When the revolution is full, further nodes land in the scratch slot and revCount
                // stays put, so they are not published.
                revolution[kMaxRevolutionNodes] = n;
            }
        }

        if (heartbeatEnabled_ && timing::nowMs() - lastHeartbeat > kHeartbeatPeriodMs) {
            int sent;
            {
                std::lock_guard<std::mutex> l(commandLock_);
                sent = sendCommand(CmdScan);
            }
            if (traceEnabled_) trace_.printf("%02x%02x[send:%s]\n", kSyncByte, CmdScan, sent == ResultOk ? "ok" : "failed");
            // The heartbeat's reply arrives in the middle of the scan data. This thread also does
            // the reading, so the flag is set before the decoder can meet that reply.
            replyExpectedInStream_ = true;
            lastHeartbeat = timing::nowMs();
        }
    }
    scanning_ = false;
    return ResultOk;
}

}  // namespace lumirak
