/*
 * Damages outgoing bytes at configured rates: a packet may get a flipped checksum bit, lose a byte
 * and gain noise in front, while text can only gain noise. All draws share one generator, so
 * results depend on call order.
 */
#include "fault_injector.h"

namespace lidarsim {
namespace {
constexpr size_t kChecksumOffset = 8;  // CS word of the packet header
constexpr int kMaxNoiseBytes = 8;
}  // namespace

bool FaultInjector::chance(double rate)
{
    // Rates at or beyond either limit return without a draw, so a disabled fault leaves the random
    // sequence untouched.
    if (rate <= 0) return false;
    if (rate >= 1) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
}

std::vector<uint8_t> FaultInjector::apply(std::vector<uint8_t> packet, const FaultConfig& faults)
{
    // Must run before the drop and the noise, which could shift the checksum's offset; at least 10
    // bytes are required.
    if (packet.size() > kChecksumOffset + 1 && chance(faults.checksumErrorRate))
        packet[kChecksumOffset] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
    if (!packet.empty() && chance(faults.dropRate)) {
        const size_t at = std::uniform_int_distribution<size_t>(0, packet.size() - 1)(rng_);
        packet.erase(packet.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return applyToText(std::move(packet), faults, true);
}

std::vector<uint8_t> FaultInjector::applyToText(std::vector<uint8_t> reply, const FaultConfig& faults)
{
    return applyToText(std::move(reply), faults, faults.noiseOnText);
}

std::vector<uint8_t> FaultInjector::applyToText(std::vector<uint8_t> packet, const FaultConfig& faults, bool noisy)
{
    if (noisy && chance(faults.noiseRate)) {
        const int n = std::uniform_int_distribution<int>(1, kMaxNoiseBytes)(rng_);
        std::vector<uint8_t> noise;
        for (int i = 0; i < n; ++i) noise.push_back(static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng_)));
        packet.insert(packet.begin(), noise.begin(), noise.end());
    }
    return packet;
}

}  // namespace lidarsim
