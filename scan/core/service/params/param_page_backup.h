#pragma once
// The backup a base page job keeps while the base's configuration page is erased and
// written: one file per unit, base-page-backup-<serial>.bin in the upgrade's work folder
// (0700), written 0600 through a synced temporary file and a rename before the erase, and
// removed only after the written page was read back equal. While it exists, the unit has
// an unfinished base page job: the next job (or "params restore --from-backup") starts from
// the page kept here, never from what a cut erase or write left on the device.
//
// File layout (2076 bytes):
//      0   8  magic "CWBPAGE1"
//      8  16  the unit's serial number, 16 ASCII digits (the same as in the file name)
//     24 1024 the page as it was before the job ("before")
//   1048 1024 the page the job writes ("target")
//   2072   4  CRC-32 (the package checksum) of bytes 0..2071, little-endian
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace cloudwend {
namespace params {

struct PageBackup {
    QString serial;
    std::vector<uint8_t> before;  // 1024 bytes
    std::vector<uint8_t> target;  // 1024 bytes
};

constexpr size_t kPageBackupBytes = 2076;

// A serial that may name a backup: exactly 16 decimal digits.
bool backupSerial(const QString& serial);
// workDir/base-page-backup-<serial>.bin; empty when the serial cannot name a file.
QString pageBackupPath(const QString& workDir, const QString& serial);

QByteArray encodePageBackup(const PageBackup& backup);
// False with *error for anything but an intact backup of `serial`.
bool decodePageBackup(const QByteArray& bytes, const QString& serial, PageBackup* out, QString* error);

// Written complete or not at all (temporary file, fsync, rename, folder synced).
bool writePageBackup(const QString& workDir, const PageBackup& backup, QString* error);
// False and *error empty when there is none; false with *error when it cannot be read or
// is not an intact backup of `serial` (then it is left alone, never replaced silently).
bool readPageBackup(const QString& workDir, const QString& serial, PageBackup* out, QString* error);
bool removePageBackup(const QString& workDir, const QString& serial, QString* error);
// The serials with a backup in the folder (unfinished base page jobs).
QStringList pendingPageBackups(const QString& workDir);

}  // namespace params
}  // namespace cloudwend
