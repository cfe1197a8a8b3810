#pragma once
// Device-side encoders: framed replies and measurement packets, as pure functions.
#include <cstdint>
#include <vector>

#include "virtual_lidar.h"

namespace lidarsim {

// Reply header: A5 5A len(4 bytes LE, top two bits = send mode) type.
// Example: the scan acknowledgement A5 5A 05 00 00 40 81 (length 5, send mode 1).
std::vector<uint8_t> replyHeader(uint32_t length, uint8_t type, uint8_t sendMode = 0);
// Header followed by the payload; the header's length is the payload's.
std::vector<uint8_t> framedReply(uint8_t type, const std::vector<uint8_t>& payload);

struct Sample {
    uint16_t word = 0;      // distance word as sent
    uint8_t intensity = 0;  // intensity byte (3-byte samples only)
};

// Encodes one sample: distance in mm (0 = no return) and a ten-bit intensity.
//   Quarter: word = mm << 2 | (intensity mode: intensity bits 9..8; else flags 0)
//   Half:    word = mm << 1 | (intensity mode: intensity bit 8; else flag 0)
//   Whole:   word = mm; the intensity byte alone carries intensity (clamped to 255)
Sample encodeSample(double distanceMm, uint16_t intensity10, DistanceWord word, bool withIntensity);
// Largest distance (mm) a word layout can carry.
double wordMaxMm(DistanceWord word);

// Measurement packet: AA 55 CT LSN FSA LSA CS samples. fsaQ6/lsaQ6 are angles in 1/64
// degree (sent shifted left by one with the check bit 0 set). CS is the XOR of the
// little-endian words 0x55AA, FSA, each sample (intensity byte as a word, then the distance
// word), CT | LSN << 8, LSA.
std::vector<uint8_t> encodePacket(uint8_t ct, uint16_t fsaQ6, uint16_t lsaQ6,
                                  const std::vector<Sample>& samples, bool withIntensity);

}  // namespace lidarsim
