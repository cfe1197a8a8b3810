// The strict virtual lidar: a bootloader that hears only its own rate at 8E1, the rate the
// base names for the module's bootloader, a console that answers nothing before its entry,
// and boards that take their start-up time after a restart.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "sim_fixture.h"
#include "strict_mode.h"

namespace simtest {
namespace {

std::string saidText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The host's line: rate, even parity or none, one or two stop bits (as a serial driver
// sets them: PARENB with input parity checking).
void setHostLine(int fd, speed_t speed, bool evenParity, bool twoStopBits = false)
{
    termios tio {};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    tio.c_iflag &= ~INPCK;
    if (evenParity) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    if (twoStopBits) tio.c_cflag |= CSTOPB;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
}

class StrictLine : public SimOnPty {};

// The program talks 230400 8N1; its bootloader 115200 8E1. Only the bootloader's own
// framing gets the init byte's ACK, and the program hears no 8E1 host.
TEST_F(StrictLine, ABootloaderHearsOnlyItsOwnRateWithEvenParity)
{
    lidarsim::SimConfig c;
    c.lineBaud = 230400;
    c.strictLine = true;
    start(c);
    setHostLine(host.fd(), B230400, true);
    EXPECT_TRUE(exchange(0x90, 20, 300).empty()) << "the program's UART is 8N1";
    setHostLine(host.fd(), B230400, false);
    EXPECT_EQ(exchange(0x90, 20, 1000).size(), 27u);

    sim->enterBootloader(lidarsim::Board::Module, 115200);
    const struct {
        speed_t speed;
        bool even;
        bool twoStop;
        bool acked;
    } cases[] = {
        {B230400, true, false, false},   // the program's rate
        {B115200, false, false, false},  // no parity
        {B115200, true, true, false},    // two stop bits
        {B115200, true, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.speed) + (k.even ? " E" : " N") + (k.twoStop ? "2" : "1"));
        setHostLine(host.fd(), k.speed, k.even, k.twoStop);
        host.write({0x7F});
        const Bytes r = host.read(1, 300);
        EXPECT_EQ(r == Bytes{0x79}, k.acked);
    }
}

// Without --strict-line the parity goes unchecked, but a bootloader still runs at its own
// rate, not at the program's.
TEST_F(StrictLine, WithoutItABootloaderStillHasItsOwnRate)
{
    lidarsim::SimConfig c;
    c.lineBaud = 230400;
    start(c);
    sim->enterBootloader(lidarsim::Board::Module, 115200);
    setHostLine(host.fd(), B230400, true);
    host.write({0x7F});
    EXPECT_TRUE(host.read(1, 300).empty());
    setHostLine(host.fd(), B115200, false);
    host.write({0x7F});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
}

// The base names the module bootloader's rate among other key=value lines, and the
// module's bootloader behind it then talks at that rate.
TEST_F(StrictLine, TheBaseNamesTheModuleBootloadersRate)
{
    lidarsim::SimConfig c;
    c.console.boards = lidarsim::BoardLayout::Two;
    c.console.baseUpgradeRate = 230400;
    lidarsim::applyStrict(c);
    c.startupMs = 0;
    start(c);
    host.write({0xA5, 0xF0, 0xA5, 0xF0});
    EXPECT_NE(saidText(host.readUntilQuiet(100, 1000)).find("Enter Config Mode ON"), std::string::npos);
    host.command(0x13);
    const std::string answer = saidText(host.readUntilQuiet(100, 1000));
    EXPECT_NE(answer.find("[Platform]:PassThrough=1\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("[Platform]:Bootloader BaudRate=230400\r\n"), std::string::npos) << answer;
    ASSERT_TRUE(sim->inBootloader());
    setHostLine(host.fd(), B115200, true);
    host.write({0x7F});
    EXPECT_TRUE(host.read(1, 300).empty());
    setHostLine(host.fd(), B230400, true);
    host.write({0x7F});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
}

class StrictConsole : public SimOnPty {};

// Console codes before the entry get nothing and do nothing; a lenient console answers a
// correction step without entry, as it always did.
TEST_F(StrictConsole, NothingButTheEntryIsAnsweredBeforeTheEntry)
{
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        lidarsim::SimConfig c;
        c.console.boards = lidarsim::BoardLayout::One;
        c.console.strictConsole = strict;
        start(c);
        host.command(0xC8);
        EXPECT_EQ(host.readUntilQuiet(100, 500).empty(), strict);
        if (strict) {
            for (uint8_t code : {0xAA, 0xDA, 0x39}) {
                host.command(code);
                EXPECT_TRUE(host.readUntilQuiet(100, 400).empty()) << int(code);
            }
            EXPECT_FALSE(sim->inBootloader());
            host.write({0xA5, 0xF0, 0xA5, 0xF0});
            EXPECT_NE(saidText(host.readUntilQuiet(100, 1000)).find("ON"), std::string::npos);
            host.command(0xC8);
            EXPECT_NE(saidText(host.readUntilQuiet(100, 1000)).find("AngleCorrectForRunPositive=1"), std::string::npos);
            host.command(0xAA);
            EXPECT_NE(saidText(host.readUntilQuiet(100, 1000)).find("Jump To Bootloader"), std::string::npos);
            EXPECT_TRUE(sim->inBootloader());
        }
        host.close();
        sim->stop();
    }
}

class StartupTime : public SimOnPty {};

// A restarted board hears nothing for its start-up time and then says its start-up text
// unasked: after 0x40, after GO and at power-up (a replug).
TEST_F(StartupTime, ARestartedBoardIsDeafThenSaysItsStartUpTextUnasked)
{
    lidarsim::SimConfig c;
    c.console.boards = lidarsim::BoardLayout::One;
    c.bootMs = 0;
    c.startupMs = 600;
    start(c);
    auto answersDeviceInfo = [&](int timeoutMs) { return exchange(0x90, 20, timeoutMs).size() == 27; };
    auto restartedAndBack = [&] {
        for (int i = 0; i < 40 && !sim->booting(); ++i) ::usleep(5000);  // the command may still be on its way
        EXPECT_TRUE(sim->booting());
        EXPECT_TRUE(host.readFor(150).empty()) << "no text before the board has started";
        EXPECT_FALSE(answersDeviceInfo(150));  // lost while it starts
        const std::string said = saidText(host.read(200, 1500));
        EXPECT_NE(said.find("[Master]:System Boot..."), std::string::npos) << said;
        host.readUntilQuiet(100, 1000);
        EXPECT_TRUE(answersDeviceInfo(1000));
    };
    ASSERT_TRUE(answersDeviceInfo(1000));
    host.command(0x40);
    restartedAndBack();

    sim->enterBootloader(lidarsim::Board::Module, 115200);
    host.write({0x7F});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
    host.write({0x21, 0xDE});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
    host.write({0x08, 0x00, 0x00, 0x00, 0x08});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
    ::usleep(50 * 1000);
    restartedAndBack();

    host.close();
    sim->unplug();
    std::string error;
    ASSERT_TRUE(sim->replug(&error)) << error;
    ASSERT_TRUE(host.openPty(sim->ptyPath()));
    restartedAndBack();
}

}  // namespace
}  // namespace simtest
