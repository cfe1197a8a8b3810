/*
 * Converts compression choices to and from text and computes the CRC-32 that the MCAP writer
 * stores and the reader checks.
 */
#include "stream/mcap_format.h"

#include <array>

namespace cloudwend {
namespace mcap {

namespace {
std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
}  // namespace

const char* compressionName(Compression c)
{
    switch (c) {
    case Compression::Lz4: return "lz4";
    case Compression::Zstd: return "zstd";
    case Compression::None: break;
    }
    return "";
}

bool parseCompression(const std::string& text, Compression* out)
{
    if (text == "none") *out = Compression::None;
    else if (text == "lz4") *out = Compression::Lz4;
    else if (text == "zstd") *out = Compression::Zstd;
    else return false;
    return true;
}

uint32_t crc32(const void* data, size_t size, uint32_t previous)
{
    static const std::array<uint32_t, 256> table = makeTable();
    // Undoes the final inversion of the preceding call, so a CRC can run over pieces: crc32(b, n,
    // crc32(a, m)) equals the CRC of a followed by b. With previous 0 the register starts at all
    // ones.
    uint32_t c = previous ^ 0xFFFFFFFFu;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace mcap
}  // namespace cloudwend
