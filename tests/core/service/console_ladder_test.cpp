// The enter and leave ladders and the module dump against the virtual lidar's consoles: the
// commands the device received (number, order, board) for each fault knob, and the base's
// pass-through off after every leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <set>

#include "service/config_console.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "startup/model_selection.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

using lidarsim::Board;
using lidarsim::BoardLayout;

namespace {

constexpr double kScale = 0.1;  // a 2000 ms wait takes 200 ms; entry attempts stay well apart

enum class Link { Pty, Tcp };

struct Port : cloudwend::ServicePort {
    lumirak::LumirakDriver* drv = nullptr;
    QStringList lines;
    int refreshes = 0;
    lumirak::LumirakDriver* driver() override { return drv; }
    void logLine(const QString& line) override { lines << line; }
    void refresh() override { ++refreshes; }
};

struct Rig {
    lidarsim::VirtualLidar sim;
    lumirak::LumirakDriver driver;
    Port port;

    Rig(const lidarsim::SimConfig& cfg, Link link = Link::Pty) : sim(cfg)
    {
        lumirak::timing::setScale(kScale);
        std::string error, name;
        uint32_t number = 230400;
        if (link == Link::Pty) {
            name = testing_support::tempDir("cloudwend-ladder") + "/lidar";
            EXPECT_TRUE(sim.startPty(name, &error)) << error;
        } else {
            EXPECT_TRUE(sim.startTcp(0, &error)) << error;
            name = "127.0.0.1";
            number = sim.tcpPort();
        }
        EXPECT_EQ(driver.connect(name.c_str(), number), lumirak::ResultOk);
        port.drv = &driver;
        // The connect's stop commands must have arrived before the log starts afresh (a
        // bound that holds on a loaded machine; it ends as soon as they are in).
        for (int i = 0; i < 4000 && sim.commandCount(0x65) == 0; ++i) usleep(5000);
        sim.resetCounters();
    }
    ~Rig()
    {
        driver.disconnect();
        sim.stop();
        lumirak::timing::setScale(1.0);
    }
    // The received commands as "11 F0x4 40 11": runs of one code on one board collapsed;
    // codes that reached the base are marked "b:" on a two-board unit.
    std::string received() const
    {
        std::string out;
        const auto log = sim.commandLog();
        for (size_t i = 0; i < log.size();) {
            size_t j = i;
            while (j < log.size() && log[j].code == log[i].code && log[j].board == log[i].board) ++j;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%s%s%02X", out.empty() ? "" : " ",
                          log[i].board == Board::Base ? "b:" : "", log[i].code);
            out += buf;
            if (j - i > 1) out += "x" + std::to_string(j - i);
            i = j;
        }
        return out;
    }
    // Waits (bounded) until the device has taken in as many commands as `expected` names:
    // the host's last frames may still be on the line when its wait for a reply has ended.
    void awaitCommands(const std::string& expected) const
    {
        size_t count = 0;
        for (size_t at = 0; at < expected.size();) {
            size_t end = expected.find(' ', at);
            if (end == std::string::npos) end = expected.size();
            const std::string run = expected.substr(at, end - at);
            const size_t x = run.find('x');
            count += x == std::string::npos ? 1 : std::stoul(run.substr(x + 1));
            at = end + 1;
        }
        for (int i = 0; i < 2000 && sim.commandLog().size() < count; ++i) usleep(5000);
    }
    bool leftClean() const
    {
        return !sim.passThroughOn() && !sim.inConsole(Board::Module) && !sim.inConsole(Board::Base);
    }
};

lidarsim::SimConfig layout(BoardLayout boards)
{
    lidarsim::SimConfig c;
    c.console.boards = boards;
    return c;
}

struct LadderCase {
    const char* name;
    BoardLayout boards;
    bool twoBoard;  // the path the tool takes
    lidarsim::ConsoleFaults faults;
    bool entered;
    const char* received;  // enter, then leave
    const char* logged;    // a line the log view got, or ""
};

lidarsim::ConsoleFaults at(int attempt)
{
    lidarsim::ConsoleFaults f;
    f.entryAtAttempt = attempt;
    return f;
}
lidarsim::ConsoleFaults without(bool lacksOn, bool stuck, int silent, bool mute)
{
    lidarsim::ConsoleFaults f;
    f.entryWithoutOn = lacksOn;
    f.toggleStuck = stuck;
    f.toggleSilent = silent;
    f.mute = mute;
    return f;
}

class Ladders : public ::testing::TestWithParam<LadderCase> {};

}  // namespace

TEST_P(Ladders, ReceivedCommandsFollowTheLadderAndLeaveTurnsThePassThroughOff)
{
    const LadderCase& c = GetParam();
    lidarsim::SimConfig cfg = layout(c.boards);
    cfg.console.faults = c.faults;
    Rig rig(cfg);
    cloudwend::ConfigConsole console(rig.port, c.twoBoard);
    QString message;
    EXPECT_EQ(console.enter(&message), c.entered);
    if (c.entered && !c.twoBoard) EXPECT_EQ(message, QStringLiteral("success"));
    console.leave();
    rig.awaitCommands(c.received);
    EXPECT_EQ(rig.received(), c.received);
    EXPECT_TRUE(rig.leftClean());
    if (*c.logged) EXPECT_TRUE(rig.port.lines.join("\n").contains(QString::fromUtf8(c.logged))) << qPrintable(rig.port.lines.join("|"));
    EXPECT_GT(rig.port.refreshes, 0);
}

// F0x4 is one entry attempt (the frame four times); F0x242 is the forced burst.
const LadderCase kLadders[] = {
    // Direct path.
    {"DirectFirstAttempt", BoardLayout::One, false, {}, true, "F0x4 40", ""},
    {"DirectReplyWithoutOnWinsAtAttempt3", BoardLayout::One, false, without(true, false, 0, false), true, "F0x12 40", ""},
    {"DirectAnswerAtAttempt3", BoardLayout::One, false, at(3), true, "F0x12 40", ""},
    {"DirectNeverAnswers", BoardLayout::One, false, at(4), false, "F0x12 40", ""},
    {"DirectMute", BoardLayout::One, false, without(false, false, 0, true), false, "F0x12 40", ""},
    // Direct path on a two-board unit reaches the base.
    {"DirectOnTwoBoardsTalksToTheBase", BoardLayout::Two, false, {}, true, "b:F0x4 b:40", ""},
    // Pass-through path.
    {"PassThroughFirstAttempt", BoardLayout::Two, true, {}, true, "b:11 F0x4 40 b:11", "Master[true]: success"},
    {"PassThroughSecondAttempt", BoardLayout::Two, true, at(2), true, "b:11 F0x8 40 b:11", ""},
    {"PassThroughBurstThenStores", BoardLayout::Two, true, at(3), true, "b:11 F0x250 D5x2 40 b:11", ""},
    {"PassThroughFourteenBytes", BoardLayout::Two, true, at(4), true, "b:11 F0x254 40 b:11", ""},
    {"PassThroughAfterFirstFailure", BoardLayout::Two, true, at(5), true, "b:11 F0x258 40 b:11",
     "Master[true]: Failed to Enter["},
    {"PassThroughNeverAnswers", BoardLayout::Two, true, at(7), false, "b:11 F0x262 40 b:11",
     "Master[true]: Failed to Enter 1["},
    // A toggle stuck at 0 is tried three times; the entry frames then reach the base.
    {"ToggleStuckAtZero", BoardLayout::Two, true, without(false, true, 0, false), true, "b:11x3 b:F0x4 b:40 b:11", ""},
    {"FirstToggleUnanswered", BoardLayout::Two, true, without(false, false, 1, false), true,
     "b:11x2 F0x4 40 b:11", "Master[true]: failed"},
    {"TwoTogglesUnanswered", BoardLayout::Two, true, without(false, false, 2, false), true, "b:11x5 40 b:11",
     "Master[true]: failed"},
    {"BaseMute", BoardLayout::Two, true, without(false, false, 0, true), false, "b:11x5 b:40 b:11x2",
     "Master[true]: failed"},
    // The pass-through path on a single module: no base to toggle, the module answers 0.
    {"PassThroughOnASingleModule", BoardLayout::One, true, {}, true, "11x3 F0x4 40 11", ""},
};

INSTANTIATE_TEST_SUITE_P(Console, Ladders, ::testing::ValuesIn(kLadders),
                         [](const ::testing::TestParamInfo<LadderCase>& i) { return std::string(i.param.name); });

TEST(Ladders, BaseMuteSaysToReplugTheDevice)
{
    lidarsim::SimConfig cfg = layout(BoardLayout::Two);
    cfg.console.faults.mute = true;
    Rig rig(cfg);
    cloudwend::ConfigConsole console(rig.port, true);
    QString message;
    EXPECT_FALSE(console.enter(&message));
    EXPECT_EQ(message, QStringLiteral("开启模式失败,请重新插拔设备"));
    console.leave();
}

namespace {
struct DumpCase {
    const char* name;
    BoardLayout boards;
    bool twoBoard;
    Link link;
    lidarsim::ConsoleFaults faults;
    const char* error;     // empty: success
    const char* received;
};
class Dumps : public ::testing::TestWithParam<DumpCase> {};
lidarsim::ConsoleFaults cutAt(size_t bytes)
{
    lidarsim::ConsoleFaults f;
    f.dumpCutAt = bytes;
    return f;
}
}  // namespace

TEST_P(Dumps, ModuleDumpIsTheModulesOrAnError)
{
    const DumpCase& c = GetParam();
    lidarsim::SimConfig cfg = layout(c.boards);
    cfg.console.faults = c.faults;
    Rig rig(cfg, c.link);
    const cloudwend::ModuleDump dump = cloudwend::readModuleDump(rig.port, c.twoBoard);
    rig.awaitCommands(c.received);
    EXPECT_EQ(rig.received(), c.received);
    EXPECT_TRUE(rig.leftClean());
    if (!*c.error) {
        ASSERT_TRUE(dump.ok) << qPrintable(dump.error);
        std::string v;
        EXPECT_TRUE(lumirak::console::findItem(dump.items, "Val_MotorActionCtl_Use", &v));
        EXPECT_TRUE(lumirak::console::findItem(dump.items, "Period2", &v));
        EXPECT_EQ(dump.items.size(), 27u);
    } else {
        EXPECT_FALSE(dump.ok);
        EXPECT_TRUE(dump.error.contains(QString::fromUtf8(c.error))) << qPrintable(dump.error);
    }
}

const DumpCase kDumps[] = {
    {"TwoBoardsPty", BoardLayout::Two, true, Link::Pty, {}, "", "b:11 F0x4 DA 40 b:11"},
    {"TwoBoardsTcp", BoardLayout::Two, true, Link::Tcp, {}, "", "b:11 F0x4 DA 40 b:11"},
    {"OneBoardPty", BoardLayout::One, false, Link::Pty, {}, "", "F0x4 DA 40"},
    {"OneBoardTcp", BoardLayout::One, false, Link::Tcp, {}, "", "F0x4 DA 40"},
    // The module answers although the base never reported the pass-through: it named itself.
    {"ModuleBehindNoBase", BoardLayout::One, true, Link::Pty, {}, "", "11x3 F0x4 DA 40 11"},
    // The direct path of a two-board unit reaches the base: its dump is not printed.
    {"DirectPathReachesTheBase", BoardLayout::Two, false, Link::Pty, {}, "base board's", "b:F0x4 b:40"},
    {"StuckToggleReachesTheBase", BoardLayout::Two, true, Link::Pty, without(false, true, 0, false), "base board's",
     "b:11x3 b:F0x4 b:40 b:11"},
    // A dump cut short is asked for once more, then refused.
    {"DumpCutShort", BoardLayout::Two, true, Link::Pty, cutAt(600), "cut short", "b:11 F0x4 DAx2 40 b:11"},
    {"DumpCutShortOfItsEnd", BoardLayout::One, false, Link::Tcp, cutAt(880), "cut short", "F0x4 DAx2 40"},
    {"EntryFails", BoardLayout::One, false, Link::Pty, at(9), "could not be entered", "F0x12 40"},
};

INSTANTIATE_TEST_SUITE_P(Console, Dumps, ::testing::ValuesIn(kDumps),
                         [](const ::testing::TestParamInfo<DumpCase>& i) { return std::string(i.param.name); });

// A dump paced by the line, its last keys beyond byte 850, a burst of entry answers before
// it: read whole (every key) each time, never taken as complete at a line end mid-dump.
TEST(PacedDumps, ADumpPacedByTheLineIsReadWhole)
{
    for (const BoardLayout boards : {BoardLayout::One, BoardLayout::Two}) {
        lidarsim::SimConfig cfg = layout(boards);
        cfg.boot.lineModel = true;
        cfg.lineBaud = 230400;
        cfg.console.texts.dumpKeyAfter = 850;
        cfg.console.texts.answerEachFrame = true;
        Rig rig(cfg);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(boards == BoardLayout::One ? "one board" : "two boards") + ", round " +
                         std::to_string(round));
            const cloudwend::ModuleDump dump = cloudwend::readModuleDump(rig.port, boards == BoardLayout::Two);
            ASSERT_TRUE(dump.ok) << qPrintable(dump.error);
            std::string v;
            EXPECT_TRUE(lumirak::console::findItem(dump.items, "AngleCorrectForRunPositive", &v));
            EXPECT_TRUE(lumirak::console::findItem(dump.items, "Val_MotorActionCtl_Use", &v));
            EXPECT_TRUE(lumirak::console::findItem(dump.items, "Period2", &v));
        }
    }
}

TEST(ConsoleBoardRules, TheConsolePathAndTheUpgradeRuleByModelName)
{
    namespace models = lumirak::models;
    // The console's direct models, as listed for the settings dialog.
    for (const char* name : {"Z7", "Z7V", "N5", "N5(3U)", "N5-E", "N5-EN", "N7", "N7F", "N7Max", "VN5", "K5-NN",
                             "K5-NN-3", "W5-NN-3"})
        EXPECT_FALSE(models::consoleThroughBase(name)) << name;
    // Where the two rules disagree among the selectable models; the virtual lidar follows
    // the upgrade rule for its default topology.
    struct Disagreement {
        const char* name;
        bool consoleThroughBase;
        bool hasBase;
    };
    const Disagreement expected[] = {
        {"K5-NN-3", false, true}, {"W5-NN-3", false, true}, {"VZ9", true, false}, {"JZ", true, false},
        {"VZ50", true, false},    {"Z5", true, false},      {"Z5V", true, false}, {"JQ", true, false},
    };
    std::set<std::string> disagreeing;
    for (const QString& q : cloudwend::selection::builtinModelNames()) {
        const std::string name = q.toStdString();
        lidarsim::ConsoleDevice device;
        device.configure(lidarsim::ConsoleConfig(), name);
        EXPECT_EQ(device.twoBoards(), models::hasBase(name)) << name;
        if (models::consoleThroughBase(name) != models::hasBase(name)) disagreeing.insert(name);
    }
    std::set<std::string> listed;
    for (const auto& d : expected) {
        listed.insert(d.name);
        EXPECT_EQ(models::consoleThroughBase(d.name), d.consoleThroughBase) << d.name;
        EXPECT_EQ(models::hasBase(d.name), d.hasBase) << d.name;
    }
    EXPECT_EQ(disagreeing, listed);
    // Agreeing examples both ways.
    EXPECT_TRUE(models::consoleThroughBase("K7") && models::hasBase("K7"));
    EXPECT_TRUE(!models::consoleThroughBase("N7") && !models::hasBase("N7"));
}
