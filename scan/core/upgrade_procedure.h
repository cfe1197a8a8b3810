#pragma once
// Firmware upgrade of a lidar: the module and/or base of a two-board unit, or the module of
// a single-board unit. Widget-free: the settings dialog's firmware tab and the command-line
// tool run it through an UpgradePort (questions, messages, progress, log lines, driver).
//
// Safety rules of the flows:
//   * packages are opened and checked (key, checksum, size, name against the model) before
//     anything is flashed; the user's package file is never written: the personalised image
//     goes to a copy in the work folder;
//   * the device data carried into the new image are read before the first write and kept in
//     a per-serial backup in the work folder until the device has been verified; a module
//     block read back as invalid (a cut upgrade) is replaced from that backup;
//   * every write erases the first page first and writes it last, so a cut job leaves a board
//     that stays in its bootloader; a board found answering the bootloader's init byte at the
//     start is completed from the chosen package;
//   * every retry is bounded; a step that needs a person ends the run with that instruction;
//   * "verified" = no block failed its read-back, the device reports the package's firmware
//     version and it delivers a revolution of measurements.
#include <QString>
#include <cstdint>
#include <string>

#include "config_console.h"
#include "firmware_package.h"
#include "upgrade_carry.h"

namespace cloudwend {

class UpgradePort : public ConsolePort {
public:
    // A Yes/No question; No ends the procedure.
    virtual bool ask(const QString& question) = 0;
    // An information box.
    virtual void message(const QString& text) { (void)text; }
    // Progress of the current step.
    virtual void progress(int value, int maximum) { (void)value; (void)maximum; }
    // A line for the upgrade log file.
    virtual void upgradeLog(const QString& line) { (void)line; }
    // Destroys the driver and makes a fresh one (a driver stays bound to its first connect).
    virtual void recreateDriver() = 0;
};

struct UpgradeRequest {
    std::string port;
    uint32_t baud = 115200;   // the device's normal line rate
    std::string model;        // as named by the user; checked against the device and packages
    std::string modulePackage;
    std::string basePackage;
    firmware::PackageKey key;
    std::string workDir;      // personalised copies and per-serial backups (must exist)
    int maxAttempts = 4;      // every retry loop
};

struct UpgradeResult {
    bool verified = false;
    bool refused = false;           // refused before anything was flashed
    bool powerCycleNeeded = false;  // the user must power the lidar off and on, then run again
    bool recoveredFromBootloader = false;
    bool usedBackup = false;
    bool baseFlashed = false, baseAlreadyCurrent = false, moduleFlashed = false;
    std::string error;
    std::string personalisedModule, personalisedBase;  // the copies that were flashed
};

// Runs the whole upgrade. Blocks; long pauses go through lumirak::timing.
UpgradeResult runUpgrade(UpgradePort& port, const UpgradeRequest& request);

// The rate the base names in its answer to the upgrade-baud query: the number after the
// last "=", 115200 when none or when it is not one of the standard serial rates.
int upgradeBaudFromReply(const std::string& reply, int* matchedAt = nullptr);

}  // namespace cloudwend
