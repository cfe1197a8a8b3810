// The settings dialog's parameter tabs through Execute and Update against the virtual
// lidar (two boards, scaled time): module read and switch write, base page read and write,
// and the console maintenance words through the dispatch.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>
#include <unistd.h>

#include "firmware/firmware_package.h"
#include "lumirak_driver.h"
#include "settingsdialog/settingsdialog.h"
#include "startup/startup_settings.h"
#include "test_env.h"
#include "timing.h"
#include "virtual_lidar.h"

// All four tests share one simulator, and Qt Test runs the slots in the order declared here, so
// device values written by one test are still there in the next. moduleReadAndWrite() expects the
// starting values and therefore has to run before anything changes them.
class SettingsDialogLiveTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void moduleReadAndWrite();
    void basePageReadAndWrite();
    void maintenanceWordsRunThroughTheDispatch();
    void aJobThatStoppedTheScanResumesItWhenItEndsWell();

private:
    void prepare(SettingsDialog& d);
    std::unique_ptr<lidarsim::VirtualLidar> sim;
    QString port;
};

void SettingsDialogLiveTest::initTestCase()
{
    // Set before the simulator is created, so that it runs on scaled time from the start;
    // cleanupTestCase() puts the scale back to 1.0.
    lumirak::timing::setScale(0.1);
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(firmware::kKeySetting, "00112233445566778899aabbccddeeff");
        s->setValue(firmware::kIvSetting, "0f0e0d0c0b0a09080706050403020100");
    }
    lidarsim::SimConfig c;
    c.console.boards = lidarsim::BoardLayout::Two;
    sim = std::make_unique<lidarsim::VirtualLidar>(c);
    // The process id keeps two runs at the same time from claiming the same port path.
    port = QDir::tempPath() + QStringLiteral("/cloudwend-dialog-live-%1").arg(::getpid());
    std::string error;
    QVERIFY2(sim->startPty(port.toStdString(), &error), error.c_str());
}

void SettingsDialogLiveTest::cleanupTestCase()
{
    // The driver goes first, while the simulator at the other end of the port is still running.
    lumirak::driver_instance::destroy();
    sim->stop();
    lumirak::timing::setScale(1.0);
}

// Brings a fresh dialog to the point where a job can start: the model, port and speed arrive
// through the settings slot, and the first three tab pages are enabled directly.
void SettingsDialogLiveTest::prepare(SettingsDialog& d)
{
    Settings s;
    s.model = QStringLiteral("K7");
    s.port = port;
    s.number = 230400;
    d.globalSettingsChangedSlot(s);
    for (int i = 0; i < 3; ++i) d.SettingsTable_widget->widget(i)->setEnabled(true);
}

// The dialog stops a running scan for its job (the window answers the request) and asks
// for it back once the job has ended well; a job that fails, or one that found no scan
// running, does not.
void SettingsDialogLiveTest::aJobThatStoppedTheScanResumesItWhenItEndsWell()
{
    SeamRecorder seam;
    SettingsDialog d;
    prepare(d);
    // Plays the main window. Both ends live in one thread, so the lambda runs inside the emit and
    // the dialog already knows the scan has stopped when the emit returns.
    connect(&d, &SettingsDialog::disconnectSignal, &d, [&d] { d.dataConnectionStatusSlot(false, QString(), true); });
    int resumed = 0;
    connect(&d, &SettingsDialog::resumeAcquisitionSignal, &d, [&resumed] { ++resumed; });
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);

    // Tells the dialog that a scan is running; without this the job would have nothing to stop and
    // nothing to resume.
    d.dataConnectionStatusSlot(true, QString(), false);
    d.on_oktoolButton_clicked();
    QVERIFY(!d.moduleEdits.value("Period")->text().isEmpty());
    QCOMPARE(resumed, 1);

    // The lambda above left the state at disconnected and nobody reported a new connection, so
    // this job stops nothing and the count stays at 1.
    d.on_oktoolButton_clicked();  // nothing was running
    QCOMPARE(resumed, 1);

    // A job that fails: the base page write without a read is refused.
    d.dataConnectionStatusSlot(true, QString(), false);
    // This dialog has read only the module tab, so the base page counts as unread and the write is
    // turned down. The scan was reported as running again just before, which makes the unchanged
    // count meaningful.
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::BaseTab);
    d.on_updatetoolButton_clicked();
    QCOMPARE(resumed, 1);
    lumirak::driver_instance::destroy();
}

void SettingsDialogLiveTest::moduleReadAndWrite()
{
    SeamRecorder seam;
    SettingsDialog d;
    prepare(d);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
    d.on_oktoolButton_clicked();
    // These are the simulator's starting values, so the comparison shows that each one reached the
    // right field or combo box.
    QCOMPARE(d.moduleEdits.value("Offset_PositionToDisatance")->text(), QString("25"));
    QCOMPARE(d.moduleEdits.value("Period2")->text(), QString("3"));
    QCOMPARE(d.moduleCombos.value("SET_BaudRate")->currentIndex(), 3);
    QCOMPARE(d.moduleCombos.value("Flag_SN_Deal")->currentIndex(), 1);
    // The read must leave pass-through switched off on the device and must not have raised a box.
    QVERIFY(!sim->passThroughOn());
    QVERIFY(seam.texts.isEmpty());

    // Update needs the write word; then the two switches go to the device and are stored.
    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    d.on_firmwarelineEdit_editingFinished();
    // The module tab is already current, so setCurrentIndex() would emit nothing. Calling the slot
    // directly makes the dialog work out its buttons again now that the word is in.
    d.on_SettingsTable_widget_currentChanged(SettingsDialog::ModuleTab);
    QVERIFY(d.updatetoolButton->isEnabled());
    // The read gave index 1 for this switch, so going to 0 is a real change that the simulator can
    // confirm.
    d.moduleCombos.value("Flag_SN_Deal")->setCurrentIndex(0);
    d.moduleCombos.value("Flag_GN_Deal")->setCurrentIndex(1);
    d.on_updatetoolButton_clicked();
    QVERIFY2(seam.texts.isEmpty(), qPrintable(seam.texts.join("|")));
    // Asks the simulator and not the dialog, whose combo boxes would show the new choice even if
    // nothing had been sent.
    QCOMPARE(sim->moduleParam("Flag_SN_Deal"), 0L);
    QCOMPARE(sim->moduleParam("Flag_GN_Deal"), 1L);
    // Write permission lasts for one write: afterwards the word has to be entered again, while
    // reading is available at once.
    QVERIFY(!d.isWriteEnabled());
    QVERIFY(!d.updatetoolButton->isEnabled());
    QVERIFY(!d.isBusy());
    QVERIFY(d.oktoolButton->isEnabled());
    QVERIFY(!sim->passThroughOn());
}

void SettingsDialogLiveTest::basePageReadAndWrite()
{
    SeamRecorder seam;
    SettingsDialog d;
    prepare(d);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::BaseTab);
    d.on_oktoolButton_clicked();
    // The write further down depends on this flag; the log is shown on failure because it tells
    // how far the read got.
    QVERIFY2(d.isBaseConfigRead(), qPrintable(d.updatelog->toPlainText()));
    QCOMPARE(d.baseEdits.value("WorkAD")->text(), QString("2100"));
    QCOMPARE(d.baseEdits.value("SerialNUM")->text(), QString("2024061200000042"));
    QCOMPARE(d.baseCombos.value("AutoSPD")->currentIndex(), 1);
    QVERIFY(d.updatelog->toPlainText().contains("WorkAD=2100"));
    QVERIFY(QFile::exists(d.upgradeLogPath()));

    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    d.on_firmwarelineEdit_editingFinished();
    d.baseEdits.value("MotorPUL")->setText("55");
    d.on_updatetoolButton_clicked();
    // Exactly one box, and in Chinese, because this test program installs no translator.
    QCOMPARE(seam.texts, QStringList{"保存配置成功"});
    // A successful write drops the read state, which is why the second write below is refused.
    QVERIFY(!d.isBaseConfigRead());
    const std::vector<uint8_t> image = sim->flashImage(lidarsim::Board::Base);
    // Looks into the simulated flash itself, at offset 31744 + 988 = 32732, to show that the
    // edited value was stored and not merely accepted.
    QCOMPARE(int(image[0x7C00 + 988]), 55);
    // A write right after a successful one needs a new read first.
    seam.clear();
    // The write word is given again so that the refusal can only come from the missing read, not
    // from a missing permission.
    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    d.on_firmwarelineEdit_editingFinished();
    d.on_updatetoolButton_clicked();
    QCOMPARE(seam.texts, QStringList{"请设置正确后再更新"});
}

void SettingsDialogLiveTest::maintenanceWordsRunThroughTheDispatch()
{
    SeamRecorder seam;
    SettingsDialog d;
    prepare(d);
    d.dataConnectionStatusSlot(true, QString(), false);
    QSignalSpy stop(&d, &SettingsDialog::disconnectSignal);
    // Here the answer comes 50 ms later, from a timer, so the dialog has to keep its event loop
    // turning while it waits for the scan to stop. With `d` as context, the timer cannot fire into
    // a destroyed dialog.
    connect(&d, &SettingsDialog::disconnectSignal, &d,
            [&d] { QTimer::singleShot(50, &d, [&d] { d.dataConnectionStatusSlot(false, "已断开", true); }); });
    d.firmwarelineEdit->setText("QUARTZLOCK");
    d.on_firmwarelineEdit_editingFinished();
    QCOMPARE(stop.count(), 1);  // the acquisition was stopped first
    // The field is emptied once the word has been taken, ready for the next one.
    QCOMPARE(d.firmwarelineEdit->text(), QString());
    QVERIFY(d.updatelog->toPlainText().contains("校验完成....."));
    d.firmwarelineEdit->setText("QUILT");
    d.on_firmwarelineEdit_editingFinished();
    QVERIFY(d.updatelog->toPlainText().contains("Successed..."));
    // Checked on the device side after both words have run; the checks that follow make sure that
    // neither pass-through nor the busy state is left on.
    QCOMPARE(sim->moduleParam("Val_MotorActionCtl_Use"), 0L);
    QVERIFY(!sim->passThroughOn());
    QVERIFY(!d.isBusy());
    QVERIFY(seam.texts.isEmpty());
}

CLOUDWEND_UI_TEST_MAIN(SettingsDialogLiveTest)
#include "test_settingsdialog_live.moc"
