/*
 * Asks a connected lidar what it is and how it is set, and switches the driver's decoding to
 * match. applyDecoding() works from the model's name and has to run first; identify() then refines
 * the switches from the code the device reports. In the other order applyDecoding() would turn the
 * angle correction back on for the VK models. Plain reads are repeated after a missed reply
 * through readTwice() or a loop like it, while the heartbeat toggles stay outside it because each
 * one changes the device.
 */
#include "startup/device_probe.h"

#include <QDebug>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "startup/model_selection.h"

namespace cloudwend {
namespace probe {

using lumirak::LumirakDriver;

// Hands each attempt a fresh zeroed v and copies it out only on ResultOk, so nothing a failed
// attempt left behind reaches value and the caller's default stands. With two attempts and a 2000
// ms timeout for each, a silent device can hold the caller for about 4 seconds.
template <typename T, typename Read>
static bool readTwice(T& value, Read read)
{
    for (int i = 0; i < kReadAttempts; ++i) {
        T v{};
        if (read(v) == ResultOk) {
            value = v;
            return true;
        }
    }
    return false;
}

static void readRate(LumirakDriver& d, Identity& id)
{
    uint8_t code = 0;
    if (readTwice(code, [&](uint8_t& v) { return d.requestSampleRate(v, kProbeReplyTimeoutMs); })) id.rate = code;
}

// Per-code reads and decoding switches; the name comes from lumirak::models::startupName.
static void readByCode(LumirakDriver& d, Identity& id)
{
    switch (id.code) {
    case lumirak::ModelK7:
    case lumirak::ModelK7Max:
    case lumirak::ModelH7Max:
        readRate(d, id);
        break;
    case lumirak::ModelK8: {
        d.setHalfMillimetreDistance(true);
        readRate(d, id);
        uint8_t mode = 0;
        if (readTwice(mode, [&](uint8_t& v) { return d.requestExposureMode(v, kProbeReplyTimeoutMs); }))
            id.normalExposure = mode != 0;
        break;
    }
    case lumirak::ModelK7F:
        d.setHalfMillimetreDistance(true);
        readRate(d, id);
        break;
    case lumirak::ModelVK36:
    case lumirak::ModelVK40:
    case lumirak::ModelVK90: {
        d.setHalfMillimetreDistance(true);
        uint8_t code = 0;
        // Unlike readRate(), a failed read here replaces id.rate with the catalogue's code for
        // this model instead of keeping the old one.
        id.rate = readTwice(code, [&](uint8_t& v) { return d.requestSampleRate(v, kProbeReplyTimeoutMs); })
                      ? code
                      : lumirak::models::sampleRateCodeOnReadFailure(id.code);
        d.setAngleCorrectionEnabled(false);
        break;
    }
    // Other codes send no request, and id.rate stays as the caller passed it in.
    default:
        break;
    }
}

LineDecoding decodingForModel(const QString& modelText)
{
    LineDecoding out;
    if (!selection::isSingleChannel(modelText)) return out;
    const std::string name = modelText.toStdString();
    out.skipResponseHeader = true;
    out.plainMillimetre = lumirak::models::singleChannelPlainMillimetre(name);
    out.angleCorrectionOff = lumirak::models::singleChannelAngleCorrectionOff(name);
    return out;
}

void applyDecoding(LumirakDriver& d, const LineDecoding& decoding)
{
    d.setSkipResponseHeader(decoding.skipResponseHeader);
    d.setPlainMillimetreDistance(decoding.plainMillimetre);
    // A single-channel name without this flag takes neither branch, so the driver's current angle
    // correction setting survives.
    if (decoding.angleCorrectionOff) d.setAngleCorrectionEnabled(false);
    else if (!decoding.skipResponseHeader) d.setAngleCorrectionEnabled(true);
}

bool applyDecodingForModel(LumirakDriver& d, const QString& modelText)
{
    const LineDecoding decoding = decodingForModel(modelText);
    applyDecoding(d, decoding);
    return decoding.skipResponseHeader;
}

bool identify(LumirakDriver& d, const Expectation& expect, Identity& id)
{
    // Nothing is written to id and no decoding switch is moved until the device information has
    // arrived.
    lumirak::DeviceInfo info;
    // A unit that has just been stopped, or a busy line, can miss one request.
    if (!readTwice(info, [&](lumirak::DeviceInfo& v) { return d.requestDeviceInfo(v, kProbeReplyTimeoutMs); })) {
        qDebug() << "[LUMIRAK] get DeviceInfo Error";
        return false;
    }
    // Both distance switches go back to off before readByCode(), which only ever turns the
    // half-millimetre one on; a setting left from an earlier device would otherwise stay. The
    // exposure default is also set first, because the K8 branch may overwrite it.
    d.setHalfMillimetreDistance(false);
    d.setPlainMillimetreDistance(false);
    id.normalExposure = true;
    id.code = info.model;
    readByCode(d, id);

    // The version is stored before the name and the zero offset are worked out, since both take it
    // as input.
    id.major = static_cast<uint8_t>(info.firmwareMajor());
    id.minor = static_cast<uint8_t>(info.firmwareMinor());
    id.hardversion = info.hardware_version;
    id.model = QString::fromStdString(lumirak::models::startupName(
        info.model, expect.comboText.toStdString(), expect.baud, expect.intensity, id.major, id.minor));

    id.info = info;
    id.serialNum = QString::fromStdString(info.serialText());
    // noquote: the lines read as written, not as quoted string literals.
    qDebug().noquote() << "[LUMIRAK] Connection established:";
    qDebug().noquote() << QStringLiteral("Firmware version: %1.%2").arg(id.major).arg(id.minor);
    qDebug().noquote() << QStringLiteral("Hardware version: %1").arg(id.hardversion);
    qDebug().noquote() << QStringLiteral("Model: %1").arg(id.model);
    qDebug().noquote() << QStringLiteral("Serial: %1").arg(id.serialNum);

    id.angleOffset = readZeroOffset(d, id.code, id.major, id.minor);
    return true;
}

float readZeroOffset(LumirakDriver& d, int code, int major, int minor)
{
    if (!lumirak::models::readsZeroOffset(code, major, minor)) return 0;
    // The reply is signed and counts quarter degrees: -6 becomes -1.5.
    int32_t quarterDegrees = 0;
    if (readTwice(quarterDegrees, [&](int32_t& v) { return d.requestZeroOffsetAngle(v, kProbeReplyTimeoutMs); }))
        return static_cast<float>(quarterDegrees * 0.25);
    return 0;
}

bool checkHealth(LumirakDriver& d)
{
    lumirak::DeviceHealth health;
    const int r = d.requestHealth(health, kProbeReplyTimeoutMs);
    if (r != ResultOk) {
        qDebug().nospace() << "Error, cannot retrieve LUMIRAK health code: " << r;
        return false;
    }
    qDebug() << "[LUMIRAK] running correctly ! The health status:" << (health.status == 0 ? "good" : "bad");
    // Status 0 and 1 pass, although 1 is logged as bad. Status 2 fails with its own message, and
    // anything higher fails at the last return.
    if (health.status == 2) {
        qDebug() << "Error, [LUMIRAK] internal error detected. Please reboot the device to retry.";
        return false;
    }
    return health.status <= 1;
}

double readScanFrequency(LumirakDriver& d)
{
    // The device answers in hundredths of a hertz: 1000 becomes 10.0.
    uint32_t centiHz = 0;
    if (readTwice(centiHz, [&](uint32_t& v) { return d.requestScanFrequency(v, kProbeReplyTimeoutMs); }))
        return centiHz / 100.0;
    return 0;
}

bool readProtectionState(LumirakDriver& d)
{
    uint8_t state = 0xFF;
    if (d.toggleHeartbeat(state, kProbeReplyTimeoutMs) != ResultOk) {
        uint8_t again = 0xFF;
        return d.toggleHeartbeat(again, kProbeReplyTimeoutMs) == ResultOk && again == 0;
    }
    // The first toggle flipped the device; the second puts it back and reports the original.
    uint8_t restored = 0xFF;
    return d.toggleHeartbeat(restored, kProbeReplyTimeoutMs) == ResultOk && restored == 0;
}

bool setProtection(LumirakDriver& d, bool wanted)
{
    // The state can only be learned by flipping it, so the first toggle may already land on the
    // wanted one. With protection on and wanted on, the first toggle reports off and the second
    // brings it back to 0, which is on.
    uint8_t state = 0xFF;
    if (d.toggleHeartbeat(state, kProbeReplyTimeoutMs) != ResultOk) return false;
    const bool on = state == 0;
    if (on != wanted) {
        if (d.toggleHeartbeat(state, kProbeReplyTimeoutMs) != ResultOk) return false;
        if ((state == 0) != wanted) return false;
    }
    // The driver's heartbeat follows only after the device has reported the wanted state.
    d.setHeartbeatEnabled(wanted);
    return true;
}

bool readMotorDirection(LumirakDriver& d)
{
    // Stays 0 when both attempts fail, which the return below reads as clockwise.
    uint8_t dir = 0;
    for (int i = 0; i < kReadAttempts; ++i) {
        uint8_t v = 0;
        if (d.requestMotorDirection(v, kProbeReplyTimeoutMs) == ResultOk) {
            dir = v;
            break;
        }
    }
    return dir == 0;
}

}  // namespace probe
}  // namespace cloudwend
