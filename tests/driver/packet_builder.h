/*
 * Encodes a list of samples as one scan packet: a ten-byte header, then the samples. The checksum
 * runs over the same words that go on the wire, so a packet is consistent unless breakChecksum is
 * set.
 */
#pragma once
// Builds scan packets byte by byte for decoder tests.
#include <cstdint>
#include <vector>

#include "protocol.h"

namespace testing_support {

struct Sample {
    uint16_t word;
    uint8_t intensity = 0;
};

// FSA/LSA in 1/64 degree (without the check bit); ct as on the wire.
inline std::vector<uint8_t> buildPacket(uint8_t ct, uint16_t fsaQ6, uint16_t lsaQ6, const std::vector<Sample>& samples,
                                        bool intensity, bool breakChecksum = false)
{
    // Bit 0 carries the check bit, so the angle moves up by one: 90 degrees is 5760 in and 11521
    // (0x2D01) out.
    const uint16_t fsa = static_cast<uint16_t>((fsaQ6 << 1) | 1);
    const uint16_t lsa = static_cast<uint16_t>((lsaQ6 << 1) | 1);
    const uint8_t lsn = static_cast<uint8_t>(samples.size());
    uint16_t cs = 0x55AA ^ fsa;
    for (const auto& s : samples) {
        if (intensity) cs ^= s.intensity;
        cs ^= s.word;
    }
    cs ^= static_cast<uint16_t>(ct | (lsn << 8));
    cs ^= lsa;
    // Flips one bit in each checksum byte, which guarantees a mismatch.
    if (breakChecksum) cs ^= 0x0101;
    std::vector<uint8_t> p = {0xAA, 0x55, ct, lsn, 0, 0, 0, 0, 0, 0};
    lumirak::writeLe16(&p[4], fsa);
    lumirak::writeLe16(&p[6], lsa);
    lumirak::writeLe16(&p[8], cs);
    for (const auto& s : samples) {
        if (intensity) p.push_back(s.intensity);
        p.push_back(static_cast<uint8_t>(s.word));
        p.push_back(static_cast<uint8_t>(s.word >> 8));
    }
    return p;
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace testing_support
