// The connection state machine end to end: the window, its acquisition thread and the
// driver against the virtual lidar on a pseudo-terminal. What is checked is what a user
// sees: title, connect action, connecting window, points in the plot, message boxes.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QtTest>

#include "mainwindow/mainwindow.h"
#include "plot/plot.h"
#include "plot/plotwindow.h"
#include "dialogs/scandialog.h"
#include "live_rig.h"
#include "settingsdialog/settingsdialog.h"
#include <QGraphicsEffect>
#include <QLabel>

namespace {
constexpr int kConnectWaitMs = 15000;
}

class MainWindowConnectionTest : public QObject, private LiveRig {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void connectShowsWorkingAndScans();
    void disconnectReturnsToStandby();
    void unplugReportsPortErrorOnce();
    void silenceStopsWithBlockMessage();
    void stopAcquisitionThenConnectIdle();
    void openFailureShowsMessage();
    void silentLidarSaysWhyEveryTime();
    void changeLidarNeedsTheStartupDialog();
    void standbyGreysAndAServiceJobResumes();

private:
    void connectNow();
    QAction* connectAction() { return w->findChild<QAction*>("actionconnnect"); }
};

void MainWindowConnectionTest::init()
{
    std::string error;
    QVERIFY2(startRig(&error), error.c_str());
}

void MainWindowConnectionTest::cleanup() { stopRig(); }

void MainWindowConnectionTest::connectNow()
{
    connectAction()->trigger();
    QVERIFY(connectAction()->isChecked());
    QVERIFY(w->connectingWindow()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);
}

void MainWindowConnectionTest::connectShowsWorkingAndScans()
{
    connectNow();
    QVERIFY(w->connectingWindow()->isHidden());
    QCOMPARE(connectAction()->text(), QString("断开"));
    QVERIFY(connectAction()->isChecked());
    // The thread identified the device again: the title is its status line, working.
    QTRY_VERIFY_WITH_TIMEOUT(w->windowTitle().contains("[工作]"), 5000);
    QVERIFY(w->windowTitle().contains("K7"));
    QVERIFY(w->isSaveEnabledFlag());
    QCOMPARE(w->firmwareMajor(), 2);
    QCOMPARE(w->firmwareMinor(), 40);
    // Revolutions reach the plot.
    QTRY_VERIFY_WITH_TIMEOUT(w->plot()->lastPoints().size() > 100, 5000);
    QVERIFY(!w->isRedrawTimerRunning());
    QVERIFY(seam->texts.isEmpty());
}

void MainWindowConnectionTest::disconnectReturnsToStandby()
{
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
    connectAction()->trigger();  // unchecks: disconnect
    QCOMPARE(connectAction()->text(), QString("连接"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isConnected(), kConnectWaitMs);
    QVERIFY(w->windowTitle().contains("[待机]"));
    QVERIFY(!connectAction()->isChecked());
    QVERIFY(w->isRedrawTimerRunning());
    QVERIFY(!w->isSaveEnabledFlag());
    QTRY_VERIFY_WITH_TIMEOUT(!lidar->isStreaming(), 5000);
    QVERIFY(seam->texts.isEmpty());

    // And once more: the device stays usable.
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->windowTitle().contains("[工作]"), 5000);
}

void MainWindowConnectionTest::unplugReportsPortErrorOnce()
{
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
    lidar->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isConnected(), kConnectWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!seam->texts.isEmpty(), 5000);
    QTest::qWait(500);
    // The reception thread's read error, shown once although the driver went down with it.
    QCOMPARE(seam->texts, QStringList{"端口异常， 请检查雷达连接"});
    QCOMPARE(connectAction()->text(), QString("连接"));
    QVERIFY(!connectAction()->isChecked());
    QVERIFY(w->windowTitle().contains("[待机]"));

    // Plugged back in, a new connect request works again.
    std::string error;
    QVERIFY2(lidar->replug(&error), error.c_str());
    seam->clear();
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->plot()->lastPoints().size() > 100, 5000);
}

void MainWindowConnectionTest::silenceStopsWithBlockMessage()
{
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
    lidar->silenceFor(20000);
    QTRY_VERIFY_WITH_TIMEOUT(seam->texts.contains("串口阻塞,雷达异常"), 20000);
    QVERIFY(!w->isConnected());
    QCOMPARE(connectAction()->text(), QString("连接"));
}

void MainWindowConnectionTest::stopAcquisitionThenConnectIdle()
{
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
    QVERIFY(w->stopAcquisition());
    QVERIFY(!w->isConnected());
    QVERIFY(w->connectIdle());
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    QVERIFY(driver->isConnected());
    QVERIFY(!driver->isScanning());
    lumirak::DeviceInfo info;
    QCOMPARE(driver->requestDeviceInfo(info, 2000), 0);
    QCOMPARE(int(info.model), 5);
}

void MainWindowConnectionTest::openFailureShowsMessage()
{
    StartupSelection s;
    s.model = "K7";
    s.portText = s.portName = dir.path() + "/no-such-port";
    s.baud = 230400;
    w->applySelection(s, false);
    connectAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->connectingWindow()->isHidden(), kConnectWaitMs);
    QCOMPARE(seam->texts, QStringList{QStringLiteral("连接雷达失败\n端口 %1 不存在 (雷达是否已接上?)").arg(s.portName)});
    QVERIFY(!connectAction()->isChecked());
    // connectIdle on the same missing port says so and gives up.
    seam->clear();
    QVERIFY(!w->connectIdle());
    QCOMPARE(seam->texts, QStringList{"雷达异常"});
}

// A lidar that stays silent: the port opens, nothing answers. Whether the window opens the
// port itself (identification fails) or finds it open (the start of scanning fails), a box
// says why and what to do, every time, never only a log line.
void MainWindowConnectionTest::silentLidarSaysWhyEveryTime()
{
    const QString cause = QStringLiteral("雷达没有应答 (%1): 请检查电源和线缆, 以及所选的型号和波特率").arg(port);
    lidarsim::FaultConfig silent;
    silent.silent = true;
    lidar->setFaults(silent);
    // The first attempt opens the port and finds no answer to the identification; the port
    // stays open, so the second finds no answer to the start of scanning.
    const QStringList firstLines{QStringLiteral("连接雷达失败"), QStringLiteral("开启雷达失败")};
    for (const QString& first : firstLines) {
        seam->clear();
        connectAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w->connectingWindow()->isHidden(), kConnectWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(seam->texts.size(), 1, 5000);
        QCOMPARE(seam->texts.first(), first + QStringLiteral("\n") + cause);
        QVERIFY(!connectAction()->isChecked());
        QVERIFY(w->windowTitle().contains("[待机]"));
    }
}

// Without a start-up dialog (tests, tools) the action is off and the failure box has only
// OK; the box never offers what cannot be reached.
void MainWindowConnectionTest::changeLidarNeedsTheStartupDialog()
{
    QAction* change = w->findChild<QAction*>("actionChangeLidar");
    QVERIFY(change);
    QVERIFY(!change->isEnabled());
    w->connectFailureBox(QStringLiteral("x"));
    QCOMPARE(seam->requests.size(), 1);
    QVERIFY(!seam->requests.first().buttons.testFlag(QMessageBox::Open));
}

// Standby greys the last frame and the frequency read-out; working shows them plain. A
// service job that had stopped the scan and ended well asks the window to scan again.
void MainWindowConnectionTest::standbyGreysAndAServiceJobResumes()
{
    connectNow();
    QVERIFY(!w->findChild<PlotWindow*>()->graphicsEffect());
    QVERIFY(w->frequencyText()->styleSheet().contains("240,240,240"));
    connectAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isConnected(), kConnectWaitMs);
    QVERIFY(w->findChild<PlotWindow*>()->graphicsEffect());
    QVERIFY(w->frequencyText()->styleSheet().contains("140,140,140"));

    emit w->settingsWindow()->resumeAcquisitionSignal();
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);
    QVERIFY(connectAction()->isChecked());
    QVERIFY(!w->findChild<PlotWindow*>()->graphicsEffect());
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
    QVERIFY(seam->texts.isEmpty());
}

CLOUDWEND_UI_TEST_MAIN(MainWindowConnectionTest)
#include "test_mainwindow_connection.moc"
