// cloudwend-cli: headless access to a lidar through the same driver and core as the viewer.
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_args.h"
#include "commands.h"
#include "driver_log.h"
#include "timing.h"

namespace {

const char* kUsage =
    "Usage: cloudwend-cli COMMAND [options]   (cloudwend-cli COMMAND --help for details)\n"
    "Commands:\n"
    "  ports    list the serial ports present, with USB vendor and product ids\n"
    "  info     identify a lidar: model, firmware, hardware, serial, health, frequency, rate, direction\n"
    "  scan     take whole revolutions and write them as .txt, .xlsx or .csv\n"
    "  record   record the raw stream while scanning into a .lrec file\n"
    "  doctor   say why a lidar does not connect: port, permission, other programs, baud rate, layout\n"
    "  calibrate  zero correction: show it, measure the front wall, set and store it\n"
    "  params   module and base parameters: dump, set, backup, restore\n"
    "  settings set the settings password (read from standard input)\n"
    "  package  look into a firmware package (info) or make one from an image (seal)\n"
    "  bootloader  info|read|write|erase|go on a board sitting in its STM32 bootloader\n"
    "  update   check the update server, verify and install a newer viewer\n"
    "  upgrade  install firmware packages on a lidar (module, base or both), verified\n"
    "  voltage  standby and load supply voltage through the configuration console\n"
    "Exit codes: 0 success, 1 the device failed or answered wrongly, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv)
{
    // The driver's diagnostics are for the log, not the terminal: only errors reach stderr.
    // The driver's diagnostics stay quiet unless CLOUDWEND_CLI_VERBOSE is set; the commands
    // print the cause of a failure themselves.
    const bool verbose = std::getenv("CLOUDWEND_CLI_VERBOSE") != nullptr;
    lumirak::setLogSink([verbose](lumirak::LogLevel, const std::string& line) {
        if (verbose) std::fprintf(stderr, "driver: %s\n", line.c_str());
    });
    // Qt's debug lines (the acquisition's identification trace) follow the same rule.
    if (!verbose) {
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(msg));
        });
    }
    // Tests against the virtual lidar run the procedures' fixed pauses scaled.
    if (const char* scale = std::getenv("CLOUDWEND_TIME_SCALE")) lumirak::timing::setScale(std::atof(scale));
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (command == "ports") return cli::cmdPorts(rest);
    if (command == "info") return cli::cmdInfo(rest);
    if (command == "scan") return cli::cmdScan(rest);
    if (command == "record") return cli::cmdRecord(rest);
    if (command == "doctor") return cli::cmdDoctor(rest);
    if (command == "params") return cli::cmdParams(rest);
    if (command == "calibrate") return cli::cmdCalibrate(rest);
    if (command == "settings") return cli::cmdSettings(rest);
    if (command == "package") return cli::cmdPackage(rest);
    if (command == "bootloader") return cli::cmdBootloader(rest);
    if (command == "update") return cli::cmdUpdate(rest);
    if (command == "upgrade") return cli::cmdUpgrade(rest);
    if (command == "voltage") return cli::cmdVoltage(rest);
    cli::printError("unknown command '" + command + "'");
    std::fputs(kUsage, stderr);
    return cli::kExitUsage;
}
