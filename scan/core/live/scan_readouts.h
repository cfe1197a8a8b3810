#pragma once
// The read-outs the live pass keeps up to date: the sample-rate label derived from the
// revolution, the measured scan frequency with its short history, and the points-per-second
// figure. Interface thread only, except resetRevolutionCounter(), which the driver's stream
// callback may call from the reception thread (one reception timeout).
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>

namespace cloudwend {

// Sample rate from a revolution of `count` points at scan frequency f (0.1 Hz units) for
// the models that report neither a rate code nor a fixed rate ("N7F", "N7Max", "JZ").
// Returns false (label and rate untouched) when no rule applies or f is 0.
bool sampleRateFromRevolution(const QString& model, int count, uint8_t f, QString* rateLabel, double* sampleRate);

class RateReadouts {
public:
    explicit RateReadouts(int64_t startMs = 0) : startMs_(startMs) {}

    // Once per delivered revolution, before anything else: the first four revolutions after
    // a reset only restart the measurement, from the fifth on the points are counted.
    void countRevolution(int count, int64_t nowMs);
    void resetRevolutionCounter() { revolutions_ = 0; }
    int revolutionCounter() const { return revolutions_; }

    // Adds sampleRate / count to the history (estimates of 20 Hz and more only when the
    // history is empty) and returns the tool-bar text: "7.3(7.4)Hz" when f is 1..199, else "7.3Hz".
    QString frequencyText(double sampleRate, int count, uint8_t f);
    const QList<float>& history() const { return history_; }

    // Points per second since the start time, once at least a second has passed.
    bool pointsPerSecond(int64_t nowMs, qint64* pps) const;

private:
    std::atomic<int> revolutions_{0};
    int64_t startMs_ = 0;
    uint64_t pointTotal_ = 0;
    QList<float> history_;
};

}  // namespace cloudwend
