// The calibration's manual steps in the main window, connected to a virtual lidar mounted
// turned by one degree: the unlock through the password form, the rotate buttons stepping
// the correction by a quarter degree (checked on the plot's front wall, not only on the
// number), the typed value after ten presses, and the save reaching the device's index or
// the calibration file, seen again after reconnecting.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QtTest>
#include <cmath>

#include "service/calibration/calibration_store.h"
#include "service/calibration/line_extraction.h"
#include "live_rig.h"
#include "login_script.h"
#include "plot/plot.h"
#include "shell/settings_password.h"
#include "timing.h"
#include "service/calibration/wall_measurement.h"

namespace {
constexpr int kConnectWaitMs = 15000;
constexpr double kMountingDeg = 1.0;
// One correction step plus the extractor's error on the virtual room.
constexpr double kSquareToleranceDeg = 0.25 + 0.1;
constexpr double kMeasureToleranceDeg = 0.1;
}  // namespace

class MainWindowCalibrationStepsTest : public QObject, private LiveRig {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void rotateButtonsStepTheShownWall_data();
    void rotateButtonsStepTheShownWall();
    void typedValueAfterTenPresses_data();
    void typedValueAfterTenPresses();
    void saveReachesTheModelsStore_data();
    void saveReachesTheModelsStore();

private:
    void start(const QString& model = QStringLiteral("K7"), uint16_t firmware = 0x0228);
    void connectNow();
    void unlock();
    void press(QChar button);  // 'R' right, 'L' left
    double shownWallDeg();     // the front wall's deviation on the plot after a fresh revolution
    QAction* action(const char* name) { return w->findChild<QAction*>(QLatin1String(name)); }
};

void MainWindowCalibrationStepsTest::initTestCase()
{
    QSettings().setValue(QString::fromLatin1(cloudwend::kCalibrationPasswordKey),
                         cloudwend::hashSettingsPassword(QStringLiteral("Bench-Key7"), 1000));
}

void MainWindowCalibrationStepsTest::start(const QString& model, uint16_t firmware)
{
    lidarsim::SimConfig config;
    config.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName(model.toStdString()));
    config.firmware = firmware;
    config.zeroOffsetDeg = kMountingDeg;
    std::string error;
    QVERIFY2(startRig(&error, config, model), error.c_str());
    connectNow();
    unlock();
}

void MainWindowCalibrationStepsTest::cleanup()
{
    lumirak::timing::setScale(1.0);
    if (w) stopRig();
}

void MainWindowCalibrationStepsTest::connectNow()
{
    action("actionconnnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);
}

void MainWindowCalibrationStepsTest::unlock()
{
    answerLoginForm(QStringLiteral("bench-key7"));
    action("actionUnlock")->setChecked(true);
    w->on_actionUnlock_triggered(true);
    QVERIFY(action("actionlock") && action("actionlock")->isChecked());
}

void MainWindowCalibrationStepsTest::press(QChar button)
{
    action(button == QLatin1Char('R') ? "actionrotate_right" : "actionrotate_left")->trigger();
}

double MainWindowCalibrationStepsTest::shownWallDeg()
{
    const int seen = w->revolutionCount();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() >= seen + 2, 5000); }();
    cloudwend::WallSamples samples;
    const QVector<QPointF>& points = w->plot()->lastPoints();
    for (int i = 0; i < points.size(); ++i) samples.add(i, points[i].x(), points[i].y());
    cloudwend::LineSegmentExtractor extractor;
    const cloudwend::WallMeasurement m = cloudwend::measureWall(extractor, samples, true);
    [&] { QVERIFY2(m.wall.found, "no front wall on the plot"); }();
    return m.wall.deviationRad * 180.0 / M_PI;
}

void MainWindowCalibrationStepsTest::rotateButtonsStepTheShownWall_data()
{
    QTest::addColumn<QString>("presses");
    QTest::addColumn<double>("correction");
    // A clockwise head: the right button adds a quarter degree, the left one takes it off.
    QTest::newRow("right x4 squares the wall") << "RRRR" << 1.0;
    QTest::newRow("left x3") << "LLL" << -0.75;
    QTest::newRow("back and forth") << "RRLRR" << 0.75;
}

void MainWindowCalibrationStepsTest::rotateButtonsStepTheShownWall()
{
    QFETCH(QString, presses);
    QFETCH(double, correction);
    start();
    QVERIFY(qAbs(shownWallDeg() - kMountingDeg) < kMeasureToleranceDeg);
    for (QChar c : presses) press(c);
    QCOMPARE(w->correction(), correction);
    // Every point is turned by the correction: the wall's deviation shrinks by it.
    const double wall = shownWallDeg();
    QVERIFY2(qAbs(wall - (kMountingDeg - correction)) < kMeasureToleranceDeg, qPrintable(QString::number(wall)));
    QVERIFY(seam->requests.isEmpty());
}

void MainWindowCalibrationStepsTest::typedValueAfterTenPresses_data()
{
    QTest::addColumn<QChar>("button");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("typed");
    QTest::addColumn<double>("correction");
    QTest::newRow("typed value replaces the steps") << QChar('R') << true << 1.0 << 1.0;
    QTest::newRow("the sign of the steps is kept") << QChar('L') << true << 0.5 << -0.5;
    QTest::newRow("cancelled keeps the steps") << QChar('R') << false << 1.0 << 2.75;
}

void MainWindowCalibrationStepsTest::typedValueAfterTenPresses()
{
    QFETCH(QChar, button);
    QFETCH(bool, ok);
    QFETCH(double, typed);
    QFETCH(double, correction);
    start();
    seam->reply.ok = ok;
    seam->reply.number = typed;
    for (int i = 0; i < 10; ++i) press(button);
    QVERIFY(seam->requests.isEmpty());
    press(button);  // the eleventh asks for the angle
    QCOMPARE(seam->requests.size(), 1);
    const cloudwend::seam::Request& r = seam->requests.first();
    QCOMPARE(r.kind, cloudwend::seam::Kind::Decimal);
    QCOMPARE(r.title, QStringLiteral("校准角度"));
    QCOMPARE(r.text, QStringLiteral("角度(°):"));
    QCOMPARE(r.number, 2.75);
    QCOMPARE(w->correction(), correction);
    const double wall = shownWallDeg();
    QVERIFY2(qAbs(wall - (kMountingDeg - correction)) < kMeasureToleranceDeg, qPrintable(QString::number(wall)));
    // The count starts again: ten more presses before the next question.
    for (int i = 0; i < 10; ++i) press(button);
    QCOMPARE(seam->requests.size(), 1);
}

void MainWindowCalibrationStepsTest::saveReachesTheModelsStore_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<bool>("inFile");
    QTest::newRow("device index (K7)") << "K7" << 0x0228 << false;
    QTest::newRow("host-corrected, old firmware: calibration file") << "K5-NN-3" << 0x0101 << true;
}

void MainWindowCalibrationStepsTest::saveReachesTheModelsStore()
{
    QFETCH(QString, model);
    QFETCH(int, firmware);
    QFETCH(bool, inFile);
    QFile::remove(cloudwend::CalibrationStore::defaultPath());
    lumirak::timing::setScale(0.1);
    start(model, static_cast<uint16_t>(firmware));
    for (int i = 0; i < 4; ++i) press('R');
    QCOMPARE(w->correction(), 1.0);
    seam->clear();
    action("actionSave")->trigger();
    QVERIFY2(!seam->texts.isEmpty(), "no message after the save");
    QCOMPARE(seam->texts.last(), QStringLiteral("保存角度校准成功！！"));
    if (inFile) {
        QFile f(cloudwend::CalibrationStore::defaultPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("2024061200000042 = 1.000000\r\n"));
        QCOMPARE(lidar->moduleStoredParam("AngleCorrectForRunPositive"), 0L);
        QCOMPARE(w->correction(), 1.0);  // the host goes on adding it
    } else {
        QVERIFY(!QFile::exists(cloudwend::CalibrationStore::defaultPath()));
        QCOMPARE(lidar->moduleStoredParam("AngleCorrectForRunPositive"), 4L);
        QCOMPARE(w->correction(), 0.0);  // the device turns its own angles now
    }

    // Scanning again, the wall is square without touching a button.
    if (!w->isConnected()) connectNow();
    const double wall = shownWallDeg();
    QVERIFY2(qAbs(wall) < kSquareToleranceDeg, qPrintable(QString::number(wall)));
}

CLOUDWEND_UI_TEST_MAIN(MainWindowCalibrationStepsTest)
#include "test_mainwindow_calibration_steps.moc"
