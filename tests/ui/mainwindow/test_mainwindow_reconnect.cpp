// After a port error the window re-creates the driver and the next connect identifies the
// unit again: what the start-up learned about it must survive that (its zero correction,
// its refined name, its decoding switches), and the frequency control must keep off the
// channel while a connect is outstanding. Against the virtual lidar on a pty, with the
// start-up's own steps run on the first connection as the dialog runs them.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include "acquisition/main_interface_thread.h"
#include "dialogs/sampleratedialog.h"
#include "mainwindow/mainwindow.h"
#include "plot/plot.h"
#include "service/calibration/calibration_store.h"
#include "startup/device_probe.h"
#include "test_env.h"
#include "virtual_lidar.h"

namespace {
constexpr int kConnectWaitMs = 20000;
const QString kSerial = QStringLiteral("2024061200000042");

struct Unit {
    QString chosen;  // the start-up's model text
    int baud;
    bool intensity;
    lidarsim::SimConfig sim;
};
}  // namespace
Q_DECLARE_METATYPE(lidarsim::SimConfig)

class MainWindowReconnectTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void portErrorKeepsWhatTheStartupLearned_data();
    void portErrorKeepsWhatTheStartupLearned();
    void noFrequencyStepWhileConnecting();
    void exposureModeShownOnlyWhenConfirmed();

private:
    // Connects the driver and runs the start-up's steps, then hands the result to a window.
    void startUp(const QString& chosen, int baud, bool intensity, const lidarsim::SimConfig& sim);
    void connectNow();
    QAction* connectAction() { return w->findChild<QAction*>("actionconnnect"); }

    QTemporaryDir dir;
    QString port;
    lidarsim::VirtualLidar* lidar = nullptr;
    MainWindow* w = nullptr;
    SeamRecorder* seam = nullptr;
};

void MainWindowReconnectTest::init() {}

void MainWindowReconnectTest::cleanup()
{
    delete w;
    w = nullptr;
    delete seam;
    seam = nullptr;
    lumirak::driver_instance::destroy();
    delete lidar;
    lidar = nullptr;
}

void MainWindowReconnectTest::startUp(const QString& chosen, int baud, bool intensity, const lidarsim::SimConfig& sim)
{
    port = dir.path() + "/ttyLIDAR";
    lidar = new lidarsim::VirtualLidar(sim);
    std::string error;
    QVERIFY2(lidar->startPty(port.toStdString(), &error), error.c_str());
    lumirak::driver_instance::create();
    lumirak::LumirakDriver* d = lumirak::driver_instance::get();
    QCOMPARE(d->connect(port.toUtf8().constData(), static_cast<uint32_t>(baud), false), 0);
    d->setIntensityMode(intensity);
    StartupSelection s;
    s.model = chosen;
    s.portText = s.portName = port;
    s.baud = baud;
    s.intensity = intensity;
    s.serialNum = kSerial;
    cloudwend::probe::Identity id;
    id.model = chosen;
    id.serialNum = kSerial;
    if (!cloudwend::probe::applyDecodingForModel(*d, chosen)) {
        cloudwend::probe::Expectation expect;
        expect.comboText = chosen;
        expect.baud = baud;
        expect.intensity = intensity;
        QVERIFY(cloudwend::probe::identify(*d, expect, id));
        s.serialNum = id.serialNum;
    }
    seam = new SeamRecorder;
    w = new MainWindow;
    w->applySelection(s, false);
    w->modelVersion(id.major, id.minor, id.hardversion, id.angleOffset);
    w->DeviceStatusInfo(id.model, QStringLiteral("     [待机] 型号: %1").arg(id.model), s.serialNum, id.rate, 0,
                        id.normalExposure);
    w->show();
}

void MainWindowReconnectTest::connectNow()
{
    connectAction()->trigger();
    QVERIFY(connectAction()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);
}

void MainWindowReconnectTest::portErrorKeepsWhatTheStartupLearned_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("intensity");
    QTest::addColumn<lidarsim::SimConfig>("sim");
    QTest::addColumn<double>("fileCorrection");  // stored for the unit's serial before the start
    QTest::addColumn<QString>("name");           // the name the start-up gave it
    QTest::addColumn<double>("correction");      // the correction the window works with

    lidarsim::SimConfig k7uu;  // code 5, firmware 2.40
    QTest::newRow("K7-UU, a file entry it does not use") << "K7-UU" << 230400 << false << k7uu << 1.5 << "K7-UU" << 0.0;
    lidarsim::SimConfig n7;
    n7.modelCode = 4;
    n7.intensity = true;
    QTest::newRow("N7 at 153600 with intensity is N7F") << "N7F" << 153600 << true << n7 << 0.0 << "N7F" << 0.0;
    QTest::newRow("N7 with intensity is N7Max") << "N7Max" << 115200 << true << n7 << 0.0 << "N7Max" << 0.0;
    lidarsim::SimConfig k7f;
    k7f.modelCode = 17;
    k7f.intensity = true;
    QTest::newRow("K30F on a K7F board") << "K30F" << 512000 << true << k7f << 0.0 << "K30F" << 0.0;
    lidarsim::SimConfig k3old;  // code 9 before 1.2: the correction lives in the file
    k3old.modelCode = 9;
    k3old.firmware = 0x0101;
    QTest::newRow("K3 on firmware 1.1, file correction") << "K3" << 230400 << false << k3old << -2.25 << "K3" << -2.25;
    lidarsim::SimConfig k5nn;  // code 9 from 1.2 on: the unit reports its stored offset
    k5nn.modelCode = 9;
    k5nn.firmware = 0x0102;
    k5nn.console.correctionIndexCw = 6;
    QTest::newRow("K5-NN-3 on firmware 1.2, device offset") << "K5-NN-3" << 230400 << false << k5nn << 4.0 << "K5-NN-3"
                                                           << 1.5;
    lidarsim::SimConfig single;  // streams from power-up, answers nothing
    single.modelCode = 12;
    single.streamOnStart = true;
    QTest::newRow("single-channel N5") << "N5" << 115200 << false << single << 0.0 << "N5" << 0.0;
}

void MainWindowReconnectTest::portErrorKeepsWhatTheStartupLearned()
{
    QFETCH(QString, chosen);
    QFETCH(int, baud);
    QFETCH(bool, intensity);
    QFETCH(lidarsim::SimConfig, sim);
    QFETCH(double, fileCorrection);
    QFETCH(QString, name);
    QFETCH(double, correction);

    cloudwend::CalibrationStore store;
    QVERIFY(store.save(kSerial, fileCorrection));
    startUp(chosen, baud, intensity, sim);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(w->modelName(), name);
    QCOMPARE(w->correction(), correction);
    lumirak::LumirakDriver* before = lumirak::driver_instance::get();
    const bool skip = !before->isResponseHeaderExpected();
    const bool plain = before->isPlainMillimetreDistance();
    const bool half = before->isHalfMillimetreDistance();
    const bool angle = before->isAngleCorrectionEnabled();
    const QString rate = w->rateText();
    const bool filterOffered = w->findChild<QAction*>("actionFilter")->isEnabled();
    const bool shift = w->intensityShiftFlag();

    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->plot()->lastPoints().size() > 100, 10000);
    lidar->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isConnected(), kConnectWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(seam->texts.contains("端口异常， 请检查雷达连接"), 5000);
    std::string error;
    QVERIFY2(lidar->replug(&error), error.c_str());
    seam->clear();
    QVERIFY(lumirak::driver_instance::get() != nullptr);
    QVERIFY(!lumirak::driver_instance::get()->isConnected());  // a new driver, as after every port error

    connectNow();
    QVERIFY2(seam->texts.isEmpty(), qPrintable(seam->texts.join("; ")));
    QTRY_VERIFY_WITH_TIMEOUT(w->plot()->lastPoints().size() > 100, 10000);
    QCOMPARE(w->modelName(), name);
    QVERIFY2(w->windowTitle().contains(name), qPrintable(w->windowTitle()));
    QCOMPARE(w->correction(), correction);
    QCOMPARE(w->rateText(), rate);
    QCOMPARE(w->findChild<QAction*>("actionFilter")->isEnabled(), filterOffered);
    QCOMPARE(w->intensityShiftFlag(), shift);
    lumirak::LumirakDriver* after = lumirak::driver_instance::get();
    QCOMPARE(!after->isResponseHeaderExpected(), skip);
    QCOMPARE(after->isPlainMillimetreDistance(), plain);
    QCOMPARE(after->isHalfMillimetreDistance(), half);
    QCOMPARE(after->isAngleCorrectionEnabled(), angle);
}

// The thread identifies a slow unit for seconds after the request; the slider asks for
// another frequency meanwhile. No framed step may reach the unit before the stream runs.
void MainWindowReconnectTest::noFrequencyStepWhileConnecting()
{
    lidarsim::SimConfig sim;
    sim.frequencyCentiHz = 740;
    startUp("K7", 230400, false, sim);
    if (QTest::currentTestFailed()) return;
    // The first connect of the thread skips what the start-up did; a port error makes the
    // next one identify the unit over the line.
    lumirak::driver_instance::get()->disconnect();
    lidarsim::FaultConfig slow;
    slow.replyDelayMs = 400;
    lidar->setFaults(slow);
    w->frequencyDialog()->setShownFrequency(9.0, true);  // target 9.4 Hz, the unit runs 7.4
    lidar->resetCounters();
    connectAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);
    const std::vector<lidarsim::LoggedCommand> log = lidar->commandLog();
    bool streamStarted = false;
    for (const auto& c : log) {
        if (c.code == 0x60 || c.code == 0x61 || c.code == 0x20 || c.code == 0x82) streamStarted = true;
        const bool step = c.code == 0x09 || c.code == 0x0A || c.code == 0x0B || c.code == 0x0C;
        QVERIFY2(!(step && !streamStarted), qPrintable(QStringLiteral("step 0x%1 before the stream").arg(c.code, 2, 16, QLatin1Char('0'))));
    }
    QVERIFY(streamStarted);
    // Once working, the control steps in the stream and the picture keeps coming.
    lidar->setFaults(lidarsim::FaultConfig{});
    QTRY_VERIFY_WITH_TIMEOUT(w->frequency() > 9.3, 20000);
    std::atomic<int> handedOver{0};
    const QMetaObject::Connection counting =
        QObject::connect(w->acquisitionThread(), &MainInterfaceThread::sendingScanInfo, w,
                         [&handedOver] { ++handedOver; }, Qt::DirectConnection);
    QTRY_VERIFY_WITH_TIMEOUT(handedOver.load() > 5, 5000);
    QObject::disconnect(counting);
    QVERIFY(w->isConnected());
}

// The switch asks an idle K8; the title shows the mode the unit reads back, and when the
// unit does not answer the title keeps the last confirmed mode and the window says so.
void MainWindowReconnectTest::exposureModeShownOnlyWhenConfirmed()
{
    lidarsim::SimConfig sim;
    sim.modelCode = 13;
    startUp("K8", 512000, false, sim);
    if (QTest::currentTestFailed()) return;
    const QString status = QStringLiteral("     [待机] 型号: K8   曝光: 正常曝光模式");
    w->DeviceStatusInfo("K8", status, kSerial, 0, 0, true);
    QAction* mode = w->findChild<QAction*>("actionExposureMode");
    mode->setChecked(true);
    w->on_actionExposureMode_triggered(true);
    QVERIFY2(w->windowTitle().endsWith("低曝光模式"), qPrintable(w->windowTitle()));
    QCOMPARE(int(lidar->config().exposureMode), 0);
    QVERIFY(!w->isNormalExposure());
    QVERIFY(mode->isChecked());
    QVERIFY(seam->texts.isEmpty());

    lidarsim::FaultConfig silent;
    silent.silent = true;
    lidar->setFaults(silent);
    mode->setChecked(false);
    w->on_actionExposureMode_triggered(false);
    QVERIFY2(w->windowTitle().endsWith("低曝光模式"), qPrintable(w->windowTitle()));
    QVERIFY(!w->isNormalExposure());
    QVERIFY(mode->isChecked());  // back at the mode the unit confirmed
    QCOMPARE(seam->texts, QStringList{"雷达没有应答, 曝光模式未改变"});
}

CLOUDWEND_UI_TEST_MAIN(MainWindowReconnectTest)
#include "test_mainwindow_reconnect.moc"
