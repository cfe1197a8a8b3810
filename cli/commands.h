#pragma once
// The commands of cloudwend-cli: one table that the tool's help and its dispatch both read.
// Each command's own usage text (COMMAND --help) lives in its file beside its handler.
#include <string>
#include <vector>

namespace cli {

using CommandHandler = int (*)(const std::vector<std::string>& argv);

struct Command {
    const char* name;
    const char* summary;  // one line of the tool's help
    CommandHandler handler;
};

// Every command, in the order the help lists them.
const std::vector<Command>& commandTable();
// The command named `name`; null when there is none.
const Command* findCommand(const std::string& name);
// The tool's help: the synopsis, the table's names and summaries, the exit codes.
std::string toolUsage();

int cmdPorts(const std::vector<std::string>& argv);
int cmdInfo(const std::vector<std::string>& argv);
int cmdScan(const std::vector<std::string>& argv);
int cmdRecord(const std::vector<std::string>& argv);
int cmdStream(const std::vector<std::string>& argv);
int cmdConvert(const std::vector<std::string>& argv);
int cmdDoctor(const std::vector<std::string>& argv);
int cmdParams(const std::vector<std::string>& argv);
int cmdCalibrate(const std::vector<std::string>& argv);
int cmdSettings(const std::vector<std::string>& argv);
int cmdPackage(const std::vector<std::string>& argv);
int cmdBootloader(const std::vector<std::string>& argv);
int cmdUpdate(const std::vector<std::string>& argv);
int cmdUpgrade(const std::vector<std::string>& argv);
int cmdVoltage(const std::vector<std::string>& argv);
}  // namespace cli
