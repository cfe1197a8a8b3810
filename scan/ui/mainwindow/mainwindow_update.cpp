// The main window's part of the client update and the About box: the check started by the user,
// the question, the download with its progress dialog, the replacement and the restart.
#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimerEvent>

#include "dialogs/aboutdialog.h"
#include "update/client_update.h"
#include "update/file_download.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_ui.h"
#include "shell/message_seam.h"
#include "timing.h"

namespace {
// Time between the user's yes and the start of the download.
constexpr int kUpdateStartDelayMs = 1000;
constexpr int kRestartPauseMs = 1000;
}  // namespace

// Has to run before the other update slots, which use the updater and the progress dialog without
// a null check.
void MainWindow::createUpdateChildren()
{
    downloader = new QGCFileDownload(this);
    updater = new cloudwend::update::ClientUpdater(downloader, this);
    // A target set beforehand is kept; otherwise the running program's own file is the one to
    // replace.
    if (updateTarget.isEmpty()) updateTarget = QCoreApplication::applicationFilePath();
    // A finished client update leaves the previous program file beside the new one.
    cloudwend::update::removeLeftoverBackup(updateTarget);

    updateProgress = new QProgressDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
    updateProgress->setObjectName(QStringLiteral("updateProgress"));
    updateProgress->setLabelText(tr("Updating client......"));
    updateProgress->setStyleSheet(QStringLiteral("background:#0d2261; color:rgb(255,255,255)"));
    updateProgress->setAutoFillBackground(false);
    updateProgress->setProperty("canMove", true);
    updateProgress->setModal(true);
    // Left on, these two would reset and close the dialog as soon as the value reached the
    // maximum. The end handlers below do that themselves.
    updateProgress->setAutoClose(false);
    updateProgress->setAutoReset(false);
    // A new QProgressDialog starts a timer that would show it unasked after a few seconds; reset
    // stops that timer.
    updateProgress->reset();
    updateProgress->hide();

    connect(updater, &cloudwend::update::ClientUpdater::checked, this, &MainWindow::onUpdateChecked);
    connect(updater, &cloudwend::update::ClientUpdater::progress, this, &MainWindow::ondownloadProgress);
    connect(updater, &cloudwend::update::ClientUpdater::installed, this, &MainWindow::onUpdateInstalled);
    connect(updater, &cloudwend::update::ClientUpdater::failed, this, &MainWindow::onerror);
    // Ends a packaged install: the state is cleared as after a normal update, but nothing is
    // replaced or restarted, and the user gets the command to run.
    connect(updater, &cloudwend::update::ClientUpdater::packageReady, this, [this](QString deb, QString command) {
        updateDownloadRunning = false;
        checkBusy = false;
        updateProgress->reset();
        updateProgress->hide();
        // Path and command are escaped because the box displays rich text.
        updateBox(tr("有可用更新"),
                  tr("The new package is downloaded and verified:<br>%1<br><br>Install it with:<br><tt>%2</tt>")
                      .arg(deb.toHtmlEscaped(), command.toHtmlEscaped()),
                  QMessageBox::Ok);
    });
    connect(updateProgress, &QProgressDialog::canceled, this, &MainWindow::cancleCheckForUpdatesSlot);
}

void MainWindow::setUpdateTarget(const QString& path)
{
    updateTarget = path;
}

void MainWindow::on_actionhelp_triggered()
{
    if (cloudwend::showAboutBox(this, model, ui->actionupdate->text())) ui->actionupdate->trigger();
}

void MainWindow::on_actionupdate_triggered()
{
    checkForUpdatesSlot();
}

// One check at a time. The busy flag stays set through question and download, and is cleared on a
// no, on no newer version, on success, failure or cancel.
void MainWindow::checkForUpdatesSlot()
{
    if (checkBusy) return;
    manualCheck = true;
    // Set before the check starts, because a refusal that arrives during the call clears it;
    // setting it afterwards would block later checks.
    checkBusy = true;
    updater->setSource(cloudwend::update::loadSource());
    updater->setApplication(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
    updater->setTarget(updateTarget);
    // Installed by the package manager (or in a folder this user cannot write): the check runs
    // as always, "install" offers the verified package instead of replacing files.
    updater->setPackaged(cloudwend::update::isPackagedInstall(updateTarget));
    updater->check();  // a refusal arrives through onerror
}

// An information box in the look of the window's other boxes (readable on either skin).
QMessageBox::StandardButton MainWindow::updateBox(const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Information, title, text, buttons, this, Qt::Dialog | Qt::FramelessWindowHint);
    box.setObjectName(QStringLiteral("updateBox"));
    box.setTextFormat(Qt::RichText);
    // Enter means yes when the box asks a question and OK when it just informs.
    box.setDefaultButton(buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    box.setModal(true);
    box.setStyleSheet(isVisible() ? QStringLiteral("background:white; color:rgb(0,0,0)")
                                  : QStringLiteral("background:#0d2261; color:rgb(255,255,255)"));
    return cloudwend::seam::exec(box);
}

void MainWindow::onUpdateChecked(bool newer, cloudwend::update::Version best)
{
    const QString name = QCoreApplication::applicationName();
    if (newer) {
        const QMessageBox::StandardButton answer =
            updateBox(tr("有可用更新"), tr("是否要更新 %1 到 %2.%3").arg(name).arg(best.major).arg(best.minor),
                      QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            // Kept in a field because the download starts later, from the timer.
            bestVersionLine = best.line;
            // A positive id means that a timer is already running, so a second one is not started.
            if (updateTimer <= 0) updateTimer = startTimer(kUpdateStartDelayMs);
            return;
        }
    } else {
        updateBox(tr("无可用更新"), tr("%1 已是最新版本.").arg(name), QMessageBox::Ok);
    }
    checkBusy = false;
}

void MainWindow::updateTimerTick()
{
    // Timers from startTimer repeat, so it is stopped at the first tick; otherwise the install
    // would start again each second.
    killTimer(updateTimer);
    updateTimer = -1;
    updateDownloadRunning = true;
    // A range of 0 to 0 shows a busy bar until the first report with a known size arrives.
    updateProgress->setRange(0, 0);
    updateProgress->setValue(0);
    updateProgress->show();
    updater->install(bestVersionLine);  // a refusal arrives through onerror
}

void MainWindow::ondownloadProgress(qint64 curr, qint64 total)
{
    // Drops reports that arrive after a cancel or an end, and those without a known total.
    if (!updateDownloadRunning || total <= 0) return;
    // The dialog counts in int: show kilobytes.
    updateProgress->setRange(0, static_cast<int>(total / 1024) + 1);
    // For 10,000,000 bytes the maximum is 9765 + 1 = 9766 and the last value 9765. The extra one
    // also keeps a file under 1 KB from giving the busy range 0 to 0. On a modal dialog setValue
    // handles events, so other slots may run during this call.
    updateProgress->setValue(static_cast<int>(curr / 1024));
}

void MainWindow::onUpdateInstalled(QString target)
{
    updateDownloadRunning = false;
    checkBusy = false;
    updateProgress->reset();
    updateProgress->hide();
    Qmeessage(tr("更新完成... 将重启..... "));
    // quit just asks the event loop to end; the lines after it still run, which is how the new
    // program gets started before this one leaves.
    QCoreApplication::quit();
    lumirak::timing::pauseMs(kRestartPauseMs);
    if (!cloudwend::update::startProgram(target))
        qWarning() << "update: could not start" << target << "- start it by hand";
}

void MainWindow::onerror(QString errorMsg)
{
    checkBusy = false;
    updateDownloadRunning = false;
    updateProgress->reset();
    updateProgress->hide();
    // With manualCheck false the failure stays silent.
    if (manualCheck) Qmeessage(errorMsg);
    // Brings up a window that is still hidden, so that a failed or cancelled update does not leave
    // the user without one.
    if (!isVisible()) showMaximized();
}

void MainWindow::cancleCheckForUpdatesSlot()
{
    // Covers a cancel between the yes and the first tick: without it the timer would still start
    // the download.
    if (updateTimer > 0) killTimer(updateTimer);
    updateTimer = -1;
    updater->cancel();
    checkBusy = false;
    updateDownloadRunning = false;
    updateProgress->reset();
    updateProgress->hide();
    if (!isVisible()) showMaximized();
}
