#pragma once
// The voltage test of the settings dialog's test tab: the standby and the load supply
// voltage, each the mean of five readings in millivolts plus a 250 mV calibration offset,
// read through the configuration console. Widget-free; the dialog and cloudwend-cli run it
// through a VoltagePort. Every loop is bounded: an unanswered reading or load-ramp step is
// retried kVoltageAttempts times, and the user can stop the test (stopRequested).
#include <QString>
#include <optional>
#include <string>

#include "service/config_console.h"

namespace cloudwend {

constexpr int kVoltageOffsetMv = 250;
constexpr int kVoltageReadings = 5;
constexpr int kVoltageAttempts = 20;    // unanswered readings in a row before the test ends
constexpr int kLoadRampSteps = 50;      // load-ramp steps before the test ends

class VoltagePort : public ServicePort {
public:
    // True when the user asked to stop.
    virtual bool stopRequested() { return false; }
};

struct VoltageResult {
    bool completed = false;
    std::optional<int> standbyMv;  // the shown values (mean + offset)
    std::optional<int> loadMv;
    std::string error;             // why the test ended early
};

// The reading in a 0x39 reply ("1234mv", "1234 mv"); nullopt without one.
std::optional<int> parseReadingMv(const std::string& reply);
// The load ratio in a 0x18 reply (the first decimal number with a point).
std::optional<double> parseLoadRatio(const std::string& reply);
// Sum / count (integer division) + the offset.
int voltageResult(long sum, int count);

VoltageResult runVoltageTest(VoltagePort& port);

}  // namespace cloudwend
