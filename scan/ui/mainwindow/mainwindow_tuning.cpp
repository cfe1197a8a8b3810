// Exposure tuning, the threshold adjustment and the "Z7V" baud-rate switch in the main
// window. The device work runs in cloudwend's calibration procedures; the window stops
// the acquisition, opens the device idle and shows the outcome.
#include "lidar_models.h"
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QThread>

#include "service/calibration/calibration_procedures.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_console_port.h"
#include "mainwindow/mainwindow_ui.h"
#include "plot/plot.h"
#include "plot/qcustomplotform.h"
#include "dialogs/scandialog.h"
#include "timing.h"

namespace {

constexpr int kThresholdStopPauseMs = 300;
constexpr int kThresholdPollMs = 200;
// With 200 ms between polls, 100 polls give up after about 20 s of pauses, plus the time spent
// handling events.
constexpr int kThresholdPollLimit = 100;
constexpr int kThresholdSettleMs = 1000;
constexpr int kThresholdAfterStopMs = 2000;

// Lets the calibration procedures report to this window. The dialog may be null, as in the
// exposure and baud calls; progress then just keeps the event loop turning.
class TuningPort : public WindowConsolePort {
public:
    TuningPort(MainWindow& window, ScanDialog* dialog) : WindowConsolePort(mainWindowSide(window)), dialog(dialog) {}
    void progress(int value, int maximum) override
    {
        // The dialog takes the maximum first and the value second, the reverse of this method's
        // own parameters.
        if (dialog) dialog->setProgress(maximum, value);
        // Lets the dialog repaint while a procedure holds this thread. Other slots of the window
        // can run here too, in the middle of the procedure.
        QCoreApplication::processEvents();
    }

private:
    ScanDialog* dialog;
};

}  // namespace

// Returns true at once if the wanted mode is already active. Otherwise the acquisition must stop
// and the device open idle before the driver is used. The active flag goes to the procedure by
// address, which is why callers look at the flag after the call and not at the result.
bool MainWindow::switchExposure(bool on)
{
    if (exposureModeActive == on) return true;
    if (!stopAcquisition() || !connectIdle()) return false;
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    if (!driver) return false;
    TuningPort port(*this, nullptr);
    const bool ok = cloudwend::switchExposureMode(*driver, on, &exposureModeActive, port);
    if (ok) {
        setActionEnabled(ui->actionDis, on);
        setActionEnabled(ui->actionAdd, exposureModeActive);
    }
    return ok;
}

void MainWindow::on_actionExposure_triggered(bool checked)
{
    if (!cloudwend::exposureSupported(model)) {
        // The click has already flipped the button, so the opposite of checked is its former
        // state. setChecked emits no triggered signal, so this slot does not run again.
        ui->actionExposure->setChecked(!checked);
        return;
    }
    if (checked) {
        if (isUnlocked()) {
            // Called directly because setChecked on the next line would not run the triggered
            // slot.
            on_actionUnlock_triggered(false);
            ui->actionUnlock->setChecked(false);
        }
        switchExposure(true);
        if (!exposureModeActive) return;
    } else {
        // Read before the switch, which may change the flag; the question about saving makes sense
        // just when the mode was on.
        const bool wasActive = exposureModeActive;
        switchExposure(false);
        if (wasActive && qButtonMeessage(tr("Whether to save the current exposure value?"))) {
            lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
            TuningPort port(*this, nullptr);
            if (stopAcquisition() && connectIdle() && driver && cloudwend::storeExposure(*driver, port))
                Qmeessage(tr("save the current exposure value successfully"));
            else
                Qmeessage(tr("Save exposure failed!!!"));
        }
        if (!exposureModeActive) return;
    }
    if (chart && chart->isHidden()) {
        chart->move(width() - chart->width(), height() / 2 - chart->height() / 2);
        chart->show();
    }
    ui->actionIntensityShow->setCheckable(true);
}

void MainWindow::exposureStep(bool up)
{
    if (isUnlocked() || lumirak::models::stepsFrequencyOneWay(model.toStdString())) return;
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    uint8_t value = 0;
    if (!driver || !cloudwend::stepExposure(*driver, up, &value)) return;
    // One exposure value is spread over the whole chart width: with a length of 40 and a value of
    // 120, the signal carries 40 entries of 120.
    emit intensitySignal(QVector<double>(intensityLength, value));
}

void MainWindow::on_actionThresholdAdj_triggered()
{
    if (!cloudwend::thresholdSupported(model)) return;
    // Remembered now because the stop below changes the state, and the longer pause before the
    // adjustment depends on it.
    const bool wasConnected = connected;
    if (wasConnected) {
        ui->actionconnnect->setChecked(false);
        on_actionconnnect_triggered(false);
        lumirak::timing::pauseMs(kThresholdStopPauseMs);
        QCoreApplication::processEvents();
    }
    scanDialog->show();
    scanDialog->setText(tr("正在调整阈值, 请稍等 ......"));
    scanDialog->setProgress(46, 0);
    QCoreApplication::processEvents();
    // Bounded: the acquisition answers a stop within seconds or the adjustment goes on
    // without waiting longer.
    for (int i = 1; connected && i <= kThresholdPollLimit; ++i) {
        lumirak::timing::pauseMs(kThresholdPollMs);
        QCoreApplication::processEvents();
        // Asks again for the stop at polls 6, 12 and so on up to 96, about every 1.2 s of pauses,
        // in case the first request went unanswered.
        if (i % 6 == 0) on_actionconnnect_triggered(false);
    }
    lumirak::timing::pauseMs(kThresholdSettleMs);
    QCoreApplication::processEvents();
    if (!connectIdle()) {
        scanDialog->hide();
        return;
    }
    scanDialog->setProgress(46, 1);
    if (wasConnected) lumirak::timing::pauseMs(kThresholdAfterStopMs);
    TuningPort port(*this, scanDialog);
    const cloudwend::ThresholdResult r = cloudwend::adjustThresholds(port);
    scanDialog->hide();
    Qmeessage(r.message);
}

// Success leaves the switch pending and remembers the new rate, which storeBaudSwitch needs later.
// On failure both fields stay untouched.
void MainWindow::switchBaud()
{
    if (!stopAcquisition() || !connectIdle()) return;
    TuningPort port(*this, nullptr);
    const cloudwend::BaudSwitch r = cloudwend::switchBaudRate(port, baudSwitchPending);
    if (!r.ok) {
        Qmeessage(r.message);
        return;
    }
    baudSwitchPending = true;
    switchedBaud = r.baud;
    // The plot's frequency read-out is given the new baud rate here, not a scan frequency.
    plot()->setFrequency(static_cast<double>(r.baud));
    plot()->replot();
    QCoreApplication::processEvents();
}

void MainWindow::storeBaudSwitch()
{
    if (!lumirak::driver_instance::get()) return;
    TuningPort port(*this, nullptr);
    const cloudwend::BaudSwitch r = cloudwend::storeBaudRate(port, switchedBaud);
    // Cleared whatever the outcome, so a failed store also ends the pending state; the message
    // tells the user which it was.
    baudSwitchPending = false;
    Qmeessage(r.message);
}
