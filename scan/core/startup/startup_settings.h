#pragma once
// The persisted start-up choices: one per-user settings store, organisation "LUMIRAK",
// application "TORVEX". The settings dialog keeps further keys in the same store.
#include <QString>
#include <QStringList>

class QSettings;

namespace cloudwend {

constexpr const char* kSettingsOrganisation = "LUMIRAK";
constexpr const char* kSettingsApplication = "TORVEX";

namespace keys {
constexpr const char* kIndex = "index";          // int, model combo-box index
constexpr const char* kPort = "port";            // string, port box text
constexpr const char* kHeartbeat = "heartbeat";  // bool, power-off protection (written, never read)
constexpr const char* kLanguage = "language";    // "Chinese" or "English"
constexpr const char* kSkin = "skin";            // "darkblack" or "lightblue"
constexpr const char* kUserModel = "UserModel";  // string list of user-defined model entries
}  // namespace keys

constexpr const char* kLanguageChinese = "Chinese";
constexpr const char* kLanguageEnglish = "English";
constexpr const char* kSkinDarkBlack = "darkblack";
constexpr const char* kSkinLightBlue = "lightblue";

struct UiSettings {
    int index = 0;
    QString port;
    bool heartbeat = false;
    QString language = QString::fromLatin1(kLanguageChinese);
    QString skin = QString::fromLatin1(kSkinLightBlue);
    QStringList userModels;
};

// The store itself (QSettings with the organisation and application above).
QSettings* openUiSettingsStore();  // caller owns

// The user's data folder shared by the viewer and the command-line tool, whatever the
// process calls itself (<generic data location>/TVX/Cloudwend), made when missing; empty
// when it cannot be made.
QString sharedDataFolder();
UiSettings loadUiSettings();
// Writes all six keys together.
void saveUiSettings(const UiSettings& settings);
// Writes "UserModel" alone (after a user entry was deleted).
void saveUserModels(const QStringList& userModels);

// Anything but "darkblack" reads back as "lightblue".
QString normalisedSkin(const QString& skin);

}  // namespace cloudwend
