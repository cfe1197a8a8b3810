// Per-revolution display, the save action and the motion controls of the main window.
//
// The window only takes the scan lock, gathers its switches (RevolutionInputs), makes one
// call to the live session and draws the LiveFrame it gets back on the plot, the tool-bar
// label and the intensity chart.
#include <QFileInfo>
#include <QDir>
#include <QStandardPaths>
#include <QSettings>
#include "lidar_models.h"
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QLabel>

#include "mainwindow/mainwindow.h"
#include "shell/first_revolution.h"
#include "mainwindow/mainwindow_motion_port.h"
#include "mainwindow/mainwindow_ui.h"
#include "shell/message_seam.h"
#include "service/motion/motion_procedures.h"
#include "plot/plot.h"
#include "dialogs/sampleratedialog.h"

cloudwend::RevolutionInputs MainWindow::revolutionInputs() const
{
    cloudwend::RevolutionInputs in;
    in.model = model;
    in.filters.distanceFilter = distanceFilter;
    in.filters.lineFilter = lineFilter;
    in.filters.monotonous = monotonousFilter;
    in.sunFilter = ui->actionSun->isChecked();
    in.glassFilter = ui->actionGlass->isChecked();
    in.correctionAngleDeg = correctionAngle;
    in.intensityWindowLength = intensityLength;
    in.inspectedAngleRad = plot()->getAngle();
    in.wallMeasurement = autoFixArmed;
    in.unlocked = isUnlocked();
    return in;
}

void MainWindow::scanDataSlot(QVector<node_info> info, int count)
{
    // Held only while a pass runs. A revolution delivered through nested event processing
    // during a pass (a box shown from the pass) is handed back to the event queue and
    // drawn after it, not dropped.
    if (!scanLock.tryLock()) {
        QMetaObject::invokeMethod(this, [this, info, count] { scanDataSlot(info, count); }, Qt::QueuedConnection);
        return;
    }
    liveSession.countRevolution(count);
    const cloudwend::LiveFrame f = liveSession.revolution(info, count, revolutionInputs());
    if (!f.drawn) {
        scanLock.unlock();
        return;
    }
    if (redrawTimer > 0) {
        killTimer(redrawTimer);
        redrawTimer = -1;
    }
    Plot* p = plot();
    p->clear();
    showWallMeasurement(p, f);
    p->setIntensityRange(static_cast<float>(f.frame.minIntensity), static_cast<float>(f.frame.maxIntensity));
    p->updata(f.frame.scanPoints, f.frame.intensityPoints, f.frame.nearest.angleRad, f.frame.nearest.distanceMm,
              f.frame.nearest.intensity, hasIntensity());
    p->updateRate(f.rateText);
    p->replot();
    cloudwend::noteRevolutionDrawn();
    frequencyLabel->setText(f.frequencyText);
    if (f.wallMeasurementDone) {
        autoFixArmed = false;
        ui->actionAuto_Fix->setChecked(false);
    }
    emit intensitySignal(f.intensityWindow);
    if (!f.rateWithPointsPerSecond.isEmpty()) p->updateRate(f.rateWithPointsPerSecond);
    scanLock.unlock();
    if (f.saved.finished) reportSave(f.saved);
}

void MainWindow::reportSave(const cloudwend::ExportOutcome& outcome)
{
    if (outcome.ok) {
        qInfo().noquote() << "data saved to" << outcome.path;
        Qmeessage(QCoreApplication::translate("ScanExport", "数据已保存到 %1").arg(outcome.path));
    } else {
        qWarning().noquote() << "saving" << outcome.path << "failed:" << outcome.error;
        Qmeessage(QCoreApplication::translate("ScanExport", "保存数据失败") + QLatin1Char('\n') + outcome.error);
    }
}

// Standby: the last live revolution again, so switches and the correction still show.
void MainWindow::redrawLastScan()
{
    cloudwend::RedrawPass pass;
    if (!liveSession.redraw(revolutionInputs(), pass)) return;
    // Whether points are coloured by intensity is the start-up selection's.
    if (!selectionTaken) return;
    Plot* p = plot();
    p->setIntensityRange(static_cast<float>(pass.frame.minIntensity), static_cast<float>(pass.frame.maxIntensity));
    p->updata(pass.frame.scanPoints, pass.frame.intensityPoints, pass.frame.nearest.angleRad,
              pass.frame.nearest.distanceMm, pass.frame.nearest.intensity, hasIntensity());
    p->replot();
    if (!exposureModeActive) emit intensitySignal(pass.intensityWindow);
}

void MainWindow::on_actionSave_triggered()
{
    if (isUnlocked()) {
        if (!lumirak::models::switchesBaudWhenUnlocked(model.toStdString())) saveCalibration();
        return;
    }
    // A "Z7V" baud-rate change waiting to be stored takes this action.
    if (lumirak::models::switchesBaudWhenUnlocked(model.toStdString()) && baudSwitchPending) {
        storeBaudSwitch();
        return;
    }
    QString selectedFilter;
    // The folder of the last export (the program's own folder is /usr/bin once installed);
    // the Documents folder the first time.
    QSettings store(QStringLiteral("LUMIRAK"), QStringLiteral("TORVEX"));
    QString folder = store.value(QStringLiteral("exportFolder")).toString();
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString name = cloudwend::seam::saveFileName(this, cloudwend::ScanExport::dialogCaption(), folder,
                                                       cloudwend::ScanExport::dialogFilters(), &selectedFilter);
    if (!name.isEmpty()) store.setValue(QStringLiteral("exportFolder"), QFileInfo(name).absolutePath());
    // A name without a suffix takes the suffix of the filter the user chose.
    liveSession.armExport(name, selectedFilter);
}

void MainWindow::frequencyControlTick()
{
    // An overdue step reply is the control's to handle (it asks the frequency first).
    frequencyControl->tick(sampleRateDialog->sliderValue(), baudSwitchPending);
}

// Not a "Z7V" and not unlocked: the device is opened without scanning and the user picks
// a frequency in the dialog; the frequency control steps towards it on its ticks.
void MainWindow::openFrequencyDialog(bool up)
{
    if (!stopAcquisition()) return;
    if (!connectIdle()) return;
    if (exposureModeActive) {
        exposureStep(up);
        return;
    }
    sampleRateDialog->show();
}

void MainWindow::on_actionAdd_triggered()
{
    if (lumirak::models::stepsFrequencyOneWay(model.toStdString())) {
        if (lumirak::LumirakDriver* driver = lumirak::driver_instance::get()) driver->sendStepUp();
        return;
    }
    if (isUnlocked()) {
        baselineStep(true);
        return;
    }
    openFrequencyDialog(true);
}

void MainWindow::on_actionDis_triggered()
{
    if (lumirak::models::stepsFrequencyOneWay(model.toStdString())) {
        if (lumirak::LumirakDriver* driver = lumirak::driver_instance::get()) driver->sendStepDown();
        return;
    }
    if (isUnlocked()) {
        baselineStep(false);
        return;
    }
    openFrequencyDialog(false);
}

void MainWindow::on_actionExchange_triggered()
{
    // Z7V switches its baud rate here while unlocked.
    if (lumirak::models::switchesBaudWhenUnlocked(model.toStdString())) {
        if (isUnlocked()) switchBaud();
        return;
    }
    QString label = liveSession.rateLabel();
    double samplesPerSecond = liveSession.sampleRate();
    if (cloudwend::switchSampleRate(*motionPort, model, &label, &samplesPerSecond))
        liveSession.setRate(label, samplesPerSecond);
}

void MainWindow::on_actionrotate_right_triggered()
{
    if (isUnlocked()) {
        calibrationStep(true);
        return;
    }
    cloudwend::changeMotorDirection(*motionPort, clockwise, true);
}

void MainWindow::on_actionrotate_left_triggered()
{
    if (isUnlocked()) {
        calibrationStep(false);
        return;
    }
    cloudwend::changeMotorDirection(*motionPort, clockwise, false);
}
