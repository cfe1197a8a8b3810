// The main window's calibration mode off-screen: the password form's verdict (letter case
// ignored; the calibration's own record first, else the settings password), the tool-bar actions' unlocked meanings and their return when locking, the
// correction steps, and the calibration file of a host-corrected model with old firmware
// written on save and read back at the next connection.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "locale_guard.h"
#include "service/calibration/calibration_store.h"
#include "login_script.h"
#include "temp_files.h"
#include "mainwindow/mainwindow.h"
#include "shell/settings_password.h"
#include "test_env.h"

class MainWindowCalibrationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void passwordDecidesTheUnlock_data();
    void passwordDecidesTheUnlock();
    void unlockedActionsAndLocking();
    void lockingKeepsHostCorrection();
    void fileCorrectionWrittenAndReadBack();
    void workingDirectoryFileUnderAGermanLocale();
    void z7vUnlockOffersTheBaudSwitch();
    void exposureRefusedForOtherModels();

private:
    MainWindow* w = nullptr;
    SeamRecorder* seam = nullptr;
    QAction* action(const char* name) { return w->findChild<QAction*>(QLatin1String(name)); }
    void identify(const QString& model, int major, int minor, const QString& serial)
    {
        w->modelVersion(static_cast<uchar>(major), static_cast<uchar>(minor), 1, 0);
        w->DeviceStatusInfo(model, "status", serial, 0, 10, true);
    }
    void unlock(const QString& password)
    {
        answerLoginForm(password);
        action("actionUnlock")->setChecked(true);
        w->on_actionUnlock_triggered(true);
    }
};

void MainWindowCalibrationTest::initTestCase()
{
    QSettings().setValue(QString::fromLatin1(cloudwend::kCalibrationPasswordKey),
                         cloudwend::hashSettingsPassword(QStringLiteral("Bench-Key7"), 1000));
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

void MainWindowCalibrationTest::passwordDecidesTheUnlock_data()
{
    QTest::addColumn<bool>("ownRecord");  // calibration/passwordHash set, else only the settings password
    QTest::addColumn<QString>("typed");   // a null string closes the form
    QTest::addColumn<bool>("unlocked");
    QTest::newRow("own record, other case") << true << "BENCH-key7" << true;
    QTest::newRow("own record, wrong") << true << "Bench-Key8" << false;
    QTest::newRow("own record wins over the settings password") << true << "Amber-Loom-1" << false;
    QTest::newRow("own record, form closed") << true << QString() << false;
    QTest::newRow("settings password, other case") << false << "aMBER-lOOM-1" << true;
    QTest::newRow("settings password, wrong") << false << "Bench-Key7" << false;
}

void MainWindowCalibrationTest::passwordDecidesTheUnlock()
{
    QFETCH(bool, ownRecord);
    QFETCH(QString, typed);
    QFETCH(bool, unlocked);
    QString error;
    QVERIFY2(cloudwend::storeSettingsPassword(QStringLiteral("Amber-Loom-1"), &error), qPrintable(error));
    if (!ownRecord) QSettings().remove(QString::fromLatin1(cloudwend::kCalibrationPasswordKey));
    identify("K7", 2, 40, "42");

    // The settings dialog's form, the small frameless window it always is.
    QString look;
    answerLoginForm(typed, typed.isNull(), [&look](LoginForm* form) {
        look = QStringLiteral("%1 %2x%3 frameless=%4 label=%5 echo=%6 button=%7 white=%8")
                   .arg(form->windowTitle())
                   .arg(form->width())
                   .arg(form->height())
                   .arg(bool(form->windowFlags() & Qt::FramelessWindowHint))
                   .arg(form->findChild<QLabel*>("passwordLabel")->text())
                   .arg(form->findChild<QLineEdit*>("passwordLineEdit")->echoMode() == QLineEdit::Password)
                   .arg(form->findChild<QPushButton*>("loginButton")->text())
                   .arg(form->styleSheet().contains("background: white"));  // readable on either skin
    });
    action("actionUnlock")->setChecked(true);
    w->on_actionUnlock_triggered(true);
    QCOMPARE(look, QStringLiteral("Form 287x95 frameless=1 label=Password: echo=1 button=Login white=1"));
    if (unlocked) {
        QVERIFY(action("actionlock") && action("actionlock")->isChecked());
        QVERIFY(seam->texts.isEmpty());
    } else {
        QVERIFY(action("actionUnlock") && !action("actionUnlock")->isChecked());
        QCOMPARE(seam->texts, QStringList{QStringLiteral("登录密码错误!!!")});
    }
    QSettings().setValue(QString::fromLatin1(cloudwend::kCalibrationPasswordKey),
                         cloudwend::hashSettingsPassword(QStringLiteral("Bench-Key7"), 1000));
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

// An older installation's file in the working directory, the data folder without one, and
// the C library's locale German, as the application object sets it from a German
// environment: the unit comes up corrected (and the log says where the value came from),
// and a save writes "1.250000" into the data folder's file.
void MainWindowCalibrationTest::workingDirectoryFileUnderAGermanLocale()
{
    QFile::remove(cloudwend::CalibrationStore::defaultPath());
    const QString work = QString::fromStdString(testing_support::tempDir("calib-viewer-work"));
    QVERIFY(testing_support::writeFile(QDir(work).filePath("LidarAngleCalibration.ini"),
                                       "[CALIBRATION]\r\nS2025 = 0.750000\r\nOTHER = -2.000000\r\n"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work));
    testing_support::LocaleGuard german;
    QVERIFY2(german.ok(), "the German locale is missing: run scripts/setup-deps.sh");

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("calibration file: read .*calib-viewer-work.*"
                                                       "LidarAngleCalibration.ini.*the data folder has none"));
    identify("K5-NN-3", 1, 1, "S2025");
    QCOMPARE(w->correction(), 0.75);
    w->modelVersion(1, 1, 1, 1.25f);  // stands for a typed or measured 1.25 degrees
    unlock("Bench-Key7");
    seam->clear();
    w->on_actionSave_triggered();
    QCOMPARE(seam->texts.value(0), QStringLiteral("保存角度校准成功！！"));
    QFile f(cloudwend::CalibrationStore::defaultPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("[CALIBRATION]\r\nS2025 = 1.250000\r\nOTHER = -2.000000\r\n"));
    QVERIFY(QDir::setCurrent(before));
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
