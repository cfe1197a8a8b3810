// Hidden maintenance words of the settings dialog, confirmed in the firmware path box.
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QToolButton>

#include "lumirak_driver.h"
#include "service/params/param_catalogue.h"
#include "service/params/param_procedures.h"
#include "shell/driver_owner.h"
#include "settingsdialog/settingsdialog_port.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/service_job.h"

// Treats text confirmed in the firmware path box as a possible maintenance word and clears the box
// only when one matched, so an ordinary path stays. Matching words start a console operation,
// switch the raw data trace, or change writeEnabled. The two console operations go through
// runOperation to moduleCheck or motorActionControlOff, which run their procedure as a service
// job.
void SettingsDialog::on_firmwarelineEdit_editingFinished()
{
    const QString word = firmwarelineEdit->text();
    if (runMaintenanceWord(word)) firmwarelineEdit->clear();
}

// Compares the whole text, including case. True means the word was recognised, not that its action
// succeeded: a trace that fails to open also returns true.
bool SettingsDialog::runMaintenanceWord(const QString& word)
{
    if (word == QLatin1String("QUARTZLOCK")) {
        // Uses the console: runs like Execute, with the acquisition stopped and busy set.
        runOperation([this] { moduleCheck(); });
        return true;
    }
    if (word == QLatin1String("QUILT")) {
        runOperation([this] { motorActionControlOff(); });
        return true;
    }
    if (word == QLatin1String("HOLLOW BRAMBLE")) {
        lumirak::LumirakDriver* driver = cloudwend::DriverOwner::instance().ensure();
        const QString primary = QCoreApplication::applicationDirPath() + QStringLiteral("/scan.txt");
        const QString fallback = scratchDir + QStringLiteral("/scan.txt");
        // The converted paths are temporaries that live only until this call ends. The return
        // value tells which file was opened.
        const int used = driver->setTraceEnabled(true, QDir::toNativeSeparators(primary).toLocal8Bit().constData(),
                                                 QDir::toNativeSeparators(fallback).toLocal8Bit().constData());
        if (used == lumirak::TraceLog::kNone) {
            // Neither file could be created: say so, and where it was tried.
            logLine(tr("原始数据记录打开失败"));
            logLine(primary);
            logLine(fallback);
            return true;
        }
        logLine(tr("原始数据记录已打开"));
        logLine(used == lumirak::TraceLog::kPrimary ? primary : fallback);
        return true;
    }
    if (word == QLatin1String("CRIMSON BRAMBLE")) {
        // Switching off uses currentDriver and skips a null driver, whereas switching on calls
        // ensure.
        if (lumirak::LumirakDriver* driver = currentDriver()) driver->setTraceEnabled(false, nullptr, nullptr);
        logLine(tr("原始数据记录已关闭"));
        return true;
    }
    if (word == QLatin1String("HOLLOW LANTERNS")) {
        writeEnabled = true;
        logLine(word);
        return true;
    }
    if (word == QLatin1String("CRIMSON LANTERNS")) {
        writeEnabled = false;
        // Withdrawing permission disables the button at once; granting it above only sets the
        // flag.
        updatetoolButton->setEnabled(false);
        logLine(word);
        return true;
    }
    return false;
}

void SettingsDialog::moduleCheck()
{
    // The job holds a reference to this local port, so it must finish before this method returns.
    DialogParamPort port(*this);
    const bool path = cloudwend::params::moduleBehindBase(modelName);
    cloudwend::runServiceJob([&port, path] { cloudwend::runModuleCheck(port, path); });
}

void SettingsDialog::motorActionControlOff()
{
    DialogParamPort port(*this);
    const bool path = cloudwend::params::moduleBehindBase(modelName);
    cloudwend::runServiceJob([&port, path] { cloudwend::runMotorActionControlOff(port, path); });
}
