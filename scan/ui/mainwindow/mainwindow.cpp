// Construction, destruction, closing, timers and message boxes of the main window.
#include "lumirak_driver.h"

#include "mainwindow/mainwindow.h"

#include "mainwindow/live_stream_share.h"
#include "shell/skin_style.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QSettings>
#include <QTimerEvent>
#include <cmath>
#include <QToolBar>

#include "acquisition/main_interface_thread.h"
#include "mainwindow/mainwindow_motion_port.h"
#include "mainwindow/mainwindow_ui.h"
#include "shell/message_seam.h"
#include "plot/plot.h"
#include "plot/plotwindow.h"
#include "plot/qcustomplotform.h"
#include "dialogs/sampleratedialog.h"
#include "dialogs/scandialog.h"
#include "settingsdialog/settingsdialog.h"
#include "timing.h"

namespace {
// Brings the window up in dependency order and takes it down again. The constructor builds the
// form, then the dialogs, the plot and the running acquisition thread, and connects signals once
// both ends exist. After that, work arrives as queued signals from the thread or as timer events
// told apart by stored ids. Closing saves the view and settings and asks the thread to disconnect;
// the destructor stops the thread before it frees the widgets. The message boxes here run through
// one function, so their modal loops start in a single place.
constexpr const char* kPlotZoomKey = "plotZoom";
constexpr const char* kPlotZoomPosKey = "plotZoomPos";
constexpr int kThreadStartPollMs = 10;
constexpr int kThreadStartLimitMs = 5000;
constexpr int kThreadQuitWaitMs = 10000;
constexpr int kScanLockWaitMs = 1000;
constexpr int kShutdownPauseMs = 50;
}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new MainWindowUi), motionPort(new MainWindowMotionPort(*this))
{
    ui->setupUi(this);
    // The control works through the port and on the two atomics, so motionPort must exist before
    // it and be freed after it.
    frequencyControl = std::make_unique<cloudwend::FrequencyControl>(*motionPort, currentFrequency, frequencyReplied);

    createChildren();
    setUpChangeLidarAction();

    setWindowTitle(QStringLiteral("LUMIRAK"));
    setStyleSheet(cloudwend::skinnedStyleSheet(QStringLiteral("background:#0d2261"), QStringLiteral("lightblue")));
    skin = QStringLiteral("lightblue");
    ui->action_black->setChecked(true);
    ui->action_blue->setChecked(false);
    for (QAction* a : {ui->actionThresholdAdj, ui->actionSave, ui->actionrotate_right, ui->actionrotate_left,
                       ui->actionAuto_Demarcation, ui->actionExposure, ui->actionFilter})
        setActionEnabled(a, false);
    for (const QString& name : unavailableActions()) setActionEnabled(name, false);


    // Queued connections copy their arguments into an event, which needs the argument types known
    // to Qt's meta-type system. Registering comes before makeConnections so that no queued signal
    // is dropped for an unknown type.
    cloudwend::registerMetaTypes();
    qRegisterMetaType<QVector<node_info>>("QVector<node_info>&");
    qRegisterMetaType<QVector<double>>("QVector<double>");
    qRegisterMetaType<QVector<double>>("QVector<double>&");
    qRegisterMetaType<QStringList>("QStringList&");

    // Needs the thread, the settings dialog and the chart from createChildren, because connecting
    // to a null object fails.
    makeConnections();
    subscribeDriverCallbacks();
    // The window is the parent and so the owner; no pointer is kept here.
    new LiveStreamShare(this);
}

MainWindow::~MainWindow()
{
    lumirak::timing::pauseMs(kShutdownPauseMs);
    // TODO(calibration): clear the automatic-calibration flag; delete the settings dialog's
    // scratch file once the settings dialog exists.
    emit exitThreadSignal();
    // exitThreadSignal is queued to the acquisition thread, so emitting it only posts the request.
    // The pauses give that thread time to act on it, and processEvents delivers what it has sent
    // back to the window meanwhile.
    QCoreApplication::processEvents();
    lumirak::timing::pauseMs(kShutdownPauseMs);
    QCoreApplication::processEvents();
    lumirak::timing::pauseMs(kShutdownPauseMs);
    thread->quit();
    if (!thread->wait(kThreadQuitWaitMs)) qWarning() << "acquisition thread did not stop in time";
    // An id of -1 means no timer, and startTimer returns 0 on failure; the test skips both.
    for (int* id : {&frequencyTimer, &updateTimer, &redrawTimer}) {
        if (*id > 0) killTimer(*id);
        *id = -1;
    }
    // Waits up to a second for a holder of the lock to let go, since destroying a locked QMutex is
    // undefined. The lock itself is not needed, so it is released at once.
    if (scanLock.tryLock(kScanLockWaitMs)) scanLock.unlock();
    // The driver outlives the window: no callback may reach a destroyed window.
    unsubscribeDriverCallbacks();

    // Deleting a QThread that still runs aborts the program, so after a timed-out wait the object
    // is deliberately leaked.
    if (thread->isFinished()) delete thread;
    else qWarning() << "leaving the acquisition thread object behind: it still runs";
    thread = nullptr;
    delete scanDialog;
    delete frequencyLabel;
    delete chart;
    delete plotWindow;
    delete ui;
    // The control refers to *motionPort. Left to the member destructors it would go after this
    // body, when the port is already deleted.
    frequencyControl.reset();
    delete motionPort;
}

void MainWindow::createChildren()
{
    plotWindow = new PlotWindow(this);
    // Must follow the creation of plotWindow: until then plot() returns null and the stored view
    // would be skipped silently.
    restorePlotView();
    plotWindow->setObjectName(QStringLiteral("plotWindow"));
    ui->gridLayout->addWidget(plotWindow, 0, 0);
    settingsDialog = new SettingsDialog(this);
    settingsDialog->setModal(true);
    settingsDialog->hide();
    // TODO(client update): the downloader.

    scanDialog = new ScanDialog(this);
    scanDialog->setModal(true);
    scanDialog->close();
    sampleRateDialog = new SampleRateDialog(this);
    sampleRateDialog->setModal(true);
    sampleRateDialog->hide();

    frequencyLabel = new QLabel(QStringLiteral("7.0Hz"), this);
    frequencyLabel->setObjectName(QStringLiteral("frequencyLabel"));
    QFont font = frequencyLabel->font();
    font.setPixelSize(30);
    frequencyLabel->setFont(font);
    frequencyLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    frequencyLabel->setStyleSheet(QStringLiteral("color:rgb(240,240,240)"));
    // The label takes up the free width of the tool bar, so its right-aligned text sits at the far
    // end.
    frequencyLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->mainToolBar->addWidget(frequencyLabel);

    // The thread has to exist before makeConnections, which uses it as sender and receiver.
    startAcquisitionThread();
    createUpdateChildren();

    chart = new QcustomPlotForm(this);
    chart->close();
}

void MainWindow::startAcquisitionThread()
{
    thread = new MainInterfaceThread();
    // The object is moved into the thread it manages so that its queued slots run there and not on
    // the interface thread. This has to happen before start(), while the object still belongs to
    // the calling thread, and it works only for an object without a parent.
    thread->moveToThread(thread);
    thread->start(QThread::TimeCriticalPriority);
    lumirak::timing::Stopwatch waited;
    // Polls every 10 ms for at most 5000 ms while keeping the window's events moving. A timeout is
    // only logged and construction goes on.
    while (!thread->isRunning() && waited.elapsedMs() < kThreadStartLimitMs) {
        QCoreApplication::processEvents();
        QThread::msleep(kThreadStartPollMs);
    }
    if (!thread->isRunning()) qWarning() << "acquisition thread did not report that it runs";
}

void MainWindow::makeConnections()
{
    connect(this, &MainWindow::connectDataConnectionSignal, thread, &MainInterfaceThread::connectDataConnectionSlot,
            Qt::QueuedConnection);
    // Direct, so the dialog has taken the new settings by the time the emit returns.
    connect(this, &MainWindow::globalSettingsChangedSignal, settingsDialog, &SettingsDialog::globalSettingsChangedSlot,
            Qt::DirectConnection);
    connect(this, &MainWindow::exitThreadSignal, thread, &MainInterfaceThread::exitThreadSlot, Qt::QueuedConnection);
    // Sender and receiver are both the window, yet the connection is queued: the signal may be
    // raised on the driver's thread, and the slot must run on the interface thread.
    connect(this, &MainWindow::exceptionSignal, this, &MainWindow::exceptionSlot, Qt::QueuedConnection);
    connect(this, &MainWindow::intensitySignal, chart, &QcustomPlotForm::intensitySlot, Qt::QueuedConnection);
    connect(this, &MainWindow::intensityScaleSignal, chart, &QcustomPlotForm::intensityScale, Qt::QueuedConnection);

    connect(thread, &MainInterfaceThread::dataConnectionStatusSignal, this, &MainWindow::dataConnectionStatusSlot,
            Qt::QueuedConnection);
    connect(thread, &MainInterfaceThread::sendingScanInfo, this, &MainWindow::scanDataSlot, Qt::QueuedConnection);
    connect(thread, &MainInterfaceThread::sendingDeviceStatusInfo, this, &MainWindow::DeviceStatusInfo,
            Qt::QueuedConnection);
    connect(thread, &MainInterfaceThread::sendingVersion, this, &MainWindow::modelVersion, Qt::QueuedConnection);
    connect(thread, &MainInterfaceThread::sendingMotorDIR, this, &MainWindow::motorDir, Qt::QueuedConnection);
    connect(thread, &MainInterfaceThread::streamProblemSignal, this, &MainWindow::streamProblemSlot,
            Qt::QueuedConnection);
    // Second receiver of this signal. Queued calls are posted in connection order, so the window's
    // own slot starts before the dialog's.
    connect(thread, &MainInterfaceThread::dataConnectionStatusSignal, settingsDialog,
            &SettingsDialog::dataConnectionStatusSlot, Qt::QueuedConnection);
    connect(settingsDialog, &SettingsDialog::disconnectSignal, this, &MainWindow::disconnectSlot);
    connect(settingsDialog, &SettingsDialog::resumeAcquisitionSignal, this, &MainWindow::resumeAcquisition,
            Qt::QueuedConnection);
    connect(settingsDialog->checkForUpdates, &QPushButton::clicked, this, &MainWindow::checkForUpdatesSlot);
    // TODO(calibration): calibrationStart -> calibrationStartSlot. The client update's connections: createUpdateChildren.
}

QStringList MainWindow::unavailableActions()
{
    // The automatic two-direction calibration comes with its own feature.
    return {QStringLiteral("actionAuto_Demarcation")};
}

void MainWindow::setActionEnabled(QAction* action, bool enabled)
{
    if (!action) return;
    // A request to enable is turned into a disable for a listed action, matched by object name:
    // asking for true on "actionAuto_Demarcation" still leaves it grey. Callers can therefore
    // follow their own rules without knowing the list, provided they come through here and not
    // through QAction::setEnabled.
    if (enabled && unavailableActions().contains(action->objectName())) enabled = false;
    action->setEnabled(enabled);
}

void MainWindow::setActionEnabled(const QString& objectName, bool enabled)
{
    // Looks only at actions whose direct parent is the window. An unknown name gives null, which
    // the other overload ignores.
    setActionEnabled(findChild<QAction*>(objectName, Qt::FindDirectChildrenOnly), enabled);
}

Plot* MainWindow::plot() const
{
    return plotWindow ? plotWindow->plot() : nullptr;
}

// The record is a copy and goes stale when the dialog changes, so call this before sending it. The
// dialog must collect its fields first, or the copy would hold the previous values.
void MainWindow::refreshRecord()
{
    if (!settingsDialog) return;
    settingsDialog->collectSettings();
    record = settingsDialog->settingsRecord();
}

void MainWindow::startRedrawTimer()
{
    // Starting twice would overwrite the id and leave the first timer running with no way to stop
    // it. 80 ms gives about 12 redraws a second.
    if (redrawTimer <= 0) redrawTimer = startTimer(80, Qt::CoarseTimer);
}

void MainWindow::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == frequencyTimer) {
        frequencyControlTick();
    } else if (id == updateTimer) {
        updateTimerTick();
    } else if (id == redrawTimer) {
        redrawLastScan();
    } else if (id == calibrationSaveTimer) {
        calibrationTimerFired();
    }
}

// The plot's zoom and pan are the user's: they are kept between sessions.
void MainWindow::savePlotView()
{
    if (!plot()) return;
    QSettings store(QStringLiteral("LUMIRAK"), QStringLiteral("TORVEX"));
    store.setValue(QLatin1String(kPlotZoomKey), plot()->zoomFactor());
    store.setValue(QLatin1String(kPlotZoomPosKey), plot()->zoomPos());
}

void MainWindow::restorePlotView()
{
    if (!plot()) return;
    QSettings store(QStringLiteral("LUMIRAK"), QStringLiteral("TORVEX"));
    const double factor = store.value(QLatin1String(kPlotZoomKey), 1.0).toDouble();
    const QPointF pos = store.value(QLatin1String(kPlotZoomPosKey), QPointF()).toPointF();
    // Missing keys give factor 1.0 and the origin. Text that is no number reads as 0 and is
    // refused, as are NaN and factors above 1.0, so a damaged store leaves the plot's default
    // view: 0.5 is applied, 1.5 is not.
    if (factor > 0 && factor <= 1.0 && std::isfinite(pos.x()) && std::isfinite(pos.y())) plot()->zoom(pos, factor);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    savePlotView();
    // Refreshed first because the disconnect request below carries the record by value.
    refreshRecord();
    emit connectDataConnectionSignal(record, false);
    if (settingsDialog && settingsDialog->isVisible()) settingsDialog->hide();
    saveUserSettings();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // Rewrites every text of the form, so whatever depends on the current state has to be put
        // back afterwards.
        ui->retranslateUi(this);
        retranslateChangeLidar();
        // The text set-up knows nothing of the connection: show the current state again
        // (connecting and stopping keep the look they had).
        showConnectState(connectShowsWorking);
        setWindowTitle(statusLine.isEmpty() ? QStringLiteral("LUMIRAK") : statusLine);
    }
    QMainWindow::changeEvent(event);
}

int MainWindow::runMessageBox(QMessageBox* box)
{
    return cloudwend::seam::exec(*box);
}

void MainWindow::Qmeessage(QString info)
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(), info, QMessageBox::Ok, this,
                                Qt::Dialog | Qt::FramelessWindowHint);
    box->setObjectName(QStringLiteral("Qmeessage"));
    box->setModal(true);
    // Matches the surroundings: white over the visible main window, dark blue while the window is
    // not yet shown.
    box->setStyleSheet(isVisible() ? QStringLiteral("background:white; color:rgb(0,0,0)")
                                   : QStringLiteral("background:#0d2261; color:rgb(255,255,255)"));
    runMessageBox(box);
    delete box;
}

bool MainWindow::qButtonMeessage(QString info)
{
    auto* box = new QMessageBox(QMessageBox::Question, QString(), info, QMessageBox::Yes | QMessageBox::No, this,
                                Qt::Dialog | Qt::FramelessWindowHint);
    box->setObjectName(QStringLiteral("qButtonMeessage"));
    // Enter therefore answers Yes.
    box->setDefaultButton(QMessageBox::Yes);
    box->setModal(true);
    box->setStyleSheet(isVisible() ? QStringLiteral("background:white; color:rgb(0,0,0)")
                                   : QStringLiteral("background:#0d2261; color:rgb(255,255,255)"));
    // Any result other than Yes counts as a refusal.
    const bool yes = runMessageBox(box) == QMessageBox::Yes;
    delete box;
    return yes;
}

void MainWindow::mainMesssage(QString info)
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(), info, QMessageBox::Ok, this,
                                Qt::Dialog | Qt::FramelessWindowHint);
    box->setObjectName(QStringLiteral("mainMesssage"));
    box->setModal(true);
    // Unlike the two boxes above, the colours do not depend on whether the window is visible.
    box->setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
    runMessageBox(box);
    delete box;
}
