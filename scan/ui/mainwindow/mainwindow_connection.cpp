// The connect/disconnect state machine of the main window and the driver callbacks.
//
// States as the window shows them: standby (play icon, "连接", title word "待机"),
// connecting (action checked, connecting window shown), working (pause icon, "断开", title
// word "工作"), stopping (play icon, `connected` still true until the thread answers).
// Every way out of working ends in standby through dataConnectionStatusSlot.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QThread>

#include "acquisition/connection_outcome.h"
#include "mainwindow/mainwindow.h"
#include "settingsdialog/settingsdialog.h"
#include "mainwindow/mainwindow_ui.h"
#include "dialogs/scandialog.h"
#include "timing.h"
#include "live/toolbar_rules.h"
#include "shell/driver_owner.h"
#include "startup/device_probe.h"

namespace {
constexpr int kStopPollMs = 200;
// The acquisition thread answers a stop within one fetch timeout (2 s) plus the stop of
// scanning; past this limit the thread is taken to be stuck and the caller gives up.
constexpr int kStopWaitLimitMs = 10000;
}  // namespace

// The owner keeps the subscription across every driver it makes or replaces.
void MainWindow::subscribeDriverCallbacks()
{
    cloudwend::DriverOwner::instance().subscribe(
        this, [this](int value) { streamCallback(value); }, [this](uint8_t) { progressCallback(); });
}

void MainWindow::unsubscribeDriverCallbacks()
{
    cloudwend::DriverOwner::instance().unsubscribe(this);
}

// Runs on the driver's reception thread: store, or hand over through a queued signal.
void MainWindow::streamCallback(int value)
{
    if (value > 0) {
        currentFrequency = value / 100.0;
        frequencyReplied = true;
        qDebug() << "hz:" << currentFrequency.load();
    } else if (value == -4) {
        liveSession.resetRevolutionCounter();
    } else if (value == -3) {
        emit exceptionSignal();
    }
}

// Console steps still run on the window's thread (exposure, thresholds) keep it painted;
// a service job on a worker thread raises the event there, where there is nothing to do.
void MainWindow::progressCallback()
{
    if (QThread::currentThread() == QObject::thread()) QCoreApplication::processEvents();
}

QString MainWindow::connectToolTip(const QString& text) const
{
    return MainWindowUi::richToolTip(text);
}

// Icon, text and tool tip of the connect action for working (pause) or standby (play).
void MainWindow::showConnectState(bool working)
{
    QAction* a = ui->actionconnnect;
    connectShowsWorking = working;
    QString tip = a->toolTip();
    if (working) {
        a->setIcon(QIcon(QStringLiteral(":/images/Pause.png")));
        a->setToolTip(tip.replace(tr("连接"), tr("断开")));
        a->setText(tr("断开"));
    } else {
        a->setIcon(QIcon(QStringLiteral(":/images/play.png")));
        a->setToolTip(tip.replace(tr("断开"), tr("连接")));
        a->setText(tr("连接"));
    }
}

void MainWindow::replaceInTitle(const QString& from, const QString& to)
{
    statusLine.replace(from, to);
    setWindowTitle(statusLine);
}

void MainWindow::on_actionconnnect_triggered(bool checked)
{
    const bool settingsShown = settingsDialog && settingsDialog->isVisible();
    if (!acceptsConnectRequest(!scanDialog->isHidden(), settingsShown, connected, checked)) {
        ui->actionconnnect->setChecked(!checked);
        return;
    }
    if (ui->actionExposure->isChecked() && exposureModeActive) {
        Qmeessage(QStringLiteral("请先退出曝光模式....."));
        ui->actionconnnect->setChecked(!checked);
        return;
    }
    refreshRecord();
    if (checked) {
        errorReported = false;
        scanDialog->setText(tr("正在连接雷达 ......"));
        scanDialog->setProgress(0, 0);
        scanDialog->show();
        fillRecordFromSelection();
        record.deviceText = serialNum;
        frequencyControl->setConnectOutstanding(true);
        emit connectDataConnectionSignal(record, true);
        emit globalSettingsChangedSignal(record);
    } else {
        emit connectDataConnectionSignal(record, false);
        showConnectState(false);
        liveSession.resetRevolutionCounter();
        startRedrawTimer();
    }
}

void MainWindow::dataConnectionStatusSlot(bool isConnected, QString message, bool isWaiting)
{
    connected = isConnected;
    scanDialog->close();
    frequencyControl->setConnectOutstanding(false);

    OutcomeMessage kind = OutcomeMessage::Other;
    if (message.contains(QStringLiteral("端口异常")) || message.contains(tr("端口异常")))
        kind = OutcomeMessage::PortError;
    else if (message.contains(QStringLiteral("连接雷达失败")) || message.contains(tr("连接雷达失败")) ||
             message.contains(QStringLiteral("开启雷达失败")) || message.contains(QCoreApplication::translate("MainInterfaceThread", "开启雷达失败")))
        // A lidar that opened but did not start is a failed connection too: shown every time.
        kind = OutcomeMessage::ConnectFailed;
    const OutcomeDecision decision = decideOutcome(isConnected, kind, isWaiting, errorReported);

    showStandbyLook(!isConnected);
    if (isConnected) {
        showConnectState(true);
        replaceInTitle(tr("待机"), tr("工作"));
        if (!ui->actionUnlock->isChecked()) {
            setActionEnabled(ui->actionSave, true);
            saveEnabledFlag = true;
        }
    } else {
        liveSession.resetRevolutionCounter();
        showConnectState(false);
        ui->actionconnnect->setChecked(false);
        replaceInTitle(tr("工作"), tr("待机"));
        if (!ui->actionUnlock->isChecked()) {
            if (!keepsSaveWhenIdle(model)) setActionEnabled(ui->actionSave, false);
            saveEnabledFlag = false;
        }
        startRedrawTimer();
        if (decision.recreateDriver) {
            // A read error leaves the channel unusable; a fresh driver opens it anew.
            cloudwend::DriverOwner::instance().replace();
        }
    }
    errorReported = decision.errorReported;
    if (decision.showMessage) connectFailureBox(message);
}

void MainWindow::resumeAcquisition()
{
    if (connected || !scanDialog->isHidden()) return;
    // As a click on play, without the rule that the settings dialog be closed: the dialog
    // itself asked for it.
    refreshRecord();
    errorReported = false;
    ui->actionconnnect->setChecked(true);
    scanDialog->setText(tr("正在连接雷达 ......"));
    scanDialog->setProgress(0, 0);
    scanDialog->show();
    fillRecordFromSelection();
    record.deviceText = serialNum;
    emit connectDataConnectionSignal(record, true);
    emit globalSettingsChangedSignal(record);
}

void MainWindow::disconnectSlot(bool)
{
    refreshRecord();
    const Settings copy = record;
    emit connectDataConnectionSignal(copy, false);
    ui->actionconnnect->setIcon(QIcon(QStringLiteral(":/images/play.png")));
    ui->actionconnnect->setToolTip(QStringLiteral("connect"));
    ui->actionconnnect->setText(tr("连接"));
    connectShowsWorking = false;
    startRedrawTimer();
}

void MainWindow::exceptionSlot()
{
    ui->actionconnnect->setChecked(false);
    on_actionconnnect_triggered(false);
    QCoreApplication::processEvents();
    liveSession.resetRevolutionCounter();
    lumirak::timing::Stopwatch waited;
    while (connected && waited.elapsedMs() < kStopWaitLimitMs) {
        lumirak::timing::pauseMs(kStopPollMs);
        QCoreApplication::processEvents();
    }
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    Qmeessage(driver && driver->isNetwork() ? tr("网络阻塞,雷达异常") : tr("串口阻塞,雷达异常"));
}

void MainWindow::streamProblemSlot(QString text)
{
    qWarning().noquote() << text;
    // The likely cause is often the model entry: the box offers the start-up dialog.
    connectFailureBox(text);
}

bool MainWindow::stopAcquisition()
{
    if (connected) {
        ui->actionconnnect->setChecked(false);
        on_actionconnnect_triggered(false);
    }
    lumirak::timing::Stopwatch waited;
    for (;;) {
        QCoreApplication::processEvents();
        if (!connected) return true;
        if (waited.elapsedMs() >= kStopWaitLimitMs) {
            qWarning() << "the acquisition thread did not report the disconnection";
            return false;
        }
        lumirak::timing::pauseMs(kStopPollMs);
    }
}

bool MainWindow::connectIdle()
{
    lumirak::LumirakDriver* driver = cloudwend::DriverOwner::instance().ensure();
    if (!driver->isConnected()) {
        const StartupSelection current = selection;
        const QByteArray port = (selectionTaken ? current.portName : record.port).toUtf8();
        const int baud = selectionTaken ? current.baud : record.number;
        if (driver->connect(port.constData(), static_cast<uint32_t>(baud), false) != ResultOk) {
            Qmeessage(tr("雷达异常"));
            return false;
        }
        // A driver re-created after a port error starts with the default decoding.
        cloudwend::probe::applyDecoding(*driver, record.decoding);
    }
    return true;
}
