#pragma once
// Command-line arguments of cloudwend-cli: "--name value" options and "--flag" switches.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitDevice = 1;  // the device failed or answered wrongly
constexpr int kExitUsage = 2;

struct Args {
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    bool has(const std::string& name) const { return options.count(name) || flags.count(name); }
    std::string value(const std::string& name, const std::string& fallback = std::string()) const
    {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

// Parses argv (after the subcommand). `withValue` names the options that take a value;
// `switches` the ones that don't. False with *error for anything else.
bool parseArgs(const std::vector<std::string>& argv, const std::set<std::string>& withValue,
               const std::set<std::string>& switches, Args* out, std::string* error);

// Whole-string integer in [min, max].
bool parseInt(const std::string& text, long min, long max, long* out);
bool parseDouble(const std::string& text, double* out);
// Whole-string unsigned number, decimal or 0x-prefixed hexadecimal, at most max.
bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long* out);

// Whether an output file can be created or replaced at `path`, before any device is opened:
// false with *error when it names a directory or another non-regular file (a device, a
// FIFO), its folder is missing, or it is not writable.
bool checkOutputPath(const std::string& path, std::string* error);

// "cloudwend-cli: <message>" on stderr.
void printError(const std::string& message);
// A progress line on stderr, rewritten in place.
void printProgress(const std::string& line);
void endProgress();

}  // namespace cli
