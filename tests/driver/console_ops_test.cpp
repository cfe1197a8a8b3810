// The driver's console operations against the virtual lidar's firmware consoles, over a
// pseudo-terminal and over TCP, with time scaled down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "console_text.h"
#include "lumirak_driver.h"
#include "strict_sim.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

using namespace lumirak;
using lidarsim::Board;

namespace {

constexpr double kScale = 0.1;
constexpr uint32_t kWait = 2000;  // scaled to 200 ms

enum class Link { Pty, Tcp };

// A virtual lidar with a driver already connected to it. The driver is declared after the
// simulator and is therefore destroyed first.
struct ConsoleRig {
    lidarsim::VirtualLidar sim;
    LumirakDriver driver;
    std::string dir;
    std::string port;
    // Baud rate on the pseudo-terminal, TCP port number on TCP; connect() takes either one in the
    // same argument.
    uint32_t number = 230400;

    ConsoleRig(const lidarsim::SimConfig& cfg, Link link) : sim(testing_support::simConfig(cfg))
    {
        // Set before connect(), so that the connection already runs on scaled time. The destructor
        // puts the scale back to 1.0 for whatever test comes next.
        testing_support::setTestTimeScale(kScale);
        dir = testing_support::tempDir("cloudwend-console");
        std::string error;
        if (link == Link::Pty) {
            port = dir + "/lidar";
            EXPECT_TRUE(sim.startPty(port, &error)) << error;
        } else {
            // Port 0 lets the system pick a free port, which is read back below through tcpPort().
            EXPECT_TRUE(sim.startTcp(0, &error)) << error;
            port = "127.0.0.1";
            number = sim.tcpPort();
        }
        EXPECT_EQ(driver.connect(port.c_str(), number), ResultOk);
        // The connect's stop commands must have arrived before the log starts afresh.
        for (int i = 0; i < 400 && sim.commandCount(0x65) == 0; ++i) usleep(5000);
        // The loop above gives the stop command up to 400 * 5 ms = 2 s. Resetting earlier would
        // let a late 0x65 land in the counters that the tests compare exactly.
        sim.resetCounters();
    }
    ~ConsoleRig()
    {
        // The driver disconnects while the simulator is still running, so the link is closed from
        // the driver's side first.
        driver.disconnect();
        sim.stop();
        timing::setScale(1.0);
    }
    // Sends one console code and returns the text that came back, starting from an empty reply on
    // each call. The outcome is stored only if result is given. extraWait is in unscaled
    // milliseconds like kWait, for codes whose answer comes late.
    std::string text(uint8_t code, size_t minBytes, int* result = nullptr, uint32_t extraWait = 0)
    {
        std::string reply;
        const int r = driver.requestConsoleText(code, reply, minBytes, kWait + extraWait);
        if (result) *result = r;
        return reply;
    }
};

lidarsim::SimConfig config(lidarsim::BoardLayout boards)
{
    lidarsim::SimConfig c;
    c.console.boards = boards;
    return c;
}

// Polls every 5 ms for at most 200 rounds, about 1 s of real time, since usleep ignores the time
// scale. The condition is evaluated once more at the end, so a change during the last sleep still
// counts.
template <typename F>
bool settles(F condition)
{
    for (int i = 0; i < 200 && !condition(); ++i) usleep(5000);
    return condition();
}

class ConsoleOps : public ::testing::TestWithParam<Link> {};

// Becomes the suffix of each test's name, so a failure shows which link it happened on.
std::string linkName(const ::testing::TestParamInfo<Link>& info) { return info.param == Link::Pty ? "Pty" : "Tcp"; }

}  // namespace

TEST_P(ConsoleOps, StatusOperationsReadATypeFourHeaderWithOneByte)
{
    ConsoleRig rig(config(lidarsim::BoardLayout::Two), GetParam());
    // 77 is neither of the expected answers 0 and 1, so a status that was never written shows up.
    uint8_t status = 77;
    // The toggle turns the base's pass-through on, then off again.
    ASSERT_EQ(rig.driver.requestStatusByte(0x11, status, kWait), ResultOk);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(rig.sim.passThroughOn());
    ASSERT_EQ(rig.driver.requestStatusByte(0x11, status, kWait), ResultOk);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(rig.sim.passThroughOn());
    for (uint8_t code : {0x02, 0x03, 0x04, 0x3C, 0x3D}) {
        status = 77;
        EXPECT_EQ(rig.driver.requestStatusByte(code, status, kWait), ResultOk) << int(code);
        EXPECT_EQ(status, 0) << int(code);
    }
    // A console that never answers: no result, and the old status byte stays.
    lidarsim::SimConfig c = rig.sim.config();
    c.console.faults.mute = true;
    // The simulator takes the changed copy while the link stays open, so the driver meets a
    // console that falls silent in mid-session.
    rig.sim.setConfig(c);
    status = 77;
    EXPECT_NE(rig.driver.requestStatusByte(0x11, status, kWait), ResultOk);
    EXPECT_EQ(status, 77);
}

TEST_P(ConsoleOps, DumpStoreAndResetKeepOnlyStoredChanges)
{
    ConsoleRig rig(config(lidarsim::BoardLayout::One), GetParam());
    int r = -9;
    // 0xF0 opens the console that the following codes rely on; the end of this test shows a dump
    // failing without it.
    std::string reply = rig.text(0xF0, 13, &r);
    ASSERT_EQ(r, ResultOk);
    EXPECT_NE(reply.find("ON"), std::string::npos) << reply;
    EXPECT_TRUE(console::namesModule(reply));

    const std::string dump = rig.text(0xDA, 850, &r);
    ASSERT_EQ(r, ResultOk);
    EXPECT_GE(dump.size(), 850u);
    const auto items = console::parseDump(dump);
    std::string v;
    EXPECT_TRUE(console::findItem(items, "Val_MotorActionCtl_Use", &v));
    EXPECT_TRUE(console::findItem(items, "Period", &v));
    EXPECT_TRUE(console::findItem(items, "Period2", &v));
    EXPECT_TRUE(console::findItem(items, "SET_BaudRate", &v));
    // v holds the value of the latest findItem, so SET_BaudRate has to be the last lookup before
    // comboValue reads it.
    long combo = -1;
    EXPECT_TRUE(console::comboValue(v, &combo));
    EXPECT_EQ(combo, 3);

    // A step that is stored survives the reset; one that is not is lost.
    reply = rig.text(0xC8, 32, &r);
    ASSERT_EQ(r, ResultOk) << reply;
    // A firmware may name the key by its alias.
    const std::string& alias = rig.sim.config().console.texts.correctionAlias;
    const std::string key = alias.empty() ? "AngleCorrectForRunPositive" : alias;
    EXPECT_NE(reply.find(key + "=1"), std::string::npos) << reply;
    rig.text(0xD5, 15, &r);
    ASSERT_EQ(r, ResultOk);
    rig.text(0xC8, 32, &r);
    // The first 0xC8 left the parameter at 1 and 0xD5 stored that. This second step raises it to 2
    // in the running module only, so the reset below must bring back 1.
    EXPECT_EQ(rig.sim.moduleParam("AngleCorrectForRunPositive"), 2);
    // A board that takes its time to start sends its start-up text only then.
    const std::string startup = rig.text(0x40, 220, &r, static_cast<uint32_t>(rig.sim.config().startupMs));
    ASSERT_EQ(r, ResultOk);
    EXPECT_GE(startup.size(), 220u);
    EXPECT_NE(startup.find("UART_BaudRate is 230400"), std::string::npos) << startup;
    EXPECT_EQ(rig.sim.moduleParam("AngleCorrectForRunPositive"), 1);
    // The restart also closes the console, which is why the dump below gets no answer and returns
    // 1.
    EXPECT_FALSE(rig.sim.inConsole(Board::Module));
    // After the restart the dump needs the console again.
    rig.text(0xDA, 850, &r);
    EXPECT_EQ(r, 1);
}

TEST_P(ConsoleOps, CodesWithTheirOwnFailureResultsAndTexts)
{
    lidarsim::SimConfig cfg = config(lidarsim::BoardLayout::Two);
    cfg.console.faults.cmdError = {0x39};
    ConsoleRig rig(cfg, GetParam());
    // The hook runs on the virtual lidar's thread.
    std::mutex jumpsLock;
    // Filled by the hook and guarded by jumpsLock; the test reads it only through a copy taken
    // under that lock.
    std::vector<std::pair<Board, uint32_t>> jumpsSeen;
    rig.sim.setBootloaderHook([&](Board b, uint32_t baud) {
        std::lock_guard<std::mutex> lock(jumpsLock);
        jumpsSeen.push_back({b, baud});
    });

    std::string reply;
    std::vector<int> progress;
    rig.driver.ProgressEvent.connect([&](uint8_t v) { progress.push_back(v); });
    ASSERT_EQ(rig.driver.queryUpgradeBaud(reply, 15, kWait), ResultOk);
    long baud = 0;
    ASSERT_TRUE(console::replyNumber(reply, &baud)) << reply;
    EXPECT_EQ(baud, 115200);
    // The query reports progress exactly twice, both times as 0.
    EXPECT_EQ(progress, (std::vector<int>{0, 0}));
    int r = -9;
    rig.text(0x3F, 10, &r);
    EXPECT_EQ(r, ResultOk);
    std::vector<std::pair<Board, uint32_t>> jumps;
    {
        std::lock_guard<std::mutex> lock(jumpsLock);
        jumps = jumpsSeen;
    }
    // With two boards, one 0x3F sends both into the bootloader, the module before the base. The
    // base's rate matches the 115200 that the query returned.
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(jumps[0].first, Board::Module);
    EXPECT_EQ(jumps[1].first, Board::Base);
    EXPECT_EQ(jumps[1].second, 115200u);

    // An error text is still an answer: the call returns ResultOk, so a caller must look into the
    // text to notice the refusal.
    EXPECT_NE(rig.text(0x39, 30, &r).find("GlintPad_Cmd Error"), std::string::npos);
    EXPECT_EQ(r, ResultOk);

    // No answer at all: 1 for most codes, the wait's own result for 0xEE/0xF7/0x4A/0x4B.
    lidarsim::SimConfig c = rig.sim.config();
    c.console.faults.mute = true;
    rig.sim.setConfig(c);
    struct Case {
        uint8_t code;
        int result;
    };
    for (const Case& k : {Case{0xF0, 1}, Case{0xDA, 1}, Case{0xD5, 1}, Case{0xEE, ResultTimeout},
                          Case{0xF7, ResultTimeout}, Case{0x4A, ResultTimeout}, Case{0x4B, ResultTimeout}}) {
        rig.text(k.code, 5, &r);
        EXPECT_EQ(r, k.result) << int(k.code);
    }
}

TEST_P(ConsoleOps, ReadPendingTextWithNothingBufferedLeavesTheReply)
{
    ConsoleRig rig(config(lidarsim::BoardLayout::One), GetParam());
    // Both outputs start with recognisable values, because a failed read must change neither the
    // text nor the count.
    std::string reply = "kept";
    size_t count = 99;
    EXPECT_EQ(rig.driver.readPendingText(reply, count), ResultFailed);
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(count, 99u);
    // A reset's start-up text is collected by a later read.
    ASSERT_EQ(rig.driver.resetDevice(), ResultOk);
    ASSERT_EQ(rig.driver.readPendingText(reply, count), ResultOk);
    // The new text is appended, while count covers only what this read added; the 4 is the length
    // of "kept".
    EXPECT_EQ(count + 4, reply.size());
    EXPECT_NE(reply.find("System Ready"), std::string::npos);
}

TEST_P(ConsoleOps, BurstsSendTheirFramesAndAnswerOnce)
{
    ConsoleRig rig(config(lidarsim::BoardLayout::One), GetParam());
    std::vector<int> progress;
    rig.driver.ProgressEvent.connect([&](uint8_t v) { progress.push_back(v); });
    std::string reply;
    ASSERT_EQ(rig.driver.consoleBurst(reply, 20, kWait), ResultOk);
    EXPECT_NE(reply.find("[Master]:Enter Config Mode ON"), std::string::npos) << reply;
    // The answer comes at the first frame; the rest may still be on their way.
    EXPECT_TRUE(settles([&] { return rig.sim.commandCount(0xF0) == 242; }));
    // Progress is reported at every 42nd frame, counted from 0. Of 242 frames the last to report
    // is 210, as 252 would be past the end; the 103 frames of the boot burst stop at 84.
    EXPECT_EQ(progress, (std::vector<int>{0, 42, 84, 126, 168, 210}));
    // The handler stays connected, so the first burst's values must go before the second burst is
    // compared.
    progress.clear();
    reply = "before:";
    ASSERT_EQ(rig.driver.bootBurst(reply, 5, kWait), ResultOk);
    // rfind with position 0 tests for a prefix: the burst has to keep "before:" and add its answer
    // behind it.
    EXPECT_EQ(reply.rfind("before:[Master]:Boot End", 0), 0u) << reply;
    EXPECT_TRUE(settles([&] { return rig.sim.commandCount(0xA5) == 103; }));
    EXPECT_EQ(progress, (std::vector<int>{0, 42, 84}));
}

INSTANTIATE_TEST_SUITE_P(Links, ConsoleOps, ::testing::Values(Link::Pty, Link::Tcp), linkName);

TEST(ConsoleOpsUnplugged, BurstsOnADeadLineStopAfterElevenFailedSends)
{
    ConsoleRig rig(config(lidarsim::BoardLayout::One), Link::Pty);
    // The line is cut only after the rig has connected, so the bursts fail in sending and not for
    // want of a connection.
    rig.sim.unplug();
    std::string reply = "kept";
    // One clock covers both bursts, so the limit below applies to their sum.
    timing::Stopwatch clock;
    EXPECT_EQ(rig.driver.consoleBurst(reply, 15, 60000), ResultFailed);
    EXPECT_EQ(rig.driver.bootBurst(reply, 5, 60000), ResultFailed);
    // Neither waited for a reply (60 s scaled is 6 s).
    EXPECT_LT(clock.elapsedMs(), 1500);
    EXPECT_EQ(reply, "kept");

    // A driver that was never connected has to refuse each of these operations with ResultFailed.
    LumirakDriver idle;
    size_t count = 0;
    uint8_t status = 0;
    EXPECT_EQ(idle.consoleBurst(reply, 15, kWait), ResultFailed);
    EXPECT_EQ(idle.requestConsoleText(0xF0, reply, 13, kWait), ResultFailed);
    EXPECT_EQ(idle.requestStatusByte(0x11, status, kWait), ResultFailed);
    EXPECT_EQ(idle.resetDevice(), ResultFailed);
    EXPECT_EQ(idle.readPendingText(reply, count), ResultFailed);
}

TEST(ConsoleState, StoredParametersSurviveARestartOfTheProcess)
{
    const std::string state = testing_support::tempDir("cloudwend-console-state");
    lidarsim::SimConfig cfg = config(lidarsim::BoardLayout::One);
    // Both rigs get the same directory, the only thing that carries parameters from the first
    // simulator to the second.
    cfg.console.stateDir = state;
    {
        ConsoleRig rig(cfg, Link::Pty);
        int r = -9;
        rig.text(0xF0, 13, &r);
        ASSERT_EQ(r, ResultOk);
        // The order matters: 0x4A and 0xF7 come before the store (0xD5) and must last, whereas
        // 0xEE comes after it and must be lost with the first rig.
        rig.text(0x4A, 5, &r);  // threshold step, stored
        rig.text(0xF7, 30, &r); // motor-control word off, stored
        rig.text(0xD5, 15, &r);
        ASSERT_EQ(r, ResultOk);
        rig.text(0xEE, 38, &r); // baud switch, not stored
    }
    // The block above has already destroyed the first rig, so this simulator starts anew and can
    // know the changes only from the state directory.
    ConsoleRig again(cfg, Link::Pty);
    EXPECT_EQ(again.sim.moduleParam("ValThred"), 43);
    EXPECT_EQ(again.sim.moduleParam("Val_MotorActionCtl_Use"), 0);
    // Still 3, the value the dump test reads from a module whose baud setting was not switched.
    EXPECT_EQ(again.sim.moduleParam("SET_BaudRate"), 3);
}
