/*
 * Runs a connection diagnosis and turns its report into output and an exit code. The arguments
 * become a doc::Request, whose port text and model expectation are passed to doc::run, and the
 * resulting report is formatted once, as text or JSON. Usage errors return before doc::run is
 * called, so a mistyped option or model name starts no checks.
 */
#include <cstdio>

#include "cli_args.h"
#include "commands.h"
#include "doctor/connection_doctor.h"
#include "startup/model_selection.h"

namespace cli {

namespace doc = cloudwend::doctor;

int cmdDoctor(const std::vector<std::string>& argv)
{
    Args args;
    std::string error;
    if (!parseArgs(argv, {"port", "model"}, {"help", "json"}, &args, &error)) {
        printError(error);
        return kExitUsage;
    }
    if (args.has("help")) {
        std::printf(
            "Usage: cloudwend-cli doctor [--port PORT] [--model NAME] [--json]\n"
            "Says why a lidar does not connect: one check per line with its verdict and the fix.\n"
            "Lists the serial ports present (USB ids, serial number, /dev/serial/by-id name); for the port:\n"
            "whether it exists, is a serial device and opens (permission and the dialout group), whether\n"
            "another process holds it, then sends the device-information request at every baud rate the\n"
            "model list knows (the model's first) and reports the rate and model that answered. For an\n"
            "address: resolves, connects, probes over TCP. Sends nothing that changes the device.\n"
            "  --port PORT     device path (/dev/ttyUSB0), IPv4 address, or address:port (8000 by default);\n"
            "                  without it every serial port present is checked until one answers\n"
            "  --model NAME    the model you expect, as in the viewer's start-up dialog (K7, N5, VK40, ...)\n"
            "  --json          the checks as a JSON document\n"
            "Exit codes: 0 a lidar answered, 1 none did, 2 usage error.\n");
        return kExitOk;
    }
    doc::Request request;
    request.port = QString::fromStdString(args.value("port"));
    const QString model = QString::fromStdString(args.value("model"));
    if (!doc::expectationFor(model, &request.model)) {
        printError("unknown model '" + model.toStdString() +
                   "'; known models: " + cloudwend::selection::builtinModelNames().join(", ").toStdString());
        return kExitUsage;
    }
    // An empty request.port is also what a missing --port leaves, and per the help that means
    // trying the serial ports present. A --port given with an empty value must therefore be
    // refused here, or it would widen the check without notice.
    if (args.has("port") && request.port.isEmpty()) {
        printError("--port needs a device path or an address");
        return kExitUsage;
    }
    const doc::Report report = doc::run(request);
    const QString text = args.has("json") ? doc::formatJson(report) : doc::formatText(report);
    // Written with fputs because the report may contain percent signs, which printf would take as
    // format directives.
    std::fputs(text.toUtf8().constData(), stdout);
    // The exit code follows probe.answered alone, not the verdicts of the single checks.
    return report.probe.answered ? kExitOk : kExitDevice;
}

}  // namespace cli
