// The live view wired end to end: the window, its acquisition thread and the driver against
// the virtual lidar on a pseudo-terminal. Checked is what a user sees or gets: the plot's
// points and read-outs, the tool-bar frequency, a saved revolution, and the device's
// frequency after using the frequency controls.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "mainwindow/mainwindow.h"
#include "plot/plot.h"
#include "dialogs/sampleratedialog.h"
#include "live_rig.h"

namespace {
constexpr int kConnectWaitMs = 15000;
constexpr int kStepWaitMs = 20000;
// A K7 at rate code 0 samples 4000 points per second; at 10 Hz one revolution has 400.
constexpr int kPointsPerRevolution = 400;
}  // namespace

class MainWindowLiveTest : public QObject, private LiveRig {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void plotAndReadoutsFollowTheDevice();
    void savesOneRevolutionAsTextAndWorkbook();
    void frequencyStepsWhileScanning();
    void frequencyStepsAgainAfterALostReply();
    void frequencyStepsWhileIdle();

private:
    void connectNow();
    QAction* action(const char* name) { return w->findChild<QAction*>(name); }
    QLabel* plotLabel(const char* name) { return w->plot()->findChild<QLabel*>(name); }
    uint32_t deviceFrequency() { return lidar->config().frequencyCentiHz; }
};

void MainWindowLiveTest::init()
{
    std::string error;
    QVERIFY2(startRig(&error), error.c_str());
}

void MainWindowLiveTest::cleanup() { stopRig(); }

void MainWindowLiveTest::connectNow()
{
    action("actionconnnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
}

void MainWindowLiveTest::plotAndReadoutsFollowTheDevice()
{
    connectNow();
    QTRY_VERIFY_WITH_TIMEOUT(w->plot()->lastPoints().size() >= kPointsPerRevolution - 10, 5000);
    // The read-out under the mouse azimuth (0) is the front wall, not the centre.
    // A K7 without intensity: the distance alone, no bracketed intensity after it.
    const QRegularExpression readout("距离: ([0-9.e+]+)$");
    QRegularExpressionMatch m;
    QTRY_VERIFY_WITH_TIMEOUT((m = readout.match(plotLabel("readoutLabel")->text())).hasMatch(), 5000);
    QVERIFY2(m.captured(1).toDouble() > 1000, qPrintable(plotLabel("readoutLabel")->text()));
    // Tool bar: the measured frequency (rate / points), then the device's own byte.
    QTRY_COMPARE_WITH_TIMEOUT(w->frequencyText()->text(), QString("10.0(10.0)Hz"), 5000);
    // The plot's rate: the label, then the measured points per second once a second passed.
    const QRegularExpression rate("^4K\\((\\d+)\\)$");
    QTRY_VERIFY_WITH_TIMEOUT((m = rate.match(plotLabel("rateLabel")->text())).hasMatch(), 5000);
    QVERIFY2(qAbs(m.captured(1).toInt() - 4000) < 400, qPrintable(plotLabel("rateLabel")->text()));

    // Disconnected, the redraw pass keeps the last revolution on screen.
    action("actionconnnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isConnected(), kConnectWaitMs);
    QVERIFY(w->isRedrawTimerRunning());
    QTest::qWait(200);
    QVERIFY(w->plot()->lastPoints().size() >= kPointsPerRevolution - 10);
    QVERIFY(seam->texts.isEmpty());
}

void MainWindowLiveTest::savesOneRevolutionAsTextAndWorkbook()
{
    connectNow();
    QVERIFY(action("actionSave")->isEnabled());

    // Text: the name as typed.
    const QString text = dir.path() + "/scan.txt";
    seam->reply.text = text;
    action("actionSave")->trigger();
    QCOMPARE(seam->requests.last().kind, cloudwend::seam::Kind::SaveFile);
    QCOMPARE(seam->requests.last().title, QString("保存数据"));
    QCOMPARE(seam->requests.last().items.value(1), QString("Excel(*.xlsx);;文本文件(*.txt)"));
    // Never the program's own folder (/usr/bin once installed): Documents, or the last used.
    QVERIFY(seam->requests.last().items.value(0) != QCoreApplication::applicationDirPath());
    QTRY_VERIFY_WITH_TIMEOUT(!w->exporter().isPending(), 5000);
    QFile file(text);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(qAbs(lines.size() - kPointsPerRevolution) <= 10, qPrintable(QString::number(lines.size())));
    const QRegularExpression row(
        "^original angle:(-?[0-9.]+)  \\|  correction value:-?[0-9.]+  \\|  correction angle:-?[0-9.]+  \\|  "
        "zero angle:-?[0-9.]+  \\|   distance:[0-9.e+]+$");
    double first = -1, last = -1;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = row.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        last = m.captured(1).toDouble();
        if (first < 0) first = last;
    }
    // One whole revolution, from its start packet round to the last angle.
    QVERIFY2(first < 5 && last > 350, qPrintable(QString("%1 .. %2").arg(first).arg(last)));

    // Workbook: a name without a suffix takes the dialog's first (preselected) filter; the
    // dialog opens where the text went.
    seam->reply.text = dir.path() + "/scan";
    action("actionSave")->trigger();
    QCOMPARE(seam->requests.last().items.value(0), dir.path());
    QCOMPARE(w->exporter().path(), dir.path() + "/scan.xlsx");
    QTRY_VERIFY_WITH_TIMEOUT(!w->exporter().isPending(), 5000);
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, openpyxl\n"
                  "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                  "print(','.join(str(c.value) for c in ws[1]))\n"
                  "rows = [r for r in ws.iter_rows(min_row=2, values_only=True) if r[0] is not None]\n"
                  "print(len(rows), all(len(r) == 6 and all(isinstance(v, (int, float)) for v in r) for r in rows))\n"
                  "print(ws.column_dimensions['A'].width, ws.column_dimensions['E'].width)\n",
                  dir.path() + "/scan.xlsx"});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    const QStringList out = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
    QCOMPARE(out.value(0), QString("Original Angle,Correction Value,Correction Angle,Zero Angle,Distance,Quality"));
    const QStringList counts = out.value(1).split(' ');
    QVERIFY2(qAbs(counts.value(0).toInt() - kPointsPerRevolution) <= 10, qPrintable(out.value(1)));
    QCOMPARE(counts.value(1), QString("True"));
    QVERIFY2(out.value(2).startsWith("15"), qPrintable(out.value(2)));

    // Cancelling the dialog arms nothing.
    seam->reply.text.clear();
    action("actionSave")->trigger();
    QVERIFY(!w->exporter().isPending());
}

void MainWindowLiveTest::frequencyStepsWhileScanning()
{
    connectNow();
    // Identified after connecting without a frequency: the window assumes 7.4 Hz while the
    // device runs at 10 Hz; the first reply corrects that, and the control converges.
    w->frequencyDialog()->setShownFrequency(8.0);  // target 8.4 Hz
    QTRY_COMPARE_WITH_TIMEOUT(deviceFrequency(), 840u, kStepWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->frequency(), 8.4, 2000);
    QVERIFY(w->isConnected());
    QVERIFY(lumirak::driver_instance::get()->isScanning());
    // Once there, no more steps: the device stays.
    QTest::qWait(500);
    QCOMPARE(deviceFrequency(), 840u);
    QVERIFY(seam->texts.isEmpty());
}

void MainWindowLiveTest::frequencyStepsAgainAfterALostReply()
{
    connectNow();
    QTRY_COMPARE_WITH_TIMEOUT(w->frequencyText()->text(), QString("10.0(10.0)Hz"), 5000);
    // The device ignores the first step (its reply never comes); the control must not wait
    // for it forever.
    lidarsim::FaultConfig deaf;
    deaf.silent = true;
    lidar->setFaults(deaf);
    w->frequencyDialog()->setShownFrequency(11.0);  // target 11.4 Hz
    QTest::qWait(1000);
    QCOMPARE(deviceFrequency(), 1000u);
    lidar->setFaults(lidarsim::FaultConfig());
    QTRY_COMPARE_WITH_TIMEOUT(deviceFrequency(), 1140u, kStepWaitMs);
}

void MainWindowLiveTest::frequencyStepsWhileIdle()
{
    connectNow();
    // Reducing the frequency stops the acquisition, opens the device without scanning and
    // shows the dialog; the control then steps with framed exchanges.
    action("actionDis")->trigger();
    QVERIFY(!w->isConnected());
    QVERIFY(w->frequencyDialog()->isVisible());
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    QVERIFY(driver->isConnected());
    QVERIFY(!driver->isScanning());
    QTRY_VERIFY_WITH_TIMEOUT(!lidar->isStreaming(), 5000);

    w->frequencyDialog()->setShownFrequency(6.0);  // target 6.4 Hz
    QTRY_COMPARE_WITH_TIMEOUT(deviceFrequency(), 640u, kStepWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->frequency(), 6.4, 2000);
    // And up again with the other button (the dialog stays where the user put it).
    action("actionAdd")->trigger();
    w->frequencyDialog()->setShownFrequency(9.5);  // target 9.9 Hz
    QTRY_COMPARE_WITH_TIMEOUT(deviceFrequency(), 990u, kStepWaitMs);
    QVERIFY(!lidar->isStreaming());
    QVERIFY(seam->texts.isEmpty());
}

CLOUDWEND_UI_TEST_MAIN(MainWindowLiveTest)
#include "test_mainwindow_live.moc"
