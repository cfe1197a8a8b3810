// The main window's calibration mode off-screen: the password form's verdict (letter case
// ignored), the tool-bar actions' unlocked meanings and their return when locking, the
// correction steps, and the calibration file of a host-corrected model with old firmware
// written on save and read back at the next connection.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "calibration_password.h"
#include "calibration_store.h"
#include "calibration_login.h"
#include "mainwindow.h"
#include "test_env.h"

class MainWindowCalibrationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void passwordDecidesTheUnlock();
    void unlockedActionsAndLocking();
    void lockingKeepsHostCorrection();
    void fileCorrectionWrittenAndReadBack();
    void z7vUnlockOffersTheBaudSwitch();
    void exposureRefusedForOtherModels();

private:
    MainWindow* w = nullptr;
    SeamRecorder* seam = nullptr;
    QString typed;
    QAction* action(const char* name) { return w->findChild<QAction*>(QLatin1String(name)); }
    void identify(const QString& model, int major, int minor, const QString& serial)
    {
        w->modelVersion(static_cast<uchar>(major), static_cast<uchar>(minor), 1, 0);
        w->DeviceStatusInfo(model, "status", serial, 0, 10, true);
    }
    void unlock(const QString& password)
    {
        typed = password;
        action("actionUnlock")->setChecked(true);
        w->on_actionUnlock_triggered(true);
    }
};

void MainWindowCalibrationTest::initTestCase()
{
    QSettings().setValue(QString::fromLatin1(cloudwend::kCalibrationPasswordKey),
                         cloudwend::makePasswordRecord(QStringLiteral("Bench-Key7")));
    CalibrationLoginForm::setScript([this](QString* text) {
        *text = typed;
        return true;
    });
}

void MainWindowCalibrationTest::init()
{
    lumirak::driver_instance::create();
    seam = new SeamRecorder;
    w = new MainWindow;
}

void MainWindowCalibrationTest::cleanup()
{
    delete w;
    delete seam;
    lumirak::driver_instance::destroy();
}

void MainWindowCalibrationTest::passwordDecidesTheUnlock()
{
    identify("K7", 2, 40, "42");
    unlock("wrong");
    QVERIFY(!action("actionUnlock")->isChecked());
    QCOMPARE(seam->texts.value(0), QStringLiteral("登录密码错误!!!"));
    unlock("BENCH-key7");  // letter case does not matter
    QVERIFY(w->findChild<QAction*>("actionlock"));
    QVERIFY(w->findChild<QAction*>("actionlock")->isChecked());
}

void MainWindowCalibrationTest::unlockedActionsAndLocking()
{
    identify("K7", 2, 40, "42");
    unlock("Bench-Key7");
    QAction* lock = action("actionlock");
    QVERIFY(lock);
    QCOMPARE(lock->text(), QStringLiteral("加锁校准"));
    QCOMPARE(action("actionAdd")->text(), QStringLiteral("增加基线"));
    QCOMPARE(action("actionDis")->text(), QStringLiteral("减小基线"));
    QCOMPARE(action("actionSave")->text(), QStringLiteral("保存校准"));
    for (const char* name : {"actionSave", "actionrotate_right", "actionrotate_left", "actionAdd", "actionDis"})
        QVERIFY2(action(name)->isEnabled(), name);

    // A measured or typed correction; locking a model that corrects itself drops it.
    lock->setChecked(false);
    w->on_actionUnlock_triggered(false);
    QVERIFY(action("actionUnlock"));
    QCOMPARE(action("actionUnlock")->text(), QStringLiteral("解锁校准"));
    QCOMPARE(action("actionAdd")->text(), QStringLiteral("增加扫描频率"));
    QCOMPARE(action("actionSave")->text(), QStringLiteral("保存数据"));
    QCOMPARE(w->correction(), 0.0);
    // K7 clockwise: only the counter-clockwise button stays usable.
    QVERIFY(action("actionrotate_left")->isEnabled());
    QVERIFY(!action("actionrotate_right")->isEnabled());
}

void MainWindowCalibrationTest::lockingKeepsHostCorrection()
{
    identify("K5-NN-3", 1, 1, "");
    w->modelVersion(1, 1, 1, 1.5f);
    unlock("bench-key7");
    action("actionlock")->setChecked(false);
    w->on_actionUnlock_triggered(false);
    QCOMPARE(w->correction(), 1.5);
}

void MainWindowCalibrationTest::fileCorrectionWrittenAndReadBack()
{
    identify("K5-NN-3", 1, 1, "S2024");
    QCOMPARE(w->correction(), 0.0);
    w->modelVersion(1, 1, 1, 1.25f);  // stands for a typed or measured 1.25 degrees
    unlock("Bench-Key7");
    seam->clear();
    w->on_actionSave_triggered();
    QCOMPARE(seam->texts.value(0), QStringLiteral("保存角度校准成功！！"));
    QCOMPARE(w->correction(), 1.25);  // the host goes on adding it
    QFile f(cloudwend::CalibrationStore::defaultPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("S2024 = 1.250000\r\n"));

    // The next connection reads it back.
    delete w;
    w = new MainWindow;
    identify("K5-NN-3", 1, 1, "S2024");
    QCOMPARE(w->correction(), 1.25);
    // Firmware 1.2 keeps it in the device instead: the file is not consulted.
    identify("K5-NN-3", 1, 2, "S2024");
    QCOMPARE(w->correction(), 0.0);
}

void MainWindowCalibrationTest::z7vUnlockOffersTheBaudSwitch()
{
    identify("Z7V", 2, 0, "7");
    unlock("bench-key7");
    QCOMPARE(action("actionSave")->text(), QStringLiteral("保存切换波特率"));
    QCOMPARE(action("actionExchange")->text(), QStringLiteral("切换波特率"));
    QVERIFY(action("actionSave")->isEnabled());
    QVERIFY(action("actionExchange")->isEnabled());
    action("actionlock")->setChecked(false);
    w->on_actionUnlock_triggered(false);
    QVERIFY(!action("actionSave")->isEnabled());
    QVERIFY(!action("actionExchange")->isEnabled());
}

void MainWindowCalibrationTest::exposureRefusedForOtherModels()
{
    identify("K7", 2, 40, "42");
    QAction* exposure = action("actionExposure");
    exposure->setChecked(true);
    w->on_actionExposure_triggered(true);
    QVERIFY(!exposure->isChecked());
    QVERIFY(seam->texts.isEmpty());
}

CLOUDWEND_UI_TEST_MAIN(MainWindowCalibrationTest)
#include "test_mainwindow_calibration.moc"
