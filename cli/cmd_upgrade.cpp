// cloudwend-cli upgrade: installs module and/or base packages on a lidar through the same
// procedure as the settings dialog's firmware tab.
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "firmware/input_file.h"
#include "shell/firmware_settings.h"
#include "lumirak_driver.h"
#include "service/upgrade/online_firmware.h"
#include "service/upgrade/upgrade_procedure.h"
#include "update/file_download.h"
#include "terminal_port.h"

namespace cli {

namespace {

// Installs firmware on a lidar over a serial line, with packages from disk or from a server.
// cmdUpgrade checks the options, the package files and the key, and gathers them in one
// UpgradeRequest. With --online, downloadOnline reads the device's version, picks a newer release
// and fills in the two package paths. From then on both ways are the same: runUpgrade does the
// work and talks to the user through CliUpgradePort. The port also owns the driver, which the
// procedure can have replaced during the run.
const char* kAbout =
    "Usage: cloudwend-cli upgrade --port PORT --model NAME [--module PKG] [--base PKG] [--key-file F] [--yes]\n"
    "       cloudwend-cli upgrade --port PORT --model NAME --online [--version V] --server URL [--key-file F] [--yes]\n"
    "Installs firmware packages on a lidar over its serial line: the module (--module), the base\n"
    "board of a two-board unit (--base) or both (the base first). Packages are checked before\n"
    "anything is written; the packages themselves are never changed. Device data carried into\n"
    "the new firmware are kept in a backup under the user's data folder until the device has\n"
    "been verified, and a unit left in its bootloader by an interrupted upgrade is completed.\n";
const char* kOptions =
    "  --module PKG   module package (MODEL-M-HxxVxxRxx-D.lumirak)\n"
    "  --base PKG     base package (MODEL-P-...), two-board models only\n"
    "  --key-file F   the package key, then the IV (32 hex digits each); default: the settings\n"
    "  --online       fetch URL/MODEL/update.txt, take the newest version newer than the device\n"
    "                 (or --version V: its label v2.4.1 or its line H01V02R41), download its module\n"
    "                 and (two-board models) base package into your private folder, check both,\n"
    "                 then upgrade as with packages from disk\n";
const char* kExits =
    "Progress on stderr. Exit codes: 0 the device was verified after the upgrade, 1 the upgrade\n"
    "failed or was refused (the cause is printed), 2 usage error.\n";
// The shared text for --yes goes between this command's options and its exit codes. The joined
// string has static storage, so the pointer cmdUpgrade passes on stays valid.
const std::string kMore = std::string(kOptions) + kYesOptionHelp + kExits;

// Gives the upgrade procedure its driver, its questions and its progress display on the terminal.
class CliUpgradePort : public TerminalPort<cloudwend::UpgradePort> {
public:
    // A virtual call in a constructor runs this class's own version, which is the one wanted here:
    // driver() has a driver to return from the start.
    explicit CliUpgradePort(bool yes) : TerminalPort(yes) { recreateDriver(); }
    lumirak::LumirakDriver* driver() override { return driver_.get(); }
    void recreateDriver() override
    {
        // The old driver must let go of the port first, because make_unique builds the new driver
        // before the assignment destroys the old one. Pointers taken from driver() earlier are
        // invalid after this call.
        if (driver_ && driver_->isConnected()) driver_->disconnect();
        driver_ = std::make_unique<lumirak::LumirakDriver>();
    }
    int chooseUnit(const QString& question, const std::vector<QString>& candidates) override
    {
        return answers_.choose(question, candidates);
    }
    void progress(int value, int maximum) override
    {
        // Avoids a division by zero while the amount of work is not known.
        if (maximum <= 0) return;
        // Whole percent, rounded down and capped: 37 of 40 gives 92, and 45 of 40 would give 112
        // but shows 100.
        const int percent = std::min(100, value * 100 / maximum);
        // Prints a value once only: 401 and 409 of 1000 are both 40%, so the second call prints
        // nothing.
        if (percent == last_) return;
        last_ = percent;
        printProgress(std::to_string(percent) + "%");
    }

private:
    // Starts outside the range 0 to 100, so that the first 0% is printed too.
    int last_ = -1;
    std::unique_ptr<lumirak::LumirakDriver> driver_;
};

// The online path: the device's versions, the server's list, the chosen release's packages
// downloaded and checked. -1 when the packages are in the request; otherwise the exit code.
int downloadOnline(const DeviceTarget& target, const Args& args, cloudwend::UpgradeRequest& request)
{
    firmware::DeviceVersion device;
    {
        // The driver lives in this block only and is disconnected before the download, which
        // leaves the serial port free for the upgrade to open it again.
        lumirak::LumirakDriver driver;
        lumirak::DeviceInfo info;
        if (driver.connect(target.port.c_str(), target.number) != ResultOk ||
            driver.requestDeviceInfo(info, 1000) != ResultOk) {
            printError("the lidar on " + target.port + " does not say its firmware version; nothing was downloaded");
            return kExitDevice;
        }
        driver.disconnect();
        // The firmware version packs two numbers: the major one above the low eight bits, the
        // minor one in them. 0x0204 gives 2.4.
        device.major = info.firmware_version >> 8;
        device.minor = info.firmware_version & 0xFF;
        device.hardware = info.hardware_version;
    }
    static int argc = 1;
    static char name[] = "cloudwend-cli";
    static char* argvq[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // The event loop and the download need an application object, and cmdUpgrade creates none. It
    // is declared before the downloader and the loop and so outlives them; on return it is
    // destroyed with them.
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argvq);
    const QString folder = cloudwend::onlineDownloadFolder();
    if (folder.isEmpty()) {
        printError("cannot create the download folder in the user's data directory");
        return kExitDevice;
    }
    QGCFileDownload downloader;
    cloudwend::OnlineFirmware online(&downloader);
    online.setServer(QString::fromStdString(args.value("server")));
    online.setModel(QString::fromStdString(request.model));
    online.setDevice(device);
    online.setKey(request.key);
    online.setFolder(folder);
    QEventLoop loop;
    // Doubles as message and flag: it is empty as long as nothing has failed, and it is tested
    // after each of the two waits.
    QString failure;
    QObject::connect(&online, &cloudwend::OnlineFirmware::failed, &loop, [&](QString m) {
        failure = m;
        loop.quit();
    });
    // One loop serves two waits. The list's arrival ends the first, the finished download ends the
    // second, and a failure ends either.
    QObject::connect(&online, &cloudwend::OnlineFirmware::listed, &loop, &QEventLoop::quit);
    QObject::connect(&online, &cloudwend::OnlineFirmware::downloaded, &loop, [&](QString m, QString b) {
        // Fills the same fields that --module and --base fill, so that the upgrade needs no
        // separate online path. Both are empty until then, since --online excludes those options.
        request.modulePackage = m.toStdString();
        request.basePackage = b.toStdString();
        loop.quit();
    });
    QObject::connect(&online, &cloudwend::OnlineFirmware::progress, &loop, [](int permille) {
        // The value comes in thousandths: 457 is shown as 45%.
        printProgress("downloading " + std::to_string(permille / 10) + "%");
    });
    std::printf("Checking %s for firmware %d.%d, hardware %d\n",
                firmware::versionListUrl(args.value("server"), request.model).c_str(), device.major, device.minor,
                device.hardware);
    std::fflush(stdout);
    if (online.fetchList()) loop.exec();
    if (!failure.isEmpty()) {
        printError(failure.toStdString());
        return kExitDevice;
    }
    const firmware::VersionOffer* offer = cloudwend::chooseOffer(online.offers(), args.value("version"));
    if (!offer) {
        // Having no offer means two things. A version asked for by name that is not on offer is a
        // failure; without --version it means that the device is up to date, which is a success.
        if (args.has("version")) {
            printError("the server offers no version " + args.value("version") + " newer than the device's " +
                       std::to_string(device.major) + "." + std::to_string(device.minor));
            return kExitDevice;
        }
        std::printf("The current firmware is already the latest version\n");
        return kExitOk;
    }
    std::printf("Downloading %s (%s)\n", offer->label.c_str(), offer->line.c_str());
    std::fflush(stdout);
    // The module is requested in any case, the base package only for models with two boards.
    if (online.download(*offer, true, firmware::isTwoBoardModel(request.model))) loop.exec();
    endProgress();
    if (!failure.isEmpty()) {
        // True at this point because flashing starts only after this function has returned -1.
        printError(failure.toStdString() + "; nothing was flashed");
        return kExitDevice;
    }
    return -1;
}

}  // namespace

// Runs the checks from cheap to costly: option combinations, package files, key, then the device
// or the network. A mistake on the command line is thus reported before the lidar is touched.
int cmdUpgrade(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int early =
        readDeviceCommand(argv, {"module", "base", "key-file", "version", "server"}, {"yes", "online"}, kAbout,
                          kMore.c_str(), &args, &target);
    if (early >= 0) return early;
    if (target.network) {
        printError("upgrades run over a serial line only; " + target.port + " is a network address");
        return kExitUsage;
    }
    const bool online = args.has("online");
    if (online && (args.has("module") || args.has("base"))) {
        printError("--online downloads the packages: give no --module or --base with it");
        return kExitUsage;
    }
    if (online && !args.has("server")) {
        printError("--online needs --server URL (the update server's base address)");
        return kExitUsage;
    }
    // Refused instead of ignored, so that nobody who forgot --online believes that a server was
    // used.
    if (!online && (args.has("server") || args.has("version"))) {
        printError("--server and --version belong to --online");
        return kExitUsage;
    }
    if (!online && !args.has("module") && !args.has("base")) {
        printError("choose a package: --module PKG and/or --base PKG, or --online");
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
        // An option that was not given leaves an empty path, which is skipped. With --online both
        // are empty here, so the loop checks nothing.
        if (!package.empty() && !firmware::checkInputFile(package, firmware::kMaxPackageFileBytes, &error)) {
            printError(error);
            return kExitUsage;
        }
    }
    // The key has to be in the request before downloadOnline, which hands it to the online
    // firmware object. A key file named on the command line takes precedence over the settings,
    // and if it cannot be read there is no fallback to them.
    if (args.has("key-file")) {
        if (!firmware::readKeyFile(args.value("key-file"), &request.key, &error)) {
            printError(error);
            return kExitUsage;
        }
    } else if (!cloudwend::loadPackageKeyFromSettings(&request.key)) {
        printError(firmware::missingKeyMessage());
        return kExitDevice;
    }
    if (online) {
        const int code = downloadOnline(target, args, request);
        // 0 stops here as well: it means that the device already has the latest firmware.
        if (code >= 0) return code;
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
    // Tested before the result, so that a run that lacked an answer is reported as such and not as
    // a failed upgrade.
    if (port.unanswered()) return exitUnanswered();
    if (result.verified) {
        // Lists what was done, with a colon before the first part and a comma before the second,
        // for example "upgrade verified: base already current, module flashed".
        std::printf("upgrade verified%s%s%s\n", result.baseFlashed ? ": base flashed" : "",
                    result.baseAlreadyCurrent ? ": base already current" : "",
                    result.moduleFlashed ? (result.baseFlashed || result.baseAlreadyCurrent ? ", module flashed" : ": module flashed") : "");
        return kExitOk;
    }
    // Keeps the error line from being empty when the procedure gives no cause.
    printError(result.error.empty() ? std::string("the upgrade failed") : result.error);
    return kExitDevice;
}

}  // namespace cli
