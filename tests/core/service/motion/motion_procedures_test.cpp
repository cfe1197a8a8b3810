// The sample-rate switch and the motor-direction change against the virtual lidar.
#include <gtest/gtest.h>

#include "service/motion/motion_procedures.h"
#include "motion_rig.h"

using namespace cloudwend;
using namespace motiontest;

namespace {

// Label and rate are checked apart, because the same pair can belong to several codes: K7 gives
// "4K"/4000 for code 0 and again for code 3, and K3 gives "9K"/9000 for codes 0 and 2.
TEST(SampleRateAfterSwitch, LabelByModelAndCode)
{
    const struct {
        const char* model;
        int code;
        const char* label;
        double rate;
    } cases[] = {
        {"K7", 0, "4K", 4000},     {"K7", 1, "8K", 8000},       {"K7", 2, "9K", 9000},   {"K7", 3, "4K", 4000},
        {"K3", 0, "9K", 9000},     {"K3", 2, "9K", 9000},       {"K30F", 1, "5K", 5000}, {"K5D", 1, "4K", 4000},
        {"K5", 1, "5K", 5000},     {"W5-NN-3", 0, "5K", 5000},  {"Z7", 2, "5K", 5000},   {"H7", 1, "6K", 6000},
        {"H7", 2, "4K", 4000},     {"K8", 0, "8K", 8000},       {"K8", 3, "20K", 20000}, {"VK40", 1, "16K", 16000},
        {"N5", 1, "4K", 4000},     {"K7F", 2, "5K", 5000},      {"Z5", 0, "3K", 3000},
        // The same table as the identification's: no other rate after a switch.
        {"K7D", 1, "4K", 4000},    {"VK36", 0, "10K", 10000},   {"VK36", 2, "18K", 18000}, {"K30", 0, "10K", 10000},
        {"VK90", 7, "20K", 20000},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists the failing rows; the model
    // and code in the message tell them apart.
    for (const auto& c : cases) {
        const SampleRateLabel r = sampleRateAfterSwitch(c.model, c.code);
        EXPECT_EQ(r.label, QString::fromLatin1(c.label)) << c.model << " code " << c.code;
        EXPECT_DOUBLE_EQ(r.rate, c.rate) << c.model << " code " << c.code;
    }
}

// Three switches in a row walk the K7 through 8K, 9K and back to 4K. The first call starts while
// the lidar is scanning, the later two with acquisition already stopped, so both starting states
// are covered.
TEST(SampleRateSwitch, CyclesTheDeviceAndLeavesAcquisitionStopped)
{
    MotionRig rig(k7());
    ASSERT_TRUE(rig.startScanning());
    QString label = QStringLiteral("4K");
    double rate = 4000;

    ASSERT_TRUE(switchSampleRate(rig.port, QStringLiteral("K7"), &label, &rate));
    EXPECT_EQ(rig.port.stopCalls, 1);
    EXPECT_EQ(label, QStringLiteral("8K"));
    EXPECT_DOUBLE_EQ(rate, 8000);
    // The code is read from the simulator's configuration, which shows that the device itself
    // changed and not just the label.
    EXPECT_EQ(rig.sim.config().sampleRateCode, 1);
    EXPECT_FALSE(rig.driver.isScanning());
    // The driver's flag is checked at once, but the simulator's stream state is polled, since the
    // device side may end its stream a little later.
    EXPECT_TRUE(waitFor([&] { return !rig.sim.isStreaming(); }));

    // The same label and rate variables go into the next call, so it starts from what the previous
    // one left there.
    ASSERT_TRUE(switchSampleRate(rig.port, QStringLiteral("K7"), &label, &rate));
    EXPECT_EQ(label, QStringLiteral("9K"));
    ASSERT_TRUE(switchSampleRate(rig.port, QStringLiteral("K7"), &label, &rate));
    EXPECT_EQ(label, QStringLiteral("4K"));
    // The port appends a label on each showRate call, so this list proves one display update per
    // switch, in order.
    EXPECT_EQ(rig.port.rates, (QStringList{"8K", "9K", "4K"}));
    EXPECT_FALSE(rig.driver.isScanning());
    EXPECT_TRUE(rig.port.messages.isEmpty());
}

// Two failures at different depths: first the port cannot be opened, then it may be opened but the
// device gives no answer. In both, label and rate must keep the values the caller passed in.
TEST(SampleRateSwitch, FailuresChangeNothingAndSayNothing)
{
    MotionRig rig(k7());
    QString label = QStringLiteral("4K");
    double rate = 4000;

    // With deviceOpens false, connectIdle() returns before it touches the driver, which is why the
    // simulator must have counted no command at all.
    rig.port.deviceOpens = false;
    EXPECT_FALSE(switchSampleRate(rig.port, QStringLiteral("K7"), &label, &rate));
    EXPECT_EQ(rig.sim.totalCommandCount(), 0);
    EXPECT_EQ(rig.port.messages, QStringList{QStringLiteral("雷达异常")}) << "only connectIdle's own message";

    rig.port.deviceOpens = true;
    // The message from the first failure has to go, or the empty check below would trip over it.
    rig.port.messages.clear();
    rig.setSilent(true);
    EXPECT_FALSE(switchSampleRate(rig.port, QStringLiteral("K7"), &label, &rate));
    EXPECT_EQ(label, QStringLiteral("4K"));
    EXPECT_DOUBLE_EQ(rate, 4000);
    EXPECT_TRUE(rig.port.rates.isEmpty());
    EXPECT_TRUE(rig.port.messages.isEmpty());
    EXPECT_EQ(rig.sim.commandCount(0xD0), 0) << "no switch after the rate could not be read";
}

// The flag is the caller's own variable and follows the device after a success. In the simulator's
// configuration 1 stands for counterclockwise and 0 for clockwise, so the test turns it one way
// and then back.
TEST(MotorDirection, ChangesTheDirectionAndLeavesAcquisitionStopped)
{
    MotionRig rig(k7());
    ASSERT_TRUE(rig.startScanning());
    bool clockwise = true;

    EXPECT_EQ(changeMotorDirection(rig.port, clockwise, false), DirectionChange::Changed);
    EXPECT_FALSE(clockwise);
    EXPECT_EQ(rig.sim.config().motorDirection, 1);
    EXPECT_EQ(rig.port.stopCalls, 1);
    // The port is told the new direction, not the old one: false here for counterclockwise.
    EXPECT_EQ(rig.port.directions, std::vector<bool>{false});
    EXPECT_EQ(rig.port.messages, QStringList{QStringLiteral("设置逆时针方向成功")});
    EXPECT_FALSE(rig.driver.isScanning());

    EXPECT_EQ(changeMotorDirection(rig.port, clockwise, true), DirectionChange::Changed);
    EXPECT_TRUE(clockwise);
    EXPECT_EQ(rig.sim.config().motorDirection, 0);
    // The first change's message is still in the list, so the last entry is compared.
    EXPECT_EQ(rig.port.messages.last(), QStringLiteral("设置顺时针方向成功"));
}

TEST(MotorDirection, PressingTheCurrentDirectionDoesNothingAtAll)
{
    MotionRig rig(k7());
    ASSERT_TRUE(rig.startScanning());
    // Drops the commands sent while connecting and starting the scan, so the counts below belong
    // to the button press alone.
    rig.sim.resetCounters();
    bool clockwise = true;
    EXPECT_EQ(changeMotorDirection(rig.port, clockwise, true), DirectionChange::AlreadySet);
    EXPECT_EQ(rig.port.stopCalls, 0) << "no disconnection";
    EXPECT_EQ(rig.port.connectCalls, 0);
    EXPECT_TRUE(rig.driver.isScanning());
    // The two direction commands are added up, so a zero rules out both.
    EXPECT_EQ(rig.sim.commandCount(0x06) + rig.sim.commandCount(0x07), 0);
    EXPECT_TRUE(rig.port.messages.isEmpty());
}

TEST(MotorDirection, TwoFailedAttemptsChangeNothingSilently)
{
    MotionRig rig(k7());
    // Connecting before the device goes silent moves the failure into the direction command
    // itself; otherwise opening the port could fail first and no 0x07 would be counted.
    ASSERT_TRUE(rig.connect());
    rig.setSilent(true);
    rig.sim.resetCounters();
    bool clockwise = true;
    EXPECT_EQ(changeMotorDirection(rig.port, clockwise, false), DirectionChange::Failed);
    EXPECT_EQ(rig.sim.commandCount(0x07), 2) << "one retry";
    EXPECT_TRUE(clockwise);
    EXPECT_TRUE(rig.port.directions.empty());
    EXPECT_TRUE(rig.port.messages.isEmpty());

    // connectIdle() looks at deviceOpens before it asks whether the driver is connected, so this
    // gives NotOpened even though the device answers again.
    rig.port.deviceOpens = false;
    rig.setSilent(false);
    EXPECT_EQ(changeMotorDirection(rig.port, clockwise, false), DirectionChange::NotOpened);
    EXPECT_TRUE(clockwise);
}

}  // namespace
