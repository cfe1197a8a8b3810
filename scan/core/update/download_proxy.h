#pragma once
// The proxy of the update settings, applied to every download (client update, firmware list and
// packages). Stored in the per-user settings store under the update tab's names; the password is
// kept out of that store, in a file only its owner may read (see download_proxy.cpp).
#include <QNetworkProxy>
#include <QString>

class QSettings;

namespace cloudwend {

namespace proxy_keys {
constexpr const char* kMode = "updateProxyMode";          // 0 no proxy, 1 system proxy, 2 custom proxy
constexpr const char* kAddress = "updateProxyAddress";    // host name or IP address
constexpr const char* kPort = "updateProxyPort";          // int
constexpr const char* kUserName = "updateProxyUserName";  // may be empty
}  // namespace proxy_keys

struct DownloadProxySettings {
    enum Mode { NoProxy = 0, SystemProxy = 1, CustomProxy = 2 };
    int mode = NoProxy;
    QString address;
    int port = 0;
    QString userName;
    QString password;
};

// Reads and writes the proxy settings. passwordFile empty = the default file beside the store.
DownloadProxySettings loadDownloadProxy(QSettings& store, const QString& passwordFile = QString());
bool saveDownloadProxy(QSettings& store, const DownloadProxySettings& proxy,
                       const QString& passwordFile = QString());
// The same with the application's own settings store.
DownloadProxySettings loadDownloadProxy();
bool saveDownloadProxy(const DownloadProxySettings& proxy);

// The proxy a download of `url` goes through. A custom proxy without an address is no proxy.
QNetworkProxy networkProxyFor(const DownloadProxySettings& proxy, const QString& url);

}  // namespace cloudwend
