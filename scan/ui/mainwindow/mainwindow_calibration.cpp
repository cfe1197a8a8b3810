// Zero-angle calibration in the main window: the unlock, the tool-bar actions' unlocked
// meanings (rotate buttons step the correction, add/remove move the baseline, save stores),
// the one-shot wall measurement and storing the correction where the model keeps it. The
// device work runs in cloudwend's calibration procedures.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <cmath>

#include "service/calibration/calibration_procedures.h"
#include "lidar_models.h"
#include "settingsdialog/loginform.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_console_port.h"
#include "mainwindow/mainwindow_ui.h"
#include "shell/message_seam.h"
#include "shell/service_job.h"
#include "plot/plot.h"
#include "dialogs/scandialog.h"

namespace {

// Lets the user or a wall measurement change the zero correction and then stores it. Everything
// meets in correctionAngle: the rotate steps and the measurement write it, and saveCalibration
// compares it with initialCorrectionAngle, the last stored value, to decide whether and what to
// save. A measurement arms a one-shot timer that saves and then starts the scan again. Device
// saves stop the acquisition, reopen the device idle and run as a service job, whose progress is
// posted back to the window.
constexpr double kStepDeg = 0.25;
constexpr int kPressesBeforeDialog = 10;
constexpr double kBaselineStep = 50;
constexpr int kCalibrationSaveDelayMs = 1000;

// Progress in ScanDialog, questions as message boxes.
class WindowCalibrationPort : public WindowConsolePort {
public:
    explicit WindowCalibrationPort(MainWindow& w) : WindowConsolePort(mainWindowSide(w)), window(w) {}
    void progress(int value, int maximum) override
    {
        // The posted call may run after the port is gone, so it captures the window pointer and
        // the numbers, not the port. Note that the slot takes the maximum first.
        MainWindow* w = &window;
        cloudwend::postToThreadOf(w, [w, value, maximum] { w->calibrationStartSlot(maximum, value); });
    }

private:
    MainWindow& window;
};

}  // namespace

// The action's check mark is the only record of the unlocked state, so code that changes the mark
// changes the state.
bool MainWindow::isUnlocked() const { return ui->actionUnlock->isChecked(); }

void MainWindow::on_actionUnlock_triggered(bool checked)
{
    if (exposureModeActive) return;
    // Locking or unlocking disarms a pending wall measurement.
    autoFixArmed = false;
    ui->actionAuto_Fix->setChecked(false);
    QAction* unlock = ui->actionUnlock;
    const bool z7v = lumirak::models::switchesBaudWhenUnlocked(model.toStdString());
    if (checked) {
        LoginForm form(this, LoginForm::Lock::Calibration);
        if (!form.unlock()) {
            Qmeessage(tr("登录密码错误!!!"));
            // Takes back the mark the click has set, or isUnlocked would report true after a wrong
            // password. setChecked does not emit triggered, so this slot is not entered again.
            unlock->setChecked(false);
            return;
        }
        // The object name changes with the state: while unlocked, a lookup for "actionUnlock"
        // finds nothing.
        unlock->setObjectName(QStringLiteral("actionlock"));
        unlock->setIcon(QIcon(QStringLiteral(":/images/lock_unlock.png")));
        unlock->setText(tr("加锁校准"));
        unlock->setToolTip(MainWindowUi::richToolTip(tr("加锁校准")));
        // For these models unlocking offers the baud switch in place of the angle and baseline
        // tools, hence the early return.
        if (z7v) {
            setActionEnabled(ui->actionSave, true);
            setActionEnabled(ui->actionExchange, true);
            ui->actionSave->setText(tr("保存切换波特率"));
            ui->actionSave->setToolTip(MainWindowUi::richToolTip(tr("保存切换波特率")));
            ui->actionExchange->setText(tr("切换波特率"));
            ui->actionExchange->setToolTip(MainWindowUi::richToolTip(tr("切换波特率")));
            return;
        }
        const struct {
            QAction* action;
            QString text;
        } relabel[] = {{ui->actionAdd, tr("增加基线")}, {ui->actionDis, tr("减小基线")}, {ui->actionSave, tr("保存校准")}};
        for (const auto& r : relabel) {
            r.action->setText(r.text);
            r.action->setToolTip(MainWindowUi::richToolTip(r.text));
        }
        // Remembered before the loop below forces the action on; locking puts this state back.
        // Taken later, it would record the forced state.
        saveEnabledFlag = ui->actionSave->isEnabled();
        for (QAction* a : {ui->actionSave, ui->actionrotate_right, ui->actionrotate_left, ui->actionDis, ui->actionAdd})
            setActionEnabled(a, true);
        if (lumirak::models::hasBase(model.toStdString()))
            setActionEnabled(ui->actionThresholdAdj, true);
        return;
    }

    unlock->setObjectName(QStringLiteral("actionUnlock"));
    unlock->setIcon(QIcon(QStringLiteral(":/images/lock.png")));
    unlock->setText(tr("解锁校准"));
    unlock->setToolTip(MainWindowUi::richToolTip(tr("解锁校准")));
    if (z7v) {
        setActionEnabled(ui->actionSave, false);
        setActionEnabled(ui->actionExchange, false);
        return;
    }
    const struct {
        QAction* action;
        QString text;
    } restore[] = {{ui->actionAdd, tr("增加扫描频率")}, {ui->actionDis, tr("减小扫描频率")}, {ui->actionSave, tr("保存数据")}};
    for (const auto& r : restore) {
        r.action->setText(r.text);
        r.action->setToolTip(MainWindowUi::richToolTip(r.text));
    }
    baselineHeight = 0;
    // Where the host does not apply the correction itself, steps that were not saved are dropped
    // on locking.
    if (!lumirak::models::hostCorrectedZero(model.toStdString())) correctionAngle = 0;
    rightPresses = leftPresses = 0;
    plot()->baseLine(0);
    plot()->replot();
    setActionEnabled(ui->actionSave, saveEnabledFlag);
    // With a base, just one rotate button stays usable, chosen by the direction of rotation:
    // clockwise leaves the left one enabled.
    if (lumirak::models::hasBase(model.toStdString())) {
        setActionEnabled(ui->actionrotate_right, !clockwise);
        setActionEnabled(ui->actionrotate_left, clockwise);
    } else {
        for (QAction* a : {ui->actionrotate_right, ui->actionrotate_left, ui->actionExchange, ui->actionDis,
                           ui->actionAdd, ui->actionAuto_Demarcation})
            setActionEnabled(a, false);
    }
}

void MainWindow::on_actionAuto_Fix_triggered(bool checked)
{
    // The question is asked only when arming while unlocked; answering No clears the mark again.
    if (checked && isUnlocked() &&
        !qButtonMeessage(tr("是否确定要校准雷达零位(必需保证零位和墙面垂直)?"))) {
        ui->actionAuto_Fix->setChecked(false);
        return;
    }
    autoFixArmed = ui->actionAuto_Fix->isChecked();
}

void MainWindow::calibrationStep(bool right)
{
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    if (!driver || !driver->isScanning()) return;
    // Equal flags add, unequal ones subtract: right while clockwise takes 1.00 to 1.25, right
    // while counter-clockwise takes it to 0.75, and left is the mirror image.
    const double sign = (right == clockwise) ? 1.0 : -1.0;
    correctionAngle += sign * kStepDeg;
    // Counts consecutive presses on one side; a press on the other side starts that side's count
    // afresh.
    int& mine = right ? rightPresses : leftPresses;
    (right ? leftPresses : rightPresses) = 0;
    // Presses 1 to 10 just step. The eleventh steps too and then offers to type the angle.
    if (++mine <= kPressesBeforeDialog) return;
    // The dialog handles magnitudes from 0 to 1800, so the sign is kept aside: -2.75 is offered as
    // 2.75, and typing 3 gives -3. Cancelling keeps the stepped value.
    const double keepSign = correctionAngle < 0 ? -1.0 : 1.0;
    bool ok = false;
    const double typed = cloudwend::seam::decimal(this, tr("校准角度"), tr("角度(°):"), std::fabs(correctionAngle), 0,
                                                  1800, 2, &ok);
    if (ok) correctionAngle = keepSign * typed;
    qDebug() << "correction angle:" << correctionAngle;
    mine = 0;
}

void MainWindow::baselineStep(bool up)
{
    // These models have no baseline tool, so the step is ignored.
    if (lumirak::models::switchesBaudWhenUnlocked(model.toStdString())) return;
    baselineHeight += up ? kBaselineStep : -kBaselineStep;
    plot()->baseLine(baselineHeight);
    plot()->replot();
}

void MainWindow::showWallMeasurement(Plot* p, const cloudwend::LiveFrame& frame)
{
    for (size_t i = 0; i < frame.wallSegments.size(); ++i) {
        const auto& s = frame.wallSegments[i];
        // Converts both end points to the plot's polar form, angle in radians and radius scaled by
        // 1000: the point (3, 4) becomes about 0.927 and 5000. The segment's index selects the
        // plot series.
        p->updatedata({QPointF(std::atan2(s.y1, s.x1), 1000 * std::hypot(s.x1, s.y1)),
                       QPointF(std::atan2(s.y2, s.x2), 1000 * std::hypot(s.x2, s.y2))},
                      static_cast<int>(i));
    }
    if (!frame.correctionChanged) return;
    correctionAngle = frame.correctionAngleDeg;
    qDebug() << "wall measurement: correction" << correctionAngle;
    // A timer already pending is not restarted. Further changes within the second only update
    // correctionAngle, and the save takes the latest value.
    if (calibrationSaveTimer < 0) calibrationSaveTimer = startTimer(kCalibrationSaveDelayMs);
}

void MainWindow::calibrationTimerFired()
{
    // Stopped before saving, because the save runs message boxes and waits that process events,
    // during which a live timer could fire again.
    killTimer(calibrationSaveTimer);
    calibrationSaveTimer = -1;
    saveCalibration();
    ui->actionconnnect->setChecked(true);
    // setChecked does not emit triggered, so the slot is called by hand to connect again after the
    // save.
    on_actionconnnect_triggered(true);
}

void MainWindow::saveCalibration()
{
    using cloudwend::CorrectionHome;
    const CorrectionHome home = cloudwend::correctionHome(model, firmwareMajorVersion, firmwareMinorVersion);
    const QString nothingToDo = tr("当前矫正角度为零， 无需矫正");
    if (home == CorrectionHome::None) return;
    QString message;
    if (home == CorrectionHome::HostFile) {
        // A stored value may be taken back to 0, so only "nothing stored, nothing to store" is refused.
        if (std::fabs(correctionAngle) < kStepDeg && std::fabs(initialCorrectionAngle) < kStepDeg) {
            Qmeessage(nothingToDo);
            correctionAngle = appliedCorrectionAngle = 0;
            return;
        }
        appliedCorrectionAngle = correctionAngle;
        QString error;
        // Only a successful save moves initialCorrectionAngle, so after a failure the next attempt
        // still compares with what is really stored.
        if (calibrationStore.save(serialNum, correctionAngle, &error)) {
            message = tr("保存角度校准成功！！");
            initialCorrectionAngle = correctionAngle;
        } else {
            qWarning().noquote() << "calibration file:" << error;
            message = tr("保存角度校准失败！！");
        }
    } else {
        const bool host = home == CorrectionHome::HostDevice;
        // Less than one step counts as nothing to do. With a host-side correction the change since
        // the last save must reach a step as well: 2.00 against a stored 1.90 is refused.
        if (std::fabs(correctionAngle) < kStepDeg ||
            (host && std::fabs(correctionAngle - initialCorrectionAngle) < kStepDeg)) {
            Qmeessage(nothingToDo);
            appliedCorrectionAngle = 0;
            if (!host) correctionAngle = 0;
            return;
        }
        const double wanted = correctionAngle;
        const double initial = host ? initialCorrectionAngle : 0.0;
        // The device is sent the difference, not the total: 2.50 wanted over a stored 1.00 sends
        // 1.50. Without a host-side correction the starting point is 0, so the whole angle goes
        // out. The progress text shows this value.
        appliedCorrectionAngle = wanted - initial;
        qDebug() << "offset angle: " << wanted << "ori offset angle: " << initial;
        bool ok = false;
        // The device is reopened only if the acquisition really stopped; either failure ends in
        // the same message.
        if (stopAcquisition() && connectIdle()) {
            WindowCalibrationPort port(*this);
            // Off the window's thread: the window paints while the console is worked.
            const QString name = model;
            const double delta = wanted - initial;
            const bool cw = clockwise;
            // The job gets copies of the window's values, since it runs off the window's thread.
            // The port is captured by reference, which holds because the call returns the job's
            // result before the port leaves scope.
            const cloudwend::ZeroSaveResult r = cloudwend::runServiceJob(
                [&port, name, delta, cw] { return cloudwend::saveZeroAngle(port, name, delta, cw); });
            ok = r.ok;
            message = r.message;
        } else {
            message = tr("连接雷达失败");
        }
        if (host) {
            // After a failure the window returns to the angle last stored, so the view does not
            // show a correction the device lacks.
            correctionAngle = ok ? wanted : initialCorrectionAngle;
            if (ok) initialCorrectionAngle = wanted;
        } else {
            // Reset after success and failure alike, so the next steps count from zero.
            correctionAngle = 0;
        }
    }
    if (!silentSave) {
        scanDialog->hide();
        Qmeessage(message);
    }
}

void MainWindow::calibrationStartSlot(int total, int value)
{
    // The dialog appears with the first progress report, so a save that fails earlier does not
    // open it.
    if (!scanDialog->isVisible()) scanDialog->show();
    scanDialog->setText(tr("正在校准%1零位(   %2   )度, 请稍等 ......")
                            .arg(clockwise ? tr("顺时针") : tr("逆时针"))
                            .arg(appliedCorrectionAngle, 0, 'g', 6));
    scanDialog->setProgress(total, value);
    // Paints the new progress at once; other slots may run inside this call.
    QCoreApplication::processEvents();
}

void MainWindow::loadFileCorrection()
{
    if (cloudwend::correctionHome(model, firmwareMajorVersion, firmwareMinorVersion) !=
        cloudwend::CorrectionHome::HostFile)
        return;
    QString error;
    const auto loaded = calibrationStore.load(&error);
    if (loaded == cloudwend::CalibrationStore::LoadResult::Failed) qWarning().noquote() << "calibration file:" << error;
    if (calibrationStore.loadedFallback())
        qInfo().noquote() << "calibration file: read" << calibrationStore.loadedFrom() << "(the data folder has none);"
                          << "a save writes" << calibrationStore.path();
    // Both start equal, so the loaded value counts as already stored until a step or a measurement
    // changes it. A failed load is logged and does not stop this lookup.
    correctionAngle = initialCorrectionAngle = calibrationStore.correctionFor(serialNum);
    qDebug() << "offset angle: " << correctionAngle;
}
