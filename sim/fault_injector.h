#pragma once
// Line faults applied to outgoing measurement packets, from a repeatable random sequence.
#include <cstdint>
#include <random>
#include <vector>

#include "virtual_lidar.h"

namespace lidarsim {

class FaultInjector {
public:
    void reseed(uint32_t seed) { rng_.seed(seed); }
    // The bytes to send for one packet: maybe noise bytes before it (a gap between
    // packets), maybe a wrong checksum, maybe one byte missing.
    std::vector<uint8_t> apply(std::vector<uint8_t> packet, const FaultConfig& faults);
    // Maybe noise bytes before a console reply (noiseRate, when noiseOnText is on).
    std::vector<uint8_t> applyToText(std::vector<uint8_t> reply, const FaultConfig& faults);

private:
    bool chance(double rate);
    std::vector<uint8_t> applyToText(std::vector<uint8_t> packet, const FaultConfig& faults, bool noisy);
    std::mt19937 rng_{1};
};

}  // namespace lidarsim
