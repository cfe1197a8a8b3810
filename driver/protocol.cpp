/*
 * Converts between wire bytes and the protocol's structures: command frames going out, and reply
 * headers, device information and health records in both directions. ResponseHeaderSync finds a
 * reply header in a byte stream, one byte per call, and keeps its position between calls. The
 * parse functions take bare pointers and check neither length nor content, so the caller must
 * supply enough bytes.
 */
#include "protocol.h"

#include <cstring>

namespace lumirak {

std::vector<uint8_t> CommandFrame::encode(uint8_t code, const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> frame;
    if (!payload || length == 0) {
        frame = {kSyncByte, code};
        return frame;
    }
    // The length travels in one byte: a longer payload has no frame (empty result).
    if (length > 255) return frame;
    const size_t n = length;
    frame.reserve(n + 4);
    // The flag in the code marks a frame with length, payload and checksum, as opposed to the
    // two-byte form above.
    const uint8_t flagged = static_cast<uint8_t>(code | kPayloadFlag);
    frame.push_back(kSyncByte);
    frame.push_back(flagged);
    frame.push_back(static_cast<uint8_t>(n));
    // The checksum covers all bytes before it, so the XOR over a complete frame is 0.
    uint8_t sum = static_cast<uint8_t>(kSyncByte ^ flagged ^ static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) {
        frame.push_back(payload[i]);
        sum ^= payload[i];
    }
    frame.push_back(sum);
    return frame;
}

ResponseHeader ResponseHeader::parse(const uint8_t bytes[7])
{
    ResponseHeader h;
    std::memcpy(h.raw, bytes, 7);
    const uint32_t word = readLe32(bytes + 2);
    // Length and send mode share one little-endian word: 05 00 00 40 gives length 5 and mode 1.
    h.length = word & 0x3FFFFFFFu;
    h.sendMode = static_cast<uint8_t>(word >> 30);
    h.type = bytes[6];
    return h;
}

std::vector<uint8_t> ResponseHeader::encode(uint32_t length, uint8_t type, uint8_t sendMode)
{
    std::vector<uint8_t> out(7);
    out[0] = kSyncByte;
    out[1] = kSyncByte2;
    // Both values are masked, so an oversized length cannot spill into the mode bits.
    writeLe32(out.data() + 2, (length & 0x3FFFFFFFu) | (static_cast<uint32_t>(sendMode & 3) << 30));
    out[6] = type;
    return out;
}

bool ResponseHeaderSync::feed(uint8_t byte)
{
    switch (pos_) {
    case 0:
        if (byte != kSyncByte) return false;
        bytes_[pos_++] = byte;
        return false;
    case 1:
        if (byte != kSyncByte2) {
            // The byte after a lone A5 is dropped, even when it is another A5.
            pos_ = 0;
            return false;
        }
        bytes_[pos_++] = byte;
        return false;
    default:
        bytes_[pos_++] = byte;
        if (pos_ == 7) {
            // The position restarts, but bytes_ keeps the finished header until later bytes
            // overwrite it.
            pos_ = 0;
            return true;
        }
        return false;
    }
}

DeviceInfo DeviceInfo::parse(const uint8_t* bytes)
{
    DeviceInfo d;
    d.model = bytes[0];
    d.firmware_version = readLe16(bytes + 1);
    d.hardware_version = bytes[3];
    std::memcpy(d.serialnum, bytes + 4, sizeof d.serialnum);
    return d;
}

std::vector<uint8_t> DeviceInfo::encode() const
{
    std::vector<uint8_t> out(kSize);
    out[0] = model;
    writeLe16(out.data() + 1, firmware_version);
    out[3] = hardware_version;
    std::memcpy(out.data() + 4, serialnum, sizeof serialnum);
    return out;
}

std::string DeviceInfo::serialText() const
{
    std::string s;
    // Each byte is written in decimal without padding: 20, 1 and 5 give 2015.
    for (uint8_t b : serialnum) s += std::to_string(b);
    return s;
}

DeviceHealth DeviceHealth::parse(const uint8_t* bytes)
{
    DeviceHealth h;
    h.status = bytes[0];
    // The code is little-endian, so 02 01 after the status reads as 0102 hex.
    h.error_code = readLe16(bytes + 1);
    return h;
}

std::vector<uint8_t> DeviceHealth::encode() const
{
    std::vector<uint8_t> out(kSize);
    out[0] = status;
    writeLe16(out.data() + 1, error_code);
    return out;
}

}  // namespace lumirak
