/*
 * Checks the driver's wire formats, timing arithmetic and model tables against literal values,
 * with no device attached. Frames, headers and records are built or parsed in memory, and the
 * driver itself is only exercised unconnected. The tests are independent of each other; the one
 * that uses the process-wide driver instance destroys it again before it ends.
 */
#include <gtest/gtest.h>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "protocol.h"
#include "serial.h"

using namespace lumirak;

TEST(CommandFrame, WithoutPayloadIsTwoBytes)
{
    EXPECT_EQ(CommandFrame::encode(CmdGetDeviceInfo), (std::vector<uint8_t>{0xA5, 0x90}));
}

TEST(CommandFrame, PayloadFormCarriesLengthAndXor)
{
    const uint8_t payload[] = {0x01, 0x02, 0x03};
    const auto f = CommandFrame::encode(0x10, payload, 3);
    // A5, 0x10|0x80, len 3, payload, xor of every byte before it.
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[1], 0x90);
    EXPECT_EQ(f[2], 3);
    // Works out to 0x36.
    EXPECT_EQ(f[6], 0xA5 ^ 0x90 ^ 0x03 ^ 0x01 ^ 0x02 ^ 0x03);
}

TEST(ResponseHeader, SendModeBitsAreMaskedOff)
{
    // Read little-endian, the middle four bytes are 0x40000005: bit 30 gives send mode 1 and must
    // not leak into the length, which stays 5.
    const uint8_t bytes[] = {0xA5, 0x5A, 0x05, 0x00, 0x00, 0x40, 0x81};
    const auto h = ResponseHeader::parse(bytes);
    EXPECT_EQ(h.length, 5u);
    EXPECT_EQ(h.sendMode, 1);
    EXPECT_EQ(h.type, 0x81);
}

TEST(ResponseHeaderSync, Table)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool found;
        uint32_t length;
    };
    // In the third row the second A5 arrives where 5A is due and is used up by that mismatch, so
    // the 5A after it has no A5 in front. In the last row the mismatch is a 00, and the next A5
    // starts a new header.
    const Case cases[] = {
        {{0xA5, 0x5A, 0x04, 0, 0, 0, 0x04}, true, 4},
        {{0x00, 0x13, 0xA5, 0x5A, 0x14, 0, 0, 0, 0x04}, true, 20},  // noise before the header
        {{0xA5, 0xA5, 0x5A, 0x04, 0, 0, 0, 0x04}, false, 0},        // the second A5 is dropped
        {{0xA5, 0x00, 0xA5, 0x5A, 0x01, 0, 0, 0, 0x04}, true, 1},
    };
    for (const auto& c : cases) {
        // A new sync for each row, so a half-matched header cannot carry over into the next one.
        ResponseHeaderSync sync;
        bool found = false;
        ResponseHeader h;
        for (uint8_t b : c.bytes) {
            // feed reports true on the byte that completes a header, and header() is read at that
            // moment.
            if (sync.feed(b)) {
                found = true;
                h = sync.header();
            }
        }
        EXPECT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(h.length, c.length);
        }
    }
}

TEST(Records, DeviceInfoAndFrequency)
{
    DeviceInfo d;
    d.model = 5;
    d.firmware_version = 0x0102;
    d.hardware_version = 3;
    // Byte 0 is 12 to show that each byte prints as a plain decimal number, not as one digit: 12,
    // then 1 to 9, 0 and 1 to 5 give the 17 characters expected below.
    for (int i = 0; i < 16; ++i) d.serialnum[i] = static_cast<uint8_t>(i == 0 ? 12 : i % 10);
    const auto back = DeviceInfo::parse(d.encode().data());
    EXPECT_EQ(back.model, 5);
    EXPECT_EQ(back.firmwareMajor(), 1);
    EXPECT_EQ(back.firmwareMinor(), 2);
    EXPECT_EQ(back.serialText(), "12123456789012345");
    const uint8_t freq[] = {0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(readLe32(freq), 1000u);  // 10.00 Hz
}

TEST(SerialTiming, ByteTimes)
{
    const int bits = serial::bitsPerCharacter(8, serial::parity_none, serial::stopbits_one);
    EXPECT_EQ(bits, 10);
    // A bit lasts 8680.55 ns; the expected value is ten times the truncated 8680, not 86805.
    EXPECT_EQ(serial::byteTimeNs(115200, bits), 86800u);
    EXPECT_EQ(serial::byteTimeMsRoundedUp(115200, bits), 1u);
    // Ten bits at 9600 baud take about 1.04 ms, which has to round up to 2.
    EXPECT_EQ(serial::byteTimeMsRoundedUp(9600, bits), 2u);
    EXPECT_EQ(serial::bitsPerCharacter(8, serial::parity_even, serial::stopbits_one), 11);
    EXPECT_EQ(serial::bitsPerCharacter(8, serial::parity_none, serial::stopbits_two), 11);
}

TEST(Driver, NetworkPortRecognition)
{
    struct Case {
        const char* port;
        bool network;
    };
    const Case cases[] = {
        {"192.168.0.11", true},   {"192.168.0.11:8090", false}, {"/dev/ttyUSB0", false},
        {"COM3", false},          {"10.0.0.1", true},           {"1.2.3", false},
        {"1a2b3c4", true},  // dots match any character
    };
    for (const auto& c : cases) EXPECT_EQ(LumirakDriver::isNetworkPort(c.port), c.network) << c.port;
}

TEST(Driver, UnconnectedDriverFailsWithoutIo)
{
    LumirakDriver d;
    DeviceInfo info;
    uint32_t f = 0;
    // Starts non-zero so that the check below proves readNodes clears it on failure.
    size_t count = 10;
    node_info nodes[10];
    EXPECT_EQ(d.requestDeviceInfo(info), ResultFailed);
    EXPECT_EQ(d.requestScanFrequency(f), ResultFailed);
    EXPECT_EQ(d.sendCommand(CmdStop), ResultFailed);
    EXPECT_EQ(d.startScanning(), ResultFailed);
    // Stopping is the exception: with nothing running it counts as done, not as a failure.
    EXPECT_EQ(d.stopScanning(), ResultOk);
    EXPECT_EQ(d.readNodes(nodes, count, 10), ResultFailed);
    EXPECT_EQ(count, 0u);
    d.disconnect();
    EXPECT_FALSE(d.isConnected());
}

TEST(DriverInstance, AHolderKeepsADestroyedInstanceAlive)
{
    LumirakDriver* created = driver_instance::create();
    EXPECT_EQ(driver_instance::create(), created);  // one per process
    std::shared_ptr<LumirakDriver> holder = driver_instance::acquire();
    ASSERT_EQ(holder.get(), created);
    // Gives up only the process-wide reference. The holder's share keeps the object alive, while
    // get() already returns null.
    driver_instance::destroy();
    EXPECT_EQ(driver_instance::get(), nullptr);
    EXPECT_FALSE(holder->isConnected());  // still a valid object for its holder
    // After a destroy, create() has to work again; the new instance is destroyed at once so none
    // is left for later tests.
    EXPECT_NE(driver_instance::create(), nullptr);
    driver_instance::destroy();
    holder.reset();
}

TEST(Models, CatalogueTables)
{
    EXPECT_EQ(models::name(18), "K7D");
    // 20, 99 and 103 lie just outside the used code ranges, 1 to 19 and 100 to 102.
    EXPECT_EQ(models::name(20), "Unknown");
    EXPECT_EQ(models::name(99), "Unknown");
    EXPECT_EQ(models::name(0), "Unknown");
    EXPECT_EQ(models::name(103), "Unknown");
    EXPECT_EQ(models::name(101), "VK40");
    // A failed rate read on the VK family stands for code 3, which the next line shows as 20K.
    EXPECT_EQ(models::sampleRateCodeOnReadFailure(100), 3);
    EXPECT_EQ(models::sampleRateLabel(100, 3), "20K");
    // A rate code without a label gives an empty string, not a fallback text.
    EXPECT_EQ(models::sampleRateLabel(8, 2), "");

    struct Timing {
        int code, rate;
        uint32_t ns;
    };
    // Nanoseconds per sample, truncated: model 8 at rate code 1 takes 6000 samples per second, and
    // 1000000000 / 6000 gives 166666.
    const Timing timings[] = {{5, 0, 250000}, {5, 1, 125000}, {5, 2, 111111}, {8, 1, 166666}, {8, 0, 250000},
                              {9, 0, 200000}, {17, 0, 200000}, {10, 0, 100000}, {13, 0, 125000}, {13, 1, 62500},
                              {13, 2, 55555}, {13, 3, 50000}, {1, 0, 250000},  {100, 3, 50000},
                              {100, 0, 100000}, {7, 1, 125000}};  // VK and K7Max follow their rate lists
    for (const auto& t : timings) EXPECT_EQ(models::pointTimeNs(t.code, t.rate), t.ns) << t.code << "/" << t.rate;

    for (const char* n : {"K7", "K7Max", "K7F", "K7D", "K7-UU", "H7", "H7Max"})
        EXPECT_TRUE(models::readsMotorDirection(n)) << n;
    EXPECT_FALSE(models::readsMotorDirection("N7"));
    EXPECT_TRUE(models::settlesHeartbeat("H7Max"));
    EXPECT_FALSE(models::settlesHeartbeat("H7"));
    EXPECT_TRUE(models::angleCorrectionOffByName("VK36"));
    EXPECT_TRUE(models::halfMillimetreByName("VK40"));
    EXPECT_FALSE(models::halfMillimetreByName("VK36"));
    EXPECT_FALSE(models::readsMotorDirection("k7"));  // case-sensitive
}
