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
//   * every retry is bounded: a question answered Yes repeats a step at most maxAttempts
//     times and within maxLadderMs; a step that needs a person ("power the lidar off and
//     on") ends the run with powerCycleNeeded and that instruction;
//   * "verified" = no block failed its read-back, the device reports the package's firmware
//     version and it delivers a revolution of measurements;
//   * a stop is honoured at safe points only: before a board's first erase (the board is
//     started again from its bootloader, untouched) and between the boards. A request made
//     elsewhere is held until the next safe point; the run then ends with `stopped`;
//   * the progress runs once from 0 to 1000 over the whole run (value out of 1000), never
//     backwards, whatever the phases report.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "service/config_console.h"
#include "firmware/firmware_package.h"
#include "service/upgrade/upgrade_carry.h"

namespace cloudwend {

// Its questions: No ends the procedure.
class UpgradePort : public ServicePort {
public:
    // A line for the upgrade log file.
    virtual void upgradeLog(const QString& line) { (void)line; }
    // A raw device echo (a version byte, a result code after a step that succeeded): for
    // the upgrade log file and the debug output only, never the log view.
    virtual void debugLog(const QString& line) { (void)line; }
    // True once the user asked to stop; read at the safe points only (may be called from
    // the procedure's thread while the request comes from another).
    virtual bool stopRequested() { return false; }
    // Destroys the driver and makes a fresh one (a driver stays bound to its first connect).
    virtual void recreateDriver() = 0;
    // A board found in its bootloader could be one of several units with an unfinished
    // upgrade (or its serial cannot be read): the user names it. The index in `candidates`,
    // or -1 when nobody chose (the default; a blanket "yes to everything" never chooses).
    virtual int chooseUnit(const QString& question, const std::vector<QString>& candidates)
    {
        (void)question, (void)candidates;
        return -1;
    }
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
    // Every question ladder ("..., 是否继续?" answered Yes again and again) ends after
    // maxAttempts questions or after this much time (scaled), whichever comes first.
    uint32_t maxLadderMs = 600000;
};

struct UpgradeResult {
    bool verified = false;
    bool refused = false;           // refused before anything was flashed
    bool powerCycleNeeded = false;  // the user must power the lidar off and on, then run again
    bool stopped = false;           // stopped at a safe point on the user's request
    bool resumedAfterStop = false;  // after the stop the unit answered in its program and scanned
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

// The serial rate named by a module's start-up text ("UART_BaudRate is N" in one of its
// pieces); `fallback` when there is none or N is not a standard serial rate.
int startupBaudFromText(const std::string& text, int fallback);

// True when the serial device node `port` belongs to a USB adapter (vendor 0x0483,
// product 0x5740) that cannot carry an upgrade. Reads the node's sysfs attributes under
// `sysfsRoot`; a node without them (a pty) is never refused.
bool upgradeRefusedUsbPort(const std::string& port, std::string* why = nullptr, const std::string& sysfsRoot = "/sys");
// The refusal of the units' own USB bridge: `model` has one (lumirak::models::hasOwnUsbBridge)
// and `port` is that bridge. The firmware tab asks before anything starts; the procedure
// asks again in its request check. `why` names the USB IDs.
bool upgradeRefusedOnPort(const std::string& model, const std::string& port, std::string* why = nullptr,
                          const std::string& sysfsRoot = "/sys");
// What the user is told then.
constexpr const char* kUsbBridgeRefusal = "当前雷达端口不支持升级， 请换到另外一个端口后再升级";

}  // namespace cloudwend
