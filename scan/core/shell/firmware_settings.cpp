#include "shell/firmware_settings.h"

#include "shell/private_files.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "startup/startup_settings.h"

namespace cloudwend {

bool loadPackageKeyFromSettings(firmware::PackageKey* key)
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    const std::string k = s->value(QString::fromLatin1(firmware::kKeySetting)).toString().trimmed().toStdString();
    const std::string iv = s->value(QString::fromLatin1(firmware::kIvSetting)).toString().trimmed().toStdString();
    firmware::PackageKey out;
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

}  // namespace cloudwend
