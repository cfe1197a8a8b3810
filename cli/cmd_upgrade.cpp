// cloudwend-cli upgrade: installs module and/or base packages on a lidar through the same
// procedure as the settings dialog's firmware tab.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "firmware/input_file.h"
#include "shell/firmware_settings.h"
#include "lumirak_driver.h"
#include "service/upgrade/upgrade_procedure.h"
#include "terminal_port.h"

namespace cli {

namespace {

const char* kAbout =
    "Usage: cloudwend-cli upgrade --port PORT --model NAME [--module PKG] [--base PKG] [--key-file F] [--yes]\n"
    "Installs firmware packages on a lidar over its serial line: the module (--module), the base\n"
    "board of a two-board unit (--base) or both (the base first). Packages are checked before\n"
    "anything is written; the packages themselves are never changed. Device data carried into\n"
    "the new firmware are kept in a backup under the user's data folder until the device has\n"
    "been verified, and a unit left in its bootloader by an interrupted upgrade is completed.\n";
const char* kOptions =
    "  --module PKG   module package (MODEL-M-HxxVxxRxx-D.lumirak)\n"
    "  --base PKG     base package (MODEL-P-...), two-board models only\n"
    "  --key-file F   the package key, then the IV (32 hex digits each); default: the settings\n";
const char* kExits =
    "Progress on stderr. Exit codes: 0 the device was verified after the upgrade, 1 the upgrade\n"
    "failed or was refused (the cause is printed), 2 usage error.\n";
const std::string kMore = std::string(kOptions) + kYesOptionHelp + kExits;

class CliUpgradePort : public TerminalPort<cloudwend::UpgradePort> {
public:
    explicit CliUpgradePort(bool yes) : TerminalPort(yes) { recreateDriver(); }
    lumirak::LumirakDriver* driver() override { return driver_.get(); }
    void recreateDriver() override
    {
        if (driver_ && driver_->isConnected()) driver_->disconnect();
        driver_ = std::make_unique<lumirak::LumirakDriver>();
    }
    int chooseUnit(const QString& question, const std::vector<QString>& candidates) override
    {
        return answers_.choose(question, candidates);
    }
    void progress(int value, int maximum) override
    {
        if (maximum <= 0) return;
        const int percent = std::min(100, value * 100 / maximum);
        if (percent == last_) return;
        last_ = percent;
        printProgress(std::to_string(percent) + "%");
    }

private:
    int last_ = -1;
    std::unique_ptr<lumirak::LumirakDriver> driver_;
};

}  // namespace

int cmdUpgrade(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int early =
        readDeviceCommand(argv, {"module", "base", "key-file"}, {"yes"}, kAbout, kMore.c_str(), &args, &target);
    if (early >= 0) return early;
    if (target.network) {
        printError("upgrades run over a serial line only; " + target.port + " is a network address");
        return kExitUsage;
    }
    if (!args.has("module") && !args.has("base")) {
        printError("choose a package: --module PKG and/or --base PKG");
        return kExitUsage;
    }
    cloudwend::UpgradeRequest request;
    request.port = target.port;
    request.baud = target.number;
    request.model = target.model.toStdString();
    request.modulePackage = args.value("module");
    request.basePackage = args.value("base");
    std::string error;
    // The packages are opened only once the port is checked: a file that cannot be a package
    // (a folder, a device, a FIFO, an oversized file) is refused here, before any device work.
    for (const std::string& package : {request.modulePackage, request.basePackage}) {
        if (!package.empty() && !firmware::checkInputFile(package, firmware::kMaxPackageFileBytes, &error)) {
            printError(error);
            return kExitUsage;
        }
    }
    if (args.has("key-file")) {
        if (!firmware::readKeyFile(args.value("key-file"), &request.key, &error)) {
            printError(error);
            return kExitUsage;
        }
    } else if (!cloudwend::loadPackageKeyFromSettings(&request.key)) {
        printError(firmware::missingKeyMessage());
        return kExitDevice;
    }
    const QString dir = cloudwend::upgradeWorkFolder();
    if (dir.isEmpty()) {
        printError("cannot create the upgrade folder in the user's data directory");
        return kExitDevice;
    }
    request.workDir = dir.toStdString();
    CliUpgradePort port(args.has("yes"));
    const cloudwend::UpgradeResult result = cloudwend::runUpgrade(port, request);
    endProgress();
    if (port.unanswered()) return exitUnanswered();
    if (result.verified) {
        std::printf("upgrade verified%s%s%s\n", result.baseFlashed ? ": base flashed" : "",
                    result.baseAlreadyCurrent ? ": base already current" : "",
                    result.moduleFlashed ? (result.baseFlashed || result.baseAlreadyCurrent ? ", module flashed" : ": module flashed") : "");
        return kExitOk;
    }
    printError(result.error.empty() ? std::string("the upgrade failed") : result.error);
    return kExitDevice;
}

}  // namespace cli
