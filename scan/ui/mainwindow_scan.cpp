// Per-revolution display and the motion controls of the main window.
//
// The display here is deliberately plain: it converts nodes to plot points and feeds the
// plot. The per-scan pipeline (filters, nearest point, intensity window, rate read-outs,
// export and calibration hooks) replaces the marked spots.
// The driver first: its signal utility has a member named like Qt's emit keyword.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <cmath>

#include "mainwindow.h"
#include "mainwindow_ui.h"
#include "plot.h"
#include "mainwindow_motion_port.h"
#include "motion_procedures.h"
#include "timing.h"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kMaxRangeMm = 64.0 * 1000;
}  // namespace

void MainWindow::scanDataSlot(QVector<node_info> info, int count)
{
    // Rate bookkeeping: the first four revolutions after a reset only restart the measurement.
    if (++revolutionCounter <= 4) {
        startTime = QDateTime::currentMSecsSinceEpoch();
        pointTotal = 0;
    } else {
        revolutionCounter = 6;
        pointTotal += static_cast<quint64>(count);
    }
    if (!scanLock.tryLock()) return;
    if (info.size() < 2 || info.size() > 5000) {
        scanLock.unlock();
        return;
    }
    // PIPELINE: export start step.
    if (redrawTimer > 0) {
        killTimer(redrawTimer);
        redrawTimer = -1;
    }
    lastScan = info;
    // PIPELINE: filter stage, display loop, intensity window, export end, wall measurement,
    // sample-rate label, frequency read-out, intensitySignal and points per second.
    drawRevolution(info);
    scanLock.unlock();
}

void MainWindow::redrawLastScan()
{
    if (lastScan.size() < 2 || lastScan.size() > 5000) return;
    // PIPELINE: the reduced redraw pass (filters, no labels, intensitySignal).
    drawRevolution(lastScan);
}

void MainWindow::drawRevolution(const QVector<node_info>& nodes)
{
    QVector<QPointF> points(nodes.size());
    QVector<QPointF> intensities(nodes.size());
    double minIntensity = 999999;
    double maxIntensity = -999999;
    for (int i = 0; i < nodes.size(); ++i) {
        const node_info& n = nodes[i];
        double angle = ((n.angle_q6 >> 1) / 64.0 + correctionAngle) * kPi / 180.0;
        if (angle > 2 * kPi) angle -= 2 * kPi;
        if (angle < 0) angle += 2 * kPi;
        const double distance = std::min<double>(n.distance, kMaxRangeMm);
        const double intensity = n.quality >> 2;
        minIntensity = std::min(minIntensity, intensity);
        maxIntensity = std::max(maxIntensity, intensity);
        points[i] = QPointF(angle, distance);
        intensities[i] = QPointF(angle, intensity);
    }
    Plot* p = plot();
    p->setIntensityRange(static_cast<float>(minIntensity), static_cast<float>(maxIntensity));
    p->updata(points, intensities, 0, 0, 0, hasIntensity());
    p->updateRate(rateLabel);
    p->replot();
}

void MainWindow::frequencyControlTick()
{
    if (!frequencyLock.tryLock()) return;
    // FREQUENCY CONTROL: step the device towards the dialog's target (needs SampleRateDialog).
    plot()->setFrequency(0);
    frequencyLock.unlock();
}

void MainWindow::on_actionAdd_triggered()
{
    if (model.contains(QLatin1String("Z7V"))) {
        if (lumirak::LumirakDriver* driver = lumirak::driver_instance::get()) driver->sendStepUp();
        return;
    }
    // FREQUENCY CONTROL: baseline step when unlocked; else stop, connectIdle and show the
    // SampleRateDialog (or step the exposure while tuning it).
}

void MainWindow::on_actionDis_triggered()
{
    if (model.contains(QLatin1String("Z7V"))) {
        if (lumirak::LumirakDriver* driver = lumirak::driver_instance::get()) driver->sendStepDown();
        return;
    }
    // FREQUENCY CONTROL: mirror image of on_actionAdd_triggered.
}

void MainWindow::on_actionExchange_triggered()
{
    // Z7V switches its baud rate here while unlocked (threshold/baud feature, not in this build).
    if (model.contains(QLatin1String("Z7V"))) return;
    cloudwend::switchSampleRate(*motionPort, model, &rateLabel, &sampleRate);
}

void MainWindow::on_actionrotate_right_triggered()
{
    // CALIBRATION: manual calibration step while unlocked.
    cloudwend::changeMotorDirection(*motionPort, clockwise, true);
}

void MainWindow::on_actionrotate_left_triggered()
{
    // CALIBRATION: manual calibration step while unlocked.
    cloudwend::changeMotorDirection(*motionPort, clockwise, false);
}
