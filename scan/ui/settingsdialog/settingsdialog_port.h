#pragma once
// The settings dialog as the front end of the service procedures: the common part of the
// port (window_service_port.h) over the dialog's log view, progress bar and boxes, and the
// parameter procedures' port (param_procedures.h).
#include <functional>

#include "lumirak_driver.h"
#include "service/params/param_procedures.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/window_service_port.h"

// The dialog's common part of every service port, with the log going to `log` (blank lines
// left out).
struct DialogServiceSide {
    static cloudwend::WindowSide make(SettingsDialog& d, std::function<void(const QString&)> log);
};

inline cloudwend::WindowSide DialogServiceSide::make(SettingsDialog& d, std::function<void(const QString&)> log)
{
    cloudwend::WindowSide side;
    side.window = &d;
    side.log = std::move(log);
    side.skipBlankLines = true;
    side.refresh = [&d] { d.refreshUi(); };
    side.progress = [&d](int value, int maximum) { d.setProgress(value, maximum); };
    side.ask = [&d](const QString& text) { return d.askContinue(text); };
    side.message = [&d](const QString& text) { d.showMessage(text); };
    return side;
}

class DialogParamPort : public cloudwend::WindowServicePort<cloudwend::ParamPort> {
public:
    explicit DialogParamPort(SettingsDialog& dialog)
        : WindowServicePort(DialogServiceSide::make(dialog, [&dialog](const QString& line) { dialog.logLine(line); })), d(dialog)
    {
    }
    // The driver steps run on the procedure's thread (a worker's, while the window goes on):
    // they touch only the driver owner, which any thread may call, and the port name, which
    // does not change while a job runs.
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
