// Transports and faults of the virtual lidar: reopening, unplugging, TCP clients, faults.
#include <sys/stat.h>

#include <thread>

#include "sim_fixture.h"

namespace simtest {
namespace {

// A device-info reply opens with these seven bytes: 0x14 is the data length, 20, so a whole reply
// is 7 + 20 = 27 bytes, and the last byte is the reply's type.
const Bytes kInfoHeader = {0xA5, 0x5A, 0x14, 0x00, 0x00, 0x00, 0x04};

// lstat looks at the link itself, so a dangling link left behind by an unplug still counts as
// existing; stat would report it gone.
bool linkExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A short or empty reply gives fewer than n bytes, so the comparison fails instead of reading past
// the end.
Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

class Transport : public SimOnPty {};

TEST_F(Transport, HostMayCloseAndReopenThePortEvenWhileStreaming)
{
    start(lidarsim::SimConfig());
    EXPECT_EQ(head(exchange(0x90, 20), 7), kInfoHeader);
    host.command(0x60);  // leave it streaming, then go away
    host.readFor(100);
    host.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(host.openPty(sim->ptyPath()));
    // The info reply is compared from the first byte read, so the stream has to be stopped and
    // drained before the query.
    host.command(0x00);
    host.command(0x65);
    host.readUntilQuiet(100, 3000);  // stale stream bytes, as after any reconnect
    EXPECT_EQ(head(exchange(0x90, 20), 7), kInfoHeader);
    host.close();
    ASSERT_TRUE(host.openPty(sim->ptyPath()));
    EXPECT_EQ(head(exchange(0x90, 20), 7), kInfoHeader);
}

TEST_F(Transport, UnplugClosesTheLineAndReplugBringsItBack)
{
    start(lidarsim::SimConfig());
    // Taken before the unplug, so that reopening it later proves the replug restores the same
    // path.
    const std::string link = sim->ptyPath();
    host.command(0x60);
    host.readFor(100);
    sim->unplug();
    EXPECT_TRUE(host.lineGone(1000));
    EXPECT_FALSE(linkExists(link));
    EXPECT_FALSE(sim->isStreaming());
    EXPECT_FALSE(sim->isPlugged());
    host.close();

    std::string error;
    ASSERT_TRUE(sim->replug(&error)) << error;
    EXPECT_TRUE(linkExists(link));
    ASSERT_TRUE(host.openPty(link));
    EXPECT_EQ(head(exchange(0x90, 20), 7), kInfoHeader);
}

TEST(TcpTransport, ServesOneClientAfterAnother)
{
    lidarsim::VirtualLidar sim;
    std::string error;
    // Port 0 lets the system pick a free port; tcpPort() then tells which.
    ASSERT_TRUE(sim.startTcp(0, &error)) << error;
    ASSERT_NE(sim.tcpPort(), 0);
    for (int client = 0; client < 2; ++client) {
        HostPort host;
        ASSERT_TRUE(host.openTcp(sim.tcpPort())) << client;
        host.command(0x90);
        EXPECT_EQ(head(host.read(27, 1000), 7), kInfoHeader) << client;
        host.command(0x60);
        std::string err;
        // Takes the seven-byte answer header off, so that splitStream starts at a packet.
        host.read(7, 1000);
        const auto items = splitStream(host.readFor(300), false, &err);
        EXPECT_GT(items.size(), 5u) << client;
        host.close();  // leaves while streaming: the device stops
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const uint16_t port = sim.tcpPort();
    HostPort last;
    ASSERT_TRUE(last.openTcp(port));
    last.command(0x90);
    EXPECT_EQ(head(last.read(27, 1000), 7), kInfoHeader);
    sim.unplug();
    EXPECT_TRUE(last.lineGone(1000)) << "unplugged: the connection closes";
    last.close();
    ASSERT_TRUE(sim.replug(&error)) << error;
    ASSERT_TRUE(last.openTcp(port)) << "same port after replug";
    last.command(0x90);
    EXPECT_EQ(head(last.read(27, 1000), 7), kInfoHeader);
    // Two clients in the loop, one before the unplug and one after the replug: the count carries
    // on across both.
    EXPECT_EQ(sim.commandCount(0x90), 4);
}

class Faults : public SimOnPty {};

TEST_F(Faults, RepliesCanBeWithheldOrMalformed)
{
    start(lidarsim::SimConfig());
    lidarsim::FaultConfig f;
    f.silent = true;
    sim->setFaults(f);
    EXPECT_TRUE(exchange(0x90, 20, 300).empty());
    EXPECT_EQ(sim->commandCount(0x90), 1) << "a silent device still hears";

    f = lidarsim::FaultConfig();
    f.malformed = lidarsim::MalformedReply::WrongType;
    sim->setFaults(f);
    // Length and data stay right and only the type is swapped: 0x92 comes back with device info's
    // 0x04, and 0x90 with 0x06.
    EXPECT_EQ(exchange(0x92, 3), (Bytes{0xA5, 0x5A, 3, 0, 0, 0, 0x04, 0, 0, 0}));
    EXPECT_EQ(head(exchange(0x90, 20), 7), (Bytes{0xA5, 0x5A, 0x14, 0, 0, 0, 0x06}));

    f.malformed = lidarsim::MalformedReply::WrongLength;
    sim->setFaults(f);
    // The length field says 0, yet the four data bytes still follow it.
    EXPECT_EQ(exchange(0x0D, 4), (Bytes{0xA5, 0x5A, 0, 0, 0, 0, 0x04, 0xE8, 0x03, 0, 0}));
}

TEST_F(Faults, StreamFaultsCorruptPacketsOnDemand)
{
    start(lidarsim::SimConfig());
    lidarsim::FaultConfig f;
    f.checksumErrorRate = 1.0;
    sim->setFaults(f);
    host.command(0x60);
    host.read(7, 1000);
    std::string error;
    auto items = splitStream(host.readFor(300), false, &error);
    EXPECT_EQ(error, "");
    // With no items the loop below would pass without checking anything.
    ASSERT_GT(items.size(), 10u);
    for (const Item& it : items) EXPECT_FALSE(it.checksumOk);

    f = lidarsim::FaultConfig();
    f.noiseRate = 1.0;
    sim->setFaults(f);
    host.readFor(100);
    // A failed EXPECT_EQ above doesn't end the test, so an old error left here could satisfy the
    // check below.
    error.clear();
    splitStream(host.readFor(300), false, &error);
    EXPECT_NE(error, "") << "noise bytes between packets";

    // Silence: the line goes quiet for the time asked, then packets come again.
    sim->setFaults(lidarsim::FaultConfig());
    sim->silenceFor(700);
    // Drains what was already on its way. The next read covers about 100 to 500 ms, inside the 700
    // ms silence, and the last one about 500 to 1100 ms, past its end.
    host.readFor(100);
    EXPECT_TRUE(host.readFor(400).empty());
    EXPECT_FALSE(host.readFor(600).empty());
    EXPECT_TRUE(sim->isStreaming());
}

}  // namespace
}  // namespace simtest
