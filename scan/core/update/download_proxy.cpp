/*
 * Loads and saves the proxy settings for downloads and turns them into the QNetworkProxy for a
 * given address. Mode, address, port and user name live in the settings store, the password in a
 * file of its own beside it. The overloads without a store open the UI settings and pass them on.
 */
#include "update/download_proxy.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>
#include <memory>

#include "startup/startup_settings.h"

namespace cloudwend {

namespace {
// The proxy password is a secret: it does not go into the shared settings file, which other
// programs and backups read freely, but into its own file with owner-only permissions.
QString defaultPasswordFile(const QSettings& store)
{
    return QFileInfo(store.fileName()).absolutePath() + QStringLiteral("/proxy-password");
}
}  // namespace

// A mode outside the known range falls back to NoProxy. The port is taken as stored and checked
// only in networkProxyFor(). Without a readable password file the password stays empty.
DownloadProxySettings loadDownloadProxy(QSettings& store, const QString& passwordFile)
{
    DownloadProxySettings p;
    p.mode = store.value(QLatin1String(proxy_keys::kMode), 0).toInt();
    if (p.mode < DownloadProxySettings::NoProxy || p.mode > DownloadProxySettings::CustomProxy)
        p.mode = DownloadProxySettings::NoProxy;
    p.address = store.value(QLatin1String(proxy_keys::kAddress)).toString().trimmed();
    p.port = store.value(QLatin1String(proxy_keys::kPort), 0).toInt();
    p.userName = store.value(QLatin1String(proxy_keys::kUserName)).toString();
    QFile f(passwordFile.isEmpty() ? defaultPasswordFile(store) : passwordFile);
    if (f.open(QIODevice::ReadOnly)) p.password = QString::fromUtf8(f.readAll());
    return p;
}

bool saveDownloadProxy(QSettings& store, const DownloadProxySettings& proxy, const QString& passwordFile)
{
    store.setValue(QLatin1String(proxy_keys::kMode), proxy.mode);
    store.setValue(QLatin1String(proxy_keys::kAddress), proxy.address);
    store.setValue(QLatin1String(proxy_keys::kPort), proxy.port);
    store.setValue(QLatin1String(proxy_keys::kUserName), proxy.userName);
    // Writes the values out now, so that status() below reports a failed write.
    store.sync();
    const QString path = passwordFile.isEmpty() ? defaultPasswordFile(store) : passwordFile;
    if (proxy.password.isEmpty()) {
        // A file left here would bring the old password back at the next load.
        QFile::remove(path);
        return store.status() == QSettings::NoError;
    }
    // QSaveFile writes to a temporary file and replaces the old one in commit(), which also fails
    // after a write error, so the earlier password survives.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Owner-only before the secret is written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(proxy.password.toUtf8());
    if (!f.commit()) return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return store.status() == QSettings::NoError;
}

DownloadProxySettings loadDownloadProxy()
{
    std::unique_ptr<QSettings> store(openUiSettingsStore());
    return loadDownloadProxy(*store);
}

bool saveDownloadProxy(const DownloadProxySettings& proxy)
{
    std::unique_ptr<QSettings> store(openUiSettingsStore());
    return saveDownloadProxy(*store, proxy);
}

// An explicit NoProxy means a direct connection, even when the application has a default proxy.
QNetworkProxy networkProxyFor(const DownloadProxySettings& proxy, const QString& url)
{
    switch (proxy.mode) {
    case DownloadProxySettings::SystemProxy: {
        const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url)));
        // Qt lists the system's proxies in order of preference, so the first is used.
        return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
    }
    case DownloadProxySettings::CustomProxy:
        // An incomplete entry means a direct connection. The range check also protects the cast:
        // 70000 would wrap to 4464.
        if (proxy.address.isEmpty() || proxy.port <= 0 || proxy.port > 65535) return QNetworkProxy(QNetworkProxy::NoProxy);
        return QNetworkProxy(QNetworkProxy::HttpProxy, proxy.address, static_cast<quint16>(proxy.port),
                             proxy.userName, proxy.password);
    default:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
}

}  // namespace cloudwend
