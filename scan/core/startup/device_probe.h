#pragma once
// The start-up dialog's device steps: identify the lidar, check its health and read the
// few settings the dialog settles before the main window takes over (scan frequency,
// power-off protection, motor direction). Each is one blocking call on the GUI thread
// against a connected driver; every exchange gets kProbeReplyTimeoutMs.
#include <QString>
#include <cstdint>

#include "acquisition/settings.h"
#include "protocol.h"

namespace lumirak {
class LumirakDriver;
}

namespace cloudwend {
namespace probe {

constexpr uint32_t kProbeReplyTimeoutMs = 2000;
// Every one-value read of the probe is tried this often before the previous value stays.
constexpr int kReadAttempts = 2;

// What the dialog's choice says about the device it expects.
struct Expectation {
    QString comboText;       // model combo-box text
    bool intensity = false;  // the choice delivers intensity
    int baud = 0;            // the dialog's baud rate (or TCP port)
};

// Identification result. `rate` and `normalExposure` keep their values when the reads fail.
struct Identity {
    lumirak::DeviceInfo info;
    int code = 0;
    QString model;          // catalogue name refined by the choice
    QString serialNum;      // 16 serial bytes in decimal
    uint8_t major = 0, minor = 0, hardversion = 0;
    int rate = 0;           // sample-rate code
    bool normalExposure = true;
    float angleOffset = 0;  // degrees
};

// Decoding switches for the model chosen by name (the dialog's combo-box text, or a model
// name given on a command line), applied right after the port opened and before anything
// is asked of the device. Single-channel lidars ("Z7V", "N5", "VZ", "JZ", "VN5", "Z5", "JQ"
// anywhere in the text) answer no command: their replies carry no header, and the
// distance and angle decoding follows the name ("VZ9", "VZ", "VN5": plain millimetres
// and no angle correction; "Z7V": no angle correction; the others keep the driver's angle
// correction). Every other model starts with the header expected, the distance in the
// protocol's usual unit and the angle correction on; identify() then refines by the code.
// Returns true for a single-channel model: nothing more may be asked of it.
bool applyDecodingForModel(lumirak::LumirakDriver& driver, const QString& modelText);
// The same switches as a value, for the connection record, and their application: a
// commanded model gets the header expected, the usual distance unit and the angle
// correction on; a single-channel one its own switches (its angle correction is left as
// the driver has it unless the name turns it off).
LineDecoding decodingForModel(const QString& modelText);
void applyDecoding(lumirak::LumirakDriver& driver, const LineDecoding& decoding);

// Identify the device and switch the driver's decoding to it; false when the device
// information cannot be read.
bool identify(lumirak::LumirakDriver& driver, const Expectation& expect, Identity& id);
// The unit's zero offset in degrees where it keeps one (lumirak::models::readsZeroOffset),
// 0 elsewhere and when both reads fail.
float readZeroOffset(lumirak::LumirakDriver& driver, int code, int major, int minor);
// False when the health cannot be read or the device reports an internal error.
bool checkHealth(lumirak::LumirakDriver& driver);
// Scan frequency in Hz, 0 when it cannot be read.
double readScanFrequency(lumirak::LumirakDriver& driver);
// The device's power-off protection (true = on). Reading it toggles twice (0xD9 flips the
// state on every call and reports the new one; 0 = on).
bool readProtectionState(lumirak::LumirakDriver& driver);
// Brings the device's protection to `wanted` and the driver's heartbeat along; false when
// the device did not end in the wanted state.
bool setProtection(lumirak::LumirakDriver& driver, bool wanted);
// True when the motor turns clockwise (also when the direction cannot be read).
bool readMotorDirection(lumirak::LumirakDriver& driver);

}  // namespace probe
}  // namespace cloudwend
