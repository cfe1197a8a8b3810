#pragma once
// The base board's configuration page (param_catalogue.h has its layout), read and written
// through the base's STM32 bootloader: the base is told to jump into its bootloader (0x3F on
// its own console), the line is reopened at 115200 baud in bootloader mode, and the flash
// engine reads or writes the 1024-byte page at 0x08007C00. Afterwards the driver is left
// unconnected (the base restarts into its application).
//
// A write travels as a sealed package: the page encrypted with the firmware key, followed
// by the 16-byte trailer (CRC-32 of the plain page, two zero words, and a last word whose
// top byte, the erase-all flag, is 0). The scratch file lives in a private directory with a
// unique name and is removed afterwards.
//
// A write is one bootloader session: the page as found is read, the per-unit backup
// (param_page_backup.h) is written and synced, the page is erased and written, read back
// and compared byte for byte; only then is the backup removed and the base started. A job
// that was cut (the page erased or half written, the base left in its bootloader) leaves
// its backup behind; the next write of that unit starts from the backup's page instead of
// what it finds, and a base found answering its bootloader while a backup exists is served
// (or started) where it stands.
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "firmware/firmware_package.h"
#include "service/params/param_procedures.h"

namespace cloudwend {

struct BasePageResult {
    ParamFailure failure = ParamFailure::None;
    QString detail;
    std::vector<uint8_t> page;      // read: the 1024 bytes; write: the page read back after the write
    std::vector<uint8_t> found;     // write: the page as found on the device before the job
    std::vector<uint8_t> written;   // write: the page written
    QString serial;                 // write: the unit the backup was kept for
    bool resumed = false;           // write: an unfinished job's backup was the starting page
    bool ok() const { return failure == ParamFailure::None; }
};

constexpr uint32_t kBaseBootloaderBaud = 115200;

// A write of the page.
struct BasePageJob {
    // Where the private scratch directory is made.
    QString scratchParent;
    // The backups' folder; empty: the upgrade's work folder.
    QString workDir;
    // The unit's serial number (16 digits) as identified before the job; empty or invalid:
    // the serial the page found on the device holds. Without either, nothing is written.
    QString unitSerial;
    // Unset: the key from the settings.
    firmware::PackageKey key;
    // The page to write, made from `start`: the page found on the device, or the page an
    // unfinished job of this unit started from (its backup). False with *why: nothing is
    // erased.
    std::function<bool(const std::vector<uint8_t>& start, std::vector<uint8_t>* page, QString* why)> compose;
    // Writes the page the unfinished job of this unit was writing (its backup's target);
    // without such a job the write is refused. compose is not used then.
    bool completeFromBackup = false;
};

// Progress 0..7 for the bootloader steps, then the engine's 0..1004.
// `workDir` (empty: the upgrade's work folder) is where unfinished jobs' backups are looked
// for: while one exists, a base already in its bootloader is read where it stands.
BasePageResult readBasePage(ParamPort& port, const QString& workDir = QString());
// The write job above. The engine waits 5 s for the bootloader first.
BasePageResult writeBasePage(ParamPort& port, const BasePageJob& job);
// Writes `page` (1024 bytes) as it is, with the backup kept for the serial in the page found.
BasePageResult writeBasePage(ParamPort& port, const std::vector<uint8_t>& page, const QString& scratchParent);

// When the base answers its bootloader (a job cut with the base in it) and still holds its
// program, starts that program so that the unit can be identified in normal mode (a base
// without its program is the upgrade's to complete: *note says so). True when it did; *note says what happened. The driver is
// connected in normal mode again afterwards (port.reconnect()).
bool startBaseLeftInBootloader(ParamPort& port, const QString& workDir, QString* note);

}  // namespace cloudwend
