/*
 * Turns a subcommand's arguments into a target the driver can open. readDeviceCommand() adds the
 * common device options, parses the words and answers --help, then leaves the rest to
 * resolveTarget(), which checks the model and decides whether --port is a network address or a
 * device path. The resolved target then feeds connectDriver() or acquisitionSettings().
 */
#include "cli_device.h"

#include "startup/device_probe.h"

#include <QStringList>
#include <cstdio>

#include "lidar_models.h"
#include "startup/model_selection.h"

namespace cli {

namespace sel = cloudwend::selection;

// Fills t step by step, so its contents count only when the result is true.
bool resolveTarget(const Args& args, DeviceTarget* t, std::string* error)
{
    const QString portText = QString::fromStdString(args.value("port"));
    if (portText.isEmpty()) {
        *error = "--port is required (a device path such as /dev/ttyUSB0, an address, or address:port)";
        return false;
    }
    const QString model = QString::fromStdString(args.value("model"));
    if (model.isEmpty()) {
        *error = "--model is required (for example K7, K8, VK40)";
        return false;
    }
    const QStringList builtins = sel::builtinModelNames();
    const int index = builtins.indexOf(model);
    // A model counts as known when the built-in list or the driver's table has it; for one found
    // only in the table, index stays -1.
    bool known = index >= 0;
    for (int code : lumirak::models::knownCodes())
        if (QString::fromStdString(lumirak::models::name(code)) == model) known = true;
    if (!known) {
        *error = "unknown model '" + model.toStdString() + "'; known models: " + builtins.join(", ").toStdString();
        return false;
    }

    sel::Choice choice;  // without the port text: only the model decides the baud here
    choice.modelIndex = index;
    choice.modelText = model;
    t->model = model;
    // --intensity can only switch intensity on; without it the model decides.
    t->intensity = args.has("intensity") || sel::hasIntensity(choice);

    // The driver's rule decides what is an address: the whole text, or the text before a
    // trailing ":port", is an IPv4 address. Anything else (by-path names with ':' in them
    // too) is a device path.
    const std::string text = portText.toStdString();
    const size_t colon = text.rfind(':');
    std::string host = text;
    std::string portPart;
    // With address:9000 the split gives the address and 9000. In a device path with a colon the
    // text before it is no address, so host stays the whole text.
    if (colon != std::string::npos && lumirak::LumirakDriver::isNetworkPort(text.substr(0, colon))) {
        host = text.substr(0, colon);
        portPart = text.substr(colon + 1);
    }
    t->network = lumirak::LumirakDriver::isNetworkPort(host);
    t->port = host;
    long number = 0;
    if (t->network) {
        number = sel::kDefaultNetworkPort;
        // The second test catches a trailing colon: portPart is then empty and parseInt refuses
        // it, instead of the default port being used silently. With no colon at all, colon is npos
        // and the default stands.
        if (!portPart.empty() || colon == text.size() - 1) {
            if (!parseInt(portPart, 1, 65535, &number)) {
                *error = "the TCP port in '" + text + "' must be a number from 1 to 65535";
                return false;
            }
        }
        // --baud is read last and so overrides a port written after the address, which must still
        // be valid.
        if (args.has("baud") && !parseInt(args.value("baud"), 1, 65535, &number)) {
            *error = "--baud must be a TCP port from 1 to 65535 for a network lidar";
            return false;
        }
    } else {
        if (text.empty() || text[0] == ':') {
            *error = "--port '" + text + "' names no device and no address";
            return false;
        }
        number = sel::baudFor(choice);
        if (args.has("baud") && !parseInt(args.value("baud"), 1, 4000000, &number)) {
            *error = "--baud must be a number from 1 to 4000000";
            return false;
        }
        // A rate from --baud is already within these limits, so this catches only a baudFor()
        // result outside them.
        if (number <= 0 || number > 4000000) {
            *error = "no usable baud rate for '" + text + "'";
            return false;
        }
    }
    t->number = static_cast<uint32_t>(number);
    return true;
}

const char* targetOptionsHelp()
{
    return "  --port PORT     device path (/dev/ttyUSB0), IPv4 address, or address:port (8000 by default)\n"
           "  --model NAME    model as in the viewer's start-up dialog (K7, K8, N7F, VK40, ...)\n"
           "  --baud N        baud rate (default: the model's), or the TCP port of a network lidar\n"
           "  --intensity     force 3-byte samples with intensity (default: the model's)\n";
}

// Returns -1 when the command should go on, with args and target filled; otherwise the exit code
// to end with. The sets are taken by value, so the common options are added to copies.
int readDeviceCommand(const std::vector<std::string>& argv, std::set<std::string> withValue,
                      std::set<std::string> switches, const char* about, const char* moreOptions, Args* args,
                      DeviceTarget* target)
{
    withValue.insert({"port", "baud", "model"});
    switches.insert({"help", "intensity"});
    std::string error;
    if (!parseArgs(argv, withValue, switches, args, &error)) {
        printError(error);
        return kExitUsage;
    }
    // Help is answered before resolveTarget(), so it needs neither --port nor --model; an unknown
    // option is still refused first.
    if (args->has("help")) {
        std::printf("%s%s%s", about, targetOptionsHelp(), moreOptions);
        return kExitOk;
    }
    if (!resolveTarget(*args, target, &error)) {
        printError(error);
        return kExitUsage;
    }
    return -1;
}

bool connectDriver(lumirak::LumirakDriver& driver, const DeviceTarget& t)
{
    if (driver.connect(t.port.c_str(), t.number) == ResultOk) return true;
    std::string why = driver.lastChannelError();
    printError("cannot open " + t.port + (why.empty() ? std::string() : ": " + why));
    return false;
}

const char* resultText(int code)
{
    switch (code) {
    case ResultOk: return "ok";
    case ResultTimeout: return "no answer (timeout)";
    default: return "failed or answered wrongly";
    }
}

Settings acquisitionSettings(const DeviceTarget& target)
{
    Settings settings;
    settings.port = QString::fromStdString(target.port);
    settings.model = target.model;
    // The cast keeps the value for a target from resolveTarget(), which lets through at most
    // 4000000.
    settings.number = static_cast<int>(target.number);
    settings.intensity = target.intensity;
    settings.heartbeat = false;
    settings.decoding = cloudwend::probe::decodingForModel(target.model);
    return settings;
}

}  // namespace cli
