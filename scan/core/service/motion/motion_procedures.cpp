#include "service/motion/motion_procedures.h"

#include <QCoreApplication>

#include "lumirak_driver.h"
#include "service/motion/motion_timing.h"

namespace cloudwend {

namespace {

bool has(const QString& s, const char* part) { return s.contains(QLatin1String(part)); }

SampleRateLabel rate(int samplesPerSecond)
{
    return {QStringLiteral("%1K").arg(samplesPerSecond / 1000), static_cast<double>(samplesPerSecond)};
}

// What the device reports after a switch, per family, by rate code (the display rule of
// the sample-rate button; the decoder's timing tables live in the model catalogue).
const int kK7Codes[] = {4000, 8000, 9000};
const int kH7Codes[] = {4000, 6000};
const int kK8Codes[] = {10000, 16000, 18000, 20000};

template <size_t N>
SampleRateLabel byCode(const int (&rates)[N], int code, SampleRateLabel fallback)
{
    return (code >= 0 && code < static_cast<int>(N)) ? rate(rates[code]) : fallback;
}

}  // namespace

SampleRateLabel sampleRateAfterSwitch(const QString& m, int code)
{
    const SampleRateLabel base = rate(4000);
    if (has(m, "Z7") || has(m, "K5-NN-3") || has(m, "W5-NN-3") || has(m, "K3") || has(m, "K5")) {
        SampleRateLabel r = rate(5000);
        if (has(m, "K5D")) r = rate(4000);
        if (has(m, "K3")) r = rate(9000);
        return r;
    }
    if (has(m, "K7")) return byCode(kK7Codes, code, base);
    if (has(m, "H7")) return byCode(kH7Codes, code, base);
    if (has(m, "K8") || has(m, "VK")) return byCode(kK8Codes, code, base);
    return base;
}

bool switchSampleRate(MotionControlPort& port, const QString& model, QString* rateLabel, double* sampleRate)
{
    port.stopAcquisition();
    if (!port.connectIdle()) return false;
    lumirak::LumirakDriver* driver = port.driver();
    if (!driver) return false;
    uint8_t code = 0;
    if (driver->requestSampleRate(code, scaledExchangeTimeoutMs()) != lumirak::ResultOk) {
        port.logLine(QStringLiteral("sample rate: reading the rate failed"));
        return false;
    }
    if (driver->nextSampleRate(code, scaledExchangeTimeoutMs()) != lumirak::ResultOk) {
        port.logLine(QStringLiteral("sample rate: switching the rate failed"));
        return false;
    }
    const SampleRateLabel r = sampleRateAfterSwitch(model, code);
    *rateLabel = r.label;
    *sampleRate = r.rate;
    port.showRate(r.label);
    return true;
}

DirectionChange changeMotorDirection(MotionControlPort& port, bool& clockwise, bool wantClockwise)
{
    if (clockwise == wantClockwise) return DirectionChange::AlreadySet;
    port.stopAcquisition();
    if (!port.connectIdle()) return DirectionChange::NotOpened;
    lumirak::LumirakDriver* driver = port.driver();
    if (!driver) return DirectionChange::NotOpened;

    auto attempt = [&] {
        uint8_t state = 0;
        const uint32_t timeout = scaledExchangeTimeoutMs();
        const int rc = wantClockwise ? driver->setClockwise(state, timeout) : driver->setCounterClockwise(state, timeout);
        return rc == lumirak::ResultOk;
    };
    if (!attempt() && !attempt()) {
        port.logLine(QStringLiteral("motor direction: both attempts failed"));
        return DirectionChange::Failed;
    }
    clockwise = wantClockwise;
    port.directionChanged(clockwise);
    port.message(wantClockwise ? QCoreApplication::translate("MotionControl", "设置顺时针方向成功")
                               : QCoreApplication::translate("MotionControl", "设置逆时针方向成功"));
    return DirectionChange::Changed;
}

}  // namespace cloudwend
