// The bootloader protocol's pure parts: frames, GET replies, the device table, page arithmetic.
#include <gtest/gtest.h>

#include "boot_protocol.h"

using namespace lumirak::boot;
using Bytes = std::vector<uint8_t>;

TEST(BootFrames, CommandAddressAndWriteFrames)
{
    // A command travels as its code and the complement of that code: 0x11 ^ 0xFF = 0xEE.
    EXPECT_EQ(commandFrame(0x11), (Bytes{0x11, 0xEE}));
    // The address goes out high byte first, followed by the XOR of its four bytes: 0x08 ^ 0x00 ^
    // 0x7C ^ 0x00 = 0x74.
    EXPECT_EQ(addressFrame(0x08007C00), (Bytes{0x08, 0x00, 0x7C, 0x00, 0x74}));
    // Five bytes go out as N-1 = 7, the data, three 0xFF fillers and a checksum over all of it.
    const Bytes data = {1, 2, 3, 4, 5};
    const Bytes f = writeDataFrame(data.data(), data.size());
    EXPECT_EQ(f, (Bytes{0x07, 1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF, uint8_t(0x07 ^ 1 ^ 2 ^ 3 ^ 4 ^ 5 ^ 0xFF ^ 0xFF ^ 0xFF)}));
    const Bytes full(256, 0xA5);
    // A full block is 1 count byte + 256 data bytes + 1 checksum = 258. The count byte holds N-1,
    // so 256 (sent as 255) is the most it can express; lengths 0 and 257 yield an empty frame
    // instead of a wrapped count.
    EXPECT_EQ(writeDataFrame(full.data(), 256).size(), 258u);
    EXPECT_TRUE(writeDataFrame(full.data(), 0).empty());
    Bytes tooLong(257, 0);
    EXPECT_TRUE(writeDataFrame(tooLong.data(), 257).empty());
}

TEST(BootFrames, EraseFrames)
{
    // The count is again sent less one, so erasing a single page starts with 0x00.
    EXPECT_EQ(standardEraseFrame(31, 1), (Bytes{0x00, 31, 0x00 ^ 31}));
    // The extended form uses two bytes, high first, for the count less one and for each page
    // number. Two pages from 0x0102 become 0x0001, 0x0102, 0x0103, and the XOR over those six
    // bytes happens to be 0x00.
    EXPECT_EQ(extendedEraseFrame(0x0102, 2), (Bytes{0x00, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00 ^ 0x01 ^ 0x01 ^ 0x02 ^ 0x01 ^ 0x03}));
    EXPECT_EQ(standardMassEraseFrame(), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(extendedMassEraseFrame(), (Bytes{0xFF, 0xFF, 0x00}));
}

TEST(BootGetReply, BothEraseVariantsAndUnknownCodes)
{
    struct Case {
        const char* name;
        Bytes codes;
        // 0xFF in erase or write means that the reply listed no code of that kind, as in the last
        // row.
        uint8_t erase;
        uint8_t write;
        size_t unknown;
    };
    const Case cases[] = {
        {"standard erase", {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43}, 0x43, 0x31, 0},
        {"extended erase", {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44}, 0x44, 0x31, 0},
        {"both: extended wins", {0x00, 0x01, 0x02, 0x43, 0x44, 0x31}, 0x44, 0x31, 0},
        {"no-stretch variants win", {0x00, 0x01, 0x02, 0x31, 0x32, 0x45}, 0x45, 0x32, 0},
        {"unknown codes", {0x00, 0x01, 0x02, 0x55, 0x66}, 0xFF, 0xFF, 2},
    };
    for (const Case& c : cases) {
        // The first byte counts the codes only, not the version byte after it: seven codes make a
        // reply of nine bytes.
        Bytes reply = {uint8_t(c.codes.size()), 0x31};
        reply.insert(reply.end(), c.codes.begin(), c.codes.end());
        BootTarget t;
        std::vector<uint8_t> unknown;
        ASSERT_TRUE(parseGetReply(reply.data(), reply.size(), &t, &unknown)) << c.name;
        EXPECT_EQ(t.bootloaderVersion, 0x31) << c.name;
        EXPECT_EQ(t.cmd.er, c.erase) << c.name;
        EXPECT_EQ(t.cmd.wm, c.write) << c.name;
        EXPECT_EQ(unknown.size(), c.unknown) << c.name;
    }
    BootTarget t;
    // The count promises five codes but just one follows, so the parser has to refuse the reply.
    const Bytes shortReply = {5, 0x31, 0x00};
    EXPECT_FALSE(parseGetReply(shortReply.data(), shortReply.size(), &t, nullptr));
    EXPECT_FALSE(parseGetReply(nullptr, 0, &t, nullptr));
}

TEST(BootGetIdReply, TwoBytesOrMore)
{
    uint16_t id = 0;
    size_t n = 0;
    const Bytes good = {0x01, 0x04, 0x40};
    ASSERT_TRUE(parseGetIdReply(good.data(), good.size(), &id, &n));
    EXPECT_EQ(id, 0x440);
    // The id comes from the first two bytes after the count, high byte first. The extra 0x99
    // leaves it at 0x444 but is still included in n.
    const Bytes extra = {0x02, 0x04, 0x44, 0x99};
    ASSERT_TRUE(parseGetIdReply(extra.data(), extra.size(), &id, &n));
    EXPECT_EQ(id, 0x444);
    EXPECT_EQ(n, 3u);
    // A single id byte is a failure, yet n is still set to 1, so the caller can see how much
    // arrived.
    const Bytes one = {0x00, 0x04};
    EXPECT_FALSE(parseGetIdReply(one.data(), one.size(), &id, &n));
    EXPECT_EQ(n, 1u);
}

TEST(BootDeviceTable, RowsAndTheBoards)
{
    const auto& table = deviceTable();
    ASSERT_EQ(table.size(), 40u);  // 39 devices and the closing all-zero row
    EXPECT_EQ(table.back().id, 0);
    // The closing row has id 0, and a lookup of 0 must not hand that row out as a device.
    EXPECT_EQ(findDevice(0), nullptr);
    EXPECT_EQ(findDevice(0x123), nullptr);
    const BootDevice* module = findDevice(0x440);
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->name, "STM32F030x8/F05xxx");
    EXPECT_EQ(module->flashEnd - module->flashStart, 0x10000u);
    const BootDevice* base = findDevice(0x444);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->flashEnd, 0x08008000u);
    EXPECT_EQ(findDevice(0x417)->flags, kFlagNoMassErase);
    EXPECT_EQ(findDevice(0x442)->flags, kFlagObLoadResets);
    for (const BootDevice& d : table) {
        // The closing row has no name, no flash range and no pages, so the checks below don't
        // apply to it.
        if (!d.name) continue;
        EXPECT_LT(d.flashStart, d.flashEnd) << d.name;
        EXPECT_FALSE(d.pageSizes.empty()) << d.name;
    }
}

TEST(BootPages, ArithmeticAtTheBoundaries)
{
    // Floor is the page holding the address, ceil the first page starting at or after it; they
    // agree on a page boundary. Zero is also the answer for an address outside the flash, so the
    // result alone can't tell that case from page 0.
    struct Case {
        uint16_t id;
        uint32_t address;
        uint32_t floor;
        uint32_t ceil;
    };
    const Case cases[] = {
        {0x444, 0x08000000, 0, 0},
        {0x444, 0x08000001, 0, 1},
        {0x444, 0x080003FF, 0, 1},
        {0x444, 0x08000400, 1, 1},
        {0x444, 0x08007C00, 31, 31},   // the base's configuration page
        {0x444, 0x08008000, 32, 32},   // the flash end counts every page
        {0x444, 0x08008001, 0, 0},     // beyond the flash
        {0x444, 0x07FFFFFF, 0, 0},
        {0x440, 0x0800F800, 62, 62},
        {0x440, 0x08010000, 64, 64},
        {0x442, 0x08000800, 1, 1},     // 2 KB pages
        {0x442, 0x08000801, 1, 2},
        {0x411, 0x0800C000, 3, 3},     // 16 KB sectors, then 64 KB, then 128 KB repeating
        {0x411, 0x08010000, 4, 4},
        {0x411, 0x08010001, 4, 5},
        {0x411, 0x08020000, 5, 5},
        {0x411, 0x08040000, 6, 6},
        {0x411, 0x08100000, 12, 12},
        {0x417, 0x08000080, 1, 1},     // 128-byte pages
    };
    for (const Case& c : cases) {
        const BootDevice& d = *findDevice(c.id);
        EXPECT_EQ(floorPage(d, c.address), c.floor) << std::hex << c.id << " " << c.address;
        EXPECT_EQ(ceilPage(d, c.address), c.ceil) << std::hex << c.id << " " << c.address;
    }
    EXPECT_EQ(flashPageCount(*findDevice(0x444)), 32u);
    // Four 16 KB sectors and one 64 KB sector fill the first 128 KB; the remaining 896 KB hold
    // seven of 128 KB: 4 + 1 + 7 = 12.
    EXPECT_EQ(flashPageCount(*findDevice(0x411)), 12u);
    uint32_t start = 0, size = 0;
    ASSERT_TRUE(pageBounds(*findDevice(0x411), 5, &start, &size));
    EXPECT_EQ(start, 0x08020000u);
    EXPECT_EQ(size, 131072u);
    // Valid indexes are 0 to 31. Index 32, which floorPage and ceilPage return for the flash end,
    // is a count and has no bounds.
    EXPECT_FALSE(pageBounds(*findDevice(0x444), 32, &start, &size));
}
