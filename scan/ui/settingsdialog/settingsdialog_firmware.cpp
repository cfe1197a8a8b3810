// The settings dialog's voltage test and firmware upgrade: the tabs' Execute runs the
// widget-free procedures (voltage_check.h, upgrade_procedure.h) inside the dispatch's busy
// frame, on a worker thread of their own (service_job.h), with the dialog as their port:
// the window keeps painting through their pauses and hears Stop at once.
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QProgressBar>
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
#include "timing.h"
#include "service/upgrade/online_firmware.h"
#include "service/upgrade/upgrade_procedure.h"
#include "update/client_update.h"
#include "update/file_download.h"
#include "service/upgrade/voltage_check.h"

namespace {

// The voltage and upgrade procedures' texts are the dialog's own: their questions and
// messages are shown in the interface's language.
QString dialogText(const QString& text)
{
    // The text itself is the lookup key: its UTF-8 bytes go to tr() as the source string. A text
    // with no catalogue entry, for example one that already has a runtime value filled in, comes
    // back unchanged.
    return SettingsDialog::tr(text.toUtf8().constData());
}

}  // namespace

// What the voltage procedure sees of the dialog. Its output lines are routed to voltageLine(), so
// they appear in the test's own view as well as in the log view. The port keeps only a reference,
// so the dialog must outlive it; voltageTest() ensures this by holding the port on its stack until
// the job returns.
class DialogVoltagePort : public cloudwend::WindowServicePort<cloudwend::VoltagePort> {
public:
    explicit DialogVoltagePort(SettingsDialog& dialog)
        : WindowServicePort(DialogServiceSide::make(dialog, [&dialog](const QString& line) { dialog.voltageLine(line); })),
          d(dialog)
    {
    }
    void message(const QString& text) override { WindowServicePort::message(dialogText(text)); }
    // The flag is atomic because the procedure polls it from the job's thread while the interface
    // thread sets it.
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
        // The closure captures the dialog pointer and the text by value, not the port's `this`:
        // the port lives on firmwareExecute()'s stack, and a posted closure must not depend on it.
        SettingsDialog* dialog = &d;
        const QString shown = cloudwend::serviceText(line);
        cloudwend::postToThreadOf(dialog, [dialog, shown] { dialog->logLine(shown); });
    }
    void debugLog(const QString& line) override
    {
        SettingsDialog* dialog = &d;
        // The raw line is posted as it is, without the serviceText() step that upgradeLog()
        // applies, because it is a device echo and not interface text.
        cloudwend::postToThreadOf(dialog, [dialog, line] { dialog->debugLine(line); });
    }
    bool stopRequested() override { return d.upgradeStop.load(); }
    void message(const QString& text) override
    {
        // The run's last word comes in the outcome box (with what was flashed or the cause).
        if (text == QStringLiteral("升级雷达成功") || text == QStringLiteral("升级雷达失败") ||
            text == QStringLiteral("升级已停止"))
            return;
        // Everything except the three closing texts above is still shown while the procedure runs.
        // Those three are compared untranslated, so the comparison must come before dialogText()
        // and must match the procedure's wording exactly.
        WindowServicePort::message(dialogText(text));
    }
    bool ask(const QString& question) override { return WindowServicePort::ask(dialogText(question)); }
    int chooseUnit(const QString& question, const std::vector<QString>& candidates) override
    {
        // The items keep the order of the candidates, so an index into this list is also an index
        // into `candidates`. Cancelling the box gives -1.
        QStringList items;
        for (const QString& c : candidates) items << c;
        bool ok = false;
        const QString picked = QInputDialog::getItem(&d, SettingsDialog::tr("升级固件"), question, items, -1, false, &ok);
        return ok ? items.indexOf(picked) : -1;
    }

private:
    SettingsDialog& d;
};

namespace {
// "模组 v2.4.1" from a package path named by either grammar.
QString flashedPart(const QString& what, const QString& path)
{
    const auto name = firmware::parsePackageName(QFileInfo(path).fileName().toStdString());
    // A file name that fits no known grammar still names the part, just without a version.
    if (!name) return what;
    return QStringLiteral("%1 %2").arg(what, QString::fromStdString(firmware::versionLabel(name->major, name->minor)));
}
}  // namespace

void SettingsDialog::voltageLine(const QString& text)
{
    // Both views are written directly and not through logLine(), so voltage lines do not go into
    // the upgrade log file.
    checkTextEdit->appendPlainText(text);
    updatelog->appendPlainText(text);
}

// ---- voltage test -----------------------------------------------------------------------

bool SettingsDialog::voltageTest()
{
    checkTextEdit->clear();
    standyVoltagelineEdit->clear();
    loadVoltagelineEdit->clear();
    // Cleared before the run starts, so that a stop request left over from an earlier test cannot
    // end this one.
    voltageStop = false;
    voltageRunning = true;
    // The only button left usable while the test runs: it stops the test.
    oktoolButton->setText(tr("停止"));
    // The busy frame has disabled the buttons, so this one must be enabled again explicitly.
    oktoolButton->setEnabled(true);
    lastRefreshMs = -1;
    refreshUi();

    DialogVoltagePort port(*this);
    // The call blocks until the procedure has returned its result, which is why the lambda may
    // hold the stack-allocated port by reference.
    const cloudwend::VoltageResult r = cloudwend::runServiceJob([&port] { return cloudwend::runVoltageTest(port); });

    voltageRunning = false;
    oktoolButton->setText(tr("执行"));
    // Each voltage is shown if it was measured, even when the test did not complete. If the
    // standby reading succeeds and the load reading fails, the first field is filled and the
    // second stays empty from the clearing above.
    if (r.standbyMv) standyVoltagelineEdit->setText(QString::number(*r.standbyMv));
    if (r.loadMv) loadVoltagelineEdit->setText(QString::number(*r.loadMv));
    if (!r.completed) {
        // An incomplete result alone does not say why. The stop flag tells a user's stop from a
        // failure, so it must be read here, before it is reset below.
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
    // A new choice during an operation would replace the package paths and skip flags that the
    // operation works from.
    if (busy) return;
    const QString path = cloudwend::seam::openFileName(this, tr("升级固件"), QCoreApplication::applicationDirPath(),
                                                       QStringLiteral("LUMIRAK Files(*.lumirak)"));
    if (path.isEmpty()) return;
    selectFirmwarePackage(path);
}

bool SettingsDialog::selectFirmwarePackage(const QString& path)
{
    // The selection decides from the path, the model and the ticked boxes. The callback lets it
    // test whether a candidate file exists, which it needs to find the other part's package.
    const firmware::OfflineSelection s = firmware::selectOfflinePackage(
        path.toStdString(), modelName.toStdString(), UpgradeMastercheckBox->isChecked(),
        UpgradePlatformcheckBox->isChecked(), [](const std::string& p) { return QFileInfo(QString::fromStdString(p)).isFile(); });
    // A refused choice returns before any member or widget is changed, so the previous selection
    // stays in force.
    if (!s.ok) {
        showMessage(tr(s.message.c_str()));
        return false;
    }
    masterPackagePath = QString::fromStdString(s.masterPath);
    platformPackagePath = QString::fromStdString(s.platformPath);
    skipMaster = s.skipMaster;
    skipPlatform = s.skipPlatform;
    // The boxes are written back because the selection can settle on other parts than those ticked
    // when it was called.
    UpgradeMastercheckBox->setChecked(s.moduleTicked);
    UpgradePlatformcheckBox->setChecked(s.baseTicked);
    // The path box shows the base package (the chosen file when only one part is chosen).
    {
        const QSignalBlocker quiet(firmwarelineEdit);
        // prepareFirmwareChoice() reads this text again and repeats the selection from it, so the
        // path shown here is the starting point of the next Execute.
        firmwarelineEdit->setText(platformPackagePath);
    }
    // Choosing a file switches the source to offline; otherwise Execute would take the download
    // branch in prepareFirmwareChoice().
    offlineradioButton->setChecked(true);
    return true;
}

bool SettingsDialog::prepareFirmwareChoice()
{
    // Checked first, so that an unsupported port is refused before any package is downloaded or
    // selected.
    if (cloudwend::upgradeRefusedOnPort(modelName.toStdString(), portName.toStdString())) {
        showMessage(tr("当前雷达端口不支持升级， 请换到另外一个端口后再升级"));
        return false;
    }
    // Both sources end by filling the same four members, the two package paths and the two skip
    // flags, which firmwareExecute() then reads.
    if (onlineradioButton->isChecked()) return downloadOnlinePackages();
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
    // No upgrade starts without its log file. The reason goes to the log view, since there is no
    // file to write it to.
    if (!openUpgradeLog()) {
        updatelog->appendPlainText(tr("无法打开升级日志: %1").arg(upgradeLogPath()));
        return false;
    }
    cloudwend::UpgradeRequest request;
    request.port = portName.toStdString();
    request.baud = static_cast<uint32_t>(baudRate);
    request.model = modelName.toStdString();
    // A skipped part leaves its package field in the request unset; the skip flags themselves are
    // not passed on.
    if (!skipMaster) request.modulePackage = masterPackagePath.toStdString();
    if (!skipPlatform) request.basePackage = platformPackagePath.toStdString();
    // The key and the work folder are both settled before the job starts, so a missing one ends
    // the run before the procedure has begun.
    if (!cloudwend::loadPackageKeyFromSettings(&request.key)) {
        showMessage(tr("没有设置固件密钥: 请在“系统更新”页的“固件密钥”中输入或导入"));
        return false;
    }
    const QString work = cloudwend::upgradeWorkFolder();
    if (work.isEmpty()) {
        showMessage(tr("无法创建升级目录"));
        return false;
    }
    request.workDir = work.toStdString();

    DialogUpgradePort port(*this);
    // Execute reads "Stop" while the upgrade runs.
    upgradeStop = false;
    upgradeRunning = true;
    oktoolButton->setText(tr("停止"));
    oktoolButton->setEnabled(true);
    // Progress runs in thousandths here: 0 to 1000.
    setProgress(0, 1000);
    const cloudwend::UpgradeResult r =
        cloudwend::runServiceJob([&port, &request] { return cloudwend::runUpgrade(port, request); });
    upgradeRunning = false;
    upgradeStop = false;
    oktoolButton->setText(tr("执行"));
    // Reset whatever the outcome, so base parameters read before the run no longer count as read.
    baseConfigRead = false;

    // The outcome box: verified with what was flashed, refused with the cause, what the user
    // must do, or the failure with its cause (not hidden in the log's last line).
    const QString cause = QString::fromStdString(r.error);
    // The first matching outcome wins, so the order of these branches matters: a verified result
    // is reported as success before the stop, refusal and power-cycle flags are looked at.
    if (r.verified) {
        QStringList done;
        if (r.baseFlashed) done << tr("底座已升级");
        if (r.baseAlreadyCurrent) done << tr("底座已是此固件");
        if (r.moduleFlashed) done << tr("模组已升级");
        logLine(tr("升级完成, 雷达已校验") + (done.isEmpty() ? QString() : QStringLiteral(": ") + done.join(QStringLiteral(", "))));
        QStringList flashed;
        if (r.moduleFlashed) flashed << flashedPart(tr("模组"), masterPackagePath);
        if (r.baseFlashed) flashed << flashedPart(tr("底座"), platformPackagePath);
        if (r.baseAlreadyCurrent) flashed << tr("底座已是此固件");
        showMessage(tr("升级雷达成功") + (flashed.isEmpty() ? QString() : QStringLiteral("\n") + tr("已校验: %1").arg(flashed.join(QStringLiteral(", ")))));
    } else if (r.stopped) {
        // Where it stopped, what was written and how the unit was left.
        QStringList state;
        if (r.baseFlashed) state << tr("已升级: %1").arg(flashedPart(tr("底座"), platformPackagePath));
        if (r.baseAlreadyCurrent) state << tr("底座已是此固件");
        if (r.moduleFlashed) state << tr("已升级: %1").arg(flashedPart(tr("模组"), masterPackagePath));
        if (!r.moduleFlashed) state << tr("模组未改写");
        // Reported only when a base package was part of this run and was neither written nor found
        // to be current already.
        if (!skipPlatform && !platformPackagePath.isEmpty() && !r.baseFlashed && !r.baseAlreadyCurrent) state << tr("底座未改写");
        state << (r.resumedAfterStop ? tr("雷达在运行并扫描") : tr("雷达没有恢复扫描, 请重新给雷达断电上电"));
        logLine(tr("升级已停止: %1").arg(cause));
        showMessage(tr("升级已停止") + QStringLiteral("\n") + tr("已在安全点停止: %1").arg(cause) + QStringLiteral("\n") +
                    state.join(QStringLiteral("; ")));
    } else if (r.refused) {
        logLine(tr("升级未开始: %1").arg(cause));
        showMessage(tr("升级未开始: %1").arg(cause));
    } else if (r.powerCycleNeeded) {
        logLine(tr("升级未完成: %1").arg(cause));
        showMessage(tr("请重新给雷达断电上电， 然后再继续操作") + QStringLiteral("\n") + cause);
    } else {
        // With no cause given, the general failure text takes its place, so the log line does not
        // end in an empty reason.
        logLine(tr("升级未完成: %1").arg(cause.isEmpty() ? tr("升级雷达失败") : cause));
        showMessage(tr("升级雷达失败") + (cause.isEmpty() ? QString() : QStringLiteral("\n") + cause));
    }
    // A stopped run keeps the bar where it stopped; a failed one empties it.
    if (r.verified) setProgress(1000, 1000);
    else if (!r.stopped) setProgress(0, 1000);
    // True does not by itself mean verified: a run stopped by the user also counts when the unit
    // went back to scanning. A stopped run whose unit did not resume returns false.
    return r.verified || (r.stopped && r.resumedAfterStop);
}

// ---- online firmware --------------------------------------------------------------------

void SettingsDialog::on_updatefirmwaretoolButton_clicked()
{
    // This click arrives while downloadOnlinePackages() is processing events in its wait loop.
    // Clearing the flag ends that loop, and the function then restores the buttons. The branch
    // must come before the busy test below, which would otherwise swallow the cancel.
    if (onlineDownloading) {
        online->cancel();
        onlineDownloading = false;
        updatelog->appendPlainText(tr("下载已取消"));
        return;
    }
    if (busy || (online && online->busy())) return;
    fetchOnlineVersions(false);
}

// Starts a fetch of the version list; the answer arrives in onOnlineListed() or in the failure
// handler. With `wait` the call returns only when the fetch is over. True means that the fetch was
// started, not that it brought offers, so a caller that needs them must check `offers`.
bool SettingsDialog::fetchOnlineVersions(bool wait)
{
    const cloudwend::update::Source source = cloudwend::update::loadSource();
    if (source.baseUrl.trimmed().isEmpty()) {
        showMessage(tr("没有设置升级服务器: 请在“系统更新”页的“升级服务器”中填写地址"));
        return false;
    }
    // Created once and owned by the dialog. Connecting on every fetch would make each handler run
    // several times per signal.
    if (!online) {
        onlineDownloader = new QGCFileDownload(this);
        online = new cloudwend::OnlineFirmware(onlineDownloader, this);
        connect(online, &cloudwend::OnlineFirmware::listed, this, &SettingsDialog::onOnlineListed);
        // Serves failures of both the list and the download. During a download it shows no
        // message, because downloadOnlinePackages() reports the stored error itself. The flag must
        // therefore be tested before it is cleared; clearing it also ends that function's wait
        // loop.
        connect(online, &cloudwend::OnlineFirmware::failed, this, [this](QString message) {
            updatefirmwaretoolButton->setText(tr("获取版本"));
            updatefirmwaretoolButton->setEnabled(true);
            oktoolButton->setEnabled(true);
            setProgress(0, 100);
            if (!onlineDownloading) showMessage(message);
            onlineDownloading = false;
            lastOnlineError = message;
        });
        connect(online, &cloudwend::OnlineFirmware::progress, this, [this](int permille) { setProgress(permille, 1000); });
    }
    online->setServer(source.baseUrl.trimmed());
    online->setModel(modelName);
    online->setDevice({firmwareMajor, firmwareMinor, hardwareVersion});
    // Dropped before the request, so that a failed fetch cannot leave offers that belong to
    // another model.
    offers.clear();
    VersioncomboBox->clear();
    updatefirmwaretoolButton->setEnabled(false);
    oktoolButton->setEnabled(false);
    updatelog->appendPlainText(tr("获取版本: %1").arg(QString::fromStdString(
        firmware::versionListUrl(source.baseUrl.trimmed().toStdString(), modelName.toStdString()))));
    if (!online->fetchList()) return false;
    if (wait) {
        while (online->busy()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

void SettingsDialog::onOnlineListed()
{
    updatefirmwaretoolButton->setEnabled(true);
    oktoolButton->setEnabled(true);
    offers = online->offers();
    VersioncomboBox->clear();
    for (const firmware::VersionOffer& o : offers) {
        const QString label = QString::fromStdString(o.label);
        VersioncomboBox->addItem(label);
        const QString files = QString::fromStdString(o.masterFile) +
                              (o.platformFile.empty() ? QString() : QStringLiteral(", ") + QString::fromStdString(o.platformFile));
        VersioncomboBox->setItemData(VersioncomboBox->count() - 1, files, Qt::ToolTipRole);
        updatelog->appendPlainText(tr("可用固件 %1 (%2): %3").arg(label, QString::fromStdString(o.line), files));
    }
    if (offers.empty()) {
        showMessage(tr("当前固件已是最新"));
        return;
    }
    // The last entry of the list is preselected.
    VersioncomboBox->setCurrentIndex(VersioncomboBox->count() - 1);
    onlineradioButton->setChecked(true);
}

bool SettingsDialog::downloadOnlinePackages()
{
    // Without a list, one is fetched first and waited for. If there are still no offers, the user
    // has already been told why by the fetch, its failure handler or onOnlineListed(), so no
    // further message is shown.
    if (offers.empty() && (!fetchOnlineVersions(true) || offers.empty())) return false;
    const firmware::VersionOffer* offer = cloudwend::chooseOffer(offers, VersioncomboBox->currentText().toStdString());
    if (!offer) {
        showMessage(tr("请选择固件版本"));
        return false;
    }
    firmware::PackageKey key;
    if (!cloudwend::loadPackageKeyFromSettings(&key)) {
        showMessage(tr("没有设置固件密钥: 请在“系统更新”页的“固件密钥”中输入或导入"));
        return false;
    }
    const QString folder = cloudwend::onlineDownloadFolder();
    if (folder.isEmpty()) {
        showMessage(tr("无法创建升级目录"));
        return false;
    }
    const bool module = UpgradeMastercheckBox->isChecked();
    // A unit that is not two-board never requests a base package, even if its box is ticked.
    const bool base = twoBoard && UpgradePlatformcheckBox->isChecked();
    online->setKey(key);
    online->setFolder(folder);
    QString module_, base_;
    bool done = false;
    // This connection lasts for one download only. Its handler writes to local variables by
    // reference, so no return may be added between here and the disconnect below.
    const QMetaObject::Connection got =
        connect(online, &cloudwend::OnlineFirmware::downloaded, this, [&](QString m, QString b) {
            module_ = m;
            base_ = b;
            done = true;
        });
    // Emptied so that any text found after the wait comes from this download.
    lastOnlineError.clear();
    updatelog->appendPlainText(tr("下载固件 %1").arg(QString::fromStdString(offer->label)));
    onlineDownloading = true;
    // While the packages download the button cancels them.
    updatefirmwaretoolButton->setText(tr("取消"));
    updatefirmwaretoolButton->setEnabled(true);
    oktoolButton->setEnabled(false);
    const bool started = online->download(*offer, module, base);
    // The loop ends in one of three ways: the packages arrived (`done`), the failure handler
    // cleared the flag, or a click on the cancel button cleared it. If the download did not start,
    // the loop is not entered.
    while (started && onlineDownloading && !done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    disconnect(got);
    // Neither packages nor an error text means the user cancelled. A failure has left its message
    // in lastOnlineError.
    const bool cancelled = !done && lastOnlineError.isEmpty();
    onlineDownloading = false;
    updatefirmwaretoolButton->setText(tr("获取版本"));
    oktoolButton->setEnabled(true);
    if (!done) {
        if (!lastOnlineError.isEmpty()) {
            updatelog->appendPlainText(tr("升级未开始: %1").arg(lastOnlineError));
            showMessage(tr("升级未开始: %1").arg(lastOnlineError));
        } else if (cancelled) {
            setProgress(0, 100);
        }
        return false;
    }
    masterPackagePath = module_;
    platformPackagePath = base_;
    // An empty path means that the part was not downloaded, so it is skipped. With only a module
    // package, skipMaster is false and skipPlatform is true.
    skipMaster = module_.isEmpty();
    skipPlatform = base_.isEmpty();
    // With a module package alone the join leaves a trailing space, which trimmed() removes.
    updatelog->appendPlainText(tr("固件已下载并校验: %1").arg(QStringList({module_, base_}).join(QStringLiteral(" "))).trimmed());
    return true;
}
