/*
 * Derives the sample rate, motor frequency and points per second shown to the user from point
 * counts, the device's frequency byte and the clock. RateReadouts keeps a running point total with
 * its start time and a short history of frequency estimates. Resetting the revolution counter
 * makes the total and the start time begin again.
 */
#include "live/scan_readouts.h"

#include <QCoreApplication>
#include <cstdlib>

#include "lidar_models.h"

namespace cloudwend {

namespace {
constexpr int kRevolutionsBeforeCounting = 4;
constexpr int kCountingRevolutionMark = 6;
constexpr int kHistoryLength = 5;
constexpr float kMaxPlausibleHz = 20.0f;
constexpr int kRevolutionTolerance = 10;  // points around 360 or 480 per revolution
constexpr int64_t kPpsMinElapsedMs = 1000;

// The bound is strict: 351 to 369 points count as 360.
bool near(int count, int points) { return std::abs(count - points) < kRevolutionTolerance; }

QString kiloLabel(double rate)
{
    return QCoreApplication::translate("ScanReadouts", "%1K").arg(rate / 1000.0, 0, 'f', 1);
}
}  // namespace

bool sampleRateFromRevolution(const QString& model, int count, uint8_t f, QString* rateLabel, double* sampleRate)
{
    if (f == 0) return false;
    using lumirak::models::RevolutionRate;
    const RevolutionRate rule = lumirak::models::rateFromRevolution(model.toStdString());
    if (rule == RevolutionRate::None) return false;
    // f is in tenths of a hertz, so f * 36 equals f / 10 * 360: 100 gives 3600 and the label
    // "3.6K". When false is returned, both outputs keep the caller's values.
    if (near(count, 360)) {
        *sampleRate = f * 36.0;
    } else if (rule == RevolutionRate::From360Or480 && near(count, 480)) {
        *sampleRate = f * 48.0;
    } else {
        return false;
    }
    *rateLabel = kiloLabel(*sampleRate);
    return true;
}

void RateReadouts::countRevolution(int count, int64_t nowMs)
{
    ++revolutions_;
    // The first four revolutions keep moving the start time and add no points. After that the
    // counter is pinned at 6, so it stays past the threshold without growing.
    if (revolutions_ <= kRevolutionsBeforeCounting) {
        startMs_ = nowMs;
        pointTotal_ = 0;
    } else {
        revolutions_ = kCountingRevolutionMark;
        pointTotal_ += static_cast<uint64_t>(count > 0 ? count : 0);
    }
}

QString RateReadouts::frequencyText(double sampleRate, int count, uint8_t f)
{
    const float estimate = count > 0 ? static_cast<float>(sampleRate / count) : 0.0f;
    if (history_.size() > kHistoryLength - 1) history_.removeFirst();
    // An estimate of 20 Hz or more is left out unless the history is empty, so there is at least
    // one value to divide by below.
    if (estimate < kMaxPlausibleHz || history_.isEmpty()) history_.append(estimate);
    double sum = 0;
    for (float v : history_) sum += v;
    const double average = sum / history_.size();
    if (f >= 1 && f <= 199)
        return QStringLiteral("%1(%2)Hz").arg(average, 0, 'f', 1).arg(f / 10.0, 0, 'f', 1);
    return QStringLiteral("%1Hz").arg(average);
}

bool RateReadouts::pointsPerSecond(int64_t nowMs, qint64* pps) const
{
    const int64_t elapsed = nowMs - startMs_;
    if (elapsed < kPpsMinElapsedMs) return false;
    *pps = static_cast<qint64>(static_cast<double>(pointTotal_) / (elapsed / 1000.0));
    return true;
}

}  // namespace cloudwend
