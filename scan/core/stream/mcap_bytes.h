#pragma once
// Little-endian record building for the MCAP writer.
#include <cstdint>
#include <string>

namespace cloudwend {
namespace mcap {

inline void put8(std::string& s, uint8_t v) { s += static_cast<char>(v); }
inline void put16(std::string& s, uint16_t v)
{
    for (int i = 0; i < 2; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put64(std::string& s, uint64_t v)
{
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void putString(std::string& s, const std::string& text)
{
    put32(s, static_cast<uint32_t>(text.size()));
    s += text;
}
// opcode, uint64 length, content
inline std::string record(uint8_t opcode, const std::string& content)
{
    std::string r;
    r.reserve(9 + content.size());
    put8(r, opcode);
    put64(r, content.size());
    r += content;
    return r;
}

}  // namespace mcap
}  // namespace cloudwend
