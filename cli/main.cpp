// cloudwend-cli: headless access to a lidar through the same driver and core as the viewer.
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli_args.h"
#include "commands.h"
#include "driver_log.h"
#include "timing.h"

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
        std::fputs(cli::toolUsage().c_str(), stderr);
        return cli::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(cli::toolUsage().c_str(), stdout);
        return cli::kExitOk;
    }
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (const cli::Command* found = cli::findCommand(command)) {
        // A failure the command did not foresee still ends with its cause and an exit code of
        // the table, never with an abort and a core dump.
        try {
            return found->handler(rest);
        } catch (const std::exception& e) {
            cli::printError(command + ": unexpected failure: " + e.what());
        } catch (...) {
            cli::printError(command + ": unexpected failure");
        }
        return cli::kExitDevice;
    }
    cli::printError("unknown command '" + command + "'");
    std::fputs(cli::toolUsage().c_str(), stderr);
    return cli::kExitUsage;
}
