// The reception thread against a device played byte by byte through a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lumirak_driver.h"
#include "packet_builder.h"
#include "pty_peer.h"

using namespace lumirak;
using testing_support::append;
using testing_support::buildPacket;
using testing_support::PtyPeer;
using testing_support::Sample;

namespace {

// Packets of `samples` samples each covering [from, to) degrees, at 4000 mm. A revolution
// starts, as on a real device, with a one-sample packet whose CT has bit 0 set.
std::vector<uint8_t> span(double from, double to, int samples, bool start, int packets = 1)
{
    std::vector<uint8_t> out;
    if (start) {
        const auto a = static_cast<uint16_t>(from * 64);
        append(out, buildPacket(0x65, a, a, {Sample{16000}}, false));
    }
    const double per = (to - from) / packets;
    for (int p = 0; p < packets; ++p) {
        const double a = from + per * p;
        const double b = a + per * (samples - 1) / samples;
        std::vector<Sample> s(static_cast<size_t>(samples), Sample{16000});
        append(out, buildPacket(0x00, static_cast<uint16_t>(a * 64),
                                static_cast<uint16_t>(b * 64), s, false));
    }
    return out;
}

struct ReceptionFixture : ::testing::Test {
    PtyPeer peer;
    LumirakDriver driver;
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(driver.connect(peer.path().c_str(), 230400), ResultOk);
        driver.setSkipResponseHeader(true);  // the scripted device sends no 0x81 header
        ASSERT_EQ(driver.startScanning(), ResultOk);
        peer.read(1 << 16, 100);  // drain the start sequence
    }
};

}  // namespace

TEST(DriverConnect, StopsAnyMeasurementOnConnect)
{
    PtyPeer peer;
    LumirakDriver driver;
    ASSERT_EQ(driver.connect(peer.path().c_str(), 115200), ResultOk);
    EXPECT_TRUE(driver.isConnected());
    EXPECT_EQ(peer.read(4, 500), (std::vector<uint8_t>{0xA5, 0x00, 0xA5, 0x65}));
    driver.disconnect();
    EXPECT_FALSE(driver.isConnected());
}

TEST(DriverConnect, MissingPortFailsAndLogsTheReason)
{
    LumirakDriver driver;
    EXPECT_EQ(driver.connect("/dev/ttyNOPE_cloudwend", 115200), ResultFailed);
    EXPECT_FALSE(driver.isConnected());
    EXPECT_NE(driver.lastChannelError().find("/dev/ttyNOPE_cloudwend"), std::string::npos);
    EXPECT_NE(driver.lastChannelError().find("No such file"), std::string::npos);
}

TEST_F(ReceptionFixture, PublishesWholeRevolutionsOnceAndCapsAt3599)
{
    // The first batch after a start is dropped; then one revolution of 3700 points.
    std::vector<uint8_t> bytes = span(300, 359, 100, false, 2);
    append(bytes, span(0, 360, 100, true, 37));
    append(bytes, span(0, 180, 100, true, 2));  // closes revolution one
    peer.write(bytes);

    std::vector<node_info> nodes(kRevolutionCapacity);
    size_t count = nodes.size();
    ASSERT_EQ(driver.fetchScan(nodes.data(), count, 3000), ResultOk);
    EXPECT_EQ(count, 3599u);
    EXPECT_EQ(+nodes[0].sync_flag, 1);
    EXPECT_EQ(+nodes[0].scan_frequency, 50);

    bytes = span(180, 360, 100, false, 2);
    append(bytes, span(0, 360, 100, true, 3));  // closes revolution two and fills the batch
    peer.write(bytes);
    count = nodes.size();
    ASSERT_EQ(driver.fetchScan(nodes.data(), count, 3000), ResultOk);
    EXPECT_EQ(count, 401u);
    count = nodes.size();
    EXPECT_EQ(driver.fetchScan(nodes.data(), count, 300), ResultTimeout);  // each one is delivered once
    EXPECT_EQ(count, 0u);
}

TEST_F(ReceptionFixture, StartWhileScanningSendsNothing)
{
    EXPECT_EQ(driver.startScanning(), ResultOk);
    EXPECT_TRUE(peer.read(1, 200).empty());
}

TEST_F(ReceptionFixture, HeartbeatResendsScanAndCatchesTheAcknowledgement)
{
    std::atomic<int> acks{0};
    driver.StreamEvent.connect([&](int v) {
        if (v == StreamScanAck) ++acks;
    });
    driver.setHeartbeatEnabled(true);
    std::atomic<bool> done{false};
    std::thread device([&] {
        // Stream 4 revolutions per second; answer each heartbeat between packets.
        int angle = 0;
        while (!done) {
            auto got = peer.read(2, 5);
            std::vector<uint8_t> out = span(angle, angle + 9, 50, angle == 0, 1);
            if (got.size() >= 2 && got[0] == 0xA5 && got[1] == 0x60)
                append(out, {0xA5, 0x5A, 0x05, 0x00, 0x00, 0x40, 0x81});
            peer.write(out);
            angle = (angle + 10) % 360;
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    for (int i = 0; i < 40 && acks == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    device.join();
    EXPECT_GE(acks.load(), 1);
}

TEST_F(ReceptionFixture, UnplugCallsTheErrorCallbackAndLeavesTheDriverUsable)
{
    std::atomic<int> errors{0};
    driver.setScanErrorCallback([&] { ++errors; });
    peer.write(span(0, 360, 100, true, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.unplug();
    for (int i = 0; i < 50 && errors == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(errors.load(), 1);
    EXPECT_FALSE(driver.isScanning());
    EXPECT_TRUE(driver.isConnected());
    std::vector<node_info> nodes(kRevolutionCapacity);
    size_t count = nodes.size();
    EXPECT_EQ(driver.fetchScan(nodes.data(), count, 100), ResultFailed);  // woken by the stop, nothing published
    uint32_t f = 0;
    EXPECT_NE(driver.requestScanFrequency(f, 200), ResultOk);
    driver.disconnect();
    EXPECT_FALSE(driver.isConnected());
}

TEST_F(ReceptionFixture, StopsFromTwoThreadsAtOnceAndQuicklyOnAQuietLine)
{
    // The line is quiet: a stop must not wait for the 2 s batch timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] {
        uint32_t f = 0;
        driver.requestScanFrequency(f, 100);  // an exchange stops the reception too
    });
    driver.stopScanning();
    other.join();
    EXPECT_FALSE(driver.isScanning());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(ReceptionFixture, SilenceRaisesTimeoutsThenStops)
{
    std::vector<int> events;
    std::mutex m;
    driver.StreamEvent.connect([&](int v) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(v);
    });
    // Four silent batches of 2 s each (the first, ignored batch adds one more).
    for (int i = 0; i < 300 && driver.isScanning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(driver.isScanning());
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(events, (std::vector<int>{-4, -4, -4, -4, -3}));
}
