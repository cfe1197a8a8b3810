// View and filter switches, the exposure-mode switch and the skins of the main window.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>

#include "mainwindow/mainwindow.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/skin_style.h"
#include "mainwindow/mainwindow_ui.h"
#include "shell/message_seam.h"
#include "plot/plot.h"
#include "plot/qcustomplotform.h"
#include "live/exposure_mode.h"
#include "live/toolbar_rules.h"

void MainWindow::on_actionchangView_triggered(bool checked)
{
    plot()->setViewIntensity(checked);
}

void MainWindow::on_actionIntensityShow_triggered(bool checked)
{
    if (!checked) {
        chart->close();
        return;
    }
    const QRect g = geometry();
    chart->move(width() - chart->width(), (g.top() + g.bottom()) / 2 - chart->height() / 2);
    chart->show();
}

void MainWindow::on_actionIntensity_scale_triggered(bool checked)
{
    // The same length sets how many values exposureStep sends, so the chart's scale and its data
    // stay in step.
    intensityLength = checked ? 80 : 40;
    emit intensityScaleSignal(intensityLength, intensityShift);
}

// Listens to toggled, so it also follows changes made by setChecked in code, unlike the slots here
// that listen to triggered.
void MainWindow::on_actionFilter_toggled(bool arg1)
{
    distanceFilter = arg1;
}

void MainWindow::on_actionFilterLine_triggered(bool checked)
{
    if (checked) {
        // Reset before asking, so cancelling the question still switches the line filter on, with
        // the non-monotonous strategy.
        monotonousFilter = false;
        bool ok = false;
        const QStringList items = {tr("Non-montonous"), tr("Monotonous")};
        const QString choice =
            cloudwend::seam::item(this, tr("Filter Strategy"), tr("Strategy:"), items, 0, false, &ok);
        if (ok && !choice.isEmpty()) monotonousFilter = !choice.contains(QLatin1String("Non-"));
    }
    lineFilter = checked;
}

void MainWindow::on_actionExposureMode_triggered(bool checked)
{
    if (exposureModeFixed(model)) return;
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    // A missing driver counts as no answer, so both cases restore the button in the same way. The
    // callback keeps the window responsive during the exchange.
    const cloudwend::ExposureReply reply =
        driver ? cloudwend::exchangeExposureMode(*driver, checked, [] { QCoreApplication::processEvents(); })
               : cloudwend::ExposureReply::NoAnswer;
    if (reply == cloudwend::ExposureReply::NoAnswer) {
        // The unit's mode is what it was last confirmed to be; the switch goes back to it.
        ui->actionExposureMode->setChecked(!normal_exposure);
        Qmeessage(tr("雷达没有应答, 曝光模式未改变"));
        return;
    }
    // The reply decides, not the click: if the unit answers Normal to a request for low exposure,
    // the button goes back to unchecked.
    normal_exposure = reply == cloudwend::ExposureReply::Normal;
    ui->actionExposureMode->setChecked(!normal_exposure);
    // The status line was written by the acquisition thread, whose English words for the
    // two modes differ from this window's ("Noraml exposure mode." against "Normal
    // Exposure"): swap whichever wording the line carries.
    const char* const kThreadContext = "MainInterfaceThread";
    // Rows are the two sources of wording, this window's and the thread's; in each row the normal
    // mode comes first and the low one second.
    const QString wordings[2][2] = {
        {tr("正常曝光模式"), tr("低曝光模式")},
        {QCoreApplication::translate(kThreadContext, "正常曝光模式"),
         QCoreApplication::translate(kThreadContext, "低曝光模式")}};
    for (const auto& pair : wordings) {
        // The wording to look for is that of the mode just left. After a reply of Normal, the low
        // wording, pair[1], is replaced by pair[0].
        const QString& from = normal_exposure ? pair[1] : pair[0];
        const QString& to = normal_exposure ? pair[0] : pair[1];
        if (statusLine.contains(from)) {
            statusLine.replace(from, to);
            break;
        }
    }
    setWindowTitle(statusLine);
}

// The name does not have the on_<object>_<signal> form, so connectSlotsByName passes it over and
// it needs a connection of its own. The same goes for the blue skin below.
void MainWindow::onaction_black_triggered()
{
    setStyleSheet(cloudwend::skinnedStyleSheet(QStringLiteral("background:black"), QStringLiteral("darkblack")));
    plot()->setPlotBackground(QBrush(Qt::black, Qt::SolidPattern));
    skin = QStringLiteral("darkblack");
    // The two actions are kept exclusive by hand. setChecked emits no triggered signal, so the
    // other skin's slot does not run in turn.
    ui->action_black->setChecked(true);
    ui->action_blue->setChecked(false);
}

void MainWindow::onaction_blue_triggered()
{
    setStyleSheet(cloudwend::skinnedStyleSheet(QStringLiteral("background:#0d2261"), QStringLiteral("lightblue")));
    skin = QStringLiteral("lightblue");
    // The same colour as the style sheet's #0d2261: 0d is 13, 22 is 34 and 61 is 97. Change both
    // together, or the plot stands out from the window.
    plot()->setPlotBackground(QBrush(QColor(13, 34, 97), Qt::SolidPattern));
    ui->action_black->setChecked(false);
    ui->action_blue->setChecked(true);
}

void MainWindow::on_actionSettings_triggered()
{
    if (settingsDialog && !settingsDialog->isVisible()) settingsDialog->show();
}
