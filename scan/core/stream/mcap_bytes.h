#pragma once
// Little-endian record building for the MCAP writer.
#include <cstdint>
#include <map>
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
// A map of channel id to a 64-bit value (message counts, index offsets): uint32 byte length,
// then id and value for each entry.
inline void putIdMap(std::string& s, const std::map<uint16_t, uint64_t>& map)
{
    put32(s, static_cast<uint32_t>(map.size() * (2 + 8)));
    for (const auto& kv : map) {
        put16(s, kv.first);
        put64(s, kv.second);
    }
}
// Every record starts with its opcode and the uint64 length of its content.
inline void putRecordHeader(std::string& s, uint8_t opcode, uint64_t contentLength)
{
    put8(s, opcode);
    put64(s, contentLength);
}
inline std::string record(uint8_t opcode, const std::string& content)
{
    std::string r;
    r.reserve(9 + content.size());
    putRecordHeader(r, opcode, content.size());
    r += content;
    return r;
}

}  // namespace mcap
}  // namespace cloudwend
