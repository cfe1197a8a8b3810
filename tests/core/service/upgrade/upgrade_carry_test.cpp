// What each upgrade flow carries from the device into the new image, byte for byte; the
// check of a module data block before it is trusted; the personalised copy leaving the
// user's package as it was; the per-serial backup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "temp_files.h"
#include "service/upgrade/upgrade_carry.h"

using namespace cloudwend;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

DeviceBlocks deviceBlocks()
{
    DeviceBlocks d;
    for (size_t i = 0; i < kKeyBlockBytes; ++i) d.keyBlock[i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t i = 0; i < kSerialBytes; ++i) d.keyBlock[kKeySerialOffset + i] = static_cast<uint8_t>(i % 10);
    for (size_t i = 0; i < kRecordBytes; ++i) d.record[i] = static_cast<uint8_t>(0x40 + i);
    d.record[kValidFlagOffset] = 0xAA;
    d.record[kValidFlagOffset + 1] = 0x55;
    for (size_t i = 0; i < kBaseConfigBlockBytes; ++i) d.baseConfig[i] = static_cast<uint8_t>(0xC0 ^ i);
    for (size_t i = 0; i < kSerialBytes; ++i) d.serial[i] = static_cast<uint8_t>((i * 3) % 10);
    d.haveModule = d.haveBase = d.haveSerial = true;
    return d;
}

}  // namespace

// Every flow and erase-all setting: exactly the listed ranges change, with the listed bytes.
TEST(UpgradeCarry, WhatEachFlowCarries)
{
    const DeviceBlocks dev = deviceBlocks();
    struct Row {
        UpgradeFlow flow;
        bool eraseAll;
        size_t imageBytes;
        std::vector<std::pair<size_t, Bytes>> expected;  // offset, bytes after personalising
    };
    const Bytes key(dev.keyBlock.begin(), dev.keyBlock.end());
    const Bytes serial(dev.serial.begin(), dev.serial.end());
    const Bytes baseBlock(dev.baseConfig.begin(), dev.baseConfig.end());
    const std::vector<Row> rows = {
        {UpgradeFlow::TwoBoardBase, false, 32768, {{0x7FC0, baseBlock}}},
        {UpgradeFlow::TwoBoardBase, true, 32768, {{0x7000, serial}}},
        {UpgradeFlow::TwoBoardModule, false, 4096, {}},
        {UpgradeFlow::TwoBoardModule, false, 0xF000, {}},  // ends where the key block's page starts
        {UpgradeFlow::TwoBoardModule, true, 65536, {{0xF000, key}}},  // the record is checked below
        // Without erase-all, an image reaching the blocks' pages keeps the unit's blocks there.
        {UpgradeFlow::TwoBoardModule, false, 65536, {{0xF000, key}}},
        {UpgradeFlow::TwoBoardModule, false, 0xF400, {{0xF000, key}}},  // the record's page not reached
        {UpgradeFlow::SingleBoardModule, false, 1024, {}},
        {UpgradeFlow::SingleBoardModule, false, 65536, {{0xF000, key}}},
        {UpgradeFlow::SingleBoardModule, true, 65536, {{0xF000, key}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.flow)) + (row.eraseAll ? " erase-all" : " keep"));
        const Bytes original = pattern(row.imageBytes, 5);
        Bytes image = original;
        std::string error;
        ASSERT_TRUE(personaliseImage(row.flow, row.eraseAll, dev, &image, &error)) << error;
        Bytes expected = original;
        for (const auto& e : row.expected) std::copy(e.second.begin(), e.second.end(), expected.begin() + e.first);
        if (row.flow == UpgradeFlow::TwoBoardModule && row.imageBytes > 0xF800) {
            // The record: the image's own bytes, the device's fields, the valid flag.
            Bytes rec(original.begin() + 0xF800, original.begin() + 0xF800 + 76);
            for (size_t off : {0x14, 0x16, 0x18, 0x2A, 0x2C, 0x2E, 0x32})
                std::memcpy(&rec[off], &dev.record[off], 2);
            for (size_t off : {0x20, 0x34, 0x38, 0x3C, 0x40}) std::memcpy(&rec[off], &dev.record[off], 4);
            rec[0x48] = 0xAA;
            rec[0x49] = 0x55;
            std::copy(rec.begin(), rec.end(), expected.begin() + 0xF800);
            // Bytes of the record outside the listed fields keep the image's values.
            EXPECT_EQ(image[0xF800 + 0x1C], original[0xF800 + 0x1C]);
            EXPECT_EQ(image[0xF800 + 0x30], original[0xF800 + 0x30]);
        }
        EXPECT_EQ(image, expected);
    }
}

TEST(UpgradeCarry, RefusesShortImagesAndMissingBlocks)
{
    DeviceBlocks dev = deviceBlocks();
    std::string error;
    Bytes base = pattern(32767, 1);
    EXPECT_FALSE(personaliseImage(UpgradeFlow::TwoBoardBase, false, dev, &base, &error));
    Bytes module = pattern(65535, 1);
    EXPECT_FALSE(personaliseImage(UpgradeFlow::TwoBoardModule, true, dev, &module, &error));
    // Without erase-all one flash page is enough; less is not an image.
    Bytes page = pattern(1024, 1), partPage = pattern(1008, 1);
    EXPECT_TRUE(personaliseImage(UpgradeFlow::SingleBoardModule, false, dev, &page, &error)) << error;
    EXPECT_EQ(page, pattern(1024, 1));
    EXPECT_FALSE(personaliseImage(UpgradeFlow::SingleBoardModule, false, dev, &partPage, &error));
    Bytes module2 = pattern(65536, 1);
    dev.haveModule = false;
    EXPECT_FALSE(personaliseImage(UpgradeFlow::TwoBoardModule, true, dev, &module2, &error));
    EXPECT_EQ(module2, pattern(65536, 1));
    // Reaching the blocks' pages without erase-all needs the blocks as much.
    EXPECT_FALSE(personaliseImage(UpgradeFlow::TwoBoardModule, false, dev, &module2, &error));
    EXPECT_EQ(module2, pattern(65536, 1));
    Bytes short2 = pattern(8192, 1);
    EXPECT_TRUE(personaliseImage(UpgradeFlow::TwoBoardModule, false, dev, &short2, &error)) << error;
}

// An image without erase-all that ends inside the record: the bytes it does not reach stay
// the unit's, the fields are the unit's and the record is marked filled in.
TEST(UpgradeCarry, AnImageEndingInsideTheRecordKeepsTheUnitsRest)
{
    const DeviceBlocks dev = deviceBlocks();
    const Bytes original = pattern(0xF810, 3);
    Bytes image = original;
    std::string error;
    ASSERT_TRUE(personaliseImage(UpgradeFlow::TwoBoardModule, false, dev, &image, &error)) << error;
    ASSERT_EQ(image.size(), 0xF800u + kRecordBytes);
    EXPECT_TRUE(std::equal(dev.keyBlock.begin(), dev.keyBlock.end(), image.begin() + 0xF000));
    for (size_t i = 0; i < 0x10; ++i) EXPECT_EQ(image[0xF800 + i], original[0xF800 + i]) << i;  // none is a field
    EXPECT_EQ(image[0xF800 + 0x1C], dev.record[0x1C]);  // beyond the image: the unit's byte
    EXPECT_EQ(image[0xF800 + 0x14], dev.record[0x14]);
    EXPECT_EQ(image[0xF848], 0xAA);
    EXPECT_EQ(image[0xF849], 0x55);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 0xF000, image.begin()));
}

// Erased flash read back from a cut module must not pass for a key block.
TEST(UpgradeCarry, ModuleBlockValidity)
{
    const DeviceBlocks good = deviceBlocks();
    EXPECT_TRUE(moduleBlocksValid(good));
    DeviceBlocks erased;
    Bytes ff(4096, 0xFF);
    ASSERT_TRUE(blocksFromModuleBuffer(ff, &erased));
    EXPECT_FALSE(moduleBlocksValid(erased));
    DeviceBlocks badFlag = good;
    badFlag.record[kValidFlagOffset] = 0x00;
    EXPECT_FALSE(moduleBlocksValid(badFlag));
    EXPECT_TRUE(moduleBlocksValid(badFlag, false));  // single-board units keep the image's record
    EXPECT_FALSE(moduleBlocksValid(erased, false));
    DeviceBlocks badDigit = good;
    badDigit.keyBlock[kKeySerialOffset + 15] = 10;
    EXPECT_FALSE(moduleBlocksValid(badDigit));

    Bytes buffer(4096, 0);
    std::memcpy(buffer.data(), good.keyBlock.data(), kKeyBlockBytes);
    std::memcpy(buffer.data() + 0x800, good.record.data(), kRecordBytes);
    DeviceBlocks parsed;
    ASSERT_TRUE(blocksFromModuleBuffer(buffer, &parsed));
    EXPECT_TRUE(moduleBlocksValid(parsed));
    EXPECT_EQ(parsed.keyBlock, good.keyBlock);
    EXPECT_EQ(parsed.record, good.record);
}

TEST(UpgradeCarry, PersonalisedCopyLeavesThePackageAlone)
{
    const std::string dir = testing_support::tempDir("upgcarry");
    firmware::PackageKey key;
    std::string error;
    ASSERT_TRUE(firmware::parseKeyFile("000102030405060708090a0b0c0d0e0f\nf0e1d2c3b4a5968778695a4b3c2d1e0f\n", &key, &error));
    const Bytes image = pattern(65536, 9);
    const std::string pkg = dir + "/K7-M-H01V02R05-1.lumirak";
    ASSERT_TRUE(firmware::sealPackage(image, 1, 2, 0x01000000, key, pkg, &error)) << error;
    Bytes before;
    ASSERT_TRUE(firmware::readWholeFile(pkg, &before, &error));

    firmware::OpenedPackage opened = firmware::openPackage(pkg, key);
    ASSERT_TRUE(opened.ok());
    Bytes personal = opened.image;
    ASSERT_TRUE(personaliseImage(UpgradeFlow::SingleBoardModule, true, deviceBlocks(), &personal, &error));
    std::string copy;
    ASSERT_EQ(::mkdir((dir + "/work").c_str(), 0700), 0);
    ASSERT_TRUE(writePersonalisedCopy(pkg, personal, opened.trailer, key, dir + "/work", &copy, &error)) << error;
    Bytes after;
    ASSERT_TRUE(firmware::readWholeFile(pkg, &after, &error));
    EXPECT_EQ(after, before);
    firmware::OpenedPackage sealed = firmware::openPackage(copy, key);
    ASSERT_TRUE(sealed.ok()) << sealed.message;
    EXPECT_EQ(sealed.image, personal);
    EXPECT_EQ(sealed.trailer.word1, 1u);
    EXPECT_EQ(sealed.trailer.word3, 0x01000000u);
}

TEST(UpgradeCarry, BackupRoundTripAndSafeName)
{
    const std::string dir = testing_support::tempDir("upgbackup");
    const DeviceBlocks dev = deviceBlocks();
    EXPECT_EQ(serialText(dev.serial), "0369258147036925");
    EXPECT_EQ(backupPath(dir, "12/../x"), dir + "/upgrade-backup-12_____.bin");
    const std::string path = backupPath(dir, serialText(dev.serial));
    std::string error;
    ASSERT_TRUE(saveBackup(path, dev, &error)) << error;
    DeviceBlocks back;
    ASSERT_TRUE(loadBackup(path, &back, &error)) << error;
    EXPECT_EQ(back.keyBlock, dev.keyBlock);
    EXPECT_EQ(back.record, dev.record);
    EXPECT_EQ(back.baseConfig, dev.baseConfig);
    EXPECT_EQ(back.serial, dev.serial);
    EXPECT_TRUE(back.haveModule && back.haveBase && back.haveSerial);
    std::ofstream(path, std::ios::trunc) << "junk";
    EXPECT_FALSE(loadBackup(path, &back, &error));
}

namespace {
unsigned modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}
}  // namespace

// The unit's data on disk are the owner's only, created so (not narrowed afterwards, even
// under a permissive umask): the backup and the personalised copy.
TEST(UpgradeCarry, BackupAndCopyAreCreatedPrivate)
{
    const std::string dir = testing_support::tempDir("upgprivate");
    const mode_t old = ::umask(0);
    std::string error, copy;
    const std::string backup = backupPath(dir, "2024061200000042");
    const bool saved = saveBackup(backup, deviceBlocks(), &error);
    firmware::PackageKey key;
    key.set = true;
    firmware::PackageTrailer trailer;
    const bool copied = writePersonalisedCopy(dir + "/K7-M-H01V02R40-1.lumirak", pattern(65536, 1), trailer, key, dir, &copy, &error);
    ::umask(old);
    ASSERT_TRUE(saved && copied) << error;
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(modeOf(copy), 0600u);
}

// One pending mark a unit: written and removed by serial, listed with the port it was cut
// on; the old single mark still counts (without a port) and goes with its unit; files
// that only look like marks are not taken.
TEST(UpgradeCarry, PendingMarksAreOneAUnit)
{
    const std::string dir = testing_support::tempDir("upgmarks");
    std::string error;
    ASSERT_TRUE(writePendingMark(dir, {"2024061200000042", "/dev/ttyUSB0", ""}, &error)) << error;
    ASSERT_TRUE(writePendingMark(dir, {"2025113000000771", "/dev/ttyUSB1\nport=/x", ""}, &error)) << error;
    EXPECT_FALSE(writePendingMark(dir, {"20240612000000", "/dev/ttyUSB0", ""}, &error));       // not 16 digits
    EXPECT_FALSE(writePendingMark(dir, {"../../../etc/x12", "/dev/ttyUSB0", ""}, &error));
    EXPECT_EQ(modeOf(pendingMarkPath(dir, "2024061200000042")), 0600u);
    std::ofstream(dir + "/upgrade-pending.txt") << "1111222233334444\n";
    std::ofstream(dir + "/upgrade-pending-9999888877776666.txt") << "serial=1234123412341234\nport=/dev/ttyUSB0\n";
    std::ofstream(dir + "/upgrade-pending-junk.txt") << "serial=1234123412341234\n";
    const std::vector<PendingMark> marks = listPendingMarks(dir);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].serial, "2024061200000042");
    EXPECT_EQ(marks[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(marks[1].serial, "2025113000000771");
    EXPECT_EQ(marks[1].port, "/dev/ttyUSB1 port=/x");  // one line: the port cannot add a key
    EXPECT_EQ(marks[2].serial, "1111222233334444");
    EXPECT_EQ(marks[2].port, "");
    EXPECT_TRUE(removePendingMark(dir, "2024061200000042"));
    EXPECT_TRUE(removePendingMark(dir, "1111222233334444"));
    const std::vector<PendingMark> left = listPendingMarks(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].serial, "2025113000000771");
}
