/*
 * Copies the proxy fields between a ProxySettings value and the per-user store, one key per field.
 * Each call opens the store afresh and closes it on return.
 */
#include "update_proxy_settings.h"

#include <QSettings>
#include <memory>

#include "settings_password.h"
#include "startup_settings.h"

namespace cloudwend {

ProxySettings loadProxySettings()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    ProxySettings p;
    p.mode = s->value(QLatin1String(keys::kProxyMode), 0).toInt();
    // An unknown mode falls back to no proxy: a stored 7 loads as 0, as does text that is no
    // number.
    if (p.mode != ProxySystem && p.mode != ProxyCustom) p.mode = ProxyNone;
    p.address = s->value(QLatin1String(keys::kProxyAddress)).toString();
    p.port = s->value(QLatin1String(keys::kProxyPort), 0).toInt();
    p.userName = s->value(QLatin1String(keys::kProxyUserName)).toString();
    p.password = s->value(QLatin1String(keys::kProxyPassword)).toString();
    return p;
}

void saveProxySettings(const ProxySettings& proxy)
{
    // Owned here; destroying the QSettings object on return writes out any pending changes.
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    s->setValue(QLatin1String(keys::kProxyMode), proxy.mode);
    s->setValue(QLatin1String(keys::kProxyAddress), proxy.address);
    s->setValue(QLatin1String(keys::kProxyPort), proxy.port);
    s->setValue(QLatin1String(keys::kProxyUserName), proxy.userName);
    s->setValue(QLatin1String(keys::kProxyPassword), proxy.password);
    secureSettingsFile(*s);
}

}  // namespace cloudwend
