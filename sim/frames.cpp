/*
 * Builds the bytes a lidar sends, as framed replies and measurement packets, without keeping state
 * between calls. encodeSample packs a distance and an intensity into a Sample, and encodePacket
 * puts a list of them behind a ten-byte header whose checksum covers them too. Both calls need the
 * same withIntensity, since it decides how the word's low bits are used and whether the intensity
 * byte is sent.
 */
#include "frames.h"

#include <algorithm>
#include <cmath>

namespace lidarsim {
namespace {
void putLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> replyHeader(uint32_t length, uint8_t type, uint8_t sendMode)
{
    // The length is cut to 30 bits so that it cannot spill into the send mode. Length 5 with mode
    // 1 gives 0x40000005, sent as 05 00 00 40.
    const uint32_t word = (length & 0x3FFFFFFFu) | (static_cast<uint32_t>(sendMode & 3u) << 30);
    std::vector<uint8_t> h = {0xA5, 0x5A};
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(word >> (8 * i)));
    h.push_back(type);
    return h;
}

std::vector<uint8_t> framedReply(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out = replyHeader(static_cast<uint32_t>(payload.size()), type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

double wordMaxMm(DistanceWord word)
{
    switch (word) {
    case DistanceWord::Half: return 32767;
    case DistanceWord::Whole: return 65535;
    default: return 16383;
    }
}

Sample encodeSample(double distanceMm, uint16_t intensity10, DistanceWord word, bool withIntensity)
{
    Sample s;
    const double maxMm = wordMaxMm(word);
    // Clamping before the conversion keeps the shifted word within 16 bits: 20000 mm in the
    // Quarter layout becomes 16383, and 16383 << 2 is 65532.
    const uint32_t mm = distanceMm <= 0 ? 0u
                                        : static_cast<uint32_t>(std::lround(std::min(distanceMm, maxMm)));
    // No return means no intensity either, also when the distance rounds down to 0.
    if (mm == 0) intensity10 = 0;
    intensity10 = std::min<uint16_t>(intensity10, 1023);
    switch (word) {
    case DistanceWord::Half:
        s.word = static_cast<uint16_t>(mm << 1);
        if (withIntensity) {
            // Drops the lowest intensity bit to fit nine: 1023 becomes 511, sent as byte 0xFF plus
            // a 1 in the bit the distance shift left free.
            const uint16_t i9 = std::min<uint16_t>(intensity10 >> 1, 511);
            s.intensity = static_cast<uint8_t>(i9 & 0xFF);
            s.word |= static_cast<uint16_t>(i9 >> 8);
        }
        break;
    case DistanceWord::Whole:
        s.word = static_cast<uint16_t>(mm);
        if (withIntensity) s.intensity = static_cast<uint8_t>(std::min<uint16_t>(intensity10 >> 2, 255));
        break;
    default:
        s.word = static_cast<uint16_t>(mm << 2);
        if (withIntensity) {
            s.intensity = static_cast<uint8_t>(intensity10 & 0xFF);
            s.word |= static_cast<uint16_t>(intensity10 >> 8);
        }
        break;
    }
    return s;
}

std::vector<uint8_t> encodePacket(uint8_t ct, uint16_t fsaQ6, uint16_t lsaQ6,
                                  const std::vector<Sample>& samples, bool withIntensity)
{
    // The count is a single byte, so callers must pass no more than 255 samples.
    const uint8_t lsn = static_cast<uint8_t>(samples.size());
    // 90 degrees is 5760 in 1/64 degree units and goes out as 0x2D01.
    const uint16_t fsa = static_cast<uint16_t>((fsaQ6 << 1) | 1);
    const uint16_t lsa = static_cast<uint16_t>((lsaQ6 << 1) | 1);
    // XOR does not depend on order, so the samples can be mixed in before the count and the last
    // angle although they are sent after them.
    uint16_t cs = 0x55AA ^ fsa;
    for (const Sample& s : samples) {
        if (withIntensity) cs ^= s.intensity;
        cs ^= s.word;
    }
    cs ^= static_cast<uint16_t>(ct | (lsn << 8));
    cs ^= lsa;

    std::vector<uint8_t> out;
    out.reserve(10 + samples.size() * (withIntensity ? 3 : 2));
    out.push_back(0xAA);
    out.push_back(0x55);
    out.push_back(ct);
    out.push_back(lsn);
    putLe16(out, fsa);
    putLe16(out, lsa);
    putLe16(out, cs);
    for (const Sample& s : samples) {
        if (withIntensity) out.push_back(s.intensity);
        putLe16(out, s.word);
    }
    return out;
}

}  // namespace lidarsim
