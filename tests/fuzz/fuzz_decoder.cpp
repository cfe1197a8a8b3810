// libFuzzer target: the packet decoder (with the in-stream reply detector) and the
// response-header synchroniser over arbitrary bytes.
//
// Input: byte 0 holds the switches (bit 0 intensity, 1 half mm, 2 whole mm, 3 no angle
// correction, 4 replies expected, 5 fix up checksums); the rest is the stream. With bit 5
// set, every well-formed header's checksum is recomputed so the fuzzer reaches the samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packet_decoder.h"
#include "protocol.h"

using namespace lumirak;

namespace {

void fixChecksums(std::vector<uint8_t>& s, int bytesPerSample)
{
    for (size_t p = 0; p + kPacketHeaderSize <= s.size(); ++p) {
        if (s[p] != 0xAA || s[p + 1] != 0x55) continue;
        s[p + 4] |= 1;
        s[p + 6] |= 1;
        const uint8_t lsn = s[p + 3];
        const size_t end = p + kPacketHeaderSize + static_cast<size_t>(lsn) * bytesPerSample;
        if (end > s.size()) return;
        uint16_t cs = 0x55AA ^ readLe16(&s[p + 4]);
        for (size_t i = 0; i < lsn; ++i) {
            const uint8_t* q = &s[p + kPacketHeaderSize + i * bytesPerSample];
            if (bytesPerSample == 3) cs ^= q[0];
            cs ^= readLe16(q + bytesPerSample - 2);
        }
        cs ^= static_cast<uint16_t>(s[p + 2] | (lsn << 8));
        cs ^= readLe16(&s[p + 6]);
        writeLe16(&s[p + 8], cs);
        p = end - 1;
    }
}

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

// What every decoded node must satisfy, whatever the bytes were.
void checkNode(const node_info& n, DecodeFlags f)
{
    check(n.sync_flag == 1 || n.sync_flag == 2);
    // Angles lie within one turn and carry the check bit.
    check((n.angle_q6 & 1) == 1 && (n.raw_angle_q6 & 1) == 1);
    check((n.angle_q6 >> 1) <= kFullTurnQ6 && (n.raw_angle_q6 >> 1) <= kFullTurnQ6);
    if (n.distance == 0 && n.raw_distance == 0) return;  // no return, or a sample of a bad packet
    // The distance follows from the word as the switches say.
    const uint16_t raw = n.raw_distance;
    if (f.intensity) {
        if (f.plainMillimetre)
            check(n.distance == (f.halfMillimetre ? raw >> 1 : raw));
        else if (f.halfMillimetre)
            check((raw & 1) == 0 && n.distance == raw >> 1);
        else
            check((raw & 3) == 0 && n.distance == raw >> 2);
    } else if (f.halfMillimetre) {
        check(n.distance == raw >> 1);
    } else if (f.plainMillimetre) {
        check(n.distance == raw);
    } else {
        check(n.distance == raw >> 2 && n.quality == 1008 + 4 * (raw & 3));
    }
    // The corrected angle is the raw one plus the correction for this distance (in a turn).
    if (!f.angleCorrection) {
        check(n.correction_q6 == 1 && n.angle_q6 == n.raw_angle_q6);
        return;
    }
    check((n.correction_q6 & 1) == 1);
    const int c = (n.correction_q6 - 1) / 2;
    check(c == node_math::angleCorrectionQ6(raw, f));
    const int diff = static_cast<int>(n.angle_q6 >> 1) - static_cast<int>(n.raw_angle_q6 >> 1) - c;
    check(diff % kFullTurnQ6 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t sw = data[0];
    DecodeFlags flags;
    flags.intensity = sw & 1;
    flags.halfMillimetre = sw & 2;
    flags.plainMillimetre = sw & 4;
    flags.angleCorrection = !(sw & 8);
    std::vector<uint8_t> stream(data + 1, data + size);
    if (sw & 0x20) fixChecksums(stream, flags.intensity ? 3 : 2);

    PacketDecoder decoder;
    decoder.setIntensityMode(flags.intensity);
    decoder.setTiming(125000, 86800);
    std::atomic<bool> expected{(sw & 0x10) != 0};
    lsignal::signal<void(int)> events;
    events.connect([&](int) { expected = (sw & 0x10) != 0; });
    decoder.setReplyWatch(&expected, &events);
    MemorySource source(stream);
    node_info node{};
    for (size_t guard = 0; guard < stream.size() + 1024; ++guard) {
        if (decoder.readNode(source, node, 50, flags, [] { return uint64_t{1'000'000'000}; }) != ResultOk) break;
        checkNode(node, flags);
    }

    ResponseHeaderSync sync;
    for (uint8_t b : stream) {
        if (sync.feed(b) && sync.header().length > 0x3FFFFFFFu) __builtin_trap();
    }
    return 0;
}
