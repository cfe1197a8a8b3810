#pragma once
// The settings dialog as the front end of the parameter procedures (param_procedures.h).
#include "lumirak_driver.h"
#include "service/params/param_procedures.h"
#include "settingsdialog/settingsdialog.h"

// The dialog as the procedures' front end.
class DialogParamPort : public cloudwend::ParamPort {
public:
    explicit DialogParamPort(SettingsDialog& dialog) : d(dialog) {}
    lumirak::LumirakDriver* driver() override { return lumirak::driver_instance::get(); }
    void logLine(const QString& line) override
    {
        if (!line.trimmed().isEmpty()) d.logLine(line);
    }
    void refresh() override { d.refreshUi(); }
    void progress(int value, int maximum) override { d.setProgress(value, maximum); }
    bool ask(const QString& text) override { return d.askContinue(text); }
    lumirak::LumirakDriver* reconnect() override { return d.reconnectNormal(); }
    lumirak::LumirakDriver* reconnectBootloader(uint32_t baud) override
    {
        lumirak::LumirakDriver* driver = d.recreateDriver();
        const QByteArray port = d.portName.toUtf8();
        if (port.isEmpty() || driver->connect(port.constData(), baud, true) != ResultOk) return nullptr;
        d.routeDriverEvents(driver);
        return driver;
    }
    void releaseDriver() override { d.recreateDriver(); }

private:
    SettingsDialog& d;
};
