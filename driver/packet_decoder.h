#pragma once
// The scan packet decoder: bytes in, one node_info per call out.
//
// A packet on the wire (without intensity, LSN = 2):
//   AA 55 | CT 01 | LSN 02 | FSA 41 0E | LSA 81 0E | CS lo hi | W0 lo hi | W1 lo hi
// CT bit 0 marks the packet that starts a revolution (bits 7..1: frequency in 0.1 Hz);
// FSA/LSA carry the angle in 1/64 degree in bits 15..1 with bit 0 set as a check bit;
// CS is the XOR of the 16-bit words 55AA, FSA, every sample, CT|LSN<<8 and LSA.
//
// The decoder pulls bytes from a ByteSource (the channel in the driver, memory in tests
// and the fuzzer). While a framed reply is expected inside the stream it watches the gaps
// between packets for A5 5A ... and raises the reply's value as a stream event.
// No allocation happens per packet or node.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lsignal.h"
#include "protocol.h"
#include "trace_log.h"

namespace lumirak {

// Stream events raised while decoding.
enum StreamEventCode : int {
    StreamReplyEmpty = -1,      // a 0x04/0x06 reply of length 0 inside the stream
    StreamScanAck = -2,         // a 0x81 reply inside the stream (scan/heartbeat acknowledged)
    StreamStopped = -3,         // scanning stopped after more than 3 batch timeouts in a row
    StreamBatchTimeout = -4,    // one batch timed out
};

// Where the decoder's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // As ChannelDevice::waitForData.
    virtual int wait(size_t count, uint32_t timeoutMs, size_t* available) = 0;
    virtual size_t read(uint8_t* data, size_t length) = 0;
};

// Bytes from memory; a wait for more than what is left times out.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<uint8_t>& v) : data_(v.data()), size_(v.size()) {}
    int wait(size_t count, uint32_t, size_t* available) override;
    size_t read(uint8_t* data, size_t length) override;
    size_t left() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The decoding switches the host sets per model.
struct DecodeFlags {
    bool intensity = false;           // 3-byte samples (intensity byte + distance word)
    bool halfMillimetre = false;      // distance in 1/2 mm in bits 15..1
    bool plainMillimetre = false;     // distance word in whole mm, no flag bits
    bool angleCorrection = true;      // distance-dependent angle correction of triangulation heads
};

// The per-sample arithmetic, as pure functions.
namespace node_math {
// Angle correction in 1/64 degree for a raw distance word (0 for no return).
int angleCorrectionQ6(uint16_t rawDistance, const DecodeFlags& flags);
int angleCorrectionQ6Direct(uint16_t rawDistance, const DecodeFlags& flags);
// Brings a q6 angle into [0, 23040]: +23040 when negative, -23040 above 23040.
double wrapQ6(double a);
long double wrapQ6(long double a);
// Step between samples in 1/64 degree from first/last angle (already >> 1).
float angleStep(uint16_t first, uint16_t last, uint8_t lsn);
// Fills quality, distance, raw_distance, correction and angles for one good sample.
// baseAngleQ6 = index * step + first angle, which double holds exactly (see readNode).
void fillSample(node_info& node, uint16_t word, uint8_t intensity, double baseAngleQ6, const DecodeFlags& flags);
// The same in extended precision, to check that double changes no result.
void fillSampleExtended(node_info& node, uint16_t word, uint8_t intensity, long double baseAngleQ6,
                        const DecodeFlags& flags);
}  // namespace node_math

// What a decoder has seen since it was made: bytes read from the line, packets whose header
// was recognised, those of them that failed their checksum, and the samples of good packets.
// Telling "nothing arrives" from "bytes arrive but nothing decodes" needs these.
struct StreamCounters {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t checksumFailures = 0;
    uint64_t points = 0;
};

class PacketDecoder {
public:
    PacketDecoder();

    // Sample size 3 with intensity, else 2; changes the packet buffer's size.
    void setIntensityMode(bool on);
    bool intensityMode() const { return bytesPerSample_ == 3; }

    // The wall clock in nanoseconds; read when a revolution-start packet has arrived.
    using Clock = uint64_t (*)();

    // Produces exactly one node. Reads a new packet when the previous one is used up.
    // Errors of the source are returned unchanged (a silent line gives ResultTimeout);
    // ResultFailed when the packet is not complete within timeoutMs. The sample layout
    // follows setIntensityMode(); flags.intensity is not consulted.
    int readNode(ByteSource& source, node_info& node, uint32_t timeoutMs, const DecodeFlags& flags, Clock nowNs);
    // Forgets any packet in progress (a new measurement starts).
    void reset();

    // Timing used for stamps.
    void setTiming(uint32_t pointTimeNs, uint32_t byteTimeNs)
    {
        pointTimeNs_ = pointTimeNs;
        byteTimeNs_ = byteTimeNs;
    }

    // Framed replies inside the stream are only looked for while *expected is true; the
    // flag is cleared when one is found. Events go to `events`. Both may be null.
    // valueExpected (may be null): a value reply (a frequency step's) is outstanding; a
    // scan acknowledgement (a heartbeat's) that arrives first then leaves the watch on, so
    // the value reply that follows is still found. A value reply clears both flags.
    void setReplyWatch(std::atomic<bool>* expected, lsignal::signal<void(int)>* events,
                       std::atomic<bool>* valueExpected = nullptr)
    {
        replyExpected_ = expected;
        events_ = events;
        valueExpected_ = valueExpected;
    }
    // Hex trace of everything read while the trace is open; null disables.
    void setTrace(TraceLog* trace) { trace_ = trace; }

    uint8_t scanFrequency() const { return scanFrequency_; }
    // Safe to call from any thread while another one decodes.
    StreamCounters counters() const;
    bool lastChecksumGood() const { return checksumGood_; }
    uint16_t sampleIndex() const { return sampleIndex_; }

private:
    int readPacket(ByteSource& source, node_info& node, uint32_t timeoutMs);
    void feedHeader(uint8_t byte, node_info& node);
    bool offerToReplyDetector(uint8_t byte);
    void raise(int value);
    void traceByte(const char* fmt, unsigned value);

    std::vector<uint8_t> packet_;
    int bytesPerSample_ = 2;
    uint16_t sampleIndex_ = 0;
    float step_ = 0;
    uint16_t firstAngle_ = 0;
    uint16_t lastAngle_ = 0;
    uint16_t receivedChecksum_ = 0;
    uint16_t computedChecksum_ = 0;
    uint16_t typeWord_ = 0;
    uint16_t lastAngleWord_ = 0;
    bool checksumGood_ = true;
    uint8_t scanFrequency_ = 0;
    uint64_t stampBase_ = 0;
    int headerPos_ = 0;
    bool droppedBytes_ = false;

    // In-stream reply detector (its position restarts with every packet read).
    int replyPos_ = 0;
    uint8_t replyHeader_[7] = {};
    uint32_t replyLength_ = 0;
    uint32_t replyCount_ = 0;
    uint32_t replyValue_ = 0;

    uint32_t pointTimeNs_ = 250000;
    uint32_t byteTimeNs_ = 0;
    std::atomic<bool>* replyExpected_ = nullptr;
    std::atomic<bool>* valueExpected_ = nullptr;
    lsignal::signal<void(int)>* events_ = nullptr;
    bool tracing() const { return trace_ && trace_->active(); }
    TraceLog* trace_ = nullptr;

    std::atomic<uint64_t> bytesSeen_{0};
    std::atomic<uint64_t> packetsSeen_{0};
    std::atomic<uint64_t> checksumFailures_{0};
    std::atomic<uint64_t> pointsDecoded_{0};
};

}  // namespace lumirak
