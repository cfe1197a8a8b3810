/*
 * Carries out two single changes on the device, the next sample rate and the motor direction,
 * along the same path: stop the acquisition, open the device idle, fetch the driver from the port,
 * make the exchange, report through the port. The caller's variables are written only after the
 * exchange succeeded, so a failed run leaves them as they were.
 */
#include "service/motion/motion_procedures.h"

#include <QCoreApplication>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "service/motion/motion_timing.h"

namespace cloudwend {

namespace {

// The label is cut to whole thousands while the rate stays exact: 4500 gives "4K" and 4500.0.
SampleRateLabel rate(int samplesPerSecond)
{
    return {QStringLiteral("%1K").arg(samplesPerSecond / 1000), static_cast<double>(samplesPerSecond)};
}

}  // namespace

SampleRateLabel sampleRateAfterSwitch(const QString& m, int code)
{
    return rate(lumirak::models::switchedSampleRate(m.toStdString(), code));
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
    // The code just read goes into the switch, and label and rate are then derived from what the
    // variable holds afterwards.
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
    // Comes before the stop, so asking for the present direction does not interrupt a running
    // scan.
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
    // The second attempt runs only when the first failed.
    if (!attempt() && !attempt()) {
        port.logLine(QStringLiteral("motor direction: both attempts failed"));
        return DirectionChange::Failed;
    }
    // Set before the port is told, so a port that reads the caller's direction already finds the
    // new one.
    clockwise = wantClockwise;
    port.directionChanged(clockwise);
    port.message(wantClockwise ? QCoreApplication::translate("MotionControl", "设置顺时针方向成功")
                               : QCoreApplication::translate("MotionControl", "设置逆时针方向成功"));
    return DirectionChange::Changed;
}

}  // namespace cloudwend
