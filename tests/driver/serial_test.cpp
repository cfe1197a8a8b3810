/*
 * Exercises serial::Serial first on names it cannot open, then on a pseudo-terminal whose other
 * end the test plays through PtyPeer. The constructor already tries to open a non-empty name, so
 * the failure tests read isOpen() and lastError() straight after it. In the later tests the peer
 * writes, stays silent or unplugs while the port waits, reads or writes. Each test builds its own
 * objects, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "pty_peer.h"
#include "serial.h"

using testing_support::PtyPeer;

namespace {
// Counts CPU time of the calling thread, so both readings of a difference must be taken on the
// same thread.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
}  // namespace

TEST(Serial, EmptyNameNeverOpens)
{
    serial::Serial s("");
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.open());
}

TEST(Serial, MissingPortNamesPortAndReason)
{
    serial::Serial s("/dev/ttyNOPE_cloudwend");
    EXPECT_FALSE(s.isOpen());
    EXPECT_NE(s.lastError().find("/dev/ttyNOPE_cloudwend"), std::string::npos);
    EXPECT_NE(s.lastError().find("No such file"), std::string::npos);
}

TEST(Serial, NotATtyIsRefused)
{
    serial::Serial s("/dev/null");
    EXPECT_FALSE(s.isOpen());
    EXPECT_NE(s.lastError().find("not a serial device"), std::string::npos);
}

TEST(Serial, PortWithoutPermissionSaysWhy)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    // Mode 0600 shuts out the unprivileged child below; a non-root run owns the terminal and must
    // take its own access away too.
    ASSERT_EQ(chmod(peer.path().c_str(), 0600), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(peer.path().c_str(), 0), 0);
        serial::Serial s(peer.path(), 115200);
        EXPECT_FALSE(s.isOpen());
        EXPECT_NE(s.lastError().find("Permission denied"), std::string::npos);
        EXPECT_NE(s.lastError().find("dialout"), std::string::npos);
        return;
    }
    // Root opens anything: try as an unprivileged user in a child process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused. Exit code
        // 3 tells this failure from a failed check, which gives 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        serial::Serial s(peer.path(), 115200);
        const bool said = s.lastError().find("Permission denied") != std::string::npos &&
                          s.lastError().find("dialout") != std::string::npos &&
                          s.lastError().find(peer.path()) != std::string::npos;
        // The child reports through its exit status, and _exit keeps it from running the parent's
        // test cleanup.
        _exit(!s.isOpen() && said ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Serial, EveryModelBaudRateIsReallySet)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    for (uint32_t baud : {9600u, 115200u, 128000u, 153600u, 214285u, 230400u, 256000u, 460800u, 512000u, 921600u}) {
        serial::Serial s(peer.path(), baud);
        ASSERT_TRUE(s.isOpen()) << s.lastError();
        EXPECT_EQ(s.actualBaudrate(), baud);
        // The division comes first and truncates: at 115200 baud a bit is 8680 ns and a byte 86800
        // ns, not 86805.
        EXPECT_EQ(static_cast<uint32_t>(s.byteTimeNs()), (1000000000u / baud) * 10u);
    }
}

TEST(Serial, WaitsReadsAndWrites)
{
    PtyPeer peer;
    serial::Serial s(peer.path(), 115200);
    ASSERT_TRUE(s.isOpen());

    size_t avail = 0;
    EXPECT_EQ(s.waitForData(1, 50, &avail), ResultTimeout);
    EXPECT_EQ(avail, 0u);

    peer.write(std::vector<uint8_t>(30, 0x11));
    EXPECT_EQ(s.waitForData(10, 500, &avail), ResultOk);
    // The 10 is a minimum; the count covers all that is queued.
    EXPECT_EQ(avail, 30u);
    EXPECT_EQ(s.available(), 30u);
    uint8_t buf[64];
    EXPECT_EQ(s.readData(buf, sizeof buf), 30u);

    const uint8_t out[] = {0xA5, 0x90};
    EXPECT_EQ(s.writeData(out, 0), 0u);
    EXPECT_EQ(s.writeData(out, 2), 2u);
    EXPECT_EQ(peer.read(2, 500), (std::vector<uint8_t>{0xA5, 0x90}));

    peer.write({'O', 'K', '\r', '\n', 'x'});
    std::string line;
    // The count includes the line ending, and the x behind it is not taken into the line.
    EXPECT_EQ(s.readLine(line, 64, "\r\n"), 4u);
    EXPECT_EQ(line, "OK\r\n");

    // A pseudo-terminal has no modem lines.
    EXPECT_FALSE(s.setDtrLevel(true));
    EXPECT_TRUE(s.isOpen());
}

TEST(Serial, PartlyQueuedDataTimesOutWithoutSpinning)
{
    PtyPeer peer;
    serial::Serial s(peer.path(), 115200);
    ASSERT_TRUE(s.isOpen());
    peer.write({1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    // Starts at 99 so that the zero checked below must come from the call, though three bytes are
    // queued.
    size_t avail = 99;
    EXPECT_EQ(s.waitForData(7, 300, &avail), ResultTimeout);
    const auto wall = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(avail, 0u);
    EXPECT_GE(wall, std::chrono::milliseconds(290));
    EXPECT_LT(wall, std::chrono::milliseconds(2000));
    // Sleeping, not polling: far less CPU time than wall time (this thread's own time, so a
    // sanitizer's or another test's threads do not count).
    EXPECT_LT(threadCpuSeconds() - c0, 0.1);
    // The rest arrives: the same wait succeeds.
    peer.write({4, 5, 6, 7});
    EXPECT_EQ(s.waitForData(7, 300, &avail), ResultOk);
    // Three old bytes plus four new ones: the wait that timed out consumed nothing.
    EXPECT_EQ(avail, 7u);
}

TEST(Serial, UnpluggedDeviceFailsInsteadOfSpinning)
{
    PtyPeer peer;
    serial::Serial s(peer.path(), 115200);
    ASSERT_TRUE(s.isOpen());
    peer.unplug();
    size_t avail = 0;
    // The result must be a failure, not a timeout.
    EXPECT_EQ(s.waitForData(1, 2000, &avail), ResultFailed);
}
