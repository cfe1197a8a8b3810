/*
 * Turns a byte stream into scan nodes, one per readNode call. readNode asks readPacket for a
 * packet when no sample is pending; readPacket gathers ten header bytes, passing each to the reply
 * detector first and to the header state machine if the detector does not take it, then reads the
 * samples and checks the checksum. Angle, step, type word and checksum state stay in members
 * between calls, so the remaining samples of a packet need no further input. The node_math
 * functions do the per-sample arithmetic and keep no state but the correction tables.
 */
#include "packet_decoder.h"

#include <cmath>
#include <mutex>
#include <cstring>

#include "timing.h"

namespace lumirak {

int MemorySource::wait(size_t count, uint32_t, size_t* available)
{
    // A wait for zero bytes also times out, and a partial remainder is reported as 0 available,
    // although read would still hand it out.
    if (left() >= count && count > 0) {
        if (available) *available = left();
        return ResultOk;
    }
    if (available) *available = 0;
    return ResultTimeout;
}

size_t MemorySource::read(uint8_t* data, size_t length)
{
    // The copy is clamped to what is left, so a read at the end returns 0, which readPacket treats
    // as a failure.
    const size_t n = length < left() ? length : left();
    std::memcpy(data, data_ + pos_, n);
    pos_ += n;
    return n;
}

namespace node_math {

namespace {

// Scales the word to millimetres (mode 2 whole, 1 half, 0 quarter) and returns the correction in
// 1/64 degree. It is positive below 155.3 mm and negative above. A word of 4000 in mode 0 is 1000
// mm and gives about -432.8, which the callers truncate to -432. The distance must not be 0, since
// it is a divisor.
long double correctionFor(uint16_t rawDistance, int mode)
{
    long double d;
    if (mode == 2)
        d = rawDistance;
    else if (mode == 1)
        d = rawDistance * 0.5L;
    else
        d = rawDistance * 0.25L;
    return std::atan(21.8L * (155.3L - d) / (155.3L * d)) * 180.0L / 3.1415L * 64.0L;
}

// The correction depends only on the distance word and its scale, so each scale's 65536
// values are computed once (a few milliseconds) instead of one atan per point.
const std::vector<int16_t>& correctionTable(int mode)
{
    static std::vector<int16_t> tables[3];
    static std::once_flag once[3];
    // Concurrent first callers of a scale wait here until its table is complete; after that the
    // table is only read, so lookups need no lock.
    std::call_once(once[mode], [mode] {
        std::vector<int16_t>& t = tables[mode];
        t.resize(65536);
        // Entry 0 is set by hand and the loop starts at 1, because the formula divides by the
        // distance. An arctangent stays within 90 degrees, about 5760 in these units, so the other
        // values fit int16_t.
        t[0] = 0;
        for (uint32_t w = 1; w < 65536; ++w)
            t[w] = static_cast<int16_t>(static_cast<int>(correctionFor(static_cast<uint16_t>(w), mode)));
    });
    return tables[mode];
}

}  // namespace

int angleCorrectionQ6(uint16_t rawDistance, const DecodeFlags& flags)
{
    if (rawDistance == 0) return 0;
    // The whole-millimetre flag wins when both flags are set. The direct variant must choose its
    // mode the same way for the two to be comparable.
    const int mode = flags.plainMillimetre ? 2 : flags.halfMillimetre ? 1 : 0;
    return correctionTable(mode)[rawDistance];
}

// The same value computed directly, for checking the table.
int angleCorrectionQ6Direct(uint16_t rawDistance, const DecodeFlags& flags)
{
    if (rawDistance == 0) return 0;
    const int mode = flags.plainMillimetre ? 2 : flags.halfMillimetre ? 1 : 0;
    return static_cast<int>(correctionFor(rawDistance, mode));
}

namespace {

// Corrects by one turn at most, so the input may lie no more than a turn outside the range.
// Exactly 23040 is kept: 23040 stays 23040, while 23168 becomes 128.
template <typename Real>
Real wrapQ6Of(Real a)
{
    if (a < 0) return a + kFullTurnQ6;
    if (a > kFullTurnQ6) return a - kFullTurnQ6;
    return a;
}

}  // namespace

double wrapQ6(double a) { return wrapQ6Of(a); }
long double wrapQ6(long double a) { return wrapQ6Of(a); }

float angleStep(uint16_t first, uint16_t last, uint8_t lsn)
{
    // A single sample has no interval, and returning here also avoids dividing by zero.
    if (lsn <= 1) return 0.0f;
    int span;
    // A packet that crosses the zero angle ends below where it began, so a full turn is added.
    // From 22400 (350 degrees) to 640 (10 degrees) with 11 samples, the span is 1280 and the step
    // 128, or 2 degrees. Other falling angles give a negative step.
    if (last < first && first >= kHalfTurnQ6 && last <= kHalfTurnQ6)
        span = last + kFullTurnQ6 - first;
    else
        span = static_cast<int>(last) - static_cast<int>(first);
    return static_cast<float>(span) / static_cast<float>(lsn - 1);
}

namespace {

template <typename Real>
void fillSampleOf(node_info& node, uint16_t w, uint8_t intensity, Real a, const DecodeFlags& flags)
{
    // With intensity, the low bits of the distance word become the high bits of the quality. Word
    // 4002 at quarter millimetres with intensity 16 gives distance 1000 and quality 2 * 256 + 16 =
    // 528.
    if (flags.intensity) {
        if (flags.halfMillimetre) {
            node.distance = static_cast<uint16_t>(w >> 1);
            node.quality = static_cast<uint16_t>((w & 1) * 256 + intensity);
        } else {
            node.distance = static_cast<uint16_t>(w >> 2);
            node.quality = static_cast<uint16_t>((w & 3) * 256 + intensity);
        }
        if (flags.plainMillimetre)
            node.raw_distance = w;
        else if (flags.halfMillimetre)
            node.raw_distance = static_cast<uint16_t>(w & ~1u);
        else
            node.raw_distance = static_cast<uint16_t>(w & ~3u);
        if (flags.plainMillimetre) {
            if (!flags.halfMillimetre) node.distance = node.raw_distance;
            node.quality = intensity;
        }
    } else {
        // Without intensity, raw_distance keeps the low flag bits of the word. In the
        // half-millimetre branch quality is not written, so the value the caller put there
        // remains.
        node.raw_distance = w;
        if (flags.halfMillimetre) {
            node.distance = static_cast<uint16_t>(w >> 1);
        } else {
            node.distance = static_cast<uint16_t>(w >> 2);
            node.quality = static_cast<uint16_t>(1008 + 4 * (w & 3));
        }
        if (flags.plainMillimetre && !flags.halfMillimetre) node.distance = w;
    }

    // The lookup uses raw_distance, so it has to follow the branches above that set it.
    const int c = angleCorrectionQ6(node.raw_distance, flags);
    // Angles are truncated to whole 1/64 degrees and stored as on the wire, in bits 15..1 with bit
    // 0 set: 1824 (28.5 degrees) becomes 3649. The wrap comes first, so the largest result is
    // 46081 and fits 16 bits.
    node.raw_angle_q6 = static_cast<uint16_t>(static_cast<int>(wrapQ6Of<Real>(a)) * 2 + 1);
    if (flags.angleCorrection) {
        node.angle_q6 = static_cast<uint16_t>(static_cast<int>(wrapQ6Of<Real>(a + c)) * 2 + 1);
        // Same encoding, but signed: a correction of -432 is stored as -863, and no correction as
        // 1.
        node.correction_q6 = 2 * c + 1;
    } else {
        node.angle_q6 = node.raw_angle_q6;
        node.correction_q6 = 1;
    }
}

}  // namespace

void fillSample(node_info& node, uint16_t w, uint8_t intensity, double a, const DecodeFlags& flags)
{
    fillSampleOf(node, w, intensity, a, flags);
}

void fillSampleExtended(node_info& node, uint16_t w, uint8_t intensity, long double a, const DecodeFlags& flags)
{
    fillSampleOf(node, w, intensity, a, flags);
}

}  // namespace node_math

PacketDecoder::PacketDecoder() : packet_(kPacketBufferPlain, 0) {}

void PacketDecoder::setIntensityMode(bool on)
{
    const int bps = on ? 3 : 2;
    // Setting the current mode again must not disturb a packet in progress. A real change drops
    // it, because its bytes were laid out for the other sample size.
    if (bps == bytesPerSample_) return;
    bytesPerSample_ = bps;
    packet_.assign(on ? kPacketBufferIntensity : kPacketBufferPlain, 0);
    sampleIndex_ = 0;
    headerPos_ = 0;
}

void PacketDecoder::traceByte(const char* fmt, unsigned value)
{
    if (tracing()) trace_->printf(fmt, value);
}

void PacketDecoder::raise(int value)
{
    if (events_) events_->emit(value);
}

// Returns true when the byte belongs to a framed reply and must not reach the header
// state machine. Replies only sit between packets, so the search runs while the header
// state machine waits for AA.
bool PacketDecoder::offerToReplyDetector(uint8_t b)
{
    if (!replyExpected_ || !replyExpected_->load()) return false;
    switch (replyPos_) {
    case 0:
        // The A5 is still passed on; the header state machine is at position 0 and drops it as not
        // being AA, so headerPos_ is still 0 when the next byte is tested.
        if (b == kSyncByte && headerPos_ == 0) {
            replyHeader_[0] = b;
            replyPos_ = 1;
            traceByte("%02x", b);
        }
        return false;
    case 1:
        if (b == kSyncByte2 && headerPos_ == 0) {
            replyHeader_[1] = b;
            replyPos_ = 2;
            traceByte("%02x", b);
            return true;
        }
        // A stray A5 gives up the search but not this byte, so an AA right after it still starts a
        // packet.
        replyPos_ = 0;
        return false;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        replyHeader_[replyPos_++] = b;
        traceByte("%02x", b);
        if (replyPos_ == 7) {
            // The top two bits of the length word are not part of the length. Count and value
            // restart here for the payload that follows.
            replyLength_ = readLe32(replyHeader_ + 2) & 0x3FFFFFFFu;
            replyCount_ = 0;
            replyValue_ = 0;
        }
        return true;
    default: {
        const uint8_t type = replyHeader_[6];
        if (type == ReplyValue || type == ReplyHealth) {
            if (valueExpected_) valueExpected_->store(false);
            // An empty reply is noticed only when the next byte arrives. That byte belongs to the
            // stream, so it is handed on.
            if (replyLength_ == 0) {
                replyExpected_->store(false);
                replyPos_ = 0;
                raise(StreamReplyEmpty);
                return false;
            }
            // The value is collected in 32 bits, so a longer payload ends the watch without an
            // event.
            if (replyLength_ > 4) {
                replyExpected_->store(false);
                replyPos_ = 0;
                return false;
            }
            // The payload is little-endian: E8 03 00 00 builds up to 1000.
            replyValue_ |= static_cast<uint32_t>(b) << (8 * replyCount_);
            ++replyCount_;
            if (replyCount_ < replyLength_) return false;
            // The watch is cleared before the event goes out, so a listener that sets the flag
            // again is not overruled.
            replyExpected_->store(false);
            replyPos_ = 0;
            raise(static_cast<int>(replyValue_));
            return true;
        }
        if (type == ReplyMeasurement) {
            // A value reply still outstanding keeps the watch on for its arrival.
            if (!valueExpected_ || !valueExpected_->load()) replyExpected_->store(false);
            replyPos_ = 0;
            raise(StreamScanAck);
            if (tracing()) trace_->printf("[heartbeat]\n");
            // This byte is the first one after the acknowledgement and may be the AA of a packet,
            // so it goes on to the header state machine.
            return false;
        }
        return false;  // unknown type: the detector stays put for the rest of this read
    }
    }
}

// Takes one header byte at the current position. Accepted bytes leave the switch to be stored and
// counted at the bottom; a rejected byte returns early and the search for AA starts over.
void PacketDecoder::feedHeader(uint8_t b, node_info& node)
{
    switch (headerPos_) {
    case 0:
        if (b != 0xAA) {
            traceByte("[%02x]", b);
            droppedBytes_ = true;
            return;
        }
        if (droppedBytes_ && tracing()) trace_->printf("[end]\n");
        droppedBytes_ = false;
        traceByte("%02x", b);
        break;
    case 1:
        if (b != 0x55) {
            traceByte("[%02x][header error]\n", b);
            headerPos_ = 0;
            return;
        }
        traceByte("%02x", b);
        // Every packet's checksum starts from the header word, which also clears what the previous
        // packet left.
        computedChecksum_ = kPacketHeaderWord;
        break;
    case 2:
        traceByte("%02x", b);
        typeWord_ = b;
        if (b & 1) {
            // Only revolution-start packets carry a frequency, so the member keeps it for the
            // packets in between. A byte of 79 hex gives 60, or 6.0 Hz.
            scanFrequency_ = static_cast<uint8_t>(b >> 1);
            node.scan_frequency = scanFrequency_;
            if (scanFrequency_ != 0 && tracing())
                trace_->printf("[[%02x][FREQUENCE[%f]]]\n", b, scanFrequency_ / 10.0);
        }
        break;
    case 3:
        traceByte("[%02x]", b);
        typeWord_ = static_cast<uint16_t>(typeWord_ + b * 256);
        break;
    case 4:
    case 6:
        if (!(b & 1)) {
            traceByte(headerPos_ == 4 ? "[%02x][ first sample angle error]\n" : "[%02x][ last sample angle error]\n", b);
            headerPos_ = 0;
            return;
        }
        traceByte("%02x", b);
        break;
    case 5: {
        traceByte("%02x", b);
        // The high byte is stored ahead of the common store below, because readLe16 needs both
        // bytes now. Positions 7 and 9 do the same.
        packet_[5] = b;
        const uint16_t fsa = readLe16(&packet_[4]);
        computedChecksum_ ^= fsa;
        firstAngle_ = static_cast<uint16_t>(fsa >> 1);
        break;
    }
    case 7: {
        traceByte("%02x", b);
        packet_[7] = b;
        lastAngleWord_ = readLe16(&packet_[6]);
        lastAngle_ = static_cast<uint16_t>(lastAngleWord_ >> 1);
        // The step needs the sample count, which position 3 has already stored in packet_[3].
        step_ = node_math::angleStep(firstAngle_, lastAngle_, packet_[3]);
        break;
    }
    case 8:
        traceByte("[%02x]", b);
        break;
    case 9:
        traceByte("[%02x]", b);
        packet_[9] = b;
        receivedChecksum_ = readLe16(&packet_[8]);
        break;
    default:
        return;
    }
    packet_[static_cast<size_t>(headerPos_)] = b;
    ++headerPos_;
}

// Reads one whole packet, with one stopwatch limiting header and samples together. A failure
// during the header keeps headerPos_, so the next call resumes there; a failure during the samples
// resets it.
int PacketDecoder::readPacket(ByteSource& source, node_info& node, uint32_t timeoutMs)
{
    timing::Stopwatch clock;
    replyPos_ = 0;
    uint8_t chunk[kPacketHeaderSize];
    while (headerPos_ < static_cast<int>(kPacketHeaderSize)) {
        const int64_t elapsed = clock.elapsedMs();
        if (elapsed > timeoutMs) return ResultFailed;
        // Asking only for the missing header bytes keeps sample bytes out of chunk. Bytes dropped
        // or taken by the detector leave headerPos_ behind, and the loop asks again.
        const size_t missing = kPacketHeaderSize - static_cast<size_t>(headerPos_);
        size_t avail = 0;
        const int r = source.wait(missing, static_cast<uint32_t>(timeoutMs - elapsed), &avail);
        if (r != ResultOk) return r;
        const size_t n = source.read(chunk, missing);
        if (n == 0) return ResultFailed;
        bytesSeen_.fetch_add(n, std::memory_order_relaxed);
        for (size_t k = 0; k < n; ++k) {
            if (!offerToReplyDetector(chunk[k])) feedHeader(chunk[k], node);
        }
    }

    const uint8_t lsn = packet_[3];
    // A count of 0 skips the sample loop. The largest packet has 255 samples, so packet_ must hold
    // the header plus 255 times the sample size.
    const size_t total = static_cast<size_t>(lsn) * static_cast<size_t>(bytesPerSample_);
    size_t got = 0;
    // A packet cut short is dropped whole: the next read starts at a header again.
    while (got < total) {
        const int64_t elapsed = clock.elapsedMs();
        if (elapsed > timeoutMs) {
            headerPos_ = 0;
            return ResultFailed;
        }
        size_t avail = 0;
        const int r = source.wait(total - got, static_cast<uint32_t>(timeoutMs - elapsed), &avail);
        if (r != ResultOk) {
            headerPos_ = 0;
            return r;
        }
        const size_t n = source.read(&packet_[kPacketHeaderSize + got], total - got);
        if (n == 0) {
            headerPos_ = 0;
            return ResultFailed;
        }
        if (tracing())
            for (size_t k = 0; k < n; ++k) trace_->printf("%02x", packet_[kPacketHeaderSize + got + k]);
        bytesSeen_.fetch_add(n, std::memory_order_relaxed);
        got += n;
    }
    headerPos_ = 0;

    uint16_t sum = computedChecksum_;
    const uint8_t* s = &packet_[kPacketHeaderSize];
    for (size_t i = 0; i < lsn; ++i) {
        if (bytesPerSample_ == 3) {
            // The intensity byte enters the XOR as a word with a zero high byte, separate from the
            // distance word.
            sum ^= s[3 * i];
            sum ^= readLe16(s + 3 * i + 1);
        } else {
            sum ^= readLe16(s + 2 * i);
        }
    }
    // XOR does not depend on order, so these two words can come last. With FSA 0E41, type word
    // 0201, LSA 0E81 and two equal samples that cancel out, 55AA becomes 576B, sent as 6B 57.
    sum ^= typeWord_;
    sum ^= lastAngleWord_;
    computedChecksum_ = sum;
    checksumGood_ = sum == receivedChecksum_;
    packetsSeen_.fetch_add(1, std::memory_order_relaxed);
    if (checksumGood_)
        pointsDecoded_.fetch_add(lsn, std::memory_order_relaxed);
    else
        checksumFailures_.fetch_add(1, std::memory_order_relaxed);
    if (tracing())
        trace_->printf("[%02x][%02x]%s\n", sum & 0xFF, sum >> 8, checksumGood_ ? "" : "[checksum error]");
    // A bad checksum is not an error here; readNode looks at checksumGood_ and gives blank nodes
    // instead.
    return ResultOk;
}

StreamCounters PacketDecoder::counters() const
{
    // Each counter is loaded separately, so while another thread decodes, the four values may come
    // from slightly different moments.
    StreamCounters c;
    c.bytes = bytesSeen_.load(std::memory_order_relaxed);
    c.packets = packetsSeen_.load(std::memory_order_relaxed);
    c.checksumFailures = checksumFailures_.load(std::memory_order_relaxed);
    c.points = pointsDecoded_.load(std::memory_order_relaxed);
    return c;
}

void PacketDecoder::reset()
{
    // Index 0 makes the next readNode fetch a new packet. Counters, scan frequency, sample size
    // and stamp base are kept.
    sampleIndex_ = 0;
    headerPos_ = 0;
    replyPos_ = 0;
    droppedBytes_ = false;
}

int PacketDecoder::readNode(ByteSource& source, node_info& node, uint32_t timeoutMs, const DecodeFlags& flags,
                            Clock nowNs)
{
    node.scan_frequency = 0;
    if (sampleIndex_ == 0) {
        const int r = readPacket(source, node, timeoutMs);
        if (r != ResultOk) return r;
    }
    // A packet without samples carries no point; take the next one within the same budget.
    if (packet_[3] == 0) {
        timing::Stopwatch clock;
        while (packet_[3] == 0) {
            const int64_t elapsed = clock.elapsedMs();
            // Clamping at 0 keeps the subtraction from turning negative and becoming a huge
            // unsigned timeout.
            const uint32_t left = elapsed >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsed);
            const int r = readPacket(source, node, left);
            if (r != ResultOk) return r;
        }
    }

    const uint8_t lsn = packet_[3];
    const uint16_t i = sampleIndex_;
    node.sync_flag = (typeWord_ & 1) ? 1 : 2;
    node.quality = 40;
    // Each sample of a bad packet still yields a node, with zero distance and an encoded angle of
    // 0, so node count and stamps keep advancing. Its sync flag is forced to 2, since the type
    // word cannot be relied on.
    if (!checksumGood_) {
        node.sync_flag = 2;
        node.angle_q6 = 1;
        node.distance = 0;
        node.raw_distance = 0;
        node.correction_q6 = 0;
        node.raw_angle_q6 = 1;
    } else {
        uint16_t word;
        uint8_t intensity = 0;
        const uint8_t* s = &packet_[kPacketHeaderSize];
        if (bytesPerSample_ == 3) {
            intensity = s[3 * i];
            word = readLe16(s + 3 * i + 1);
        } else {
            word = readLe16(s + static_cast<size_t>(bytesPerSample_) * i);
        }
        DecodeFlags f = flags;
        // The layout comes from the size the packet was read with, so the caller's flag cannot
        // contradict it.
        f.intensity = bytesPerSample_ == 3;
        // The step is a float, the index below 256 and the first angle an integer, so the
        // base angle (and its sum with the integer correction) is exact in double: the
        // truncations give the same integers as in extended precision, without x87 code.
        const double a = static_cast<double>(i) * step_ + firstAngle_;
        node_math::fillSample(node, word, intensity, a, f);
    }

    if (node.sync_flag == 1) {
        // Moves back from the present by the transmission time and by the point intervals between
        // first and last sample; for LSN 1 that is 13 byte times and no interval. Nodes without
        // sync flag 1 continue from the stored base.
        stampBase_ = nowNs() - (3ull * lsn + 10) * byteTimeNs_ - static_cast<uint64_t>(lsn - 1) * pointTimeNs_;
    }
    node.stamp = stampBase_ + static_cast<uint64_t>(pointTimeNs_) * i;
    node.scan_frequency = scanFrequency_;

    if (i + 1 < lsn) {
        sampleIndex_ = static_cast<uint16_t>(i + 1);
    } else {
        sampleIndex_ = 0;
        // The base moves one point past the last sample, so the next packet continues evenly
        // unless it sets a new base.
        stampBase_ = node.stamp + pointTimeNs_;
    }
    return ResultOk;
}

}  // namespace lumirak
