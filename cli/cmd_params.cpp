// cloudwend-cli params dump: the module's parameter dump through the configuration console.
#include <cstdio>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "config_console.h"
#include "lidar_models.h"

namespace cli {

namespace {

const char* kParamsAbout =
    "Usage: cloudwend-cli params dump --port PORT --model NAME [--baud N] [--json]\n"
    "Enters the configuration console on the path the model implies (through the base's\n"
    "pass-through, or directly), reads the module's parameter dump, leaves the console (the\n"
    "device restarts into normal mode, pass-through off) and prints one key and value per line.\n"
    "Exit 1 with the reason when the console cannot be entered or the dump is not the module's\n"
    "or is cut short; the device is left in normal mode then too.\n";

const char* kJsonHelp = "  --json          print one JSON object of the items (values as text)\n";

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class CliConsolePort : public cloudwend::ConsolePort {
public:
    explicit CliConsolePort(lumirak::LumirakDriver& d) : driver_(d) {}
    lumirak::LumirakDriver* driver() override { return &driver_; }
    void logLine(const QString& line) override
    {
        const QString t = line.trimmed();
        if (!t.isEmpty()) std::fprintf(stderr, "console: %s\n", t.toUtf8().constData());
    }
    void status(const QString& text) override { printProgress(text.toStdString() + " ..."); }

private:
    lumirak::LumirakDriver& driver_;
};

}  // namespace

int cmdParams(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h") {
        std::fprintf(argv.empty() ? stderr : stdout, "%s%s%s", kParamsAbout, targetOptionsHelp(), kJsonHelp);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    if (argv[0] != "dump") {
        printError("unknown params action '" + argv[0] + "' (known: dump)");
        return kExitUsage;
    }
    Args args;
    DeviceTarget target;
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    const int done = readDeviceCommand(rest, {}, {"json"}, kParamsAbout, kJsonHelp, &args, &target);
    if (done >= 0) return done;

    lumirak::LumirakDriver driver;
    if (!connectDriver(driver, target)) return kExitDevice;
    const bool throughBase = lumirak::models::consoleThroughBase(target.model.toStdString());
    CliConsolePort port(driver);
    const cloudwend::ModuleDump dump = cloudwend::readModuleDump(port, throughBase);
    endProgress();
    driver.disconnect();
    if (!dump.ok) {
        printError(dump.error.toStdString() + " (" + (throughBase ? "pass-through" : "direct") + " path, " +
                   target.port + ")");
        return kExitDevice;
    }
    if (args.has("json")) {
        std::printf("{");
        for (size_t i = 0; i < dump.items.size(); ++i)
            std::printf("%s%s: %s", i ? ", " : "", jsonString(dump.items[i].key).c_str(),
                        jsonString(dump.items[i].value).c_str());
        std::printf("}\n");
    } else {
        for (const auto& item : dump.items) std::printf("%s %s\n", item.key.c_str(), item.value.c_str());
    }
    return kExitOk;
}

}  // namespace cli
