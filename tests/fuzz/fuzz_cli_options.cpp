// libFuzzer target: command lines. The input is split at NUL bytes into arguments and read
// by cloudwend-cli's option and address rules and by lidarsim's option parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_device.h"
#include "cli_options.h"
#include "lumirak_driver.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> argv(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            argv.emplace_back();
        else
            argv.back().push_back(static_cast<char>(data[i]));
    }

    // cloudwend-cli: the subcommand's options, then the device target.
    const std::vector<std::string> options(argv.begin() + 1, argv.end());
    cli::Args args;
    std::string error;
    if (cli::parseArgs(options, {"port", "baud", "model", "out", "revolutions", "seconds", "zero"},
                       {"help", "intensity", "json"}, &args, &error)) {
        long n = 0;
        if (cli::parseInt(args.value("revolutions"), 1, 1000, &n)) check(n >= 1 && n <= 1000);
        double d = 0;
        cli::parseDouble(args.value("zero"), &d);
        cli::DeviceTarget target;
        if (cli::resolveTarget(args, &target, &error)) {
            check(!target.port.empty());
            check(target.network == lumirak::LumirakDriver::isNetworkPort(target.port));
            if (target.network)
                check(target.number >= 1 && target.number <= 65535);
            else
                check(target.number >= 1 && target.number <= 4000000);
        } else {
            check(!error.empty());
        }
    } else {
        check(!error.empty());
    }

    // lidarsim: the whole command line.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    lidarsim::CliOptions sim;
    std::string simError;
    if (!lidarsim::parseCliOptions(static_cast<int>(argv.size()), raw.data(), &sim, &simError)) check(!simError.empty());
    return 0;
}
