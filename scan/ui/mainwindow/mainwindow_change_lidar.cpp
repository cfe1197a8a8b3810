// "Change lidar...": the start-up dialog once more from the running window, and the box a
// failed connection shows, which offers it.
#include <QAction>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_ui.h"
#include "selectui/selectui.h"
#include "settingsdialog/settingsdialog.h"
#include "dialogs/scandialog.h"
#include "startup/model_selection.h"

namespace {

// Two opposite arrows in the tool bar's light ink: another lidar in place of this one.
QIcon swapIcon()
{
    QPixmap pm(30, 30);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(240, 240, 240), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(6, 10), QPointF(24, 10));
    p.drawPolyline(QPolygonF({QPointF(19, 5), QPointF(24, 10), QPointF(19, 15)}));
    p.drawLine(QPointF(24, 20), QPointF(6, 20));
    p.drawPolyline(QPolygonF({QPointF(11, 15), QPointF(6, 20), QPointF(11, 25)}));
    return QIcon(pm);
}

}  // namespace

void MainWindow::setUpChangeLidarAction()
{
    changeLidarAction_ = new QAction(this);
    changeLidarAction_->setIcon(swapIcon());
    changeLidarAction_->setObjectName(QStringLiteral("actionChangeLidar"));
    changeLidarAction_->setEnabled(false);  // until the start-up dialog is known
    // Beside the connect and settings actions, before the first separator.
    QAction* before = nullptr;
    const QList<QAction*> items = ui->mainToolBar->actions();
    const int at = items.indexOf(ui->actionSettings);
    if (at >= 0 && at + 1 < items.size()) before = items.at(at + 1);
    ui->mainToolBar->insertAction(before, changeLidarAction_);
    connect(changeLidarAction_, &QAction::triggered, this, &MainWindow::changeLidar);
    retranslateChangeLidar();
}

void MainWindow::retranslateChangeLidar()
{
    if (!changeLidarAction_) return;
    changeLidarAction_->setText(tr("更换雷达…"));
    changeLidarAction_->setToolTip(MainWindowUi::richToolTip(tr("更换雷达… (断开并重新打开启动对话框)")));
}

void MainWindow::adoptStartupDialog(SelectUI* dialog, bool checkUpdate)
{
    setSelectUI(dialog, checkUpdate);
    if (!dialog) return;
    if (cloudwend::selection::isFamilyModel(dialog->model)) motorDir(dialog->clockwise);
    modelVersion(dialog->max, dialog->min, dialog->hardversion, dialog->angle_offset);
    DeviceStatusInfo(dialog->model, dialog->info, dialog->serialNum, dialog->rate, dialog->frequency,
                     dialog->normal_exposure);
}

void MainWindow::changeLidar()
{
    if (!selectUI) return;
    // A service job or a connection under way owns the device.
    if ((settingsDialog && settingsDialog->isVisible()) || !scanDialog->isHidden()) return;
    if (connected && !stopAcquisition()) {
        Qmeessage(tr("采集未停止, 请断开雷达后重试"));
        return;
    }
    if (lumirak::LumirakDriver* d = lumirak::driver_instance::get()) {
        if (d->isConnected()) d->disconnect();
    }
    selectUI->setReopened(true);
    const int result = selectUI->exec();
    selectUI->setReopened(false);
    if (result == QDialog::Accepted) adoptStartupDialog(selectUI, false);
}

void MainWindow::connectFailureBox(QString info)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), info, QMessageBox::Ok, this,
                                Qt::Dialog | Qt::FramelessWindowHint);
    box->setObjectName(QStringLiteral("connectFailureBox"));
    box->setModal(true);
    // Dark on white in both skins.
    box->setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
    if (selectUI) {
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Open);
        box->button(QMessageBox::Open)->setText(tr("更换雷达…"));
    }
    box->setDefaultButton(QMessageBox::Ok);
    const int answer = runMessageBox(box);
    delete box;
    // Queued: the box may come from inside a connection report still being handled.
    if (answer == QMessageBox::Open) QTimer::singleShot(0, this, &MainWindow::changeLidar);
}
