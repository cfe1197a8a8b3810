/*
 * Builds the byte frames the bootloader expects, takes its GET and GET ID replies apart, and
 * answers questions about flash layout and CRC. Nothing here talks to a device or keeps changing
 * state: the functions work on their arguments and on one constant device table. The driver's boot
 * methods send the frames and pass the replies in; parseGetReply fills the command codes those
 * methods use later, and parseGetIdReply yields the id that findDevice turns into a table entry.
 * The page functions then walk that entry's page sizes from the start of the flash.
 */
#include "boot_protocol.h"

#include <algorithm>

namespace lumirak {
namespace boot {

namespace {
// Option byte ranges name their last byte, so this one is 16 bytes long; the flash ends in the
// table are the first address behind the flash.
constexpr uint32_t kF0Opt = 0x1FFFF800, kF0OptEnd = 0x1FFFF80F;
constexpr uint32_t kF4Opt = 0x1FFFC000, kF4OptEnd = 0x1FFFC00F;
constexpr uint32_t kL0Opt = 0x1FF80000, kL0OptEnd = 0x1FF8001F;
// Sizes in address order, the last one repeated up to the end of the flash (see pageSizeAt). With
// 1 MB this gives four sectors of 16 KB, one of 64 KB and seven of 128 KB, 12 in all.
// deviceTable() copies these vectors when it is first called, so that call belongs after static
// initialisation, not in the constructor of another static object.
const std::vector<uint32_t> kF4Sectors = {16384, 16384, 16384, 16384, 65536, 131072};
const std::vector<uint32_t> kF7Sectors = {32768, 32768, 32768, 32768, 131072, 262144};
}  // namespace

// Geometry from ST's public reference manuals and the bootloader note (AN2606) for each
// part: RAM the bootloader leaves free, flash, erase pages, option bytes and system memory.
// The lidar's boards: the module reports 0x440 (64 KB, 1 KB pages) and the base 0x444
// (32 KB, 1 KB pages). Those two IDs are our inference from the boards' flash layouts (the
// module's key-value pages at 0xF000/0xF800, the base's configuration page at 0x7C00),
// not read off a board.
const std::vector<BootDevice>& deviceTable()
{
    // Built once, at the first call, and not changed afterwards, so pointers to its entries stay
    // valid while the program runs. The last entry, with a null name, marks the end for code that
    // walks the table.
    static const std::vector<BootDevice> table = {
        // F0
        {0x440, "STM32F030x8/F05xxx", 0x20000800, 0x20002000, 0x08000000, 0x08010000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFEC00, 0x1FFFF800, 0},
        {0x442, "STM32F030xC/F09xxx", 0x20001800, 0x20008000, 0x08000000, 0x08040000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFD800, 0x1FFFF800, kFlagObLoadResets},
        {0x444, "STM32F03xx4/6", 0x20000800, 0x20001000, 0x08000000, 0x08008000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFEC00, 0x1FFFF800, 0},
        {0x445, "STM32F04xxx/F070x6", 0x20001800, 0x20001800, 0x08000000, 0x08008000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFC400, 0x1FFFF800, 0},
        {0x448, "STM32F070xB/F071xx/F72xx", 0x20001800, 0x20004000, 0x08000000, 0x08020000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFC800, 0x1FFFF800, 0},
        // F1
        {0x412, "STM32F10xxx Low-density", 0x20000200, 0x20002800, 0x08000000, 0x08008000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFF000, 0x1FFFF800, 0},
        {0x410, "STM32F10xxx Medium-density", 0x20000200, 0x20005000, 0x08000000, 0x08020000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFF000, 0x1FFFF800, 0},
        {0x414, "STM32F10xxx High-density", 0x20000200, 0x20010000, 0x08000000, 0x08080000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFF000, 0x1FFFF800, 0},
        {0x420, "STM32F10xxx Medium-density VL", 0x20000200, 0x20002000, 0x08000000, 0x08020000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFF000, 0x1FFFF800, 0},
        {0x428, "STM32F10xxx High-density VL", 0x20000200, 0x20008000, 0x08000000, 0x08080000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFF000, 0x1FFFF800, 0},
        {0x418, "STM32F105xx/F107xx", 0x20001000, 0x20010000, 0x08000000, 0x08040000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFB000, 0x1FFFF800, 0},
        {0x430, "STM32F10xxx XL-density", 0x20000800, 0x20018000, 0x08000000, 0x08100000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFE000, 0x1FFFF800, 0},
        // F2
        {0x411, "STM32F2xxxx", 0x20002000, 0x20020000, 0x08000000, 0x08100000, 1, {16384, 16384, 16384, 16384, 65536, 131072}, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        // F3
        {0x432, "STM32F373xx/F378xx", 0x20001400, 0x20008000, 0x08000000, 0x08040000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFD800, 0x1FFFF800, 0},
        {0x422, "STM32F302xB(C)/F303xB(C)/F358xx", 0x20001400, 0x2000A000, 0x08000000, 0x08040000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFD800, 0x1FFFF800, 0},
        {0x439, "STM32F301xx/F302x4(6/8)/F318xx", 0x20001800, 0x20004000, 0x08000000, 0x08010000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFD800, 0x1FFFF800, 0},
        {0x438, "STM32F303x4(6/8)/F334xx/F328xx", 0x20001800, 0x20003000, 0x08000000, 0x08010000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFD800, 0x1FFFF800, 0},
        {0x446, "STM32F302xD(E)/F303xD(E)/F398xx", 0x20001800, 0x20010000, 0x08000000, 0x08080000, 2, {2048}, kF0Opt, kF0OptEnd, 0x1FFFD800, 0x1FFFF800, 0},
        // F4
        {0x413, "STM32F40xxx/41xxx", 0x20003000, 0x20020000, 0x08000000, 0x08100000, 1, kF4Sectors, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x419, "STM32F42xxx/43xxx", 0x20003000, 0x20030000, 0x08000000, 0x08200000, 1, kF4Sectors, 0x1FFEC000, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x423, "STM32F401xB(C)", 0x20003000, 0x20010000, 0x08000000, 0x08040000, 1, kF4Sectors, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x433, "STM32F401xD(E)", 0x20003000, 0x20018000, 0x08000000, 0x08080000, 1, kF4Sectors, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x458, "STM32F410xx", 0x20003000, 0x20008000, 0x08000000, 0x08020000, 1, kF4Sectors, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x431, "STM32F411xx", 0x20003000, 0x20020000, 0x08000000, 0x08080000, 1, kF4Sectors, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x421, "STM32F446xx", 0x20003000, 0x20020000, 0x08000000, 0x08080000, 1, kF4Sectors, kF4Opt, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        {0x434, "STM32F469xx", 0x20003000, 0x20060000, 0x08000000, 0x08200000, 1, kF4Sectors, 0x1FFEC000, kF4OptEnd, 0x1FFF0000, 0x1FFF7800, 0},
        // F7
        {0x449, "STM32F74xxx/75xxx", 0x20004000, 0x20050000, 0x08000000, 0x08100000, 1, kF7Sectors, 0x1FFF0000, 0x1FFF001F, 0x1FF00000, 0x1FF0EDC0, 0},
        // L0
        {0x425, "STM32L031xx/041xx", 0x20001000, 0x20002000, 0x08000000, 0x08008000, 32, {128}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF01000, kFlagNoMassErase},
        {0x417, "STM32L05xxx/06xxx", 0x20001000, 0x20002000, 0x08000000, 0x08010000, 32, {128}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF01000, kFlagNoMassErase},
        {0x447, "STM32L07xxx/08xxx", 0x20002000, 0x20005000, 0x08000000, 0x08030000, 32, {128}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF02000, kFlagNoMassErase},
        // L1
        {0x416, "STM32L1xxx6(8/B)", 0x20000800, 0x20004000, 0x08000000, 0x08020000, 16, {256}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF01000, kFlagNoMassErase},
        {0x429, "STM32L1xxx6(8/B)A", 0x20001000, 0x20008000, 0x08000000, 0x08020000, 16, {256}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF01000, kFlagNoMassErase},
        {0x427, "STM32L1xxxC", 0x20001000, 0x20008000, 0x08000000, 0x08040000, 16, {256}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF02000, kFlagNoMassErase},
        {0x436, "STM32L1xxxD", 0x20001000, 0x2000C000, 0x08000000, 0x08060000, 16, {256}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF02000, kFlagNoMassErase},
        {0x437, "STM32L1xxxE", 0x20001000, 0x20014000, 0x08000000, 0x08080000, 16, {256}, kL0Opt, kL0OptEnd, 0x1FF00000, 0x1FF02000, kFlagNoMassErase},
        // L4
        {0x415, "STM32L476xx/486xx", 0x20003100, 0x20018000, 0x08000000, 0x08100000, 1, {2048}, 0x1FFF7800, 0x1FFFF80F, 0x1FFF0000, 0x1FFF7000, 0},
        // Others
        {0x641, "Medium_Density PL", 0x20000200, 0x20005000, 0x08000000, 0x08020000, 4, {1024}, kF0Opt, kF0OptEnd, 0x1FFFF000, 0x1FFFF800, 0},
        {0x9a8, "STM32W-128K", 0x20000200, 0x20002000, 0x08000000, 0x08020000, 1, {1024}, 0x08040800, 0x0804080F, 0x08040000, 0x08040800, 0},
        {0x9b0, "STM32W-256K", 0x20000200, 0x20004000, 0x08000000, 0x08040000, 1, {2048}, 0x08040800, 0x0804080F, 0x08040000, 0x08040800, 0},
        {0, nullptr, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0},
    };
    return table;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// id. The name is tested as well because the end entry has id 0 and would otherwise be found as a
// device.
const BootDevice* findDevice(uint16_t id)
{
    for (const BootDevice& d : deviceTable())
        if (d.id == id && d.name) return &d;
    return nullptr;
}

// Code and complement, so that the device can detect a damaged byte: 0x11 becomes 11 EE. The
// driver uses the same form for the byte count of a read.
std::vector<uint8_t> commandFrame(uint8_t code) { return {code, static_cast<uint8_t>(code ^ 0xFF)}; }

// The checksum of the longer frames. Appending it makes the XOR over the whole frame 0; for length
// 0 it is 0.
uint8_t xorOf(const uint8_t* data, size_t length)
{
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) x ^= data[i];
    return x;
}

// Highest byte first, then the XOR of the four: 0x08000400 becomes 08 00 04 00 0C.
std::vector<uint8_t> addressFrame(uint32_t address)
{
    std::vector<uint8_t> f = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    f.push_back(xorOf(f.data(), 4));
    return f;
}

// Rounds the data up to whole words and announces the padded size. 5 bytes become 8: length byte
// 07, the data, three 0xFF, checksum, 10 bytes in all. A full block of 256 gives the length byte
// FF.
std::vector<uint8_t> writeDataFrame(const uint8_t* data, size_t length)
{
    // An empty frame marks a length that cannot be sent. bootWrite would send it as nothing and
    // report success, so the length has to be checked before, as bootWriteMemory does.
    if (length == 0 || length > kMaxTransfer) return {};
    const size_t n = (length + 3) & ~size_t(3);
    std::vector<uint8_t> f;
    f.reserve(n + 2);
    f.push_back(static_cast<uint8_t>(n - 1));
    f.insert(f.end(), data, data + length);
    f.resize(n + 1, 0xFF);
    // The checksum covers the length byte and the padding too, not just the caller's data.
    f.push_back(xorOf(f.data(), f.size()));
    return f;
}

// The page count less one, one byte per page number, then the XOR: 3 pages from page 4 give 02 04
// 05 06 05. count must be at least 1.
std::vector<uint8_t> standardEraseFrame(uint32_t firstPage, uint32_t count)
{
    std::vector<uint8_t> f;
    f.push_back(static_cast<uint8_t>(count - 1));
    for (uint32_t i = 0; i < count; ++i) f.push_back(static_cast<uint8_t>(firstPage + i));
    f.push_back(xorOf(f.data(), f.size()));
    return f;
}

// The same layout with two bytes, high one first, for the count and for each page number, so pages
// above 255 can be named: 2 pages from page 255 give 00 01 00 FF 01 00 FF.
std::vector<uint8_t> extendedEraseFrame(uint32_t firstPage, uint32_t count)
{
    std::vector<uint8_t> f;
    f.push_back(static_cast<uint8_t>((count - 1) >> 8));
    f.push_back(static_cast<uint8_t>(count - 1));
    for (uint32_t i = 0; i < count; ++i) {
        f.push_back(static_cast<uint8_t>((firstPage + i) >> 8));
        f.push_back(static_cast<uint8_t>(firstPage + i));
    }
    f.push_back(xorOf(f.data(), f.size()));
    return f;
}

// 0xFF in place of a page count asks for the whole chip; the second byte is its complement.
std::vector<uint8_t> standardMassEraseFrame() { return {0xFF, 0x00}; }
// The two-byte form: 0xFFFF in place of the count, followed by the XOR of the two bytes, which is
// 0.
std::vector<uint8_t> extendedMassEraseFrame() { return {0xFF, 0xFF, 0x00}; }

// The reply is N, the bootloader version and N command codes: with N = 11 it is 13 bytes long. A
// length that does not match N is refused before target is touched. Commands the device does not
// list keep the value their slot had, so target should come in freshly initialised, as bootConnect
// does it. unknown may be null.
bool parseGetReply(const uint8_t* data, size_t length, BootTarget* target, std::vector<uint8_t>* unknown)
{
    if (length < 2) return false;
    const size_t n = data[0];
    if (length != n + 2) return false;
    target->bootloaderVersion = data[1];
    BootCommands& c = target->cmd;
    // Where several codes share a slot, the highest one wins whatever their order in the reply.
    // The empty mark 0xFF needs its own test, since no code is greater than it.
    auto keepHighest = [](uint8_t& slot, uint8_t code) {
        if (slot == 0xFF || code > slot) slot = code;
    };
    for (size_t i = 2; i < length; ++i) {
        const uint8_t code = data[i];
        switch (code) {
        case kCmdGet: c.get = code; break;
        case kCmdGetVersion: c.gvr = code; break;
        case kCmdGetId: c.gid = code; break;
        case kCmdReadMemory: c.rm = code; break;
        case kCmdGo: c.go = code; break;
        case kCmdWriteMemory: case kCmdWriteMemoryNs: keepHighest(c.wm, code); break;
        case kCmdErase: case kCmdExtendedErase: case kCmdEraseNs: keepHighest(c.er, code); break;
        case kCmdWriteProtect: case kCmdWriteProtectNs: keepHighest(c.wp, code); break;
        case kCmdWriteUnprotect: case kCmdWriteUnprotectNs: keepHighest(c.uw, code); break;
        case kCmdReadoutProtect: case kCmdReadoutProtectNs: keepHighest(c.rp, code); break;
        case kCmdReadoutUnprotect: case kCmdReadoutUnprotectNs: keepHighest(c.ur, code); break;
        case kCmdCrc: c.crc = code; break;
        // A code this table does not know is collected but does not fail the reply, so a newer
        // bootloader with extra commands can still be used.
        default:
            if (unknown) unknown->push_back(code);
        }
    }
    return true;
}

// The first byte is the number of id bytes less one, and the id comes high byte first: 01 04 40
// gives 2 id bytes and the id 0x440. Bytes after the second are counted but not used.
bool parseGetIdReply(const uint8_t* data, size_t length, uint16_t* productId, size_t* idBytes)
{
    if (length < 1) return false;
    const size_t n = static_cast<size_t>(data[0]) + 1;
    if (length != n + 1) return false;
    *idBytes = n;
    // *idBytes is already set at this point, so the caller can say how many bytes came when there
    // are too few for an id.
    if (n < 2) return false;
    *productId = static_cast<uint16_t>((data[1] << 8) | data[2]);
    return true;
}

namespace {
// Beyond the end of the list the last size applies, so a part with uniform pages needs a single
// entry. The test for an empty list also keeps size() - 1 from wrapping around; its result 0 tells
// the callers to stop.
uint32_t pageSizeAt(const BootDevice& dev, size_t index)
{
    if (dev.pageSizes.empty()) return 0;
    return dev.pageSizes[std::min(index, dev.pageSizes.size() - 1)];
}
}  // namespace

// Counts by walking, because sectors may differ in size. A page size of 0 ends the walk, which
// would otherwise not advance.
uint32_t flashPageCount(const BootDevice& dev)
{
    uint32_t addr = dev.flashStart, page = 0;
    while (addr < dev.flashEnd) {
        const uint32_t size = pageSizeAt(dev, page);
        if (size == 0) break;
        addr += size;
        ++page;
    }
    return page;
}

// Sums up the sizes of the pages before the wanted one. For the F4 sector list, page 5 starts at
// flash start + 0x20000 and is 131072 bytes long. The outputs are meaningful just when the result
// is true; a page behind the end of the flash gives false.
bool pageBounds(const BootDevice& dev, uint32_t page, uint32_t* start, uint32_t* size)
{
    uint32_t addr = dev.flashStart;
    for (uint32_t p = 0; p < page; ++p) {
        const uint32_t s = pageSizeAt(dev, p);
        if (s == 0) return false;
        addr += s;
        if (addr >= dev.flashEnd) return false;
    }
    *start = addr;
    *size = pageSizeAt(dev, page);
    return *size != 0 && addr < dev.flashEnd;
}

// The page that contains address. The end of the flash gives the page count, so it can serve as an
// exclusive limit. An address outside the flash gives 0, the same as the first page, so the range
// has to be checked by the caller.
uint32_t floorPage(const BootDevice& dev, uint32_t address)
{
    if (address == dev.flashEnd) return flashPageCount(dev);
    if (address < dev.flashStart || address > dev.flashEnd) return 0;
    uint32_t addr = dev.flashStart, page = 0;
    while (true) {
        const uint32_t size = pageSizeAt(dev, page);
        // Stops at the first page that reaches past address. An address exactly on a boundary
        // belongs to the page that starts there: with 1 KB pages, 0x08000400 is page 1.
        if (size == 0 || addr + size > address) return page;
        addr += size;
        ++page;
    }
}

// The first page that starts at or after address. With floorPage it turns a byte range into pages:
// with 1 KB pages, 0x08000401 to 0x08000801 gives 1 and 3, so pages 1 and 2 are touched. Addresses
// outside the flash give 0, as in floorPage.
uint32_t ceilPage(const BootDevice& dev, uint32_t address)
{
    if (address == dev.flashEnd) return flashPageCount(dev);
    if (address < dev.flashStart || address > dev.flashEnd) return 0;
    const uint32_t page = floorPage(dev, address);
    uint32_t start = 0, size = 0;
    if (!pageBounds(dev, page, &start, &size)) return page;
    return address > start ? page + 1 : page;
}

// Works on 32-bit words as the STM32 CRC unit does: low byte first in memory, highest bit first in
// the CRC, no final inversion. Up to 3 bytes left over at the end are ignored. The result of one
// block can be passed in as crc for the next, provided that the blocks are whole words.
uint32_t stm32Crc(uint32_t crc, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i + 4 <= length; i += 4) {
        const uint32_t word = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                              uint32_t(data[i + 3]) << 24;
        crc ^= word;
        // One shift per bit of the word, with the polynomial applied when a 1 leaves at the top.
        // Starting from 0xFFFFFFFF, a word of 0xFFFFFFFF cancels to 0 in the XOR above and stays 0
        // through all 32 shifts.
        for (int b = 0; b < 32; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace boot
}  // namespace lumirak
