/*
 * Turns a PageBackup into a fixed-size checksummed image and back, and keeps that image on disk
 * under a name built from the unit's serial. Writing, reading and removing all start from
 * pageBackupPath, whose empty result stands for a serial or folder that cannot name a file.
 * Writing then encodes and stores the image; reading loads the bytes and accepts them only if
 * decodePageBackup does. The serial sits both in the file name and in the image, so the two can be
 * compared.
 */
#include "service/params/param_page_backup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>

#include "firmware/firmware_package.h"
#include "service/params/param_catalogue.h"
#include "shell/private_files.h"

namespace cloudwend {
namespace params {

namespace {

// The array holds nine bytes with its terminating zero; kMagicBytes keeps that zero out of the
// file and out of the comparison.
const char kMagic[] = "CWBPAGE1";
constexpr size_t kMagicBytes = 8;
constexpr size_t kSerialAt = 8;
constexpr size_t kBeforeAt = kSerialAt + kSerialDigits;
constexpr size_t kTargetAt = kBeforeAt + kBasePageBytes;
constexpr size_t kCrcAt = kTargetAt + kBasePageBytes;
// 8 + 16 + 1024 + 1024 puts the checksum at 2072, and its 4 bytes end the file at 2076. A changed
// field size stops the build here instead of shifting the layout unnoticed.
static_assert(kCrcAt + 4 == kPageBackupBytes, "backup layout");

const QString kPrefix = QStringLiteral("base-page-backup-");
const QString kSuffix = QStringLiteral(".bin");

}  // namespace

bool backupSerial(const QString& serial)
{
    // A leading zero passes here, unlike in validSerialNumber. No slash or dot can pass, so a
    // serial cannot lead the path out of the work folder.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{16}$"));
    return digits.match(serial).hasMatch();
}

QString pageBackupPath(const QString& workDir, const QString& serial)
{
    // With an empty folder the joined path would begin with a slash and point into the root
    // directory.
    if (!backupSerial(serial) || workDir.isEmpty()) return QString();
    return workDir + QLatin1Char('/') + kPrefix + serial + kSuffix;
}

QByteArray encodePageBackup(const PageBackup& backup)
{
    QByteArray out(static_cast<int>(kPageBackupBytes), '\0');
    std::memcpy(out.data(), kMagic, kMagicBytes);
    const QByteArray serial = backup.serial.toLatin1();
    std::memcpy(out.data() + kSerialAt, serial.constData(), std::min<size_t>(serial.size(), kSerialDigits));
    if (backup.before.size() == kBasePageBytes) std::memcpy(out.data() + kBeforeAt, backup.before.data(), kBasePageBytes);
    if (backup.target.size() == kBasePageBytes) std::memcpy(out.data() + kTargetAt, backup.target.data(), kBasePageBytes);
    // Must come after all the copies above, because it covers everything before the checksum
    // field.
    const uint32_t crc = firmware::packageCrc32(reinterpret_cast<const uint8_t*>(out.constData()), kCrcAt);
    for (int i = 0; i < 4; ++i) out[static_cast<int>(kCrcAt) + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
}

bool decodePageBackup(const QByteArray& bytes, const QString& serial, PageBackup* out, QString* error)
{
    // The fixed offsets below are read without further bounds checks, so the size has to be
    // settled first.
    if (static_cast<size_t>(bytes.size()) != kPageBackupBytes) {
        *error = QStringLiteral("holds %1 bytes, not %2").arg(bytes.size()).arg(kPageBackupBytes);
        return false;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (std::memcmp(b, kMagic, kMagicBytes) != 0) {
        *error = QStringLiteral("is not a base page backup");
        return false;
    }
    uint32_t stored = 0;
    // The cast comes before the shift because a byte of 0x80 or more, promoted to int, would run
    // into the sign bit when shifted by 24.
    for (int i = 0; i < 4; ++i) stored |= uint32_t(b[kCrcAt + i]) << (8 * i);
    if (firmware::packageCrc32(b, kCrcAt) != stored) {
        *error = QStringLiteral("fails its checksum");
        return false;
    }
    const QString inFile = QString::fromLatin1(bytes.constData() + kSerialAt, kSerialDigits);
    if (inFile != serial) {
        *error = QStringLiteral("belongs to the unit %1, not %2").arg(inFile, serial);
        return false;
    }
    // Filled only once every check has passed, so a failed decode leaves the caller's backup
    // unchanged.
    out->serial = inFile;
    out->before.assign(b + kBeforeAt, b + kBeforeAt + kBasePageBytes);
    out->target.assign(b + kTargetAt, b + kTargetAt + kBasePageBytes);
    return true;
}

bool writePageBackup(const QString& workDir, const PageBackup& backup, QString* error)
{
    const QString path = pageBackupPath(workDir, backup.serial);
    if (path.isEmpty()) {
        *error = QStringLiteral("the serial number '%1' cannot name a backup").arg(backup.serial);
        return false;
    }
    std::string why;
    if (!ensurePrivateDir(workDir.toStdString(), &why)) {
        *error = QStringLiteral("%1: %2").arg(workDir, QString::fromStdString(why));
        return false;
    }
    const QByteArray bytes = encodePageBackup(backup);
    if (!writePrivateFileAtomic(path.toStdString(), std::vector<uint8_t>(bytes.begin(), bytes.end()), &why)) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(why));
        return false;
    }
    return true;
}

bool readPageBackup(const QString& workDir, const QString& serial, PageBackup* out, QString* error)
{
    // Cleared first because callers tell "no backup" from "unreadable backup" by whether this text
    // is empty.
    error->clear();
    const QString path = pageBackupPath(workDir, serial);
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!firmware::readWholeFile(path.toStdString(), &bytes, &why)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromStdString(why));
        return false;
    }
    QString bad;
    if (!decodePageBackup(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())),
                          serial, out, &bad)) {
        *error = path + QLatin1Char(' ') + bad;
        return false;
    }
    return true;
}

bool removePageBackup(const QString& workDir, const QString& serial, QString* error)
{
    const QString path = pageBackupPath(workDir, serial);
    if (path.isEmpty()) return true;
    std::string why;
    if (!removeFileDurably(path.toStdString(), &why)) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(why));
        return false;
    }
    return true;
}

// Goes by file names alone and opens nothing, so a damaged backup is listed too and shows its
// fault when read.
QStringList pendingPageBackups(const QString& workDir)
{
    QStringList serials;
    if (workDir.isEmpty()) return serials;
    const QStringList names = QDir(workDir).entryList({kPrefix + QStringLiteral("*") + kSuffix}, QDir::Files);
    for (const QString& name : names) {
        // For a name of 37 characters, the prefix takes 17 and the suffix 4, which leaves the 16
        // of the serial. The wildcard also lets other middles through, such as "old", so
        // backupSerial filters them next.
        const QString serial = name.mid(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        if (backupSerial(serial)) serials << serial;
    }
    return serials;
}

}  // namespace params
}  // namespace cloudwend
