/*
 * Keeps the start-up choices in the per-user QSettings store and finds the shared data folder.
 * Each load or save opens the store for itself and closes it on return, so no settings object is
 * shared between calls. Values are read back as stored; normalisedSkin() is a separate step for
 * the caller.
 */
#include "startup/startup_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace cloudwend {

QSettings* openUiSettingsStore()
{
    return new QSettings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
}

QString sharedDataFolder()
{
    // The generic location does not contain the application's name, so differently named programs
    // reach the same folder. The home directory stands in when the platform offers none.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath();
    const QString dir = QDir(base).filePath(QStringLiteral("TVX/Cloudwend"));
    // mkpath() also succeeds when the folder already exists.
    return QDir().mkpath(dir) ? dir : QString();
}

UiSettings loadUiSettings()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    UiSettings out;
    // The second argument is what a missing key yields, so a first start gets these defaults.
    out.index = s->value(QLatin1String(keys::kIndex), 0).toInt();
    out.port = s->value(QLatin1String(keys::kPort), QString()).toString();
    out.heartbeat = s->value(QLatin1String(keys::kHeartbeat), false).toBool();
    out.language = s->value(QLatin1String(keys::kLanguage), QString::fromLatin1(kLanguageChinese)).toString();
    out.skin = s->value(QLatin1String(keys::kSkin), QString::fromLatin1(kSkinLightBlue)).toString();
    out.userModels = s->value(QLatin1String(keys::kUserModel), QStringList()).toStringList();
    return out;
}

void saveUiSettings(const UiSettings& settings)
{
    // Destroying the QSettings object at the end of the scope writes out pending changes.
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    s->setValue(QLatin1String(keys::kIndex), settings.index);
    s->setValue(QLatin1String(keys::kPort), settings.port);
    s->setValue(QLatin1String(keys::kHeartbeat), settings.heartbeat);
    s->setValue(QLatin1String(keys::kLanguage), settings.language);
    s->setValue(QLatin1String(keys::kSkin), settings.skin);
    s->setValue(QLatin1String(keys::kUserModel), settings.userModels);
}

void saveUserModels(const QStringList& userModels)
{
    // Touches one key, so the other stored choices stay as they are.
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    s->setValue(QLatin1String(keys::kUserModel), userModels);
}

QString normalisedSkin(const QString& skin)
{
    return skin == QLatin1String(kSkinDarkBlack) ? skin : QString::fromLatin1(kSkinLightBlue);
}

}  // namespace cloudwend
