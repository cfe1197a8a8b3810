// Taking over the start-up selection and the device reports (identification, versions,
// motor direction).
#include "lumirak_driver.h"

#include <QAction>
#include <QDebug>
#include <QLabel>
#include <QSettings>

#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_ui.h"
#include "plot/plot.h"
#include "dialogs/sampleratedialog.h"
#include "live/sample_rate_rules.h"
#include "live/toolbar_rules.h"
#include "service/calibration/calibration_procedures.h"
#include "startup/device_probe.h"

void MainWindow::applySelection(const StartupSelection& taken, bool checkUpdate)
{
    selection = taken;
    selectionTaken = true;
    refreshRecord();
    fillRecordFromSelection();
    record.deviceText = selection.serialNum;
    serialNum = selection.serialNum;

    if (selection.skin == QLatin1String("darkblack")) onaction_black_triggered();
    else if (selection.skin == QLatin1String("lightblue")) onaction_blue_triggered();

    for (const ActionState& s : selectionActionStates(record.model, record.intensity))
        setActionEnabled(s.action, s.enabled);

    saveUserSettings();
    emit globalSettingsChangedSignal(record);
    if (checkUpdate) {
        // TODO(client update): start the update check.
    }
}

void MainWindow::fillRecordFromSelection()
{
    if (!selectionTaken) return;
    record.model = selection.model;
    record.port = selection.portName;
    record.number = selection.baud;
    record.intensity = selection.intensity;
    record.heartbeat = selection.heartbeat;
    record.deviceInfo = selection.deviceInfo;
    record.decoding = cloudwend::probe::decodingForModel(selection.model);
}

void MainWindow::saveUserSettings()
{
    if (!selectionTaken) return;
    refreshSelectionFromDialog();
    QSettings store(QStringLiteral("LUMIRAK"), QStringLiteral("TORVEX"));
    store.setValue(QStringLiteral("index"), selection.modelIndex);
    store.setValue(QStringLiteral("port"), selection.portText);
    store.setValue(QStringLiteral("heartbeat"), selection.heartbeat);
    store.setValue(QStringLiteral("language"), selection.language);
    store.setValue(QStringLiteral("skin"), skin);
    store.setValue(QStringLiteral("UserModel"), selection.userModels);
}

void MainWindow::DeviceStatusInfo(QString model, QString info, QString serialNum, int rate, double frequency,
                                  bool normal_exposure)
{
    this->model = model;
    frequencyControl->setModel(model);
    const IdentificationSwitches switches = identificationSwitches(model);
    plot()->setAzimuthOrigin(switches.azimuthOrigin);
    if (switches.enableThresholdAdj) setActionEnabled(ui->actionThresholdAdj, true);

    statusLine = info;
    rateCode = rate;
    this->serialNum = serialNum;
    this->normal_exposure = normal_exposure;
    ui->actionExposureMode->setChecked(!normal_exposure);

    // The device reports 0 when it was not asked; 7.4 Hz is the usual power-up frequency.
    currentFrequency = (frequency >= 5 && frequency < 50) ? frequency : 7.4;
    // A new identification follows every connection: a step reply the old stream still
    // owed can no longer arrive, so the control may step again.
    frequencyReplied = true;

    setWindowTitle(statusLine);
    setActionEnabled(ui->actionExposureMode, false);
    setActionEnabled(ui->actionFilter, false);

    intensityShift = switches.intensityShift;
    if (switches.enableFilter) setActionEnabled(ui->actionFilter, true);
    if (switches.enableExposureMode) setActionEnabled(ui->actionExposureMode, true);
    emit intensityScaleSignal(intensityLength, intensityShift);

    loadFileCorrection();

    const IdentificationRate identified = identificationRate(model, rate);
    liveSession.setRate(identified.rate.label, identified.rate.samplesPerSecond);
    if (identified.enableExposureMode) setActionEnabled(ui->actionExposureMode, true);
    if (identified.enableSunGlass) {
        setActionEnabled(ui->actionSun, true);
        setActionEnabled(ui->actionGlass, true);
    }
    if (identified.timeOfFlightDecoding) {
        if (lumirak::LumirakDriver* driver = lumirak::driver_instance::get()) {
            driver->setAngleCorrectionEnabled(false);
            driver->setHalfMillimetreDistance(true);
        }
    }

    if (frequency >= 3) {
        const double shown = currentFrequency - frequencyOffset;
        sampleRateDialog->setShownFrequency(shown, true);
        frequencyLabel->setText(tr("%1Hz").arg(shown, 0, 'f', 1));
    }
    plot()->updateRate(liveSession.rateLabel());
    if (frequencyTimer <= 0) frequencyTimer = startTimer(100, Qt::CoarseTimer);
}

void MainWindow::modelVersion(uchar max, uchar min, uchar hardversion, float angle_offset)
{
    refreshRecord();
    record.deviceInfo.firmware_version = static_cast<uint16_t>((max << 8) | min);
    record.deviceInfo.hardware_version = hardversion;
    firmwareMajorVersion = max;
    firmwareMinorVersion = min;
    correctionAngle = initialCorrectionAngle = angle_offset;
    qDebug() << "offset angle: " << angle_offset;
    // A unit whose correction lives in the calibration file reports none itself (0): the
    // file's value stands. Every connect reports the versions after the identification,
    // which has loaded the file already; without this a reconnect would reset it to 0.
    if (angle_offset == 0.0f &&
        cloudwend::correctionHome(model, max, min) == cloudwend::CorrectionHome::HostFile)
        loadFileCorrection();
    emit globalSettingsChangedSignal(record);
}

void MainWindow::motorDir(bool clockwise)
{
    this->clockwise = clockwise;
    // The button of the current direction is disabled.
    setActionEnabled(ui->actionrotate_right, !clockwise);
    setActionEnabled(ui->actionrotate_left, clockwise);
    plot()->applyClockwise(clockwise);
}
