#pragma once
// Turns the --port/--baud/--model options into what the driver's connect needs, by the
// same rules as the viewer's start-up dialog.
#include <QString>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "acquisition/settings.h"
#include "cli_args.h"
#include "lumirak_driver.h"

namespace cli {

struct DeviceTarget {
    std::string port;    // device path, or IPv4 address without ":port"
    uint32_t number = 0; // baud rate, or the TCP port of a network lidar
    QString model;       // as the user named it
    bool intensity = false;
    bool network = false;
};

// False with *error (a usage error) when the port is missing or the model unknown.
bool resolveTarget(const Args& args, DeviceTarget* target, std::string* error);

// The connection record the acquisition thread is handed for `target`: its port, rate,
// model, intensity and the model's line decoding (which every connect applies), no heartbeat.
Settings acquisitionSettings(const DeviceTarget& target);

// The help text's lines for the options resolveTarget reads.
const char* targetOptionsHelp();

// Reads the options of a command that talks to a device (--port, --baud, --model and
// --intensity are added to the given ones): prints the help (exit 0) or a usage error
// (exit 2) and returns that exit code; -1 when the command goes on with *args and *target.
// The help is `about`, the device options, then `moreOptions`.
int readDeviceCommand(const std::vector<std::string>& argv, std::set<std::string> withValue,
                      std::set<std::string> switches, const char* about, const char* moreOptions, Args* args,
                      DeviceTarget* target);

// Connects the driver; on failure prints the reason and returns false.
bool connectDriver(lumirak::LumirakDriver& driver, const DeviceTarget& target);

// Text of a driver result code.
const char* resultText(int code);

}  // namespace cli
