/*
 * Forwards the motion procedures' requests to the main window, its plot and its sample-rate
 * dialog, adding no state but the window reference.
 */
#include "lumirak_driver.h"

#include "mainwindow/mainwindow_motion_port.h"

#include <QAction>
#include <QCoreApplication>

#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_console_port.h"
#include "mainwindow/mainwindow_ui.h"
#include "plot/plot.h"
#include "dialogs/sampleratedialog.h"

namespace {

cloudwend::WindowSide motionSide(MainWindow& window)
{
    cloudwend::WindowSide side = mainWindowSide(window);
    // Must follow mainWindowSide, which has just set a debug-log sink here.
    side.log = nullptr;
    return side;
}

}  // namespace

MainWindowMotionPort::MainWindowMotionPort(MainWindow& window)
    : WindowServicePort(motionSide(window)), window_(window)
{
}

void MainWindowMotionPort::showFrequency(double shownHz)
{
    window_.plot()->setFrequency(shownHz);
    window_.plot()->repaint();
}

void MainWindowMotionPort::setDialogFrequency(double shownHz)
{
    window_.sampleRateDialog->setShownFrequency(shownHz);
}

void MainWindowMotionPort::showRate(const QString& rateLabel)
{
    window_.plot()->updateRate(rateLabel);
}

void MainWindowMotionPort::directionChanged(bool clockwise)
{
    // The current direction's button goes grey: clockwise true disables rotate_right and enables
    // rotate_left. Unlike motorDir, this leaves the window's own clockwise member unwritten.
    window_.setActionEnabled(window_.ui->actionrotate_right, !clockwise);
    window_.setActionEnabled(window_.ui->actionrotate_left, clockwise);
    bool flag = clockwise;
    window_.plot()->applyClockwise(flag);
}

void MainWindowMotionPort::reattachDriverEvents(lumirak::LumirakDriver& driver)
{
    // Detach first, then subscribe: in the reverse order disconnect_all would also drop the
    // window's new stream handler.
    driver.StreamEvent.disconnect_all();
    driver.ProgressEvent.disconnect(&window_);
    window_.subscribeDriverCallbacks();
}

void MainWindowMotionPort::stopAcquisition()
{
    // Blocks for up to about 10 s while processing events, so other slots may run before it
    // returns.
    window_.stopAcquisition();
}

bool MainWindowMotionPort::connectIdle()
{
    return window_.connectIdle();
}
