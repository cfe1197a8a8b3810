// The module procedures of the parameter tabs against the virtual lidar's consoles, one
// board and two, over a real pty in scaled time: read, write of the two switches with read
// back, a console failing in the middle of a write, and the two console maintenance words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <memory>

#include "strict_sim.h"
#include "lumirak_driver.h"
#include "service/params/param_procedures.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

using lidarsim::Board;
using lidarsim::BoardLayout;

namespace {

// Runs the module procedures against a simulated lidar and judges them by what the simulator
// received and now holds. Rig starts the simulator on a pty and connects a Port to it; the
// procedures talk to the device and the user through that Port, which records what they say.
// Counters are cleared before a step whose commands are counted, so the numbers belong to that
// step alone. The time scale is global to the process: Rig sets it to this value and puts it back
// to 1.0 when it ends.
constexpr double kScale = 0.1;

// Stands in for the user interface: lines, questions and progress are kept for the checks, and
// each question gets the fixed answer, "no" unless a test changes it.
struct Port : cloudwend::ParamPort {
    std::unique_ptr<lumirak::LumirakDriver> drv;
    std::string name;
    QStringList lines;
    QStringList questions;
    QList<int> progressValues;
    bool answer = false;
    // Null until the first reconnect. The Port owns the driver, and a pointer returned here ends
    // with the next reconnect.
    lumirak::LumirakDriver* driver() override { return drv.get(); }
    void logLine(const QString& line) override { lines << line; }
    void progress(int value, int) override { progressValues << value; }
    bool ask(const QString& text) override
    {
        questions << text;
        return answer;
    }
    // The old connection is closed before a new driver replaces it. When connecting fails the
    // caller gets null, though the unconnected driver object stays in drv.
    lumirak::LumirakDriver* reconnect() override
    {
        if (drv) drv->disconnect();
        drv = std::make_unique<lumirak::LumirakDriver>();
        return drv->connect(name.c_str(), 230400) == lumirak::ResultOk ? drv.get() : nullptr;
    }
};

struct Rig {
    lidarsim::VirtualLidar sim;
    Port port;
    bool twoBoard;

    // The simulator gets its boards and faults in the initialiser list, so they are in place
    // before the pty opens.
    explicit Rig(BoardLayout boards, lidarsim::ConsoleFaults faults = {})
        : sim(testing_support::simConfig(config(boards, faults)))
    {
        twoBoard = boards == BoardLayout::Two;
        testing_support::setTestTimeScale(kScale);
        std::string error;
        port.name = testing_support::tempDir("cloudwend-params") + "/lidar";
        EXPECT_TRUE(sim.startPty(port.name, &error)) << error;
        EXPECT_NE(port.reconnect(), nullptr);
        // Waits for the command 0x65 from the connection to arrive, at most 400 * 5 ms = 2 s of
        // real time. Clearing the counters before that would let a start-up command slip into a
        // test's counts.
        for (int i = 0; i < 400 && sim.commandCount(0x65) == 0; ++i) usleep(5000);
        sim.resetCounters();
    }
    ~Rig()
    {
        // The driver is disconnected before the simulator stops, so it does not lose its peer
        // while still connected.
        if (port.drv) port.drv->disconnect();
        sim.stop();
        lumirak::timing::setScale(1.0);
    }
    // Static because it runs in the initialiser list, before the simulator it configures exists.
    static lidarsim::SimConfig config(BoardLayout boards, const lidarsim::ConsoleFaults& faults)
    {
        lidarsim::SimConfig c;
        c.console.boards = boards;
        c.console.faults = faults;
        return c;
    }
    int received(uint8_t code) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& c : sim.commandLog()) n += c.code == code;
        return n;
    }
    // True when a procedure has closed both consoles and switched pass-through off again. It is
    // checked after failures as well as successes.
    bool leftClean() const
    {
        return !sim.passThroughOn() && !sim.inConsole(Board::Module) && !sim.inConsole(Board::Base);
    }
};

// Returns the text of the first entry with this key. The marker for a missing key keeps it apart
// from an entry whose text is empty.
QString valueOf(const std::vector<cloudwend::params::DumpValue>& values, const char* key)
{
    for (const auto& v : values)
        if (v.key == QLatin1String(key)) return v.text;
    return QStringLiteral("<none>");
}

// Each TEST_P below runs twice, with one board and with two.
class Topology : public ::testing::TestWithParam<BoardLayout> {};

}  // namespace

TEST_P(Topology, ReadWriteReadBack)
{
    Rig rig(GetParam());
    cloudwend::ModuleRead r = cloudwend::readModuleParameters(rig.port, rig.twoBoard);
    ASSERT_TRUE(r.ok()) << r.detail.toStdString();
    EXPECT_EQ(valueOf(r.values, "Offset_PositionToDisatance"), "25");
    EXPECT_EQ(valueOf(r.values, "Period"), "3");
    // The dump holds Period twice; the second one arrives under its own key and does not replace
    // the first.
    EXPECT_EQ(valueOf(r.values, "Period2"), "3");
    EXPECT_EQ(valueOf(r.values, "Flag_SN_Deal"), "1");
    EXPECT_EQ(valueOf(r.values, "Flag_GN_Deal"), "0");
    EXPECT_EQ(r.values.size(), 26u);
    EXPECT_EQ(rig.port.progressValues, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(rig.leftClean());

    // Both switches change: one command each reaches the wanted value, then two stores.
    rig.sim.resetCounters();
    // The arguments are the wanted values of Flag_SN_Deal and Flag_GN_Deal. The device holds 1 and
    // 0, so one flip each gives 0 and 1.
    cloudwend::ModuleWrite w = cloudwend::writeModuleSwitches(rig.port, rig.twoBoard, 0, 1);
    ASSERT_TRUE(w.ok()) << w.detail.toStdString();
    EXPECT_TRUE(w.stored);
    EXPECT_EQ(rig.received(0xC2), 1);
    EXPECT_EQ(rig.received(0xC3), 1);
    EXPECT_EQ(rig.received(0xD5), 2);
    EXPECT_TRUE(rig.leftClean());
    EXPECT_EQ(rig.sim.moduleParam("Flag_SN_Deal"), 0);
    EXPECT_EQ(rig.sim.moduleParam("Flag_GN_Deal"), 1);
    r = cloudwend::readModuleParameters(rig.port, rig.twoBoard);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(valueOf(r.values, "Flag_SN_Deal"), "0");
    EXPECT_EQ(valueOf(r.values, "Flag_GN_Deal"), "1");

    // Writing the values the device holds: the first toggle moves away, the second back.
    rig.sim.resetCounters();
    w = cloudwend::writeModuleSwitches(rig.port, rig.twoBoard, 0, 1);
    ASSERT_TRUE(w.ok()) << w.detail.toStdString();
    // Two flips each: 0 to 1 to 0 for Flag_SN_Deal, and 1 to 0 to 1 for Flag_GN_Deal.
    EXPECT_EQ(rig.received(0xC2), 2);
    EXPECT_EQ(rig.received(0xC3), 2);
    EXPECT_EQ(rig.sim.moduleParam("Flag_SN_Deal"), 0);
    EXPECT_EQ(rig.sim.moduleParam("Flag_GN_Deal"), 1);
}

// Which switch 0xC2 and 0xC3 flip is the firmware's: the reply names the key, and the write
// compares that key's value, so a firmware mapping them the other way gets the same result.
TEST_P(Topology, SwitchesAreWrittenWhicheverCodeFlipsWhich)
{
    Rig rig(GetParam());
    // Changed on a copy of the running configuration, so the board layout and faults that Rig set
    // are kept.
    lidarsim::SimConfig c = rig.sim.config();
    c.console.switchCodesSwapped = true;
    rig.sim.setConfig(c);
    // The first round has to change the switches; the second asks for what the first one stored
    // and has to end on the same values.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const cloudwend::ModuleWrite w = cloudwend::writeModuleSwitches(rig.port, rig.twoBoard, 0, 1);
        ASSERT_TRUE(w.ok()) << w.detail.toStdString();
        EXPECT_TRUE(w.stored);
        EXPECT_EQ(rig.sim.moduleParam("Flag_SN_Deal"), 0);
        EXPECT_EQ(rig.sim.moduleParam("Flag_GN_Deal"), 1);
        EXPECT_TRUE(rig.leftClean());
    }
}

TEST_P(Topology, AConsoleFailingMidWriteStoresNothing)
{
    lidarsim::ConsoleFaults faults;
    faults.cmdError = {0xC3};  // the second switch answers with an error text
    Rig rig(GetParam(), faults);
    const cloudwend::ModuleWrite w = cloudwend::writeModuleSwitches(rig.port, rig.twoBoard, 0, 1);
    EXPECT_EQ(w.failure, cloudwend::ParamFailure::SwitchReplyWrong) << w.detail.toStdString();
    EXPECT_FALSE(w.stored);
    EXPECT_EQ(rig.received(0xC2), 1);  // the first switch was flipped in working memory ...
    EXPECT_EQ(rig.received(0xD5), 0);  // ... never stored ...
    EXPECT_GE(rig.received(0x40), 1);  // ... and the reset brought the stored set back
    // The values from before the write, 1 and 0, although the first switch had already been
    // flipped.
    EXPECT_EQ(rig.sim.moduleParam("Flag_SN_Deal"), 1);
    EXPECT_EQ(rig.sim.moduleParam("Flag_GN_Deal"), 0);
    EXPECT_TRUE(rig.leftClean());
}

TEST_P(Topology, UnselectedSwitchSendsNothing)
{
    Rig rig(GetParam());
    // -1 stands for a switch without a choice. The whole write is refused, even though the other
    // switch has a valid value, and it is refused before the first command: the log that Rig
    // cleared is still empty.
    const cloudwend::ModuleWrite w = cloudwend::writeModuleSwitches(rig.port, rig.twoBoard, -1, 1);
    EXPECT_EQ(w.failure, cloudwend::ParamFailure::Refused);
    EXPECT_TRUE(rig.sim.commandLog().empty());
}

TEST_P(Topology, MaintenanceWords)
{
    Rig rig(GetParam());
    ASSERT_TRUE(cloudwend::runModuleCheck(rig.port, rig.twoBoard));
    EXPECT_TRUE(rig.port.lines.contains("正在校验中....."));
    EXPECT_TRUE(rig.port.lines.contains("校验完成....."));
    EXPECT_GE(rig.received(0xD5), 1);
    EXPECT_TRUE(rig.leftClean());

    rig.port.lines.clear();
    // The procedure needs something to switch off. Were the value 0 already, it would take the
    // other path, which is checked at the end.
    ASSERT_EQ(rig.sim.moduleParam("Val_MotorActionCtl_Use"), 1);
    ASSERT_TRUE(cloudwend::runMotorActionControlOff(rig.port, rig.twoBoard));
    EXPECT_TRUE(rig.port.lines.contains("Val_MotorActionCtl_Use"));
    EXPECT_TRUE(rig.port.lines.contains("Successed..."));
    EXPECT_EQ(rig.sim.moduleParam("Val_MotorActionCtl_Use"), 0);
    EXPECT_TRUE(rig.leftClean());
    // Already off: said so, nothing toggled.
    rig.port.lines.clear();
    rig.sim.resetCounters();
    // Finding it already off counts as success, so the result is true although 0xF7 is not sent.
    ASSERT_TRUE(cloudwend::runMotorActionControlOff(rig.port, rig.twoBoard));
    EXPECT_TRUE(rig.port.lines.contains("current model is already close...")) << rig.port.lines.join("|").toStdString();
    EXPECT_EQ(rig.received(0xF7), 0);
    EXPECT_TRUE(rig.leftClean());
}

// The names replace the numeric suffix, giving for example
// Params/Topology.MaintenanceWords/TwoBoards. GoogleTest requires them to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Params, Topology, ::testing::Values(BoardLayout::One, BoardLayout::Two),
                         [](const ::testing::TestParamInfo<BoardLayout>& i) {
                             return std::string(i.param == BoardLayout::One ? "OneBoard" : "TwoBoards");
                         });

TEST(ParamMaintenance, ReconnectFailureAsksAndNoEnds)
{
    // A bare Port without a simulator: the path does not exist, so each reconnect returns null.
    Port port;
    port.name = "/nonexistent/cloudwend-tty";
    port.answer = false;
    EXPECT_FALSE(cloudwend::runModuleCheck(port, true));
    // Comparing the whole list also proves that the question was asked once and the "no" was not
    // followed by another try.
    EXPECT_EQ(port.questions, QStringList{"连接雷达失败, 请检查雷达连接, 是否继续?"});
    port.questions.clear();
    EXPECT_FALSE(cloudwend::runMotorActionControlOff(port, false));
    EXPECT_EQ(port.questions.size(), 1);
}

TEST(ParamMaintenance, MuteConsoleAsksToRepowerAndLeaves)
{
    lidarsim::ConsoleFaults faults;
    // The connection itself succeeds and only the consoles stay silent, which leads to the other
    // question, about repowering.
    faults.mute = true;
    Rig rig(BoardLayout::One, faults);
    EXPECT_FALSE(cloudwend::runModuleCheck(rig.port, false));
    EXPECT_EQ(rig.port.questions, QStringList{"校验失败,重新上电雷达, 是否继续?"});
    EXPECT_GE(rig.received(0x40), 1);  // left with a reset
}
