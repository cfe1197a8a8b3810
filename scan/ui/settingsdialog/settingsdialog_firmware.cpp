// The settings dialog's voltage test and firmware upgrade: the tabs' Execute runs the
// widget-free procedures (voltage_check.h, upgrade_procedure.h) inside the dispatch's busy
// frame, on a worker thread of their own (service_job.h), with the dialog as their port:
// the window keeps painting through their pauses and hears Stop at once.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QThread>
#include <QToolButton>
#include <algorithm>

#include "firmware/firmware_package.h"
#include "shell/firmware_settings.h"
#include "lumirak_driver.h"
#include "shell/message_seam.h"
#include "settingsdialog/settingsdialog.h"
#include "settingsdialog/settingsdialog_port.h"
#include "shell/service_job.h"
#include "service/upgrade/upgrade_procedure.h"
#include "service/upgrade/voltage_check.h"

namespace {

// The voltage and upgrade procedures' texts are the dialog's own: their questions and
// messages are shown in the interface's language.
QString dialogText(const QString& text)
{
    return SettingsDialog::tr(text.toUtf8().constData());
}

}  // namespace

class DialogVoltagePort : public cloudwend::WindowServicePort<cloudwend::VoltagePort> {
public:
    explicit DialogVoltagePort(SettingsDialog& dialog)
        : WindowServicePort(DialogServiceSide::make(dialog, [&dialog](const QString& line) { dialog.voltageLine(line); })),
          d(dialog)
    {
    }
    void message(const QString& text) override { WindowServicePort::message(dialogText(text)); }
    bool stopRequested() override { return d.voltageStop.load(); }

private:
    SettingsDialog& d;
};

// Progress lines go to the log view; the lines meant for the upgrade log also to its file.
class DialogUpgradePort : public cloudwend::WindowServicePort<cloudwend::UpgradePort> {
public:
    explicit DialogUpgradePort(SettingsDialog& dialog)
        : WindowServicePort(DialogServiceSide::make(dialog,
                                       [&dialog](const QString& line) { dialog.updatelog->appendPlainText(line); })),
          d(dialog)
    {
    }
    // On the procedure's thread: only the driver owner is touched (settingsdialog_port.h).
    void recreateDriver() override { d.routeDriverEvents(d.recreateDriver()); }
    void upgradeLog(const QString& line) override
    {
        SettingsDialog* dialog = &d;
        const QString shown = cloudwend::serviceText(line);
        cloudwend::postToThreadOf(dialog, [dialog, shown] { dialog->logLine(shown); });
    }
    void message(const QString& text) override { WindowServicePort::message(dialogText(text)); }
    bool ask(const QString& question) override { return WindowServicePort::ask(dialogText(question)); }
    int chooseUnit(const QString& question, const std::vector<QString>& candidates) override
    {
        QStringList items;
        for (const QString& c : candidates) items << c;
        bool ok = false;
        const QString picked = QInputDialog::getItem(&d, SettingsDialog::tr("升级固件"), question, items, -1, false, &ok);
        return ok ? items.indexOf(picked) : -1;
    }

private:
    SettingsDialog& d;
};

void SettingsDialog::voltageLine(const QString& text)
{
    checkTextEdit->appendPlainText(text);
    updatelog->appendPlainText(text);
}

// ---- voltage test -----------------------------------------------------------------------

bool SettingsDialog::voltageTest()
{
    checkTextEdit->clear();
    standyVoltagelineEdit->clear();
    loadVoltagelineEdit->clear();
    voltageStop = false;
    voltageRunning = true;
    // The only button left usable while the test runs: it stops the test.
    oktoolButton->setText(tr("停止"));
    oktoolButton->setEnabled(true);
    lastRefreshMs = -1;
    refreshUi();

    DialogVoltagePort port(*this);
    const cloudwend::VoltageResult r = cloudwend::runServiceJob([&port] { return cloudwend::runVoltageTest(port); });

    voltageRunning = false;
    oktoolButton->setText(tr("执行"));
    if (r.standbyMv) standyVoltagelineEdit->setText(QString::number(*r.standbyMv));
    if (r.loadMv) loadVoltagelineEdit->setText(QString::number(*r.loadMv));
    if (!r.completed) {
        if (voltageStop)
            voltageLine(tr("电压检测已停止"));
        else
            voltageLine(tr("电压检测未完成: %1").arg(QString::fromStdString(r.error)));
        setProgress(0);
    }
    voltageStop = false;
    return r.completed;
}

// ---- firmware upgrade -------------------------------------------------------------------

void SettingsDialog::on_openFirmwaretoolButton_clicked()
{
    if (busy) return;
    const QString path = cloudwend::seam::openFileName(this, tr("升级固件"), QCoreApplication::applicationDirPath(),
                                                       QStringLiteral("LUMIRAK Files(*.lumirak)"));
    if (path.isEmpty()) return;
    selectFirmwarePackage(path);
}

bool SettingsDialog::selectFirmwarePackage(const QString& path)
{
    const firmware::OfflineSelection s = firmware::selectOfflinePackage(
        path.toStdString(), modelName.toStdString(), UpgradeMastercheckBox->isChecked(),
        UpgradePlatformcheckBox->isChecked(), [](const std::string& p) { return QFileInfo(QString::fromStdString(p)).isFile(); });
    if (!s.ok) {
        showMessage(tr(s.message.c_str()));
        return false;
    }
    masterPackagePath = QString::fromStdString(s.masterPath);
    platformPackagePath = QString::fromStdString(s.platformPath);
    skipMaster = s.skipMaster;
    skipPlatform = s.skipPlatform;
    UpgradeMastercheckBox->setChecked(s.moduleTicked);
    UpgradePlatformcheckBox->setChecked(s.baseTicked);
    // The path box shows the base package (the chosen file when only one part is chosen).
    {
        const QSignalBlocker quiet(firmwarelineEdit);
        firmwarelineEdit->setText(platformPackagePath);
    }
    offlineradioButton->setChecked(true);
    return true;
}

bool SettingsDialog::prepareFirmwareChoice()
{
    if (cloudwend::upgradeRefusedOnPort(modelName.toStdString(), portName.toStdString())) {
        showMessage(tr("当前雷达端口不支持升级， 请换到另外一个端口后再升级"));
        return false;
    }
    if (onlineradioButton->isChecked()) {
        logLine(tr("在线升级: 当前版本不支持, 请选择离线升级固件"));
        return false;
    }
    const QString path = firmwarelineEdit->text().trimmed();
    if (path.isEmpty()) {
        showMessage(tr("请选择离线升级固件"));
        return false;
    }
    return selectFirmwarePackage(path);
}

bool SettingsDialog::firmwareExecute()
{
    updatelog->clear();
    if (!openUpgradeLog()) {
        updatelog->appendPlainText(tr("无法打开升级日志: %1").arg(upgradeLogPath()));
        return false;
    }
    cloudwend::UpgradeRequest request;
    request.port = portName.toStdString();
    request.baud = static_cast<uint32_t>(baudRate);
    request.model = modelName.toStdString();
    if (!skipMaster) request.modulePackage = masterPackagePath.toStdString();
    if (!skipPlatform) request.basePackage = platformPackagePath.toStdString();
    if (!cloudwend::loadPackageKeyFromSettings(&request.key)) {
        showMessage(QString::fromStdString(firmware::missingKeyMessage()));
        return false;
    }
    const QString work = cloudwend::upgradeWorkFolder();
    if (work.isEmpty()) {
        showMessage(tr("无法创建升级目录"));
        return false;
    }
    request.workDir = work.toStdString();

    DialogUpgradePort port(*this);
    const cloudwend::UpgradeResult r =
        cloudwend::runServiceJob([&port, &request] { return cloudwend::runUpgrade(port, request); });
    baseConfigRead = false;

    const QString cause = QString::fromStdString(r.error);
    if (r.verified) {
        QStringList done;
        if (r.baseFlashed) done << tr("底座已升级");
        if (r.baseAlreadyCurrent) done << tr("底座已是此固件");
        if (r.moduleFlashed) done << tr("模组已升级");
        logLine(tr("升级完成, 雷达已校验") + (done.isEmpty() ? QString() : QStringLiteral(": ") + done.join(QStringLiteral(", "))));
    } else if (r.refused) {
        logLine(tr("升级未开始: %1").arg(cause));
        showMessage(tr("升级未开始: %1").arg(cause));
    } else if (r.powerCycleNeeded) {
        logLine(tr("升级未完成: %1").arg(cause));
        showMessage(tr("请重新给雷达断电上电， 然后再继续操作") + QStringLiteral("\n") + cause);
    } else {
        logLine(tr("升级未完成: %1").arg(cause.isEmpty() ? tr("升级雷达失败") : cause));
    }
    setProgress(r.verified ? 1004 : 0, 1004);
    return r.verified;
}
