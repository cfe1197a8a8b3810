// The settings dialog's frame: construction, the UI ticker, tab unlocking, the Execute /
// Update dispatch, the log, the model box, closing and the language change.
#include "settingsdialog/settingsdialog.h"
#include "shell/fusion_style.h"
#include "lidar_models.h"

#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTabWidget>
#include <QToolButton>
#include <memory>

#include "settingsdialog/loginform.h"
#include "shell/service_job.h"
#include "lumirak_driver.h"
#include "shell/message_seam.h"
#include "service/params/param_catalogue.h"
#include "startup/startup_settings.h"
#include "timing.h"
#include "shell/firmware_settings.h"
#include "update/client_update.h"
#include "update/download_proxy.h"
#include "shell/driver_owner.h"
#include "shell/settings_password.h"

namespace {

constexpr int kTickerIntervalMs = 500;
constexpr int kTickerStepMs = 50;
constexpr qint64 kRefreshIntervalMs = 500;
constexpr int kAcquisitionPollMs = 200;
// The acquisition thread answers a stop within a second; past this the operation gives up
// rather than wait forever.
constexpr int kAcquisitionStopLimitMs = 15000;

// A network lidar has no console or bootloader line.
bool isNetworkPort(const QString& port)
{
    static const QRegularExpression address(QStringLiteral("(\\d{1,3}).(\\d{1,3}).(\\d{1,3}).(\\d{1,3})"));
    return address.match(port).hasMatch();
}

// The clock starts at the first call, so 0 is a valid reading. That is why lastRefreshMs uses -1
// for "refresh now".
qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

}  // namespace

void FlushTicker::begin()
{
    // Clearing stopRequested while the thread still runs would cancel a stop that is under way, so
    // a running ticker is left alone.
    if (isRunning()) return;
    stopRequested = false;
    start();
}

// The 500 ms pause is slept in ten steps of 50 ms, so a stop is noticed within about one step
// instead of a whole interval. The second check keeps a tick from being emitted after a stop
// request.
void FlushTicker::run()
{
    while (!stopRequested) {
        for (int waited = 0; waited < kTickerIntervalMs && !stopRequested; waited += kTickerStepMs)
            QThread::msleep(kTickerStepMs);
        if (!stopRequested) emit tick();
    }
}

// Returns once run() has ended, after which begin() may start the thread again. On a thread that
// is not running the wait ends at once.
void FlushTicker::stopAndWait()
{
    stopRequested = true;
    wait();
}

// The order matters: the widgets are built first, stored values are put into them before their
// change signals are connected, so that loading does not save them straight back, and the ticker
// starts last, when the dialog it drives is complete.
SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    buildForm();
    setStyle(sharedFusionStyle());
    // These tabs stay disabled until a double click on their tab header passes the password; the
    // firmware tab is open from the start and therefore the one selected.
    for (QWidget* tab : {moduleTab, baseTab, voltageTab}) tab->setEnabled(false);
    SettingsTable_widget->setCurrentIndex(FirmwareTab);
    updatetoolButton->setEnabled(false);
    oktoolButton->setEnabled(true);
    retranslate();
    clearComboSelections();

    // The upgrade log and the jobs' scratch files hold serial numbers and coefficients: a
    // folder of the user's own (0700), never a shared one.
    scratchDir = cloudwend::privateScratchFolder();
    basePage.assign(cloudwend::params::kBasePageBytes, 0);

    login = new LoginForm(this);
    // A wrong password is said in the form, which stays open for another try.
    login->setKeepsOpenOnWrongPassword(true);
    setUpLockLook();

    {
        // The scope closes this store before loadProxyFields() reads the settings.
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        UpgradeMastercheckBox->setChecked(s->value(QStringLiteral("master"), true).toBool());
        UpgradePlatformcheckBox->setChecked(s->value(QStringLiteral("platform"), true).toBool());
    }
    loadProxyFields();
    for (QRadioButton* r : {updateNoProxy, updateUseSystemProxy, updateUseSpecificProxy})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            // Switching radio buttons raises toggled twice, once for the button going off and once
            // for the one going on. Reacting to the latter gives one save per change, with the new
            // choice already in place.
            if (on) saveProxyFields();
        });
    for (QLineEdit* e : {updateProxyAddress, updateProxyPort, updateProxyUserName, updateProxyPassword})
        connect(e, &QLineEdit::editingFinished, this, &SettingsDialog::saveProxyFields);
    for (QCheckBox* box : {UpgradeMastercheckBox, UpgradePlatformcheckBox}) {
        connect(box, &QCheckBox::toggled, this, [this] {
            // Either box saves both values. QSettings writes its pending changes when the pointer
            // destroys it at the end of the handler.
            std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
            s->setValue(QStringLiteral("master"), UpgradeMastercheckBox->isChecked());
            s->setValue(QStringLiteral("platform"), UpgradePlatformcheckBox->isChecked());
        });
    }

    connect(oktoolButton, &QToolButton::clicked, this, &SettingsDialog::on_oktoolButton_clicked);
    connect(updatetoolButton, &QToolButton::clicked, this, &SettingsDialog::on_updatetoolButton_clicked);
    connect(openFirmwaretoolButton, &QToolButton::clicked, this, &SettingsDialog::on_openFirmwaretoolButton_clicked);
    connect(updatefirmwaretoolButton, &QToolButton::clicked, this, &SettingsDialog::on_updatefirmwaretoolButton_clicked);
    connect(savePackageKeyButton, &QPushButton::clicked, this, &SettingsDialog::savePackageKeyFields);
    connect(clearPackageKeyButton, &QPushButton::clicked, this, &SettingsDialog::clearPackageKeyClicked);
    connect(importPackageKeyButton, &QPushButton::clicked, this, [this] {
        const QString path = cloudwend::seam::openFileName(this, tr("导入密钥文件"), QDir::homePath(), QString());
        if (!path.isEmpty()) importPackageKeyFile(path);
    });
    connect(saveServerButton, &QPushButton::clicked, this, &SettingsDialog::saveServerFields);
    connect(importPublicKeyButton, &QPushButton::clicked, this, [this] {
        const QString path = cloudwend::seam::openFileName(this, tr("导入 PEM 文件"), QDir::homePath(),
                                                           QStringLiteral("PEM (*.pem);;* (*)"));
        if (path.isEmpty()) return;
        updatePublicKeyEdit->setPlainText(path);
        saveServerFields();
    });
    {
        const cloudwend::update::Source source = cloudwend::update::loadSource();
        updateServerEdit->setText(source.baseUrl);
        updatePublicKeyEdit->setPlainText(source.publicKey);
    }
    showPackageKeyStatus();
    connect(firmwarelineEdit, &QLineEdit::editingFinished, this, &SettingsDialog::on_firmwarelineEdit_editingFinished);
    connect(SettingsTable_widget, &QTabWidget::currentChanged, this,
            &SettingsDialog::on_SettingsTable_widget_currentChanged);
    connect(SettingsTable_widget, &QTabWidget::tabBarDoubleClicked, this,
            &SettingsDialog::on_SettingsTable_widget_tabBarDoubleClicked);
    connect(this, &SettingsDialog::decryptionSiganl, this, &SettingsDialog::ondecryptionSlot);
    // Queued, so the event pumping in onFlushWindow() starts from the event loop and not inside
    // whatever code emitted the signal.
    connect(this, &SettingsDialog::flushWindows, this, &SettingsDialog::onFlushWindow, Qt::QueuedConnection);

    ticker = new FlushTicker(this);
    // The tick is emitted on the ticker's thread while the dialog lives on the GUI thread, so Qt's
    // automatic connection queues it across.
    connect(ticker, &FlushTicker::tick, this, &SettingsDialog::flushWindows);
    ticker->begin();
}

SettingsDialog::~SettingsDialog()
{
    // The thread must have ended before its QThread object is destroyed as a child of this dialog;
    // destroying a running one aborts the program.
    if (ticker) ticker->stopAndWait();
    // The subscribed callback captures this dialog, so it must be removed before the dialog goes
    // away.
    cloudwend::DriverOwner::instance().unsubscribe(this);
}

QString SettingsDialog::upgradeLogPath() const
{
    // With an empty scratchDir this would name a file in the root folder, so openUpgradeLog()
    // checks the folder before using the path.
    return scratchDir + QStringLiteral("/upgrade_log.txt");
}

// ---- refresh, log, messages ---------------------------------------------------------------

void SettingsDialog::refreshUi()
{
    const qint64 now = monotonicMs();
    // Calls within 500 ms of the last refresh do nothing, so long jobs may call this as often as
    // they like. After a refresh at 1000, one at 1300 returns and one at 1500 goes through. A
    // caller that needs a refresh at once sets lastRefreshMs to -1 first.
    if (lastRefreshMs >= 0 && now - lastRefreshMs < kRefreshIntervalMs) return;
    lastRefreshMs = now;
    // Clicks, close requests and connection changes are delivered in here, in the middle of the
    // calling job. The busy flag is what keeps such a nested click from starting a second
    // operation.
    QCoreApplication::processEvents();
}

void SettingsDialog::onFlushWindow()
{
    refreshUi();
}

void SettingsDialog::ondecryptionSlot(int)
{
    QCoreApplication::processEvents();
}

bool SettingsDialog::openUpgradeLog()
{
    // An open log is reused, so several steps of one operation may call this and write to the same
    // file.
    if (upgradeLog && upgradeLog->isOpen()) return true;
    if (scratchDir.isEmpty()) return false;
    const int fd = cloudwend::openPrivateAppend(upgradeLogPath());
    if (fd < 0) return false;
    upgradeLog = std::make_unique<QFile>(upgradeLogPath());
    // With AutoCloseHandle the QFile owns the descriptor once open() succeeds. When it fails,
    // ownership has not passed, so the descriptor is closed by hand.
    if (!upgradeLog->open(fd, QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        upgradeLog.reset();
        return false;
    }
    return true;
}

// The line goes to the log view in any case, and to the file while one is open. Flushing after
// each line hands it to the system at once, so the lines before a crash of the program are kept.
void SettingsDialog::logLine(const QString& text)
{
    updatelog->appendPlainText(text);
    if (upgradeLog && upgradeLog->isOpen()) {
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                             QStringLiteral(":") + text + QStringLiteral("\r\n");
        upgradeLog->write(line.toUtf8());
        upgradeLog->flush();
    }
}

// Same file format as logLine(), but the text goes to the debug output instead of the log view, so
// the user does not see it there.
void SettingsDialog::debugLine(const QString& text)
{
    qDebug().noquote() << text;
    if (upgradeLog && upgradeLog->isOpen()) {
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                             QStringLiteral(":") + text + QStringLiteral("\r\n");
        upgradeLog->write(line.toUtf8());
        upgradeLog->flush();
    }
}

void SettingsDialog::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    // The box is a child of the dialog and would inherit its style sheet; its own sheet sets the
    // colours regardless of the skin.
    box.setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
    cloudwend::seam::exec(box);
}

bool SettingsDialog::askContinue(const QString& text)
{
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    box.setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
    // Any answer other than Yes counts as No, including closing the box with Escape.
    return cloudwend::seam::exec(box) == QMessageBox::Yes;
}

void SettingsDialog::setProgress(int value, int maximum)
{
    // The range is set before the value because QProgressBar ignores a value outside its range. A
    // negative maximum keeps the present range, and 0 turns the bar into a busy indicator.
    if (maximum >= 0) progressBar->setRange(0, maximum);
    progressBar->setValue(value);
}

// ---- connection state from the main window ------------------------------------------------

void SettingsDialog::dataConnectionStatusSlot(bool isConnected, QString, bool)
{
    // stopAcquisitionForOperation() waits for this flag to fall, so this slot must be able to run
    // while that loop pumps events.
    acquisitionConnected = isConnected;
}

void SettingsDialog::globalSettingsChangedSlot(Settings globalSettings)
{
    // The full record is kept, and the parts the operations use are copied into fields of their
    // own. The next runOperation() takes its port, baud rate and model from these.
    record = globalSettings;
    modelName = globalSettings.model;
    portName = globalSettings.port;
    baudRate = globalSettings.number;
    serialNumber = globalSettings.deviceText;
    firmwareMajor = globalSettings.deviceInfo.firmwareMajor();
    firmwareMinor = globalSettings.deviceInfo.firmwareMinor();
    hardwareVersion = globalSettings.deviceInfo.hardware_version;
    fillModelBox();
}

QStringList SettingsDialog::modelBoxNames()
{
    QStringList names;
    for (const auto& m : lumirak::models::startupModels())
        if (m.inSettingsBox) names << QString::fromLatin1(m.name);
    return names;
}

// Gives a position in modelBoxNames(), so it fits the combo box just as long as the box is filled
// with the same names in the same order.
int SettingsDialog::modelBoxIndex(const QString& modelName)
{
    std::vector<std::string> names;
    for (const QString& n : modelBoxNames()) names.push_back(n.toStdString());
    return lumirak::models::matchModelName(names, modelName.toStdString());
}

void SettingsDialog::fillModelBox()
{
    ModelcomboBox->setCurrentIndex(modelBoxIndex(modelName));
}

// ---- tabs -----------------------------------------------------------------------------------

void SettingsDialog::on_SettingsTable_widget_tabBarDoubleClicked(int index)
{
    QWidget* tab = SettingsTable_widget->widget(index);
    // A double click on the empty part of the tab bar yields no widget, and a tab that is already
    // open needs no password.
    if (!tab || tab->isEnabled()) return;
    // The login form remembers a success, so after the first correct password the other locked
    // tabs open on a double click without asking again.
    if (!login->unlock()) return;
    tab->setEnabled(true);
    showLockState();
}

void SettingsDialog::on_SettingsTable_widget_currentChanged(int index)
{
    // Update writes to the device, so it needs a tab that has something to write and writeEnabled,
    // which closing the dialog takes away again.
    updatetoolButton->setEnabled((index == ModuleTab || index == BaseTab) && writeEnabled);
    oktoolButton->setEnabled(true);
}

void SettingsDialog::clearComboSelections()
{
    // Index -1 means nothing is chosen, which keeps an unread value from looking like a real
    // setting.
    for (QComboBox* c : moduleCombos) c->setCurrentIndex(-1);
    for (QComboBox* c : baseCombos) c->setCurrentIndex(-1);
}

// ---- dispatch -------------------------------------------------------------------------------

void SettingsDialog::on_updatetoolButton_clicked()
{
    // Update is Execute with this flag turned off, which makes the shared handler pick the write
    // function. Each path through the handler that does not run an operation to its end has to
    // restore the flag, or the next Execute would write.
    executeMode = false;
    on_oktoolButton_clicked();
}

// The button has two roles. While a voltage test or an upgrade runs it requests a stop and
// returns; otherwise it starts the operation of the current tab. The call does not return until
// that operation has ended, and stop clicks arrive as nested calls while the operation pumps
// events.
void SettingsDialog::on_oktoolButton_clicked()
{
    if (voltageRunning) {
        // Execute reads "Stop" while the voltage test runs.
        voltageStop = true;
        oktoolButton->setEnabled(false);
        return;
    }
    // exchange() returns the previous value, so the notice is logged for the first request and not
    // repeated for later clicks.
    if (upgradeRunning) {
        // Execute reads "Stop" while the upgrade runs; it stops at the next safe point only.
        if (!upgradeStop.exchange(true)) {
            updatelog->appendPlainText(tr("已请求停止: 升级将在下一个安全点停止 (擦除开始之前, 或两块板之间)"));
            oktoolButton->setEnabled(false);
        }
        return;
    }
    const int tab = SettingsTable_widget->currentIndex();
    // The firmware choice is checked before the acquisition is stopped for it.
    if (tab == FirmwareTab && !busy && !isNetworkPort(portName) && !prepareFirmwareChoice()) {
        executeMode = true;
        return;
    }
    // The tab index is captured by value. The tab widget is also disabled during the job, so
    // finishOperation() still finds the same tab selected.
    const bool started = runOperation([this, tab] {
        switch (tab) {
        case ModuleTab:
            jobSucceeded = executeMode ? moduleRead() : moduleWrite();
            break;
        case BaseTab:
            // Overrides the value runOperation() derived from the model: base and voltage work
            // talks to the base directly, while the module and firmware tabs keep the derived one.
            twoBoard = false;
            jobSucceeded = executeMode ? baseRead() : baseWrite();
            break;
        case VoltageTab:
            twoBoard = false;
            jobSucceeded = voltageTest();
            break;
        case FirmwareTab:
            jobSucceeded = firmwareExecute();
            break;
        default:
            break;
        }
    });
    // A refused operation never reaches finishOperation(), which would otherwise put the flag
    // back.
    if (!started) executeMode = true;
    // A close request during the voltage test was ignored and noted. It is carried out here, once
    // busy has been cleared and closeEvent() will accept it.
    if (closeWhenDone && !busy) {
        closeWhenDone = false;
        close();
    }
}

// Frame around every device job: lock the controls, stop the acquisition, connect, work, unlock.
// False means that nothing was started and no state changed; true means finishOperation() has run,
// even if the acquisition did not stop or the connection failed. Whether the job itself succeeded
// is in jobSucceeded.
bool SettingsDialog::runOperation(const std::function<void()>& work)
{
    if (busy) return false;
    if (isNetworkPort(portName)) {
        logLine(tr("网络雷达不支持此操作: %1").arg(portName));
        return false;
    }

    oktoolButton->setEnabled(false);
    updatetoolButton->setEnabled(false);
    SettingsTable_widget->setEnabled(false);
    // Set before the first event is pumped, so that a close request or a second click during the
    // wait already finds the dialog busy.
    busy = true;
    if (!stopAcquisitionForOperation()) {
        showMessage(tr("采集未停止, 请断开雷达后重试"));
        finishOperation();
        return true;
    }
    twoBoard = cloudwend::params::moduleBehindBase(modelName);
    // Opening the port (line settings, modem lines) is device work too: off this thread.
    if (!cloudwend::runServiceJob([this] { return ensureConnectedDriver() != nullptr; })) {
        // Reported after the job has returned, because message boxes must be opened on the GUI
        // thread and the connect ran off it.
        showMessage(tr("连接雷达失败"));
        finishOperation();
        return true;
    }
    work();
    finishOperation();
    return true;
}

bool SettingsDialog::stopAcquisitionForOperation()
{
    // Remembered before the stop request, since the flag is false by the time finishOperation()
    // decides whether to resume the view.
    stoppedAcquisition = acquisitionConnected;
    jobSucceeded = false;
    if (acquisitionConnected) emit disconnectSignal(false);
    // Clearing the timestamp defeats the 500 ms limit, so events are pumped at once. The same is
    // done in each round of the loop; without it most 200 ms polls would pump nothing and the
    // status change would be seen late.
    lastRefreshMs = -1;
    refreshUi();
    lumirak::timing::Stopwatch waited;
    while (acquisitionConnected) {
        // At 200 ms a round this allows about 75 polls before the operation is given up.
        if (waited.elapsedMs() >= kAcquisitionStopLimitMs) return false;
        lumirak::timing::pauseMs(kAcquisitionPollMs);
        lastRefreshMs = -1;
        refreshUi();
    }
    return true;
}

// Common end of each started operation, failed ones included. It brings the controls and flags
// back to idle and closes the log, so the next operation opens it anew.
void SettingsDialog::finishOperation()
{
    // On the module tab Update ends up off whatever the job did; on the other tabs it keeps the
    // state the job left it in.
    if (SettingsTable_widget->currentIndex() == ModuleTab) updatetoolButton->setEnabled(false);
    oktoolButton->setEnabled(true);
    SettingsTable_widget->setEnabled(true);
    executeMode = true;
    busy = false;
    if (upgradeLog) upgradeLog->close();
    upgradeLog.reset();
    // The view goes on as before the job when the job ended well.
    const bool resume = stoppedAcquisition && jobSucceeded;
    // Both flags are cleared before the signal, so a slot that reacts to it at once finds no
    // leftovers. An operation that failed, or that found no acquisition running, leaves the view
    // stopped.
    stoppedAcquisition = jobSucceeded = false;
    if (resume) emit resumeAcquisitionSignal();
}

lumirak::LumirakDriver* SettingsDialog::currentDriver() const
{
    return lumirak::driver_instance::get();
}

void SettingsDialog::routeDriverEvents(lumirak::LumirakDriver* driver)
{
    if (!driver) return;
    // Raised by console and bootloader steps on this thread: keep the window alive.
    cloudwend::DriverOwner::instance().subscribe(this, nullptr, [this](uint8_t value) {
        // Values 0 to 5 are passed on as a signal whose slot ignores the number and just pumps
        // events; 6 and above are dropped.
        if (value < 6) emit decryptionSiganl(value);
    });
}

// Returns the driver ready for use, or null when no port is known or connecting fails. An open
// connection is reused as it is, whatever port it was opened on. Progress events are subscribed
// after a connect made here.
lumirak::LumirakDriver* SettingsDialog::ensureConnectedDriver()
{
    lumirak::LumirakDriver* driver = cloudwend::DriverOwner::instance().ensure();
    if (!driver->isConnected()) {
        const QByteArray port = portName.toUtf8();
        if (port.isEmpty() || driver->connect(port.constData(), static_cast<uint32_t>(baudRate), false) != ResultOk)
            return nullptr;
        routeDriverEvents(driver);
    }
    return driver;
}

lumirak::LumirakDriver* SettingsDialog::recreateDriver()
{
    // The dialog hears progress again once it has connected the new driver (routeDriverEvents).
    cloudwend::DriverOwner& owner = cloudwend::DriverOwner::instance();
    // Unsubscribing comes first, so that disconnecting the old driver cannot call back into the
    // dialog. The new driver is returned unconnected, and pointers to the old one must not be used
    // after this.
    owner.unsubscribe(this);
    if (lumirak::LumirakDriver* old = currentDriver()) {
        if (old->isConnected()) old->disconnect();
    }
    return owner.replace();
}

// ---- close, language, show ------------------------------------------------------------------

void SettingsDialog::closeEvent(QCloseEvent* event)
{
    // Closing in mid-job would pull the window away from code that still uses its widgets. Outside
    // a voltage test the request is dropped, and the user has to close again once the job has
    // ended.
    if (busy) {
        // A running voltage test is stopped; the window closes once it has left the device.
        if (voltageRunning) {
            voltageStop = true;
            closeWhenDone = true;
        }
        event->ignore();
        return;
    }
    // The dialog object can be shown again after closing: showEvent() restarts the ticker, while
    // the base configuration and the permission to write have to be earned anew.
    if (ticker) ticker->stopAndWait();
    baseConfigRead = false;
    writeEnabled = false;
    updatetoolButton->setEnabled(false);
    event->accept();
}

void SettingsDialog::reject()
{
    // Escape closes like the window's close button, with the same rules.
    if (busy) {
        if (voltageRunning) {
            voltageStop = true;
            closeWhenDone = true;
        }
        return;
    }
    // close() runs closeEvent(), which stops the ticker and resets the write state.
    // QDialog::reject() then sets the result and emits the signals; closeEvent() does not call the
    // QDialog version, which would lead back into this method.
    close();
    QDialog::reject();
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    if (ticker && !ticker->isRunning()) ticker->begin();
    QDialog::showEvent(event);
}

void SettingsDialog::changeEvent(QEvent* event)
{
    // Change events can also arrive while the form is still being built, hence the test for the
    // tab widget.
    if (event->type() == QEvent::LanguageChange && SettingsTable_widget) {
        retranslate();
        retranslateLock();
        // A language change therefore also drops the choices made in the module and base boxes.
        clearComboSelections();
    }
    QDialog::changeEvent(event);
}

// ---- settings record and proxy fields -------------------------------------------------------

void SettingsDialog::collectSettings(bool force)
{
    // Blocked signals mark a time when the fields are not to be collected; force overrides that.
    if (!force && signalsBlocked()) return;
    // Emptied first, so no entry from an earlier collection survives. The prefixes keep equal keys
    // of the two boards apart.
    record.parameters.clear();
    for (auto it = moduleEdits.cbegin(); it != moduleEdits.cend(); ++it)
        record.parameters[QStringLiteral("module/") + it.key()] = it.value()->text();
    // Boxes are stored by index, not by text, so the record does not depend on the language. The
    // first entry gives "0" and a box without a choice gives "-1".
    for (auto it = moduleCombos.cbegin(); it != moduleCombos.cend(); ++it)
        record.parameters[QStringLiteral("module/") + it.key()] = QString::number(it.value()->currentIndex());
    for (auto it = baseEdits.cbegin(); it != baseEdits.cend(); ++it)
        record.parameters[QStringLiteral("base/") + it.key()] = it.value()->text();
    for (auto it = baseCombos.cbegin(); it != baseCombos.cend(); ++it)
        record.parameters[QStringLiteral("base/") + it.key()] = QString::number(it.value()->currentIndex());
    record.modelBox = ModelcomboBox->currentText();
    record.versionBox = VersioncomboBox->currentText();
    record.firmwarePath = firmwarelineEdit->text();
    record.proxyMode = updateUseSystemProxy->isChecked() ? cloudwend::DownloadProxySettings::SystemProxy
                       : updateUseSpecificProxy->isChecked() ? cloudwend::DownloadProxySettings::CustomProxy
                                                              : cloudwend::DownloadProxySettings::NoProxy;
    record.proxyAddress = updateProxyAddress->text();
    record.proxyPort = updateProxyPort->text().toInt();
    record.proxyUserName = updateProxyUserName->text();
    record.proxyPassword = updateProxyPassword->text();
}

void SettingsDialog::loadProxyFields()
{
    const cloudwend::DownloadProxySettings p = cloudwend::loadDownloadProxy();
    updateUseSystemProxy->setChecked(p.mode == cloudwend::DownloadProxySettings::SystemProxy);
    updateUseSpecificProxy->setChecked(p.mode == cloudwend::DownloadProxySettings::CustomProxy);
    updateNoProxy->setChecked(p.mode == cloudwend::DownloadProxySettings::NoProxy);
    updateProxyAddress->setText(p.address);
    // Port 0 stands for "none" and is shown as an empty field. Saving reverses this, because
    // toInt() returns 0 for empty text.
    updateProxyPort->setText(p.port ? QString::number(p.port) : QString());
    updateProxyUserName->setText(p.userName);
    updateProxyPassword->setText(p.password);
}

// Runs after each finished edit and each change of mode. Choosing the custom proxy with empty
// fields therefore shows the notice and leaves the stored settings as they were until address and
// port are both valid. "abc" becomes 0 and is refused, as is 70000; the other two modes are saved
// without this check.
void SettingsDialog::saveProxyFields()
{
    cloudwend::DownloadProxySettings p;
    p.mode = updateUseSystemProxy->isChecked() ? cloudwend::DownloadProxySettings::SystemProxy
             : updateUseSpecificProxy->isChecked() ? cloudwend::DownloadProxySettings::CustomProxy
                                                    : cloudwend::DownloadProxySettings::NoProxy;
    // The address loses surrounding blanks, but user name and password are kept as typed, since
    // blanks may belong to them.
    p.address = updateProxyAddress->text().trimmed();
    p.port = updateProxyPort->text().toInt();
    p.userName = updateProxyUserName->text();
    p.password = updateProxyPassword->text();
    // A custom proxy needs an address and a port 1-65535; port 0 would silently mean no proxy.
    if (p.mode == cloudwend::DownloadProxySettings::CustomProxy && (p.address.isEmpty() || p.port < 1 || p.port > 65535)) {
        proxyStatus->setText(tr("代理未保存: 请填写代理地址和 1 到 65535 之间的端口"));
        return;
    }
    proxyStatus->clear();
    std::unique_ptr<QSettings> store(cloudwend::openUiSettingsStore());
    cloudwend::saveDownloadProxy(*store, p);
    cloudwend::secureSettingsFile(*store);
}

// ---- keys and servers -------------------------------------------------------------------

void SettingsDialog::showPackageKeyStatus()
{
    firmware::PackageKey key;
    // The key is loaded merely to learn whether that succeeds; its contents are never displayed.
    packageKeyStatus->setText(cloudwend::loadPackageKeyFromSettings(&key) ? tr("密钥已设置") : tr("密钥未设置"));
}

bool SettingsDialog::savePackageKeyFields()
{
    firmware::PackageKey key;
    // Both texts are copied before the fields are cleared, because the parsing below still needs
    // them.
    const std::string k = packageKeyEdit->text().trimmed().toStdString();
    const std::string iv = packageIvEdit->text().trimmed().toStdString();
    // The typed digits go at once, whatever the outcome: they are never shown again.
    packageKeyEdit->clear();
    packageIvEdit->clear();
    // Each text must give 16 bytes, two hexadecimal digits apiece. One bad field rejects both, and
    // the stored key stays untouched.
    if (!firmware::parseHex16(k, &key.key) || !firmware::parseHex16(iv, &key.iv)) {
        showMessage(tr("密钥和 IV 各需 32 位十六进制数字"));
        return false;
    }
    key.set = true;
    QString error;
    if (!cloudwend::savePackageKey(key, &error)) {
        showMessage(tr("密钥保存失败: %1").arg(error));
        return false;
    }
    showPackageKeyStatus();
    return true;
}

bool SettingsDialog::importPackageKeyFile(const QString& path)
{
    firmware::PackageKey key;
    std::string error;
    // The file name is converted with the system's file name encoding, so paths with non-ASCII
    // characters reach the reader intact.
    if (!firmware::readKeyFile(QFile::encodeName(path).toStdString(), &key, &error)) {
        showMessage(tr("密钥文件无法使用: %1").arg(QString::fromStdString(error)));
        return false;
    }
    QString why;
    if (!cloudwend::savePackageKey(key, &why)) {
        showMessage(tr("密钥保存失败: %1").arg(why));
        return false;
    }
    showPackageKeyStatus();
    return true;
}

void SettingsDialog::clearPackageKeyClicked()
{
    packageKeyEdit->clear();
    packageIvEdit->clear();
    QString error;
    if (!cloudwend::clearPackageKey(&error)) showMessage(tr("密钥清除失败: %1").arg(error));
    // Read back from the settings even after a failure, so the label shows what is really stored
    // and not what was attempted.
    showPackageKeyStatus();
}

// Address and key are saved together, so changing one also writes the current content of the other
// field. Empty fields are stored as empty.
void SettingsDialog::saveServerFields()
{
    cloudwend::update::Source source;
    source.baseUrl = updateServerEdit->text().trimmed();
    source.publicKey = updatePublicKeyEdit->toPlainText().trimmed();
    cloudwend::update::saveSource(source);
}
