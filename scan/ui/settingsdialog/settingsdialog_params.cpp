// The parameter tabs of the settings dialog: showing module and base values, and the read
// and write operations.
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include "lumirak_driver.h"
#include "service/params/param_catalogue.h"
#include "service/params/param_base_page.h"
#include "service/params/param_procedures.h"
#include "settingsdialog/settingsdialog.h"
#include "settingsdialog/settingsdialog_port.h"
#include "shell/service_job.h"

using cloudwend::params::Board;

// Runs on the worker's thread when called through DialogParamPort::reconnect(), so it must not
// touch widgets. The third connect() argument is what separates it from reconnectBootloader(),
// which passes true. A null result means an empty port name or a connect() that did not return
// ResultOk, and recreateDriver() has run by then in either case.
lumirak::LumirakDriver* SettingsDialog::reconnectNormal()
{
    lumirak::LumirakDriver* driver = recreateDriver();
    const QByteArray port = portName.toUtf8();
    if (port.isEmpty() || driver->connect(port.constData(), static_cast<uint32_t>(baudRate), false) != ResultOk)
        return nullptr;
    // Events are routed only once the connection stands; a failed attempt returns above without
    // reaching this.
    routeDriverEvents(driver);
    return driver;
}

// Looks the key up among the line edits first, then the combo boxes; a key with neither is
// ignored. For a combo box the number is the item index: with three items, 2 selects the last one,
// while 3, -1 or a non-numeric value clears the selection.
void SettingsDialog::showModuleValue(const QString& key, const QString& text, int64_t number, bool numeric)
{
    if (QLineEdit* edit = moduleEdits.value(key)) {
        edit->setText(text);
    } else if (QComboBox* combo = moduleCombos.value(key)) {
        // The range is tested on the 64-bit number before the cast, so a huge value cannot be
        // narrowed into a valid index.
        combo->setCurrentIndex(numeric && number >= 0 && number < combo->count() ? static_cast<int>(number) : -1);
    }
}

// Fills the widgets from the basePage member, so that must be set first. Decoded keys without a
// widget are skipped, and a widget whose key is not decoded keeps what it showed before.
void SettingsDialog::showBasePage()
{
    const QMap<QString, QString> values = cloudwend::params::decodeBasePage(basePage);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (QLineEdit* edit = baseEdits.value(it.key())) {
            edit->setText(it.value());
        } else if (QComboBox* combo = baseCombos.value(it.key())) {
            bool ok = false;
            // Text that is not a whole number leaves ok false, which ends as index -1, no
            // selection, instead of silently picking item 0.
            const qlonglong index = it.value().toLongLong(&ok);
            combo->setCurrentIndex(ok && index >= 0 && index < combo->count() ? static_cast<int>(index) : -1);
        }
    }
}

// The reverse of showBasePage(): edits give their text untrimmed, combo boxes their index as
// decimal text. A combo box without a selection yields "-1", which baseWrite() rejects before it
// encodes anything.
QMap<QString, QString> SettingsDialog::shownBaseValues() const
{
    QMap<QString, QString> values;
    for (auto it = baseEdits.cbegin(); it != baseEdits.cend(); ++it) values[it.key()] = it.value()->text();
    for (auto it = baseCombos.cbegin(); it != baseCombos.cend(); ++it)
        values[it.key()] = QString::number(it.value()->currentIndex());
    return values;
}

// An unknown key and an empty line edit both return an empty string, so the caller cannot tell
// them apart; a combo box without a selection returns "-1".
QString SettingsDialog::shownValue(const QString& key, bool module) const
{
    const auto& edits = module ? moduleEdits : baseEdits;
    const auto& combos = module ? moduleCombos : baseCombos;
    if (QLineEdit* edit = edits.value(key)) return edit->text();
    if (QComboBox* combo = combos.value(key)) return QString::number(combo->currentIndex());
    return QString();
}

// Reads on a worker thread while the window stays alive, then updates the widgets back on the
// calling thread once runServiceJob() has returned.
bool SettingsDialog::moduleRead()
{
    DialogParamPort port(*this);
    // Copied before the job starts, so the worker uses a fixed value and does not read the
    // dialog's member.
    const bool path = twoBoard;
    const cloudwend::ModuleRead r =
        cloudwend::runServiceJob([&port, path] { return cloudwend::readModuleParameters(port, path); });
    // Only NotConfigMode resets the status to 0; success and other failures leave it as it was.
    passThroughStatus = r.failure == cloudwend::ParamFailure::NotConfigMode ? 0 : passThroughStatus;
    // Runs before the result is judged, so values delivered along with a failure are still shown.
    for (const cloudwend::params::DumpValue& v : r.values) showModuleValue(v.key, v.text, v.number, v.numeric);
    if (r.failure == cloudwend::ParamFailure::NotConfigMode) showMessage(tr("当前非配置模式,请重新插拔设备"));
    else if (!r.ok()) logLine(tr("读取模组参数失败") + QStringLiteral(": ") + r.detail);
    return r.ok();
}

// Sends the two switch selections as item indexes. Only success turns writing off again; each
// failure returns earlier and leaves writeEnabled and the button as they were, so the user can
// retry.
bool SettingsDialog::moduleWrite()
{
    QComboBox* sn = moduleCombos.value(QStringLiteral("Flag_SN_Deal"));
    QComboBox* gn = moduleCombos.value(QStringLiteral("Flag_GN_Deal"));
    // Both switches need a selection; otherwise nothing is sent.
    if (sn->currentIndex() < 0 || gn->currentIndex() < 0) return false;
    DialogParamPort port(*this);
    const bool path = twoBoard;
    // Widgets belong to the window's thread, so the indexes are taken here and passed to the
    // worker by value.
    const int snIndex = sn->currentIndex(), gnIndex = gn->currentIndex();
    const cloudwend::ModuleWrite r = cloudwend::runServiceJob(
        [&port, path, snIndex, gnIndex] { return cloudwend::writeModuleSwitches(port, path, snIndex, gnIndex); });
    if (r.failure == cloudwend::ParamFailure::NotConfigMode) {
        showMessage(tr("当前非配置模式,请重新插拔设备"));
        return false;
    }
    if (!r.ok()) {
        showMessage(tr("模组参数写入失败") + QStringLiteral("\n") + r.detail);
        return false;
    }
    logLine(tr("模组参数写入成功"));
    writeEnabled = false;
    updatetoolButton->setEnabled(false);
    return true;
}

// Reads the base page and opens the way for baseWrite() by setting baseConfigRead. An unsupported
// model is turned away before any device work and leaves that flag unchanged.
bool SettingsDialog::baseRead()
{
    if (!cloudwend::params::hasBasePage(modelName)) {
        showMessage(tr("当前雷达型号不支持"));
        return false;
    }
    openUpgradeLog();
    DialogParamPort port(*this);
    const cloudwend::BasePageResult r = cloudwend::runServiceJob([&port] { return cloudwend::readBasePage(port); });
    // Just these two failures get a message box of their own; they also go on to the log line
    // below, as other failures do.
    if (r.failure == cloudwend::ParamFailure::BootJumpFailed) showMessage(tr("请重新插拔设备"));
    else if (r.failure == cloudwend::ParamFailure::BootConnectFailed) showMessage(tr("连接雷达失败"));
    if (!r.ok()) {
        // A failed read blocks baseWrite() until a later read succeeds, while basePage and the
        // widgets keep their earlier contents.
        baseConfigRead = false;
        logLine(tr("读取底座配置失败") + QStringLiteral(": ") + r.detail);
        return false;
    }
    // Must come before showBasePage(), which decodes this member and takes no argument.
    basePage = r.page;
    showBasePage();
    const QMap<QString, QString> values = cloudwend::params::decodeBasePage(basePage);
    for (auto it = values.cbegin(); it != values.cend(); ++it) logLine(it.key() + QStringLiteral("=") + it.value());
    baseConfigRead = true;
    logLine(tr("读取底座配置成功"));
    return true;
}

// Checks everything that can be checked locally before the device is involved: a completed read,
// the serial number, blank edits, unselected combo boxes, then a trial encoding. The first failure
// ends the call with a message naming the problem.
bool SettingsDialog::baseWrite()
{
    if (!baseConfigRead) {
        showMessage(tr("请设置正确后再更新"));
        return false;
    }
    if (!cloudwend::params::validSerialNumber(baseEdits.value(QStringLiteral("SerialNUM"))->text())) {
        showMessage(tr("序列号选项是无效值, 请设置正确后再更新"));
        return false;
    }
    for (auto it = baseEdits.cbegin(); it != baseEdits.cend(); ++it) {
        // Trimming is for this test only: a field holding just spaces counts as blank, but the
        // text that gets encoded is the untrimmed one.
        if (it.value()->text().trimmed().isEmpty()) {
            showMessage(tr("%1选项是无效值, 请设置正确后再更新").arg(it.key()));
            return false;
        }
    }
    for (auto it = baseCombos.cbegin(); it != baseCombos.cend(); ++it) {
        if (it.value()->currentIndex() < 0) {
            showMessage(tr("%1选项是无效值, 请设置正确后再更新").arg(it.key()));
            return false;
        }
    }
    // A trial run on a copy, whose encoded result is dropped. It reports bad values before the job
    // starts, and basePage stays as read; the real encoding happens in job.compose.
    std::vector<uint8_t> page = basePage;
    QString error;
    if (!cloudwend::params::encodeBasePage(shownBaseValues(), &page, &error)) {
        // Decimal within the catalogue's range; the key is named in the reason.
        const QString key = error.section(QLatin1Char(':'), 0, 0);
        showMessage(tr("%1选项是无效值, 请设置正确后再更新").arg(key) + QStringLiteral("\n") + error);
        return false;
    }
    openUpgradeLog();
    DialogParamPort port(*this);
    // The page found on the device is backed up under the unit's serial number before the
    // erase; a job cut earlier is completed from its backup.
    cloudwend::BasePageJob job;
    job.scratchParent = scratchDir;
    job.unitSerial = serialNumber;
    // The block as shown, over the page the job starts from (bytes 0..959 as found, or as
    // the unfinished job's backup holds them).
    const QMap<QString, QString> shown = shownBaseValues();
    // Captures the values by copy and reads no widget, because the procedure calls it from the
    // job. It starts from the page handed in, not from basePage, which may differ from what the
    // job found.
    job.compose = [shown](const std::vector<uint8_t>& start, std::vector<uint8_t>* out, QString* why) {
        *out = start;
        return cloudwend::params::encodeBasePage(shown, out, why);
    };
    // Capturing port and job by reference works because runServiceJob() returns only after the
    // worker has ended, so both locals outlive it.
    const cloudwend::BasePageResult r = cloudwend::runServiceJob([&port, &job] { return cloudwend::writeBasePage(port, job); });
    if (!r.ok()) {
        // The read page is kept: the write can be tried again.
        logLine(r.detail);
        showMessage(tr("保存配置失败") + QStringLiteral("\n") + r.detail);
        return false;
    }
    basePage = r.page;
    // Each successful write uses up the read: another baseWrite() is refused until baseRead() has
    // succeeded again.
    baseConfigRead = false;
    showMessage(tr("保存配置成功"));
    writeEnabled = false;
    updatetoolButton->setEnabled(false);
    return true;
}
