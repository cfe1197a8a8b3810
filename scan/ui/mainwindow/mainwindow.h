#pragma once
// The tool's main window: the polar scan view under one tool bar, the connect/disconnect
// state machine towards the acquisition thread, the device reports, the view and filter
// switches and the skins.
//
// Thread rules: the window, its dialogs and timers live on the interface thread. The
// acquisition thread (MainInterfaceThread, in its own QThread) is reached only through
// queued signals. The two driver callbacks run on the thread that raises the driver event:
// the stream callback only stores currentFrequency / frequencyReplied (atomics) and emits
// exceptionSignal (queued to exceptionSlot); the progress callback pumps this thread's
// events and is only raised by console operations started from this thread.
// stopAcquisition, exceptionSlot and the construction wait process events while they wait,
// so slots may be re-entered during them.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>

#include "service/calibration/calibration_store.h"
#include "update/client_update.h"
#include "service/motion/frequency_control.h"
#include "service/calibration/line_extraction.h"
#include "service/calibration/wall_measurement.h"
#include "acquisition/meta_types.h"
#include "live/live_session.h"
#include "acquisition/settings.h"

class MainInterfaceThread;
class MainWindowMotionPort;
class PlotWindow;
class Plot;
class QcustomPlotForm;
class QLabel;
class QGCFileDownload;
class QMessageBox;
class QProgressDialog;
class SampleRateDialog;
class ScanDialog;
class SelectUI;
class SettingsDialog;
struct MainWindowUi;

// What the window takes over from the start-up dialog (read from SelectUI by setSelectUI;
// tests and tools may hand it in directly through applySelection).
struct StartupSelection {
    QString model;        // the model combo box text
    int modelIndex = 0;   // persisted as "index"
    QString portText;     // the port combo box text, persisted as "port"
    QString portName;     // port without a ":port" suffix
    int baud = 115200;    // getBaud: baud rate or TCP port
    bool intensity = false;
    bool heartbeat = false;  // power-off protection check box
    QString serialNum;
    lumirak::DeviceInfo deviceInfo;
    QString language = QStringLiteral("Chinese");
    QString skin = QStringLiteral("lightblue");
    QStringList userModels;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Called by the program entry after the start-up dialog was accepted.
    void setSelectUI(SelectUI* dialog, bool checkUpdate);
    // Everything an accepted start-up dialog hands over: selection, motor direction,
    // versions, device report (entry, and "Change lidar..." after the dialog again).
    void adoptStartupDialog(SelectUI* dialog, bool checkUpdate);
    QAction* changeLidarAction() const { return changeLidarAction_; }
    void applySelection(const StartupSelection& selection, bool checkUpdate);
    void setAppPath(const QString& path) { appPath = path; }
    // The program file the client update replaces; the running program unless set (tests).
    void setUpdateTarget(const QString& path);
    void saveUserSettings();

    // Shared steps of the service features: stop the acquisition and wait for the thread's
    // answer (false when it did not answer within kStopWaitLimitMs); open the device
    // without scanning (false, after a message, when it cannot be opened).
    bool stopAcquisition();
    bool connectIdle();

    // State read by the pipeline, export, calibration and tests.
    bool isConnected() const { return connected; }
    bool isErrorReported() const { return errorReported; }
    bool isSaveEnabledFlag() const { return saveEnabledFlag; }
    QString modelName() const { return model; }
    QString status() const { return statusLine; }
    QString rateText() const { return liveSession.rateLabel(); }
    double rate() const { return liveSession.sampleRate(); }
    int rateCodeValue() const { return rateCode; }
    QString serialNumber() const { return serialNum; }
    bool isNormalExposure() const { return normal_exposure; }
    double frequency() const { return currentFrequency.load(); }
    bool isClockwise() const { return clockwise; }
    double correction() const { return correctionAngle; }
    int intensityWindowLength() const { return intensityLength; }
    bool intensityShiftFlag() const { return intensityShift; }
    bool isDistanceFilter() const { return distanceFilter; }
    bool isLineFilter() const { return lineFilter; }
    bool isMonotonousFilter() const { return monotonousFilter; }
    QString currentSkin() const { return skin; }
    bool hasIntensity() const { return selection.intensity; }
    const Settings& connectionRecord() const { return record; }
    int firmwareMajor() const { return firmwareMajorVersion; }
    int firmwareMinor() const { return firmwareMinorVersion; }
    int revolutionCount() const { return liveSession.revolutionCounter(); }
    bool isRedrawTimerRunning() const { return redrawTimer > 0; }
    bool isFrequencyTimerRunning() const { return frequencyTimer > 0; }
    Plot* plot() const;
    QcustomPlotForm* intensityChart() const { return chart; }
    ScanDialog* connectingWindow() const { return scanDialog; }
    SettingsDialog* settingsWindow() const { return settingsDialog; }
    QLabel* frequencyText() const { return frequencyLabel; }
    SampleRateDialog* frequencyDialog() const { return sampleRateDialog; }
    const cloudwend::ScanDisplay& display() const { return liveSession.display(); }
    const cloudwend::ScanExport& exporter() const { return liveSession.exporter(); }
    MainInterfaceThread* acquisitionThread() const { return thread; }

    // Actions whose feature is not in this build: they stay disabled whatever the state
    // machine decides (the state machine's own flags still follow the rules).
    static QStringList unavailableActions();

signals:
    void connectDataConnectionSignal(Settings settings, bool connect);
    void globalSettingsChangedSignal(Settings globalSettings);
    void exitThreadSignal();
    void exceptionSignal();
    void intensitySignal(QVector<double> data);
    void intensityScaleSignal(int scale, bool shift);

public slots:
    void on_actionconnnect_triggered(bool checked);
    void dataConnectionStatusSlot(bool isConnected, QString message, bool isWaiting);
    void disconnectSlot(bool checked);
    void exceptionSlot();
    // Bytes arrive but nothing decodes: shown once, with the likely cause.
    void streamProblemSlot(QString text);
    void DeviceStatusInfo(QString model, QString info, QString serialNum, int rate, double frequency = 0,
                          bool normal_exposure = true);
    void modelVersion(uchar max, uchar min, uchar hardversion, float angle_offset);
    void motorDir(bool clockwise);
    void scanDataSlot(QVector<node_info> info, int count);

    void Qmeessage(QString info);
    bool qButtonMeessage(QString info);
    void mainMesssage(QString info);
    // A failed connection: why and what to do, with "Change lidar..." beside OK when the
    // start-up dialog can be reached.
    void connectFailureBox(QString info);
    // "Change lidar...": stops the acquisition, disconnects, reopens the start-up dialog and
    // takes over its new choice when it is accepted (mainwindow_change_lidar.cpp).
    void changeLidar();
    // A service job that had stopped the scan ended well: scan again (the settings dialog
    // may still be open; it stops the scan again before its next job).
    void resumeAcquisition();
    // Standby: the last frame and its figures greyed, so they do not pass for live ones.
    void showStandbyLook(bool standby);

    void on_actionSettings_triggered();
    void onaction_black_triggered();
    void onaction_blue_triggered();
    void on_actionchangView_triggered(bool checked);
    void on_actionIntensityShow_triggered(bool checked);
    void on_actionIntensity_scale_triggered(bool checked);
    void on_actionExposureMode_triggered(bool checked);
    void on_actionFilter_toggled(bool arg1);
    void on_actionFilterLine_triggered(bool checked);

    void on_actionSave_triggered();
    void on_actionAdd_triggered();
    void on_actionDis_triggered();
    void on_actionExchange_triggered();
    void on_actionrotate_left_triggered();
    void on_actionrotate_right_triggered();
    // Calibration (mainwindow_calibration.cpp).
    void on_actionUnlock_triggered(bool checked);
    void on_actionAuto_Fix_triggered(bool checked);
    void calibrationStartSlot(int total, int value);
    // Exposure, thresholds and the baud switch (mainwindow_tuning.cpp).
    void on_actionExposure_triggered(bool checked);
    void on_actionThresholdAdj_triggered();

    // Client update and About box.
    void on_actionhelp_triggered();
    void on_actionupdate_triggered();
    void checkForUpdatesSlot();
    void cancleCheckForUpdatesSlot();
    void ondownloadProgress(qint64 curr, qint64 total);
    void onerror(QString errorMsg);
    void onUpdateChecked(bool newer, cloudwend::update::Version best);
    void onUpdateInstalled(QString target);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend struct MainWindowUi;
    friend class MainWindowMotionPort;

    void createChildren();
    void setUpChangeLidarAction();
    void retranslateChangeLidar();
    void savePlotView();
    void restorePlotView();
    // After a save: where the file went, or why it could not be written.
    void reportSave(const cloudwend::ExportOutcome& outcome);
    void createUpdateChildren();
    void updateTimerTick();
    QMessageBox::StandardButton updateBox(const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons);
    void startAcquisitionThread();
    void makeConnections();
    void subscribeDriverCallbacks();
    void unsubscribeDriverCallbacks();
    void streamCallback(int value);
    void progressCallback();
    void refreshRecord();
    void refreshSelectionFromDialog();
    void fillRecordFromSelection();
    void setActionEnabled(QAction* action, bool enabled);
    void setActionEnabled(const QString& objectName, bool enabled);
    void showConnectState(bool working);
    void replaceInTitle(const QString& from, const QString& to);
    void startRedrawTimer();
    void redrawLastScan();
    cloudwend::RevolutionInputs revolutionInputs() const;
    void frequencyControlTick();
    void openFrequencyDialog(bool up);
    int runMessageBox(QMessageBox* box);
    QString connectToolTip(const QString& text) const;
    // Calibration (mainwindow_calibration.cpp).
    bool isUnlocked() const;
    void calibrationStep(bool right);
    void baselineStep(bool up);
    void saveCalibration();
    void calibrationTimerFired();
    void loadFileCorrection();
    // The measured lines of the wall measurement, and its new zero correction.
    void showWallMeasurement(Plot* plot, const cloudwend::LiveFrame& frame);
    bool switchExposure(bool on);
    void exposureStep(bool up);
    void switchBaud();
    void storeBaudSwitch();

    MainWindowUi* ui = nullptr;
    MainWindowMotionPort* motionPort = nullptr;
    PlotWindow* plotWindow = nullptr;
    ScanDialog* scanDialog = nullptr;
    SettingsDialog* settingsDialog = nullptr;
    SampleRateDialog* sampleRateDialog = nullptr;
    QcustomPlotForm* chart = nullptr;
    QLabel* frequencyLabel = nullptr;
    MainInterfaceThread* thread = nullptr;
    SelectUI* selectUI = nullptr;
    QAction* changeLidarAction_ = nullptr;
    class QGraphicsColorizeEffect* standbyEffect = nullptr;
    StartupSelection selection;
    bool selectionTaken = false;
    QString appPath;

    Settings record;
    bool connected = false;
    bool errorReported = false;
    bool saveEnabledFlag = false;
    bool connectShowsWorking = false;  // the connect action shows "断开" and the pause icon
    QString model;
    QString statusLine;
    int rateCode = 0;
    QString serialNum;
    bool normal_exposure = true;
    std::atomic<double> currentFrequency{0};
    double frequencyOffset = 0.4;
    std::atomic<bool> frequencyReplied{true};
    bool clockwise = true;
    int firmwareMajorVersion = 0;
    int firmwareMinorVersion = 0;
    double correctionAngle = 0;
    double initialCorrectionAngle = 0;
    double appliedCorrectionAngle = 0;
    bool autoFixArmed = false;
    int rightPresses = 0;
    int leftPresses = 0;
    double baselineHeight = 0;
    bool silentSave = false;
    cloudwend::CalibrationStore calibrationStore;
    int intensityLength = 40;
    bool intensityShift = false;
    bool distanceFilter = false;
    bool lineFilter = false;
    bool monotonousFilter = false;
    QString skin = QStringLiteral("lightblue");
    bool exposureModeActive = false;  // the device reported exposure tuning on
    bool baudSwitchPending = false;   // a "Z7V" baud-rate change waits to be stored
    long switchedBaud = 0;

    int frequencyTimer = -1;
    int redrawTimer = -1;
    int updateTimer = -1;
    // Client update (GUI thread only).
    QGCFileDownload* downloader = nullptr;
    cloudwend::update::ClientUpdater* updater = nullptr;
    QProgressDialog* updateProgress = nullptr;
    QString updateTarget;
    bool checkBusy = false;
    bool manualCheck = false;
    bool updateDownloadRunning = false;
    QString bestVersionLine;
    int calibrationSaveTimer = -1;
    QMutex scanLock;

    // What the live view keeps between revolutions; its revolution counter may be reset
    // from the reception thread (stream value -4).
    cloudwend::LiveSession liveSession;
    // Steps the device towards the frequency dialog's target on every frequencyTimer tick.
    // It reads and writes currentFrequency / frequencyReplied above (the stream callback
    // writes them too), so it is created after them.
    std::unique_ptr<cloudwend::FrequencyControl> frequencyControl;
};
