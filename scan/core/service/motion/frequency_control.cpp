/*
 * Moves the device's scan frequency towards the slider's target, with one step per tick while the
 * device scans and a blocking loop while it does not. A tick takes the lock, deals with an overdue
 * reply, compares the target with the stored frequency and then picks a path. In the stream the
 * reply flag is the gate: it is cleared before a step goes out and set again by a positive stream
 * value, a failed send or a wait that is given up. The idle loop needs no gate, since its exchange
 * returns the new value directly.
 */
#include "service/motion/frequency_control.h"

#include <cmath>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "service/motion/motion_timing.h"
#include "timing.h"

namespace cloudwend {

namespace {
// Device values count hundredths of a hertz: 1040 is 10.4 Hz.
constexpr double kCentiHz = 100.0;
}

bool FrequencyControl::stepsModel(const QString& m)
{
    return lumirak::models::hasBase(m.toStdString());
}

// Zero and negative values are refused before either atomic is touched, so they neither change the
// frequency nor release the next step.
bool FrequencyControl::onStreamValue(int value)
{
    if (value <= 0) return false;
    current_.store(value / kCentiHz);
    replied_.store(true);
    return true;
}

// Takes off the offset that targetHz adds, so the read-out is on the slider's scale: a device at
// 10.4 Hz shows as 10.0.
void FrequencyControl::showCurrent()
{
    port_.showFrequency(current_.load() - kFrequencyOffsetHz);
    port_.refresh();
}

bool FrequencyControl::loopGoesOn(double target, bool up, bool fine) const
{
    const double delta = target - current_.load();
    if (up) return fine ? delta >= kToleranceHz : delta > kFineThresholdHz;
    return fine ? delta <= -kToleranceHz : delta <= -kFineThresholdHz;
}

// Direction and step size stay fixed for the whole loop. A coarse run therefore returns Reached
// once it is within the fine threshold, and the next tick does the rest in fine steps. Failures
// add up over the loop; a good step in between does not reset them.
FrequencyControl::Outcome FrequencyControl::stepWhileIdle(lumirak::LumirakDriver& driver, double target, bool up,
                                                          bool fine)
{
    int repeats = 0;
    int failures = 0;
    bool haveLast = false;
    uint32_t last = 0;
    Outcome outcome = Outcome::Reached;
    lumirak::timing::Stopwatch clock;
    const int64_t budgetMs = static_cast<int64_t>(kMaxIdleLoopMs * lumirak::timing::scale());
    for (int steps = 0; loopGoesOn(target, up, fine); ++steps) {
        // Checked only between steps, so an exchange already under way can still run past the time
        // budget.
        if (steps >= kMaxIdleSteps || clock.elapsedMs() > budgetMs) {
            port_.logLine(QStringLiteral("scan frequency: %1 Hz not reached after %2 steps in %3 s (device at %4 Hz), "
                                         "giving up")
                              .arg(target, 0, 'f', 2)
                              .arg(steps)
                              .arg(clock.elapsedMs() / 1000.0, 0, 'f', 1)
                              .arg(current_.load(), 0, 'f', 2));
            outcome = Outcome::NotReached;
            break;
        }
        uint32_t value = 0;
        const int rc = driver.stepScanFrequency(up, fine, value, scaledExchangeTimeoutMs(kStepTimeoutMs));
        bool leave = false;
        if (rc == lumirak::ResultOk) {
            current_.store(value / kCentiHz);
            // The first answer has nothing to compare with, so with a limit of 5 it takes a
            // seventh identical answer in a row to get here.
            if (haveLast && value == last && ++repeats > kRepeatsAtLimit) {
                // Moving the dialog makes the device's own value the next target; otherwise the
                // next tick would run against the same limit again.
                port_.setDialogFrequency(current_.load() - kFrequencyOffsetHz);
                port_.logLine(QStringLiteral("scan frequency: device stays at %1 Hz").arg(value / kCentiHz));
                outcome = Outcome::AtLimit;
                leave = true;
            }
            // A motor that still spins up answers with its unchanged value too: let the equal
            // replies that make a limit span more than a spin-up.
            if (!leave && haveLast && value == last) lumirak::timing::pauseMs(kRepeatPauseMs);
            haveLast = true;
            last = value;
        } else if (++failures >= kMaxFailedSteps) {
            port_.logLine(QStringLiteral("scan frequency: %1 steps failed, giving up").arg(failures));
            outcome = Outcome::GaveUp;
            leave = true;
        }
        showCurrent();
        if (leave) break;
    }
    lastFailures_ = failures;
    return outcome;
}

// Works in two stages: the first overdue wait sends a query and starts a new wait, the second
// releases stepping. Without a driver, when not scanning, or when the query cannot be sent, it
// releases at once, because no answer could then be expected and the flag would block ticks for
// good.
void FrequencyControl::checkOverdueReply(lumirak::LumirakDriver* driver)
{
    if (replied_.load() || replyWait_.elapsedMs() <= static_cast<int64_t>(lumirak::timing::scaledMs(kStepReplyWaitMs)))
        return;
    if (!queried_ && driver && driver->isScanning()) {
        port_.logLine(QStringLiteral("scan frequency: no reply to the last step, asking the frequency"));
        queried_ = true;
        replyWait_.restart();
        driver->setReplyExpectedInStream(true);
        if (driver->sendScanFrequencyQuery() == lumirak::ResultOk) return;
    }
    port_.logLine(QStringLiteral("scan frequency: no reply to the last step, stepping again"));
    queried_ = false;
    replied_.store(true);
}

FrequencyControl::Outcome FrequencyControl::tick(int sliderValue, bool baudSwitchPending)
{
    // A plain lock would hang here: a tick re-entered through event processing runs on the thread
    // that already holds the mutex.
    if (!lock_.tryLock()) return Outcome::Busy;
    struct Release {
        QMutex& m;
        ~Release() { m.unlock(); }
    } release{lock_};

    lumirak::LumirakDriver* driver = port_.driver();
    checkOverdueReply(driver);
    const double target = targetHz(sliderValue);
    const double delta = target - current_.load();
    // The tolerance is just under one fine step. Slider 100 means 10.4 Hz: a device at 10.35 is
    // left alone, one at 10.3 gets a step.
    if (std::fabs(delta) < kToleranceHz || !replied_.load() || connectOutstanding_ || !driver || !stepsModel(model_)) {
        if (!baudSwitchPending) port_.showFrequency(0);
        return Outcome::NoAdjustment;
    }

    const bool fine = std::fabs(delta) < kFineThresholdHz;
    const bool up = delta > 0;
    Outcome outcome;
    if (driver->isScanning()) {
        port_.reattachDriverEvents(*driver);
        // Cleared before sending: the reply may arrive on the reception thread before the
        // send call returns, and must not be overwritten afterwards.
        replied_.store(false);
        driver->setReplyExpectedInStream(true);
        replyWait_.restart();
        queried_ = false;
        const bool sent = driver->sendScanFrequencyStep(up, fine) == lumirak::ResultOk;
        // A step that was not sent brings no reply, so the gate is reopened for the next tick
        // instead of waiting out the timeout.
        if (!sent) replied_.store(true);
        outcome = sent ? Outcome::SentInStream : Outcome::SendFailed;
        showCurrent();
    } else {
        outcome = stepWhileIdle(*driver, target, up, fine);
        showCurrent();
        replied_.store(true);
    }
    return outcome;
}

}  // namespace cloudwend
