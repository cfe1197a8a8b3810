// The virtual STM32 bootloader byte for byte, without any transport.
#include <gtest/gtest.h>

#include "boot_protocol.h"
#include "bootloader_device.h"

using lidarsim::BootloaderDevice;
using Bytes = std::vector<uint8_t>;
namespace b = lumirak::boot;

namespace {

// Runs the device on a made-up clock: t starts at the real time and then moves only in say(), so
// no test has to sleep. The constructor enters the bootloader but sends no init byte; each test
// does that itself.
struct Dev {
    BootloaderDevice dev;
    BootloaderDevice::Clock::time_point t = BootloaderDevice::Clock::now();
    explicit Dev(uint16_t id = 0x440, lidarsim::BootConfig cfg = lidarsim::BootConfig()) : dev(id, cfg)
    {
        dev.enter(115200, t);
    }
    // Feeds the bytes at the current time, then jumps one second ahead, so a reply delayed by less
    // than that is already due when it is collected.
    Bytes say(const Bytes& in)
    {
        dev.feed(in.data(), in.size(), t);
        t += std::chrono::seconds(1);
        return dev.takeDue(t);
    }
    Bytes cmd(uint8_t code) { return say(b::commandFrame(code)); }
    // Each of the three frames must be acknowledged before the next is sent. ASSERT_EQ returns
    // only from this helper, so a calling test carries on after a failure here.
    void write(uint32_t address, const Bytes& data)
    {
        ASSERT_EQ(cmd(b::kCmdWriteMemory), Bytes{b::kAck});
        ASSERT_EQ(say(b::addressFrame(address)), Bytes{b::kAck});
        ASSERT_EQ(say(b::writeDataFrame(data.data(), data.size())), Bytes{b::kAck});
    }
    // The count goes out as n - 1, so 4 bytes are asked for with 3 and n must be 1 to 256. The
    // leading ACK of the last reply is cut off.
    Bytes read(uint32_t address, size_t n)
    {
        cmd(b::kCmdReadMemory);
        say(b::addressFrame(address));
        Bytes r = say(b::commandFrame(uint8_t(n - 1)));
        return Bytes(r.begin() + 1, r.end());
    }
};

}  // namespace

TEST(VirtualBootloader, InitGetAndIdReplies)
{
    for (uint8_t erase : {uint8_t(0x43), uint8_t(0x44)}) {
        lidarsim::BootConfig cfg;
        cfg.eraseCommand = erase;
        Dev d(0x444, cfg);
        EXPECT_EQ(d.cmd(b::kCmdGet), Bytes{}) << "nothing before the init byte";
        EXPECT_EQ(d.say({b::kInit}), Bytes{b::kAck});
        const Bytes get = d.cmd(b::kCmdGet);
        ASSERT_GE(get.size(), 4u);
        EXPECT_EQ(get.front(), b::kAck);
        EXPECT_EQ(get.back(), b::kAck);
        b::BootTarget t;
        // Skips the ACK at each end: one byte further in, two bytes shorter.
        ASSERT_TRUE(b::parseGetReply(get.data() + 1, get.size() - 2, &t, nullptr));
        EXPECT_EQ(t.cmd.er, erase);
        // 0x01 is the number of id bytes less one; 0x04, 0x44 is id 0x444, high byte first.
        EXPECT_EQ(d.cmd(b::kCmdGetId), (Bytes{b::kAck, 0x01, 0x04, 0x44, b::kAck}));
        EXPECT_EQ(d.say({0x11, 0x11}), Bytes{b::kNack}) << "a bad complement";
        EXPECT_EQ(d.say({b::kInit}), Bytes{b::kNack}) << "a second init byte";
    }
}

TEST(VirtualBootloader, ProgrammingOnlyClearsBitsAndEraseSetsOnes)
{
    Dev d;
    d.say({b::kInit});
    // Page 1 starts here with 1 KB pages, which is what the erase below relies on.
    d.write(0x08000400, {0xF0, 0xF0, 0xF0, 0xF0});
    EXPECT_EQ(d.read(0x08000400, 4), (Bytes{0xF0, 0xF0, 0xF0, 0xF0}));
    d.write(0x08000400, {0x0F, 0xFF, 0x3C, 0xF0});  // no erase in between: AND
    EXPECT_EQ(d.read(0x08000400, 4), (Bytes{0x00, 0xF0, 0x30, 0xF0}));
    // Extended erase of page 1 only.
    EXPECT_EQ(d.cmd(b::kCmdExtendedErase), Bytes{b::kAck});
    EXPECT_EQ(d.say(b::extendedEraseFrame(1, 1)), Bytes{b::kAck});
    EXPECT_EQ(d.read(0x08000400, 4), Bytes(4, 0xFF));
    // A wrong address checksum and an address outside the flash are refused.
    d.cmd(b::kCmdWriteMemory);
    Bytes bad = b::addressFrame(0x08000000);
    // Byte 4 is the checksum after the four address bytes.
    bad[4] ^= 1;
    EXPECT_EQ(d.say(bad), Bytes{b::kNack});
    d.cmd(b::kCmdWriteMemory);
    // The first address past this chip's 64 KB of flash (0x10000 bytes from 0x08000000).
    EXPECT_EQ(d.say(b::addressFrame(0x08010000)), Bytes{b::kNack});
}

TEST(VirtualBootloader, UnprotectCommandsResetAndReadoutUnprotectErases)
{
    lidarsim::BootConfig cfg;
    cfg.readProtected = true;
    Dev d(0x440, cfg);
    d.say({b::kInit});
    EXPECT_EQ(d.cmd(b::kCmdReadMemory), Bytes{b::kNack});
    EXPECT_EQ(d.cmd(b::kCmdWriteMemory), Bytes{b::kNack});
    // One ACK for the command and a second when the erase is done; the one-second step collects
    // both.
    EXPECT_EQ(d.cmd(b::kCmdReadoutUnprotect), (Bytes{b::kAck, b::kAck}));
    EXPECT_EQ(d.dev.stats().readoutUnprotects, 1);
    EXPECT_EQ(d.dev.flash().bytes(), Bytes(0x10000, 0xFF));
    EXPECT_EQ(d.cmd(b::kCmdGet), Bytes{}) << "the chip reset: it waits for the init byte";
    d.say({b::kInit});
    d.write(0x08000000, {1, 2, 3, 4});
    EXPECT_EQ(d.cmd(b::kCmdWriteUnprotect), (Bytes{b::kAck, b::kAck}));
    EXPECT_EQ(d.cmd(b::kCmdGet), Bytes{});
    EXPECT_EQ(d.say({b::kInit}), Bytes{b::kAck});
    // Unlike readout unprotect, write unprotect resets the chip but keeps the flash contents.
    EXPECT_EQ(d.read(0x08000000, 4), (Bytes{1, 2, 3, 4}));
}

TEST(VirtualBootloader, LineModelTakesTheWireTimeOfEachByte)
{
    lidarsim::BootConfig cfg;
    cfg.lineModel = true;
    // Dev is not used here, since its one-second steps would hide the microseconds being measured.
    BootloaderDevice dev(0x440, cfg);
    const auto t0 = BootloaderDevice::Clock::now();
    dev.enter(115200, t0);
    const Bytes init = {b::kInit};
    dev.feed(init.data(), 1, t0);
    // One byte in, one byte out: 2 x 11 bits at 115200 baud.
    const auto due = dev.nextDue() - t0;
    const double us = std::chrono::duration<double, std::micro>(due).count();
    // That is about 191 us, so the ACK is not there at 100 us and is there at 200 us.
    EXPECT_NEAR(us, 2 * 11e6 / 115200, 1.0);
    EXPECT_TRUE(dev.takeDue(t0 + std::chrono::microseconds(100)).empty());
    EXPECT_EQ(dev.takeDue(t0 + std::chrono::microseconds(200)), Bytes{b::kAck});
}

TEST(VirtualBootloader, SurvivesRandomBytes)
{
    for (uint8_t erase : {uint8_t(0x43), uint8_t(0x44)}) {
        lidarsim::BootConfig cfg;
        cfg.eraseCommand = erase;
        Dev d(0x444, cfg);
        uint32_t seed = 12345;
        Bytes chunk;
        for (int i = 0; i < 200000; ++i) {
            // Unsigned arithmetic wraps, and the fixed seed makes each run send the same bytes.
            // The value is taken from the top byte because the low bits repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            // Mostly command-like bytes, so the device gets past the complement checks.
            uint8_t v = static_cast<uint8_t>(seed >> 24);
            if ((seed & 0xF) == 0) v = b::kInit;
            chunk.push_back(v);
            // Chunks of seven bytes let a frame be split between two feeds.
            if (chunk.size() == 7) {
                d.say(chunk);
                chunk.clear();
            }
        }
        EXPECT_EQ(d.dev.flash().size(), 0x8000u);
    }
}
