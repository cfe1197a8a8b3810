// The scan-frequency control against the virtual lidar: the in-stream step while scanning,
// the step loop while idle, a device at its limit and a device that stops answering.
#include <gtest/gtest.h>

#include <cmath>

#include "motion_rig.h"

using cloudwend::FrequencyControl;
using Outcome = cloudwend::FrequencyControl::Outcome;
using namespace motiontest;

namespace {

constexpr uint8_t kUpCoarse = 0x0B;
constexpr uint8_t kUpFine = 0x09;
constexpr uint8_t kDownCoarse = 0x0C;

TEST(FrequencyControl, OnTargetNothingIsSentAndTheReadOutIsHidden)
{
    MotionRig rig(k7(740));
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.4);
    rig.sim.resetCounters();
    EXPECT_EQ(rig.control.tick(70), Outcome::NoAdjustment);
    EXPECT_EQ(rig.sim.totalCommandCount(), 0);
    ASSERT_EQ(rig.port.shown.size(), 1u);
    EXPECT_EQ(rig.port.shown.back(), 0) << "0 hides the plot's frequency read-out";

    // A baud-rate switch waiting to be stored keeps the read-out as it is.
    rig.port.shown.clear();
    EXPECT_EQ(rig.control.tick(70, true), Outcome::NoAdjustment);
    EXPECT_TRUE(rig.port.shown.empty());

    // Models outside the K, W and H7 families are never stepped.
    rig.control.setModel(QStringLiteral("N7F"));
    EXPECT_EQ(rig.control.tick(120), Outcome::NoAdjustment);
    rig.control.setModel(QStringLiteral("H5"));
    EXPECT_EQ(rig.control.tick(120), Outcome::NoAdjustment);
    EXPECT_EQ(rig.sim.totalCommandCount(), 0);
}

TEST(FrequencyControl, WhileScanningOneStepIsSentAndTheReplyComesThroughTheStream)
{
    MotionRig rig(k7(740));
    ASSERT_TRUE(rig.startScanning());
    rig.control.setCurrentFrequency(7.4);
    rig.sim.resetCounters();

    EXPECT_EQ(rig.control.tick(80), Outcome::SentInStream);  // target 8.4: one coarse step up
    EXPECT_EQ(rig.port.reattachCalls, 1);
    ASSERT_TRUE(waitFor([&] { return rig.control.replied(); })) << "the reply arrives in the scan stream";
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 8.4);
    EXPECT_EQ(rig.control.tick(80), Outcome::NoAdjustment);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 1);
    EXPECT_EQ(rig.sim.totalCommandCount(), 1);
    EXPECT_TRUE(rig.driver.isScanning()) << "an in-stream step does not stop the reception";
    EXPECT_EQ(rig.sim.config().frequencyCentiHz, 840u);

    // Fine steps below 0.95 Hz, downwards too.
    EXPECT_EQ(rig.control.tick(75), Outcome::SentInStream);  // target 7.9
    ASSERT_TRUE(waitFor([&] { return rig.control.replied(); }));
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 8.3);
    EXPECT_EQ(rig.sim.commandCount(0x0A), 1);
}

TEST(FrequencyControl, WhileScanningNoFurtherStepBeforeTheReply)
{
    MotionRig rig(k7(740));
    ASSERT_TRUE(rig.startScanning());
    rig.control.setCurrentFrequency(7.4);
    rig.setSilent(true);  // the step is taken but never answered
    rig.sim.resetCounters();

    EXPECT_EQ(rig.control.tick(100), Outcome::SentInStream);
    EXPECT_FALSE(rig.control.replied());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.control.tick(100), Outcome::NoAdjustment);
    ASSERT_TRUE(waitFor([&] { return rig.sim.commandCount(kUpCoarse) == 1; }));
    lumirak::timing::pauseMs(100);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 1);
}

TEST(FrequencyControl, IdleLoopStepsCoarseThenFine)
{
    MotionRig rig(k7(700));
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.0);
    rig.sim.resetCounters();

    // Target 12.4 Hz: coarse steps while more than 0.95 Hz away...
    EXPECT_EQ(rig.control.tick(120), Outcome::Reached);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 5);
    EXPECT_EQ(rig.sim.commandCount(kUpFine), 0);
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 12.0);
    // ...the read-out follows every step (shown value = device - 0.4)...
    ASSERT_GE(rig.port.shown.size(), 5u);
    EXPECT_NEAR(rig.port.shown[0], 7.6, 1e-9);
    EXPECT_NEAR(rig.port.shown.back(), 11.6, 1e-9);
    // ...then fine steps while at least 0.095 Hz away.
    EXPECT_EQ(rig.control.tick(120), Outcome::Reached);
    EXPECT_EQ(rig.sim.commandCount(kUpFine), 4);
    EXPECT_NEAR(rig.control.currentFrequency(), 12.4, 1e-9);
    EXPECT_EQ(rig.sim.config().frequencyCentiHz, 1240u);
    EXPECT_EQ(rig.control.tick(120), Outcome::NoAdjustment);
    EXPECT_EQ(rig.sim.totalCommandCount(), 9);
    EXPECT_TRUE(rig.control.replied());
    EXPECT_TRUE(rig.port.dialog.empty());
}

TEST(FrequencyControl, DeviceAtItsLimitMovesTheDialogAfterTheSixthEqualReply)
{
    lidarsim::SimConfig cfg = k7(740);
    cfg.maxFrequencyCentiHz = 1200;
    MotionRig rig(cfg);
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.4);
    rig.sim.resetCounters();

    EXPECT_EQ(rig.control.tick(150), Outcome::AtLimit);  // target 15.4
    // 8.4 .. 11.4, 12.0 (clamped), then six equal replies of 12.0.
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 5 + 6);
    ASSERT_EQ(rig.port.dialog.size(), 1u);
    EXPECT_NEAR(rig.port.dialog[0], 11.6, 1e-9);
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 12.0);
    EXPECT_TRUE(rig.control.replied());
}

TEST(FrequencyControl, DeviceThatStopsAnsweringEndsTheIdleLoop)
{
    MotionRig rig(k7(740));
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.4);
    rig.setSilent(true);
    rig.sim.resetCounters();

    lumirak::timing::Stopwatch watch;
    EXPECT_EQ(rig.control.tick(120), Outcome::GaveUp);
    EXPECT_EQ(rig.control.failedStepsOfLastLoop(), FrequencyControl::kMaxFailedSteps);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), FrequencyControl::kMaxFailedSteps);
    // Every failed step waits one (scaled) exchange timeout, no more.
    EXPECT_LT(watch.elapsedMs(), (FrequencyControl::kMaxFailedSteps + 2) * 2000 * testing_support::testTimeScale(kTimeScale) + 1000);
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 7.4) << "a failed step changes nothing";
    EXPECT_EQ(rig.port.shown.size(), static_cast<size_t>(FrequencyControl::kMaxFailedSteps) + 1);
    EXPECT_TRUE(rig.control.replied());

    // The device answers again: the next tick goes on from where it was.
    rig.setSilent(false);
    EXPECT_EQ(rig.control.tick(60), Outcome::Reached);  // target 6.4: one coarse step down
    EXPECT_EQ(rig.sim.commandCount(kDownCoarse), 1);
    EXPECT_NEAR(rig.control.currentFrequency(), 6.4, 1e-9);
}

TEST(FrequencyControl, DeviceThatNeverReachesTheTargetEndsTheIdleLoop)
{
    lidarsim::SimConfig cfg = k7(740);
    cfg.faults.frequencyWobble = true;  // answers 8.4, 7.4, 8.4, ... and keeps none
    MotionRig rig(cfg);
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.4);
    rig.sim.resetCounters();

    lumirak::timing::Stopwatch watch;
    EXPECT_EQ(rig.control.tick(120), Outcome::NotReached);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), FrequencyControl::kMaxIdleSteps);
    EXPECT_LT(watch.elapsedMs(), FrequencyControl::kMaxIdleLoopMs * testing_support::testTimeScale(kTimeScale) + 2000);
    ASSERT_FALSE(rig.port.log.isEmpty());
    EXPECT_TRUE(rig.port.log.last().contains(QStringLiteral("not reached"))) << rig.port.log.last().toStdString();
    EXPECT_TRUE(rig.control.replied());
    EXPECT_TRUE(rig.port.dialog.empty()) << "no limit was seen";
}

TEST(FrequencyControl, ATickReenteredThroughEventProcessingIsSkipped)
{
    MotionRig rig(k7(700));
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.0);
    rig.sim.resetCounters();
    std::vector<Outcome> nested;
    rig.port.onRefresh = [&] {
        if (nested.empty()) nested.push_back(rig.control.tick(150));
    };
    EXPECT_EQ(rig.control.tick(80), Outcome::Reached);  // target 8.4: one coarse step
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0], Outcome::Busy);
    EXPECT_EQ(rig.sim.totalCommandCount(), 1) << "the nested tick sent nothing";

    // Released afterwards: the next tick runs.
    rig.port.onRefresh = nullptr;
    EXPECT_EQ(rig.control.tick(90), Outcome::Reached);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 2);
}

TEST(FrequencyControl, WithoutADriverNothingHappens)
{
    MotionRig rig(k7(740));
    rig.port.drv = nullptr;
    rig.control.setCurrentFrequency(7.4);
    EXPECT_EQ(rig.control.tick(120), Outcome::NoAdjustment);
}

TEST(FrequencyControl, StreamValuesOtherThanFrequenciesAreIgnored)
{
    lidarsim::SimConfig cfg = k7();
    MotionRig rig(cfg);
    rig.control.setCurrentFrequency(7.4);
    rig.control.setReplied(false);
    for (int v : {0, -1, -2, -3, -4}) EXPECT_FALSE(rig.control.onStreamValue(v));
    EXPECT_FALSE(rig.control.replied());
    EXPECT_TRUE(rig.control.onStreamValue(1230));
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 12.3);
    EXPECT_TRUE(rig.control.replied());
}

}  // namespace

namespace {

TEST(FrequencyControl, WorksOnTheWindowsOwnFrequencyState)
{
    MotionRig rig(k7(700));
    ASSERT_TRUE(rig.connect());
    // The window keeps these; its stream callback writes them on the reception thread.
    std::atomic<double> currentFrequency{7.0};
    std::atomic<bool> frequencyReplied{true};
    FrequencyControl control(rig.port, currentFrequency, frequencyReplied);
    control.setModel(QStringLiteral("K7"));
    EXPECT_EQ(control.tick(80), Outcome::Reached);  // target 8.4: one coarse step, 0.4 Hz left
    EXPECT_DOUBLE_EQ(currentFrequency.load(), 8.0);
    currentFrequency = 8.4;  // as a stream reply would
    EXPECT_EQ(control.tick(80), Outcome::NoAdjustment);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 1);
}

}  // namespace

namespace {

// A unit's motor and its replies take time: the reply to an in-stream step that comes after
// a heartbeat's acknowledgement, a reply that does not come in time, and steps the motor
// does not take while it spins up.
TEST(FrequencyControlMotor, AStepReplyThatComesAfterAHeartbeatAcknowledgementIsTaken)
{
    lidarsim::SimConfig cfg = k7(740);
    cfg.stepReplyDelayMs = 6000;  // 1.5 s at the rig's scale: a heartbeat (every second) goes first
    MotionRig rig(cfg);
    rig.driver.setHeartbeatEnabled(true);
    ASSERT_TRUE(rig.startScanning());
    rig.control.setCurrentFrequency(7.4);
    rig.sim.resetCounters();

    EXPECT_EQ(rig.control.tick(80), Outcome::SentInStream);
    ASSERT_TRUE(waitFor([&] { return rig.control.replied(); }, 6000)) << "the late reply was lost";
    EXPECT_GE(rig.sim.commandCount(0x60), 1) << "a heartbeat was acknowledged before the reply";
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 8.4);
    EXPECT_EQ(rig.control.tick(80), Outcome::NoAdjustment);
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 1);
    EXPECT_EQ(rig.sim.config().frequencyCentiHz, 840u);
}

TEST(FrequencyControlMotor, AnOverdueStepReplyIsAskedForInsteadOfSteppingAgain)
{
    lidarsim::SimConfig cfg = k7(740);
    cfg.stepReplyDelayMs = 60000;  // the step is taken, its reply comes far too late
    MotionRig rig(cfg);
    ASSERT_TRUE(rig.startScanning());
    rig.control.setCurrentFrequency(7.4);
    rig.sim.resetCounters();

    // The window ticks every 100 ms.
    EXPECT_EQ(rig.control.tick(80), Outcome::SentInStream);
    for (int i = 0; i < 40 && !rig.control.replied(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.control.tick(80);
    }
    ASSERT_TRUE(rig.control.replied());
    EXPECT_EQ(rig.sim.commandCount(0x0D), 1) << "the frequency is asked once";
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 8.4) << "the answer shows the step was taken";
    for (int i = 0; i < 5; ++i) {
        rig.control.tick(80);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rig.sim.commandCount(kUpCoarse), 1) << "no second step: it would overshoot";
    EXPECT_EQ(rig.sim.config().frequencyCentiHz, 840u);
}

TEST(FrequencyControlMotor, AnOverdueReplyAndAnUnansweredQueryLetSteppingGoOn)
{
    MotionRig rig(k7(740));
    ASSERT_TRUE(rig.startScanning());
    rig.control.setCurrentFrequency(7.4);
    rig.setSilent(true);
    rig.sim.resetCounters();

    EXPECT_EQ(rig.control.tick(80), Outcome::SentInStream);
    ASSERT_TRUE(waitFor(
        [&] {
            rig.control.tick(80);
            return rig.sim.commandCount(kUpCoarse) == 2;
        },
        6000))
        << "after the step and the query went unanswered the control steps again";
    EXPECT_EQ(rig.sim.commandCount(0x0D), 1);
}

TEST(FrequencyControlMotor, StepsRefusedWhileTheMotorSpinsUpAreNoLimit)
{
    lidarsim::SimConfig cfg = k7(740);
    cfg.maxFrequencyCentiHz = 1200;
    cfg.spinUpMs = 2000;  // from the unit's power-up, 0.5 s at the rig's scale: steps are refused
    MotionRig rig(cfg);
    ASSERT_TRUE(rig.connect());
    rig.control.setCurrentFrequency(7.4);

    EXPECT_EQ(rig.control.tick(150), Outcome::AtLimit);  // target 15.4
    EXPECT_DOUBLE_EQ(rig.control.currentFrequency(), 12.0) << "the limit is the unit's, not the spin-up's";
    ASSERT_EQ(rig.port.dialog.size(), 1u);
    EXPECT_NEAR(rig.port.dialog[0], 11.6, 1e-9);
}

}  // namespace
