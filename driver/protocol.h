#pragma once
// Records and framing of the lidar's binary protocol: command frames, framed replies,
// reply records and the one-point record the driver hands out. All multi-byte fields on
// the wire are little-endian; everything here reads and writes them byte by byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Result codes of every driver operation.
enum Result : int {
    ResultOk = 0,
    ResultTimeout = -1,
    ResultFailed = -2,
};

#pragma pack(push, 1)
// One measured point, 24 bytes packed; angles are q6 shifted left by one with bit 0 set.
struct node_info {
    uint16_t quality;         // intensity or quality; 40 when the packet gave none
    uint16_t angle_q6;        // corrected angle: (value >> 1) / 64 degrees
    uint16_t distance;        // millimetres, 0 = no return
    uint16_t raw_distance;    // distance word as received (intensity bits cleared)
    uint64_t stamp;           // wall clock, ns
    uint8_t scan_frequency;   // 0.1 Hz, from the last revolution-start packet
    uint8_t sync_flag;        // 1 = from a revolution-start packet, 2 = any other
    int32_t correction_q6;    // correction added, 1/64 degree, (c << 1) | 1; 1 = none
    uint16_t raw_angle_q6;    // angle before correction, same form as angle_q6
};
#pragma pack(pop)
static_assert(sizeof(node_info) == 24, "node_info is 24 bytes packed on the wire to the GUI");
static_assert(offsetof(node_info, stamp) == 8, "node_info field order");
static_assert(offsetof(node_info, raw_angle_q6) == 22, "node_info field order");

namespace lumirak {

// The result codes are also reachable as lumirak::ResultOk etc.
using ::Result;
using ::ResultOk;
using ::ResultTimeout;
using ::ResultFailed;

constexpr uint8_t kSyncByte = 0xA5;
constexpr uint8_t kSyncByte2 = 0x5A;
constexpr uint8_t kPayloadFlag = 0x80;

// Command codes (host to device).
enum Command : uint8_t {
    CmdForceStop = 0x00,
    CmdVoltageStep1 = 0x02,
    CmdVoltageStep2 = 0x03,
    CmdVoltageStep3 = 0x04,
    CmdRotateClockwise = 0x06,
    CmdRotateCounterClockwise = 0x07,
    CmdGetMotorDirection = 0x08,
    CmdScanFrequencyUpFine = 0x09,
    CmdScanFrequencyDownFine = 0x0A,
    CmdScanFrequencyUp = 0x0B,
    CmdScanFrequencyDown = 0x0C,
    CmdGetScanFrequency = 0x0D,
    CmdEnterConfig = 0x11,
    CmdConfigStepA = 0x3C,
    CmdConfigStepB = 0x3D,
    CmdScan = 0x60,
    CmdForceScan = 0x61,
    CmdStop = 0x65,
    CmdGetDeviceInfo = 0x90,
    CmdGetHealth = 0x92,
    CmdGetZeroOffsetAngle = 0x93,
    CmdSaveExposure = 0x94,
    CmdToggleExposureAdjust = 0x95,
    CmdExposureUp = 0x96,
    CmdExposureDown = 0x97,
    CmdExposureModeOff = 0xC6,
    CmdExposureModeOn = 0xC7,
    CmdNextSampleRate = 0xD0,
    CmdGetSampleRate = 0xD1,
    CmdToggleHeartbeat = 0xD9,
    CmdGetExposureMode = 0xEB,
    CmdStepUp = 0xF2,
    CmdStepDown = 0xF3,
};

// Reply types of the response header.
enum ReplyType : uint8_t {
    ReplyValue = 0x04,
    ReplyHealth = 0x06,
    ReplyMeasurement = 0x81,
};

// Command frame. Without payload: A5 code (e.g. GetDeviceInfo is A5 90).
// With payload: A5 (code|0x80) len payload... xor, the xor covering every byte before it.
struct CommandFrame {
    // Empty when the payload is longer than 255 bytes.
    static std::vector<uint8_t> encode(uint8_t code, const uint8_t* payload = nullptr, size_t length = 0);
};

// Response header, 7 bytes: A5 5A len0 len1 len2 len3 type. The top two bits of the
// length word are the send mode and are masked off: 05 00 00 40 is a length of 5.
struct ResponseHeader {
    uint32_t length = 0;
    uint8_t sendMode = 0;
    uint8_t type = 0;
    uint8_t raw[7] = {};

    static ResponseHeader parse(const uint8_t bytes[7]);
    static std::vector<uint8_t> encode(uint32_t length, uint8_t type, uint8_t sendMode = 0);
};

// Byte-at-a-time synchroniser for the response header. A5 5A starts a header; any other
// byte after A5 restarts the search with the next byte, so A5 A5 5A is not recognised.
class ResponseHeaderSync {
public:
    // Feeds one byte; returns true when the seventh byte completed a header.
    bool feed(uint8_t byte);
    int position() const { return pos_; }
    int missing() const { return 7 - pos_; }
    ResponseHeader header() const { return ResponseHeader::parse(bytes_); }
    void reset() { pos_ = 0; }

private:
    uint8_t bytes_[7] = {};
    int pos_ = 0;
};

// Reply records.
struct DeviceInfo {
    uint8_t model = 0;
    uint16_t firmware_version = 0;   // high byte major, low byte minor
    uint8_t hardware_version = 0;
    uint8_t serialnum[16] = {};

    static constexpr size_t kSize = 20;
    static DeviceInfo parse(const uint8_t* bytes);
    std::vector<uint8_t> encode() const;
    // Each serial byte in decimal, joined: {1,2,...} -> "12...".
    std::string serialText() const;
    int firmwareMajor() const { return firmware_version >> 8; }
    int firmwareMinor() const { return firmware_version & 0xFF; }
};

struct DeviceHealth {
    uint8_t status = 0;   // 0 good; 2 = internal error, needs a reboot
    uint16_t error_code = 0;

    static constexpr size_t kSize = 3;
    static DeviceHealth parse(const uint8_t* bytes);
    std::vector<uint8_t> encode() const;
};

// Reply requirements of each framed command: the length rule and how many bytes to read.
struct ReplySpec {
    uint8_t type;
    enum Rule { Greater, Exactly } rule;
    uint32_t length;
    uint32_t reads;
    bool accepts(const ResponseHeader& h) const
    {
        if (h.type != type) return false;
        return rule == Greater ? h.length > length : h.length == length;
    }
};

// Little-endian helpers.
inline uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void writeLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Scan packet layout.
constexpr uint16_t kPacketHeaderWord = 0x55AA;  // AA 55 on the wire
constexpr size_t kPacketHeaderSize = 10;
constexpr size_t kMaxSamplesPerPacket = 256;
constexpr size_t kPacketBufferPlain = 522;      // 10 + 256 * 2
constexpr size_t kPacketBufferIntensity = 778;  // 10 + 256 * 3
constexpr int kFullTurnQ6 = 23040;               // 360 degrees in 1/64 degree
constexpr int kHalfTurnQ6 = 11520;

}  // namespace lumirak
