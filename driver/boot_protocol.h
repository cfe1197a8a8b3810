#pragma once
// The STM32 system-memory bootloader's USART protocol (ST application note AN3155): bytes,
// frames, the GET reply, the device table and page arithmetic. Pure functions over bytes,
// no I/O, so the host client, the virtual bootloader and fuzz targets share them.
//
// Frames on the wire (host to device):
//   command       11 EE                 code, then code ^ 0xFF (here: READ MEMORY)
//   address       08 00 7C 00 74        four bytes MSB first, then their XOR
//   write data    03 AA BB CC DD 21     N-1, N bytes (N a multiple of 4), XOR of all before
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumirak {
namespace boot {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kBusy = 0x76;
constexpr uint8_t kInit = 0x7F;

// Command codes.
constexpr uint8_t kCmdGet = 0x00;
constexpr uint8_t kCmdGetVersion = 0x01;
constexpr uint8_t kCmdGetId = 0x02;
constexpr uint8_t kCmdReadMemory = 0x11;
constexpr uint8_t kCmdGo = 0x21;
constexpr uint8_t kCmdWriteMemory = 0x31;
constexpr uint8_t kCmdWriteMemoryNs = 0x32;
constexpr uint8_t kCmdErase = 0x43;
constexpr uint8_t kCmdExtendedErase = 0x44;
constexpr uint8_t kCmdEraseNs = 0x45;
constexpr uint8_t kCmdWriteProtect = 0x63;
constexpr uint8_t kCmdWriteProtectNs = 0x64;
constexpr uint8_t kCmdWriteUnprotect = 0x73;
constexpr uint8_t kCmdWriteUnprotectNs = 0x74;
constexpr uint8_t kCmdReadoutProtect = 0x82;
constexpr uint8_t kCmdReadoutProtectNs = 0x83;
constexpr uint8_t kCmdReadoutUnprotect = 0x92;
constexpr uint8_t kCmdReadoutUnprotectNs = 0x93;
constexpr uint8_t kCmdCrc = 0xA1;

constexpr size_t kMaxTransfer = 256;      // READ and WRITE move at most this many bytes
constexpr uint32_t kWholeChip = 0x100000; // page count meaning "mass erase"
constexpr uint32_t kMaxPagesPerErase = 512;

// Port flags of the driver (value 15): bit 0 byte mode, bit 1 two option bytes in the
// version reply, bit 2 send the init sequence, bit 3 retry while waiting for ACK.
constexpr uint32_t kPortByteMode = 1u << 0;
constexpr uint32_t kPortGvrEtx = 1u << 1;
constexpr uint32_t kPortCmdInit = 1u << 2;
constexpr uint32_t kPortRetry = 1u << 3;
constexpr uint32_t kPortStretchWrite = 1u << 4;  // never set for the lidar's boards
constexpr uint32_t kDefaultPortFlags = kPortByteMode | kPortGvrEtx | kPortCmdInit | kPortRetry;

// Command codes learnt from GET; 0xFF = not offered.
struct BootCommands {
    uint8_t get = 0xFF;
    uint8_t gvr = 0xFF;
    uint8_t gid = 0xFF;
    uint8_t rm = 0xFF;
    uint8_t go = 0xFF;
    uint8_t wm = 0xFF;
    uint8_t er = 0xFF;
    uint8_t wp = 0xFF;
    uint8_t uw = 0xFF;
    uint8_t rp = 0xFF;
    uint8_t ur = 0xFF;
    uint8_t crc = 0xFF;
};

// Row flags.
constexpr uint32_t kFlagNoMassErase = 1u << 0;   // erase page by page instead
constexpr uint32_t kFlagObLoadResets = 1u << 1;  // option-byte loading resets the chip

// One row of the device table. pageSizes: the last entry repeats to the flash end.
struct BootDevice {
    uint16_t id;
    const char* name;
    uint32_t ramStart, ramEnd;
    uint32_t flashStart, flashEnd;
    uint16_t pagesPerSector;
    std::vector<uint32_t> pageSizes;
    uint32_t optStart, optEnd;
    uint32_t memStart, memEnd;
    uint32_t flags;
};

// The 39 known devices followed by an all-zero row.
const std::vector<BootDevice>& deviceTable();
// The row of a product ID, or null.
const BootDevice* findDevice(uint16_t id);

struct BootTarget {
    uint8_t bootloaderVersion = 0;  // from GET
    uint8_t version = 0;            // from GET VERSION
    uint8_t option1 = 0, option2 = 0;
    uint16_t productId = 0;
    BootCommands cmd;
    const BootDevice* device = nullptr;
};

// Frames.
std::vector<uint8_t> commandFrame(uint8_t code);
std::vector<uint8_t> addressFrame(uint32_t address);
uint8_t xorOf(const uint8_t* data, size_t length);
// The data frame of WRITE MEMORY: N-1, the data, 0xFF up to N (a multiple of 4), checksum.
// Empty when length is 0 or above 256.
std::vector<uint8_t> writeDataFrame(const uint8_t* data, size_t length);
// Erase frames after the command was acknowledged. Standard erase: count-1 and page
// numbers as single bytes; extended: two bytes each, high first. Then the XOR checksum.
std::vector<uint8_t> standardEraseFrame(uint32_t firstPage, uint32_t count);
std::vector<uint8_t> extendedEraseFrame(uint32_t firstPage, uint32_t count);
std::vector<uint8_t> standardMassEraseFrame();  // FF 00
std::vector<uint8_t> extendedMassEraseFrame();  // FF FF 00

// GET reply after the ACK: N, version, N command codes (N+2 bytes in all). Fills the
// commands (the highest code seen wins for slots with variants) and the version; codes no
// slot knows go to *unknown. False when the bytes are not a whole reply.
bool parseGetReply(const uint8_t* data, size_t length, BootTarget* target, std::vector<uint8_t>* unknown);
// GET ID reply: N, then N+1 ID bytes; the product ID is the first two (high first). False
// when fewer than two ID bytes came; *idBytes counts them.
bool parseGetIdReply(const uint8_t* data, size_t length, uint16_t* productId, size_t* idBytes);

// Page arithmetic over a device row. floorPage: pages wholly below the address;
// ceilPage: floorPage + 1 when the address lies inside a page. An address outside the
// flash gives 0, except the flash end itself, which gives the page count of the whole flash.
uint32_t floorPage(const BootDevice& dev, uint32_t address);
uint32_t ceilPage(const BootDevice& dev, uint32_t address);
uint32_t flashPageCount(const BootDevice& dev);
// Start address and size of a page; false past the flash end.
bool pageBounds(const BootDevice& dev, uint32_t page, uint32_t* start, uint32_t* size);

// The STM32 hardware CRC over 32-bit words (poly 0x04C11DB7, MSB first, start 0xFFFFFFFF);
// words are read little-endian as the CPU sees them. length must be a multiple of 4.
uint32_t stm32Crc(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace boot
}  // namespace lumirak
