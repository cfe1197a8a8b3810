// cloudwend-cli voltage: the standby and load supply voltages through the configuration
// console, by the same test as the settings dialog's test tab.
#include <csignal>
#include <cstdio>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "lumirak_driver.h"
#include "service/upgrade/voltage_check.h"
#include "terminal_port.h"

namespace cli {

namespace {

// Measures a lidar's standby and load supply voltages and prints them as text or as JSON.
// cmdVoltage connects the driver, runs the test through a CliVoltagePort and then prints what was
// measured, even if the test ended early. Ctrl-C does not end the program during the test: the
// signal handler sets g_stop, which the port passes on as a stop request.
const char* kAbout =
    "Usage: cloudwend-cli voltage --port PORT --model NAME [--baud N] [--json]\n"
    "Measures the standby and the load supply voltage (mean of five readings plus the 250 mV\n"
    "calibration offset). Ctrl-C stops the test and leaves the device's test state.\n";
const char* kMore =
    "  --json         print the result as one JSON object\n"
    "Exit codes: 0 both voltages measured, 1 the device failed or the test was stopped, 2 usage.\n";

// A signal handler may write this type without a data race; volatile makes the test see the
// change.
volatile std::sig_atomic_t g_stop = 0;

// The voltage test asks nothing: the port's answer policy never comes into play.
class CliVoltagePort : public TerminalPort<cloudwend::VoltagePort> {
public:
    // The driver is borrowed, so it must outlive the port.
    explicit CliVoltagePort(lumirak::LumirakDriver& d) : TerminalPort(false), d_(d) {}
    lumirak::LumirakDriver* driver() override { return &d_; }
    void progress(int value, int maximum) override
    {
        if (maximum > 0) printProgress("voltage test " + std::to_string(value * 100 / maximum) + "%");
    }
    bool stopRequested() override { return g_stop != 0; }

private:
    lumirak::LumirakDriver& d_;
};

}  // namespace

int cmdVoltage(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int early = readDeviceCommand(argv, {}, {"json"}, kAbout, kMore, &args, &target);
    if (early >= 0) return early;
    lumirak::LumirakDriver driver;
    if (!connectDriver(driver, target)) return kExitDevice;
    // Cleared before the handler is installed, so that an earlier stop does not end this test.
    g_stop = 0;
    auto previous = std::signal(SIGINT, [](int) { g_stop = 1; });
    CliVoltagePort port(driver);
    const cloudwend::VoltageResult r = cloudwend::runVoltageTest(port);
    // Gives Ctrl-C its former effect back as soon as the test is over.
    std::signal(SIGINT, previous);
    endProgress();
    driver.disconnect();
    auto value = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("null"); };
    if (args.has("json")) {
        // A voltage that was not measured appears as null, and the error field is present only
        // when the test did not complete.
        std::printf("{\"standby_mv\": %s, \"load_mv\": %s, \"completed\": %s%s}\n", value(r.standbyMv).c_str(),
                    value(r.loadMv).c_str(), r.completed ? "true" : "false",
                    r.completed ? "" : (", \"error\": \"" + r.error + "\"").c_str());
    } else {
        if (r.standbyMv) std::printf("standby voltage: %d mV\n", *r.standbyMv);
        if (r.loadMv) std::printf("load voltage: %d mV\n", *r.loadMv);
    }
    if (!r.completed) {
        printError("the voltage test ended early: " + r.error);
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace cli
