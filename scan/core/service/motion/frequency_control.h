#pragma once
// The scan-frequency control: every 100 ms tick steps the device towards the frequency the
// user chose in the frequency dialog (slider value / 10 + the 0.4 Hz offset).
//
// While the device scans, one step is sent into the stream and the next step waits for the
// device's reply, which the reception thread hands over through onStreamValue(). A reply
// that has not come within kStepReplyWaitMs is not answered by a second blind step (the
// first may have been taken, and two would overshoot): the frequency is asked (0x0D) in the
// stream, and only when that too stays unanswered for as long does stepping go on. While it
// does not scan, the tick steps with framed exchanges in a loop until the target is reached,
// the device stays at a limit (more than 5 equal replies: the dialog is moved to the
// device's value; after an equal reply the loop pauses kRepeatPauseMs, so the equal replies
// span kRepeatPauseMs x kRepeatsAtLimit, longer than a motor takes to spin up, during which
// a unit answers steps with its unchanged value), kMaxFailedSteps steps have failed (a device that stops answering never
// holds the interface thread for more than kMaxFailedSteps step timeouts), or the loop has
// taken kMaxIdleSteps steps or kMaxIdleLoopMs (a device whose answers never reach the target).
//
// Threads: tick() runs on the interface thread and guards itself against re-entry (the port
// processes events between steps); onStreamValue() runs on the driver's reception thread and
// only stores atomics.
#include <QMutex>
#include <QString>
#include <atomic>
#include <cstdint>

#include "service/motion/motion_port.h"
#include "timing.h"

namespace cloudwend {

class FrequencyControl {
public:
    static constexpr double kFrequencyOffsetHz = 0.4;   // shown = device - offset
    static constexpr double kFineThresholdHz = 0.95;    // from here on 0.1 Hz steps
    static constexpr double kToleranceHz = 0.095;       // closer than this is on target
    static constexpr int kRepeatsAtLimit = 5;           // more equal replies: at a limit
    static constexpr int kMaxFailedSteps = 3;           // per not-scanning loop
    static constexpr int kMaxIdleSteps = 60;            // per not-scanning loop, answered or not
    static constexpr int64_t kMaxIdleLoopMs = 20000;    // per not-scanning loop (scaled)
    static constexpr uint32_t kStepTimeoutMs = 2000;
    static constexpr uint32_t kStepReplyWaitMs = 2000;  // an in-stream reply is overdue (scaled)
    static constexpr int kRepeatPauseMs = 600;          // after an equal reply (scaled)
    static constexpr double kDefaultFrequencyHz = 7.4;

    explicit FrequencyControl(MotionControlPort& port) : port_(port) {}
    // Works on the owner's own state: the window keeps currentFrequency and
    // frequencyReplied as members that its stream callback writes.
    FrequencyControl(MotionControlPort& port, std::atomic<double>& currentFrequency,
                     std::atomic<bool>& frequencyReplied)
        : port_(port), current_(currentFrequency), replied_(frequencyReplied)
    {
    }

    enum class Outcome {
        Busy,          // a tick is already running (re-entered through event processing)
        NoAdjustment,  // on target, waiting for a reply or a connect, no driver or not a stepping model
        SentInStream,  // one step sent while scanning; waiting for the reply
        SendFailed,    // the in-stream step could not be sent; the next tick tries again
        Reached,       // the not-scanning loop ended on target
        AtLimit,       // the device stopped changing its frequency
        GaveUp,        // too many failed steps
        NotReached,    // the device kept answering but the loop ran out of steps or time
    };

    void setModel(const QString& model) { model_ = model; }
    QString model() const { return model_; }
    // Only "K", "W" and "H7" models are stepped.
    static bool stepsModel(const QString& model);
    static double targetHz(int sliderValue) { return sliderValue / 10.0 + kFrequencyOffsetHz; }

    // While a connect is outstanding the acquisition thread owns the channel (it identifies
    // the unit and starts the stream): a framed step then would stop its grabbing and
    // leave a frozen picture, so no tick steps until the connect's outcome has arrived.
    void setConnectOutstanding(bool on) { connectOutstanding_ = on; }
    bool connectOutstanding() const { return connectOutstanding_; }

    void setCurrentFrequency(double hz) { current_.store(hz); }
    double currentFrequency() const { return current_.load(); }
    bool replied() const { return replied_.load(); }
    void setReplied(bool on) { replied_.store(on); }
    FrequencyControl(const FrequencyControl&) = delete;
    FrequencyControl& operator=(const FrequencyControl&) = delete;

    // Stream callback (reception thread): a positive value is a frequency reply in Hz x 100.
    // Returns true when the value was taken as a frequency.
    bool onStreamValue(int value);

    // One tick. sliderValue is the frequency dialog's slider; baudSwitchPending keeps the
    // plot's read-out while a baud-rate change waits to be stored.
    Outcome tick(int sliderValue, bool baudSwitchPending = false);

    int failedStepsOfLastLoop() const { return lastFailures_; }

private:
    Outcome stepWhileIdle(lumirak::LumirakDriver& driver, double target, bool up, bool fine);
    bool loopGoesOn(double target, bool up, bool fine) const;
    void showCurrent();

    MotionControlPort& port_;
    QString model_;
    // Non-recursive; a tick re-entered on the same thread must find it taken, which
    // QMutex::tryLock defines (a std::mutex would not).
    QMutex lock_;
    std::atomic<double> ownCurrent_{0};
    std::atomic<bool> ownReplied_{true};
    std::atomic<double>& current_ = ownCurrent_;
    std::atomic<bool>& replied_ = ownReplied_;
    int lastFailures_ = 0;
    bool connectOutstanding_ = false;
    // The in-stream step (or the frequency query after it) waits for its reply since then.
    lumirak::timing::Stopwatch replyWait_;
    bool queried_ = false;
    void checkOverdueReply(lumirak::LumirakDriver* driver);
};

}  // namespace cloudwend
