// The console texts as a real firmware sends them, each turned on by its option: text paced
// by the line, every entry frame answered, late keys in the dump, a stream tail after a
// stop, noise before replies, a late "Enter", the "UUUU" marker, a long load ramp, listed
// voltage readings, a rate switch in force at once, a second key=value line, the alias key.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim_fixture.h"

namespace simtest {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void setHostBaud(int fd, speed_t speed)
{
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(fd, TCSANOW, &tio);
}

class ConsoleTexts : public SimOnPty {
protected:
    static lidarsim::SimConfig singleBoard()
    {
        lidarsim::SimConfig c;
        c.console.boards = lidarsim::BoardLayout::One;
        c.bootMs = 0;
        return c;
    }
    // Enters the console with one 0xF0 frame and drains its answer.
    void enter()
    {
        host.command(0xF0);
        ASSERT_NE(asText(host.readUntilQuiet(100, 1000)).find("Enter Config Mode ON"), std::string::npos);
    }
};

// Under the line model a text takes its time on the line: a 1 KB dump at 115200 baud needs
// close to 90 ms, and a read right after the command sees only its start.
TEST_F(ConsoleTexts, UnderTheLineModelTextArrivesAtTheLineRate)
{
    lidarsim::SimConfig c = singleBoard();
    c.boot.lineModel = true;
    c.lineBaud = 115200;
    start(c);
    setHostBaud(host.fd(), B115200);
    enter();
    const auto begin = SteadyClock::now();
    host.command(0xDA);
    const Bytes first = host.read(2000, 20);
    const Bytes rest = host.readUntilQuiet(60, 3000);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - begin).count();
    const std::string dump = asText(first) + asText(rest);
    ASSERT_NE(dump.find("Configure End"), std::string::npos);
    EXPECT_LT(first.size(), dump.size() / 2);
    EXPECT_GE(tookMs, static_cast<long long>(dump.size() * 10 * 1000 / 115200) - 5);
}

// A run of 0xF0 frames: by default the first is answered; a firmware that answers each one
// once entered sends one answer per frame.
TEST_F(ConsoleTexts, EveryEntryFrameOfARunCanBeAnswered)
{
    for (const bool each : {false, true}) {
        SCOPED_TRACE(each);
        lidarsim::SimConfig c = singleBoard();
        c.console.texts.answerEachFrame = each;
        start(c);
        host.write({0xA5, 0xF0, 0xA5, 0xF0, 0xA5, 0xF0, 0xA5, 0xF0});
        const std::string text = asText(host.readUntilQuiet(150, 2000));
        EXPECT_EQ(occurrences(text, "Enter Config Mode ON"), each ? 4u : 1u);
        TearDown();
    }
}

// --dump-key-after 850: the dump still holds every key, but its last one starts beyond
// byte 850 (the default dump has them all within its first 850 bytes).
TEST_F(ConsoleTexts, DumpKeysCanLieBeyondAGivenByte)
{
    for (const size_t after : {size_t{0}, size_t{850}}) {
        SCOPED_TRACE(after);
        lidarsim::SimConfig c = singleBoard();
        c.console.texts.dumpKeyAfter = after;
        start(c);
        enter();
        host.command(0xDA);
        const std::string dump = asText(host.readUntilQuiet(150, 2000));
        ASSERT_NE(dump.find("Configure End"), std::string::npos);
        const size_t last = dump.find("Val_MotorActionCtl_Use=");
        ASSERT_NE(last, std::string::npos);
        EXPECT_NE(dump.find("AngleCorrectForRunPositive="), std::string::npos);
        if (after) EXPECT_GT(last, after);
        else EXPECT_LT(last, 850u);
        TearDown();
    }
}

// --stop-tail-ms: after a stop the stream goes on for the tail, then ends.
TEST_F(ConsoleTexts, PacketsStillComeForTheTailAfterAStop)
{
    lidarsim::SimConfig c = singleBoard();
    c.stopTailMs = 200;
    start(c);
    host.command(0x60);
    host.readFor(150);
    host.command(0x65);
    const Bytes tail = host.readFor(150);
    EXPECT_GT(tail.size(), 200u);  // at 4000 samples per second: some 1200 bytes
    host.readFor(150);
    EXPECT_TRUE(host.readFor(200).empty());
    EXPECT_FALSE(sim->isStreaming());
}

// Noise before console replies only with --noise-on-text; the text itself stays whole.
TEST_F(ConsoleTexts, NoiseCanReachConsoleReplies)
{
    lidarsim::SimConfig c = singleBoard();
    c.faults.noiseRate = 1;
    c.faults.noiseOnText = true;
    start(c);
    host.command(0xF0);
    const std::string text = asText(host.readUntilQuiet(100, 1000));
    const size_t at = text.find("[Master]:Enter Config Mode ON");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, 1u);
    EXPECT_LE(at, 8u);
}

// --enter-delay-ms and --quit-marker: the stage's "Enter" is not in the immediate reply,
// and the stage ends with "UUUU".
TEST_F(ConsoleTexts, ThresholdStageSaysEnterLateAndEndsWithTheMarker)
{
    lidarsim::SimConfig c = singleBoard();
    c.console.texts.enterDelayMs = 300;
    c.console.texts.quitMarker = "UUUU";
    c.thresholdStageMs = 200;
    start(c);
    enter();
    host.command(0x4A);
    EXPECT_TRUE(host.readFor(200).empty());
    const std::string later = asText(host.readFor(600));
    const size_t enterAt = later.find("Threshold Adjust Enter");
    const size_t quitAt = later.find("Threshold Adjust UUUU");
    ASSERT_NE(enterAt, std::string::npos);
    ASSERT_NE(quitAt, std::string::npos);
    EXPECT_LT(enterAt, quitAt);
    EXPECT_EQ(later.find("Quit"), std::string::npos);
}

// --load-ramp N: the ratio falls over N reports; the Nth is the first at 0.1 or less.
// --readings: the readings come from the list in turn.
TEST_F(ConsoleTexts, LoadRampsOverTheGivenReportsAndReadingsFollowTheList)
{
    lidarsim::SimConfig c = singleBoard();
    c.console.texts.loadRamp = 7;
    c.console.texts.readingsMv = {5100, 4800};
    start(c);
    enter();
    host.command(0x03);
    host.readUntilQuiet(50, 500);
    for (int report = 1; report <= 8; ++report) {
        SCOPED_TRACE(report);
        host.command(0x18);
        const std::string text = asText(host.readUntilQuiet(50, 1000));
        const size_t at = text.find("LoadRatio=");
        ASSERT_NE(at, std::string::npos);
        const double ratio = std::stod(text.substr(at + 10));
        if (report < 7) EXPECT_GT(ratio, 0.1);
        else EXPECT_LE(ratio, 0.1);
    }
    for (const char* mv : {"5100 mv", "4800 mv", "5100 mv"}) {
        host.command(0x39);
        EXPECT_NE(asText(host.readUntilQuiet(50, 1000)).find(mv), std::string::npos) << mv;
    }
}

// --ee-switch-now: 0xEE answers at the old rate, then the module talks at the new one.
TEST_F(ConsoleTexts, ARateSwitchCanTakeEffectAtOnce)
{
    for (const bool now : {false, true}) {
        SCOPED_TRACE(now);
        lidarsim::SimConfig c = singleBoard();
        c.lineBaud = 230400;
        c.console.texts.baudSwitchNow = now;
        start(c);
        setHostBaud(host.fd(), B230400);
        enter();
        host.command(0xEE);
        EXPECT_NE(asText(host.readUntilQuiet(80, 1000)).find("SET_BaudRate=0(115200)"), std::string::npos);
        EXPECT_EQ(sim->lineBaud(), now ? 115200u : 230400u);
        setHostBaud(host.fd(), now ? B115200 : B230400);
        host.command(0xFC);
        EXPECT_NE(asText(host.readUntilQuiet(80, 1000)).find("Report Val_MotorActionCtl_Use"), std::string::npos);
        TearDown();
    }
}

// --reply-extra-line and --alias: a step reply names AngleAdj and carries a second line.
TEST_F(ConsoleTexts, StepRepliesCanCarryTheAliasAndASecondLine)
{
    lidarsim::SimConfig c = singleBoard();
    c.console.correctionIndexCw = 12;
    c.console.texts.extraLine = true;
    c.console.texts.correctionAlias = "AngleAdj";
    start(c);
    enter();
    host.command(0xC8);
    EXPECT_EQ(asText(host.readUntilQuiet(80, 1000)), "[Master]:AngleAdj=13\r\n[Master]:Param_Saved=0\r\n");
    host.command(0xC2);
    const std::string flip = asText(host.readUntilQuiet(80, 1000));
    EXPECT_EQ(occurrences(flip, "="), 2u);
    EXPECT_NE(flip.find("Flag_SN_Deal=0"), std::string::npos);
}

}  // namespace
}  // namespace simtest
