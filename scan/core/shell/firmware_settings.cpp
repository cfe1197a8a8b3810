/*
 * Stores the firmware package key and prepares the private places the upgrade writes to. The key
 * has two forms, a file beside the settings store and a pair of older settings; loading tries the
 * file first, and saving moves to the file by removing the pair. Folders and the key file go
 * through the private_files helpers, which set the modes and report errors as text. The folder
 * functions report failure as an empty string, so callers must test for it before building a path.
 */
#include "shell/firmware_settings.h"

#include "shell/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "startup/startup_settings.h"

namespace cloudwend {

// The path follows the settings store: a store at /a/b.conf gives /a/package-key.
QString packageKeyFilePath()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    return QFileInfo(s->fileName()).absolutePath() + QStringLiteral("/package-key");
}

namespace {
// The high four bits come first: 0x3f gives digits[3] and digits[15], "3f". Sixteen bytes make 32
// lower-case digits.
std::string hex16(const std::array<uint8_t, 16>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
}  // namespace

// The file is on disk before the two settings are removed, so a failed write leaves an earlier key
// in the settings usable.
bool savePackageKey(const firmware::PackageKey& key, QString* error)
{
    const QString path = packageKeyFilePath();
    std::string why;
    if (!ensurePrivateDir(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(), &why) ||
        !writePrivateFileAtomic(QFile::encodeName(path).toStdString(), hex16(key.key) + "\n" + hex16(key.iv) + "\n",
                                &why)) {
        if (error) *error = QString::fromStdString(why);
        return false;
    }
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    s->remove(QString::fromLatin1(firmware::kKeySetting));
    s->remove(QString::fromLatin1(firmware::kIvSetting));
    s->sync();
    return true;
}

bool clearPackageKey(QString* error)
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    s->remove(QString::fromLatin1(firmware::kKeySetting));
    s->remove(QString::fromLatin1(firmware::kIvSetting));
    s->sync();
    std::string why;
    // A key file that does not exist counts as removed, so clearing twice succeeds.
    if (!removeFileDurably(QFile::encodeName(packageKeyFilePath()).toStdString(), &why)) {
        if (error) *error = QString::fromStdString(why);
        return false;
    }
    return true;
}

bool loadPackageKeyFromSettings(firmware::PackageKey* key)
{
    {
        const QString path = packageKeyFilePath();
        firmware::PackageKey saved;
        std::string error;
        // The file is read into a local, so a failed read leaves *key untouched and the settings
        // are tried next.
        if (QFileInfo(path).isFile() && firmware::readKeyFile(QFile::encodeName(path).toStdString(), &saved, &error)) {
            *key = saved;
            return true;
        }
    }
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    const std::string k = s->value(QString::fromLatin1(firmware::kKeySetting)).toString().trimmed().toStdString();
    const std::string iv = s->value(QString::fromLatin1(firmware::kIvSetting)).toString().trimmed().toStdString();
    firmware::PackageKey out;
    // Both halves must parse before *key is assigned; a valid key with a malformed IV returns
    // false.
    if (!firmware::parseHex16(k, &out.key) || !firmware::parseHex16(iv, &out.iv)) return false;
    out.set = true;
    *key = out;
    return true;
}

QString upgradeWorkFolder()
{
    // Shared by the viewer and cloudwend-cli: a backup one of them made is found by the other.
    const QString data = sharedDataFolder();
    if (data.isEmpty()) return QString();
    // Backups and pending marks hold serial numbers and coefficients: the owner's only.
    const QString dir = data + QStringLiteral("/upgrade");
    std::string error;
    return ensurePrivateDir(dir.toStdString(), &error) ? dir : QString();
}

QString privateScratchFolder()
{
    const QString work = upgradeWorkFolder();
    if (!work.isEmpty()) return work;
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (temp.isEmpty()) return QString();
    // The user id keeps users of one temporary directory apart: uid 1000 gets "cloudwend-1000".
    const QString dir = temp + QStringLiteral("/cloudwend-") + QString::number(::geteuid());
    std::string error;
    if (!ensurePrivateDir(dir.toStdString(), &error)) return QString();
    // A folder of that name made by someone else in a shared temporary folder is not ours.
    struct stat st {};
    // lstat does not follow a final symlink, so the owner compared is that of the entry itself.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != ::geteuid()) return QString();
    return dir;
}

int openPrivateAppend(const QString& path)
{
    if (path.isEmpty()) return -1;
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // when the last component is a symlink. The caller owns the returned descriptor and must close
    // it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A log left by an older version with wider permissions is narrowed.
    ::fchmod(fd, 0600);
    return fd;
}

}  // namespace cloudwend
