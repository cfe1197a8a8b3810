#pragma once
// The proxy fields of the settings dialog's update tab, kept in the per-user settings store
// (organisation "LUMIRAK", application "TORVEX"). They are stored for the update check; the
// proxy password is kept too, which is why the store's file is owner-only.
#include <QString>

namespace cloudwend {

namespace keys {
constexpr const char* kProxyMode = "updateProxyMode";          // int, see ProxyMode
constexpr const char* kProxyAddress = "updateProxyAddress";    // string
constexpr const char* kProxyPort = "updateProxyPort";          // int
constexpr const char* kProxyUserName = "updateProxyUserName";  // string
constexpr const char* kProxyPassword = "updateProxyPassword";  // string
}  // namespace keys

enum ProxyMode : int { ProxyNone = 0, ProxySystem = 1, ProxyCustom = 2 };

struct ProxySettings {
    int mode = ProxyNone;
    QString address;
    int port = 0;
    QString userName;
    QString password;
};

ProxySettings loadProxySettings();
void saveProxySettings(const ProxySettings& proxy);

}  // namespace cloudwend
