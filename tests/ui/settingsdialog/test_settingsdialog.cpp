// The settings dialog's frame off-screen: initial state, tab unlocking behind the password
// form, the Execute / Update dispatch up to the device, maintenance words that need no
// device, the model box, the language change and the close rules.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QHash>
#include <QtTest>
#include <functional>

#include "settingsdialog/loginform.h"
#include "lumirak_driver.h"
#include "shell/firmware_settings.h"
#include "shell/settings_password.h"
#include "update/client_update.h"
#include "update/download_proxy.h"
#include "settingsdialog/settingsdialog.h"
#include "startup/startup_settings.h"
#include "test_env.h"

namespace {

// Checks the settings dialog off-screen by calling its slots, filling its widgets and reading back
// its state, with no lidar attached. Ports are network addresses or paths that cannot serve as a
// lidar, so a device action ends in a refusal or a failed connection, whose text the case then
// compares. Boxes are caught by a seam handler, while the password form, which holds up its
// caller, is answered by a timer started beforehand. The cases build their own dialogs but share
// the settings store and the driver instance, so their order counts and some clean up for the
// next.
Settings recordFor(const QString& model, const QString& port)
{
    Settings s;
    s.model = model;
    s.port = port;
    s.number = 230400;
    s.deviceInfo.firmware_version = 0x0203;
    s.deviceInfo.hardware_version = 1;
    return s;
}

// Answers the password form once it is shown: fills the fields and presses a button.
struct FormScript {
    // The second field matters when a new password is being set; scripts for a stored password
    // leave it empty.
    QString password, repeat;
    // When set, the texts above are ignored and the form is rejected without pressing its button.
    bool cancel = false;
};

// Must be called before the slot that opens the form, because that slot returns only after the
// form has closed. The timer then fires inside the form's own event handling. The messages list is
// used later through its pointer, so it has to outlive the script.
void answerForm(LoginForm* form, QList<FormScript> steps, QStringList* messages)
{
    // The form is the timer's context object, so a pending step is dropped if the form is
    // destroyed. The lambda is mutable because it takes steps off its own copy of the list.
    QTimer::singleShot(20, form, [form, steps, messages]() mutable {
        // Not shown yet: the same steps are tried again 20 ms later, for as long as the form
        // exists.
        if (!form->isVisible()) {
            answerForm(form, steps, messages);
            return;
        }
        if (steps.isEmpty()) return;
        const FormScript step = steps.takeFirst();
        if (step.cancel) {
            form->reject();  // Escape on the frameless form
            return;
        }
        form->findChild<QLineEdit*>("passwordLineEdit")->setText(step.password);
        form->findChild<QLineEdit*>("repeatLineEdit")->setText(step.repeat);
        form->findChild<QPushButton*>("loginButton")->click();
        // Read straight after the click, so there is one entry per pressed button, accepted
        // attempts included. A cancel step returns earlier and adds none.
        if (messages) messages->append(form->findChild<QLabel*>("loginMessage")->text());
        // Each further step gets its own timer, so the form can handle events between two
        // attempts.
        if (!steps.isEmpty()) answerForm(form, steps, messages);
    });
}

QByteArray settingsFileBytes()
{
    std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
    // Brings pending values to disk first, since the file is read directly and not through
    // QSettings. A file that cannot be opened gives an empty array.
    s->sync();
    QFile f(s->fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs these slots in the order they are declared. firstUnlockAsksForANewPasswordTwice
// needs a store without a password and leaves one behind, which wrongPasswordKeepsTabsLocked then
// relies on, so the two must keep their order.
class SettingsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void parameterTabsFollowTheCatalogue();
    void firstUnlockAsksForANewPasswordTwice();
    void wrongPasswordKeepsTabsLocked();
    void updateButtonFollowsTabAndWriteWords();
    void disabledButtonLooksDisabled();
    void recordingWords();
    void recordingWordSaysWhenNoFileOpens();
    void networkPortMakesExecuteDoNothing();
    void failedConnectionLeavesExecuteUsable();
    void acquisitionIsStoppedFirst();
    void busyDialogRefusesToClose();
    void baseWriteWithoutReadIsRefused();
    void modelBox_data();
    void modelBox();
    void languageChangeClearsSelections();
    void collectSettingsCopiesWhatIsShown();
    void proxyFieldsAreStored();
    void keysAndServersAreSetInTheWindow();
};

void SettingsDialogTest::initialState()
{
    SettingsDialog d;
    QCOMPARE(d.windowTitle(), QString("附加功能"));
    QTabWidget* tabs = d.SettingsTable_widget;
    QCOMPARE(tabs->count(), 5);
    const QStringList names = {"moduleTab", "baseTab", "voltageTab", "firmwareTab", "updateTab"};
    const QStringList titles = {"模组配置", "底座配置", "电压检测", "固件升级", " 系统更新"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), names[i]);
        QCOMPARE(tabs->tabText(i), titles[i]);
        // The module, base and voltage tabs, 0 to 2, start locked; firmware and update, 3 and 4,
        // can be used without the password.
        QCOMPARE(tabs->widget(i)->isEnabled(), i >= 3);
    }
    QCOMPARE(tabs->currentIndex(), 3);
    QCOMPARE(d.oktoolButton->text(), QString("执行"));
    QCOMPARE(d.updatetoolButton->text(), QString("更新"));
    QVERIFY(!d.updatetoolButton->isEnabled());
    QVERIFY(d.oktoolButton->isEnabled());
    QVERIFY(d.updatelog->isReadOnly());
    QVERIFY(!d.ModelcomboBox->isEnabled());
    QCOMPARE(d.ModelcomboBox->count(), 31);
    // Upgrade check boxes default to ticked.
    QVERIFY(d.UpgradeMastercheckBox->isChecked());
    QVERIFY(d.UpgradePlatformcheckBox->isChecked());
    QVERIFY(!d.isWriteEnabled());
    QVERIFY(!d.isBaseConfigRead());
    QVERIFY(d.isTwoBoard());
    QVERIFY(d.upgradeLogPath().endsWith("/upgrade_log.txt"));
    // The log and the scratch files live in a folder of the user's own, not a shared one.
    const QString scratch = d.scratchDirectory();
    QVERIFY(!scratch.isEmpty());
    QVERIFY(d.upgradeLogPath().startsWith(scratch + "/"));
    // Canonical paths have symbolic links resolved, so a scratch folder that is just another name
    // for the shared temporary folder fails too.
    QVERIFY(QDir(scratch).canonicalPath() != QDir(QDir::tempPath()).canonicalPath());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(scratch).constData(), &st), 0);
    // The mask also covers the set-id and sticky bits, so the mode has to be exactly 0700: full
    // access for the owner and nothing for anyone else.
    QCOMPARE(int(st.st_mode & 07777), 0700);
    QCOMPARE(st.st_uid, ::geteuid());
}

void SettingsDialogTest::parameterTabsFollowTheCatalogue()
{
    SettingsDialog d;
    // A parameter is shown either as an edit or as a combo box, so only the sum of both maps gives
    // the number of parameters on a tab.
    QCOMPARE(d.moduleEdits.size() + d.moduleCombos.size(), 26);
    QCOMPARE(d.baseEdits.size() + d.baseCombos.size(), 13);
    // Index -1 means nothing is selected, so a value not yet read from a device does not look like
    // a real setting.
    for (QComboBox* c : d.moduleCombos) QCOMPARE(c->currentIndex(), -1);
    for (QComboBox* c : d.baseCombos) QCOMPARE(c->currentIndex(), -1);
    // Rows 11 and 12 are display-only.
    for (const char* key : {"Period", "ALL_Val", "Exp_Add_Val", "Period2", "Pluse", "Sam_Val", "Exp_Val"})
        QVERIFY2(!d.moduleEdits.value(key)->isEnabledTo(d.moduleTab), key);
    // isEnabledTo leaves the tab's own lock out of the answer. The module tab is still disabled
    // here, so plain isEnabled() would be false for this edit as well.
    QVERIFY(d.moduleEdits.value("ValThred")->isEnabledTo(d.moduleTab));
    // The distance-for-angle flag is a combo box whatever its object name says.
    QCOMPARE(d.moduleCombos.value("FlagAngleCorrectForDistance")->objectName(),
             QString("FlagAngleCorrectForDistanceLineEdit"));
    QCOMPARE(d.moduleCombos.value("Flag_SN_Deal")->itemText(1), QString("打开"));
    QCOMPARE(d.baseCombos.value("ScanMode")->itemText(0), QString("开启"));
    QCOMPARE(d.findChild<QLabel*>("AngleCorrectForRunPositiveLabel")->text(), QString("顺时针角度修正值 "));
    // The serial number edit only takes 16 digits with a first digit 1-9.
    d.baseTab->setEnabled(true);
    QLineEdit* serial = d.baseEdits.value("SerialNUM");
    QVERIFY(serial->validator());
    // Typed key by key because a validator checks typing but not setText. A leading 0 is refused,
    // "12a" keeps "12", and of 17 digits the last is dropped.
    QTest::keyClicks(serial, "0");
    QCOMPARE(serial->text(), QString());
    QTest::keyClicks(serial, "12a");
    QCOMPARE(serial->text(), QString("12"));
    serial->clear();
    QTest::keyClicks(serial, "12345678901234567");
    QCOMPARE(serial->text(), QString("1234567890123456"));
}

void SettingsDialogTest::firstUnlockAsksForANewPasswordTwice()
{
    QVERIFY(!cloudwend::hasSettingsPassword());
    SettingsDialog d;
    QStringList messages;
    // Blanks alone are no password, however many and whichever kind.
    answerForm(d.loginForm(),
               {{" ", " "}, {" \t  ", " \t  "}, {"Cobalt-Fern-9", "Cobalt-Fern-8"}, {"Cobalt-Fern-9", "Cobalt-Fern-9"}},
               &messages);
    // Returns only once the form has closed, so all four scripted attempts have run by the next
    // line.
    d.on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::ModuleTab);
    // Entries 0 to 2 belong to the three refused attempts: one blank, mixed blanks, and two
    // passwords that differ in their last digit.
    QCOMPARE(messages.value(0), QString("密码不能只由空格组成"));
    QCOMPARE(messages.value(1), QString("密码不能只由空格组成"));
    QCOMPARE(messages.value(2), QString("两次输入的密码不一致"));
    // The first unlock says that it sets a new password.
    QVERIFY(d.loginForm()->findChild<QLabel*>("loginIntro")->text().contains(QStringLiteral("新的设置密码")));
    QVERIFY(d.moduleTab->isEnabled());
    QVERIFY(cloudwend::hasSettingsPassword());
    // The form remembers the acceptance: the next locked tab opens without asking.
    d.on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::BaseTab);
    QVERIFY(d.baseTab->isEnabled());
    QVERIFY(!d.voltageTab->isEnabled());
    // The store holds a salted hash, never the password in any letter case.
    const QByteArray file = settingsFileBytes();
    QVERIFY(file.contains("pbkdf2-sha256"));
    // Letter case does not count when a password is checked, so a lower- or upper-case copy in the
    // file would give it away just as well. The last entry looks for a mere part of it.
    for (const char* form : {"Cobalt-Fern-9", "cobalt-fern-9", "COBALT-FERN-9", "Cobalt"}) QVERIFY2(!file.contains(form), form);
}

void SettingsDialogTest::wrongPasswordKeepsTabsLocked()
{
    QVERIFY(cloudwend::hasSettingsPassword());  // set by the test before
    SettingsDialog d;
    // A wrong password is said in the form, which stays open; closing it leaves the tab
    // locked, with its lock shown.
    QStringList messages;
    // The second step cancels, because a wrong password leaves the form open and the slot waiting.
    // The list therefore ends with one message, from the first step.
    answerForm(d.loginForm(), {FormScript{"Cobalt-Fern-0", ""}, FormScript{"", "", true}}, &messages);
    d.on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::VoltageTab);
    QCOMPARE(messages, QStringList{QStringLiteral("密码错误, 请重试 (Esc 取消)")});
    QVERIFY(!d.loginForm()->isVisible());
    // The result flag is 0 after a cancelled form and 1 after an accepted one, as checked further
    // down.
    QCOMPARE(d.loginForm()->resultFlag(), 0);
    QVERIFY(!d.voltageTab->isEnabled());
    QVERIFY(!d.loginForm()->isAccepted());
    QVERIFY(!d.SettingsTable_widget->tabIcon(SettingsDialog::VoltageTab).isNull());
    // The dialog is never shown in this case, so isVisible() would be false for any banner.
    // isVisibleTo asks whether it would appear if the tab did.
    QVERIFY(d.voltageTab->findChild<QLabel*>("lockBanner")->isVisibleTo(d.voltageTab));
    // Another letter case is the same password.
    answerForm(d.loginForm(), {{"cOBALT-fERN-9", ""}}, nullptr);
    d.on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::VoltageTab);
    QVERIFY(d.voltageTab->isEnabled());
    QCOMPARE(d.loginForm()->resultFlag(), 1);
    // Unlocked: no lock, no banner; the other locked tabs keep theirs.
    QVERIFY(d.SettingsTable_widget->tabIcon(SettingsDialog::VoltageTab).isNull());
    QVERIFY(!d.voltageTab->findChild<QLabel*>("lockBanner")->isVisibleTo(d.voltageTab));
    QVERIFY(!d.SettingsTable_widget->tabIcon(SettingsDialog::ModuleTab).isNull());
    // An enabled tab never asks.
    d.on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::FirmwareTab);
    QVERIFY(!d.loginForm()->isVisible());
}

// The write button is off until a maintenance word is typed: it must look off beside the
// enabled Execute (another background), keep its text readable, and say what enables it.
void SettingsDialogTest::disabledButtonLooksDisabled()
{
    SettingsDialog d;
    d.resize(1250, 560);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY(d.oktoolButton->isEnabled());
    QVERIFY(!d.updatetoolButton->isEnabled());
    // Returns the most frequent colour of a widget, taken as its background since text covers
    // fewer pixels. Three pixels on each side are left out to keep the frame from counting. A
    // widget too small to have an inside gives 0, so two such buttons compare equal and the test
    // fails.
    auto dominant = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        QHash<QRgb, int> counts;
        // Setting the alpha byte makes colours that differ only in transparency count as one.
        for (int y = 3; y < img.height() - 3; ++y)
            for (int x = 3; x < img.width() - 3; ++x) ++counts[img.pixel(x, y) | 0xFF000000u];
        QRgb best = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) most = it.value(), best = it.key();
        return best;
    };
    const QRgb enabled = dominant(d.oktoolButton), disabled = dominant(d.updatetoolButton);
    QVERIFY2(enabled != disabled, qPrintable(QStringLiteral("both %1").arg(enabled, 0, 16)));
    QVERIFY(!d.updatetoolButton->toolTip().isEmpty());
    QVERIFY(d.updatetoolButton->toolTip().contains(QStringLiteral("维护口令")));
}

void SettingsDialogTest::updateButtonFollowsTabAndWriteWords()
{
    SettingsDialog d;
    d.moduleTab->setEnabled(true);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
    QVERIFY(!d.updatetoolButton->isEnabled());
    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    // setText does not emit editingFinished, so the slot is called by hand after each text.
    d.on_firmwarelineEdit_editingFinished();
    QVERIFY(d.isWriteEnabled());
    QCOMPARE(d.firmwarelineEdit->text(), QString());
    QVERIFY(d.updatelog->toPlainText().contains("HOLLOW LANTERNS"));
    // Called directly because the module tab is already current: setCurrentIndex with the same
    // index emits no change.
    d.on_SettingsTable_widget_currentChanged(SettingsDialog::ModuleTab);
    QVERIFY(d.updatetoolButton->isEnabled());
    d.on_SettingsTable_widget_currentChanged(SettingsDialog::FirmwareTab);
    // The permission is still held, but the firmware tab has no use for Update; on the base tab
    // the button comes back without the word being typed again.
    QVERIFY(!d.updatetoolButton->isEnabled());
    QVERIFY(d.oktoolButton->isEnabled());
    d.on_SettingsTable_widget_currentChanged(SettingsDialog::BaseTab);
    QVERIFY(d.updatetoolButton->isEnabled());
    d.firmwarelineEdit->setText("CRIMSON LANTERNS");
    d.on_firmwarelineEdit_editingFinished();
    QVERIFY(!d.isWriteEnabled());
    // Withdrawing the permission switches the button off at once, with no change of tab.
    QVERIFY(!d.updatetoolButton->isEnabled());
    // Other text stays in the box.
    d.firmwarelineEdit->setText("/tmp/K7-M-H01V02R05-1.lumirak");
    d.on_firmwarelineEdit_editingFinished();
    // The same box also takes package paths, so only recognised words are cleared from it.
    QCOMPARE(d.firmwarelineEdit->text(), QString("/tmp/K7-M-H01V02R05-1.lumirak"));
}

void SettingsDialogTest::recordingWords()
{
    SettingsDialog d;
    d.firmwarelineEdit->setText("HOLLOW BRAMBLE");
    d.on_firmwarelineEdit_editingFinished();
    QCOMPARE(d.firmwarelineEdit->text(), QString());
    const QStringList lines = d.updatelog->toPlainText().split('\n');
    // Starting the recording logs two lines, a message and then the file's path; stopping it adds
    // the third.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].endsWith("/scan.txt"));
    QVERIFY(QFile::exists(lines[1]));
    d.firmwarelineEdit->setText("CRIMSON BRAMBLE");
    d.on_firmwarelineEdit_editingFinished();
    QCOMPARE(d.updatelog->toPlainText().split('\n').size(), 3);
    // The next case requires that no scan.txt exists in either folder, so the one made here has to
    // go.
    QFile::remove(lines[1]);
    // The driver instance is shared by the whole process; destroying it keeps this recording from
    // reaching later cases.
    lumirak::driver_instance::destroy();
}

// Neither the program's folder nor the scratch folder takes the trace file: the log says
// it failed and names both places, in Chinese and in the English translation.
void SettingsDialogTest::recordingWordSaysWhenNoFileOpens()
{
    // Folders where the two files would go.
    const QString primary = QCoreApplication::applicationDirPath() + "/scan.txt";
    // A temporary dialog is built just to learn the scratch folder; the dialogs in the loop are
    // expected to use the same one.
    const QString fallback = SettingsDialog().scratchDirectory() + "/scan.txt";
    QVERIFY(!QFileInfo::exists(primary) && !QFileInfo::exists(fallback));
    // Directories with the file's own name block it: a directory cannot be opened for writing even
    // by root, whom file permissions would not stop.
    QVERIFY(QDir().mkpath(primary) && QDir().mkpath(fallback));
    struct Cleanup {
        QString a, b;
        // Runs on every way out, since a failed QVERIFY or QCOMPARE returns from the function at
        // once. rmdir removes only empty directories.
        ~Cleanup() { QDir().rmdir(a), QDir().rmdir(b); }
    } cleanup{primary, fallback};
    QTranslator english;
    QVERIFY(english.load(":/translations/cloudwend_en.qm"));
    for (const bool inEnglish : {false, true}) {
        // Installed before the dialog is built, so its texts are English from the start.
        if (inEnglish) QCoreApplication::installTranslator(&english);
        SettingsDialog d;
        d.firmwarelineEdit->setText("HOLLOW BRAMBLE");
        d.on_firmwarelineEdit_editingFinished();
        const QStringList lines = d.updatelog->toPlainText().split('\n');
        QCOMPARE(lines, (QStringList{inEnglish ? "Raw data recording could not be opened" : "原始数据记录打开失败",
                                     primary, fallback}));
        if (inEnglish) QCoreApplication::removeTranslator(&english);
    }
    lumirak::driver_instance::destroy();
}

void SettingsDialogTest::networkPortMakesExecuteDoNothing()
{
    SeamRecorder seam;
    SettingsDialog d;
    QSignalSpy stop(&d, &SettingsDialog::disconnectSignal);
    for (const QString& port : {QString("192.168.0.11"), QString("192.168.0.11:8000")}) {
        d.globalSettingsChangedSlot(recordFor("K7", port));
        // Acquisition is reported as running, so an Execute that went ahead would first ask for a
        // stop. The count of 0 below shows that the refusal comes earlier.
        d.dataConnectionStatusSlot(true, QString(), false);
        d.on_oktoolButton_clicked();
        QVERIFY(!d.isBusy());
        QCOMPARE(stop.count(), 0);
        QVERIFY(seam.texts.isEmpty());
        QVERIFY(d.oktoolButton->isEnabled());
        // Said in the log rather than nothing at all.
        QVERIFY(d.updatelog->toPlainText().endsWith("网络雷达不支持此操作: " + port));
    }
}

void SettingsDialogTest::failedConnectionLeavesExecuteUsable()
{
    SeamRecorder seam;
    SettingsDialog d;
    // A path that does not exist makes opening the port fail, so the whole run from busy to
    // released happens without a device.
    d.globalSettingsChangedSlot(recordFor("K7", "/nonexistent/ttyCW0"));
    d.moduleTab->setEnabled(true);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
    bool busyWhileShown = false;
    seam.reply.button = QMessageBox::Ok;
    // Replaces the recorder's own handler, so the texts are added to its list by hand. The new one
    // can look at the dialog while the box is up.
    cloudwend::seam::setHandler([&](const cloudwend::seam::Request& r) {
        seam.texts << r.text;
        // Evaluated in the middle of the slot, the only moment at which the locked state can be
        // seen: before and after the call the controls are free again.
        busyWhileShown = d.isBusy() && !d.oktoolButton->isEnabled() && !d.SettingsTable_widget->isEnabled();
        cloudwend::seam::Reply reply;
        reply.button = QMessageBox::Ok;
        return reply;
    });
    // The slot is called directly because the button itself is disabled without the write
    // permission.
    d.on_updatetoolButton_clicked();
    QCOMPARE(seam.texts, QStringList{"连接雷达失败"});
    QVERIFY(busyWhileShown);
    QVERIFY(!d.isBusy());
    QVERIFY(d.oktoolButton->isEnabled());
    QVERIFY(d.SettingsTable_widget->isEnabled());
    // Release does not simply enable everything: Update stays off because no maintenance word was
    // given.
    QVERIFY(!d.updatetoolButton->isEnabled());
}

void SettingsDialogTest::acquisitionIsStoppedFirst()
{
    SeamRecorder seam;
    SettingsDialog d;
    d.globalSettingsChangedSlot(recordFor("K7", "/nonexistent/ttyCW1"));
    d.moduleTab->setEnabled(true);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
    d.dataConnectionStatusSlot(true, QString(), false);
    QSignalSpy stop(&d, &SettingsDialog::disconnectSignal);
    // The main window answers the stop request through the queued status report.
    connect(&d, &SettingsDialog::disconnectSignal, &d, [&d] {
        // The answer arrives 300 ms later through the event loop, so it reaches the dialog only if
        // the dialog handles events while it waits. A blocking wait would never see it.
        QTimer::singleShot(300, &d, [&d] { d.dataConnectionStatusSlot(false, "已断开", true); });
    });
    QElapsedTimer t;
    t.start();
    d.on_oktoolButton_clicked();
    QCOMPARE(stop.count(), 1);
    QCOMPARE(stop.at(0).at(0).toBool(), false);
    // The limit is 50 ms below the delay because a default Qt timer may fire a little early.
    QVERIFY(t.elapsed() >= 250);  // it waited for the answer before touching the line
    QVERIFY(!d.isAcquisitionConnected());
    // The failed connection shows that Execute carried on after the stop instead of giving up.
    QCOMPARE(seam.texts, QStringList{"连接雷达失败"});
}

void SettingsDialogTest::busyDialogRefusesToClose()
{
    SettingsDialog d;
    d.globalSettingsChangedSlot(recordFor("K7", "/nonexistent/ttyCW2"));
    d.moduleTab->setEnabled(true);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    // Gives the dialog a write permission, which tells a refused close from a real one: only the
    // real one forgets it.
    d.on_firmwarelineEdit_editingFinished();
    bool stayedOpen = false;
    // Runs while the dialog is busy with the failed connection and tries both ways out, close()
    // and the Escape key.
    cloudwend::seam::setHandler([&](const cloudwend::seam::Request&) {
        d.close();
        QTest::keyClick(&d, Qt::Key_Escape);
        stayedOpen = d.isVisible();
        return cloudwend::seam::Reply{QMessageBox::Ok, QString(), 0, true};
    });
    d.on_oktoolButton_clicked();
    // The handler refers to local variables, so it has to be removed before they go out of scope.
    cloudwend::seam::setHandler({});
    QVERIFY(stayedOpen);
    QVERIFY(d.isWriteEnabled());
    // Not busy: the close goes through and forgets the write permission.
    d.close();
    QVERIFY(!d.isVisible());
    QVERIFY(!d.isWriteEnabled());
    QVERIFY(!d.isBaseConfigRead());
    QVERIFY(!d.updatetoolButton->isEnabled());
}

void SettingsDialogTest::baseWriteWithoutReadIsRefused()
{
    SeamRecorder seam;
    SettingsDialog d;
    d.globalSettingsChangedSlot(recordFor("K7", "/nonexistent/ttyCW3"));
    QVERIFY(!d.baseWrite());
    // The port does not exist either, so this text instead of a connection failure shows that the
    // write is refused before the port is opened.
    QCOMPARE(seam.texts, QStringList{"请设置正确后再更新"});
    seam.clear();
    d.globalSettingsChangedSlot(recordFor("N5", "/nonexistent/ttyCW3"));
    QVERIFY(!d.baseRead());
    // In the same way, the model is checked before any attempt to connect.
    QCOMPARE(seam.texts, QStringList{"当前雷达型号不支持"});
}

void SettingsDialogTest::modelBox_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("shown");
    QTest::newRow("exact") << "K7" << "K7";
    QTest::newRow("exact other case") << "n7max" << "N7Max";
    QTest::newRow("first contained") << "K7D-1" << "K7";
    // "N7F-2" contains both N7 and N7F. Taking the last match gives N7F, where the first would
    // give the shorter name; "K7D-1" goes by the first match and gives K7.
    QTest::newRow("N7: last contained") << "N7F-2" << "N7F";
    QTest::newRow("Z7V: last contained") << "Z7V-3" << "Z7V";
    QTest::newRow("Z7 alone") << "Z7-1" << "Z7";
    // A model that matches no entry leaves the box empty instead of keeping a wrong name.
    QTest::newRow("none") << "QQ" << "";
}

void SettingsDialogTest::modelBox()
{
    QFETCH(QString, model);
    QFETCH(QString, shown);
    SettingsDialog d;
    d.globalSettingsChangedSlot(recordFor(model, "/dev/null"));
    QCOMPARE(d.ModelcomboBox->currentText(), shown);
}

void SettingsDialogTest::languageChangeClearsSelections()
{
    SettingsDialog d;
    // Both boxes get a selection first, so that -1 afterwards proves it was cleared and not merely
    // never set.
    d.moduleCombos.value("Flag_GN_Deal")->setCurrentIndex(1);
    d.baseCombos.value("MotorDIR")->setCurrentIndex(0);
    QTranslator english;
    QVERIFY(english.load(":/translations/cloudwend_en.qm"));
    QCoreApplication::installTranslator(&english);
    // Widgets get the language change through the event queue, so the texts are still the old ones
    // until events are handled.
    QCoreApplication::processEvents();
    QCOMPARE(d.windowTitle(), QString("Additional options"));
    QCOMPARE(d.SettingsTable_widget->tabText(0), QString("Mudule"));
    QCOMPARE(d.SettingsTable_widget->tabText(4), QString(" Update"));
    QCOMPARE(d.oktoolButton->text(), QString("Execute"));
    QCOMPARE(d.findChild<QLabel*>("Flag_GN_DealLabel")->text(), QString("Flag_GN_Deal"));
    QCOMPARE(d.baseCombos.value("MotorDIR")->itemText(1), QString("Counterclockwise"));
    QCOMPARE(d.moduleCombos.value("Flag_GN_Deal")->currentIndex(), -1);
    QCOMPARE(d.baseCombos.value("MotorDIR")->currentIndex(), -1);
    // Back to the source language, both to check the way back and because later cases compare
    // Chinese texts.
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::processEvents();
    QCOMPARE(d.oktoolButton->text(), QString("执行"));
}

void SettingsDialogTest::collectSettingsCopiesWhatIsShown()
{
    SettingsDialog d;
    d.globalSettingsChangedSlot(recordFor("K7", "/dev/ttyUSB0"));
    d.moduleEdits.value("ValThred")->setText("42");
    d.moduleCombos.value("Flag_SN_Deal")->setCurrentIndex(1);
    d.baseEdits.value("SerialNUM")->setText("1234567890123456");
    d.firmwarelineEdit->setText("/tmp/x.lumirak");
    d.blockSignals(true);
    d.collectSettings();
    // Without the argument the parameters are left out of the record; passing true copies them
    // too.
    QVERIFY(d.settingsRecord().parameters.isEmpty());
    d.collectSettings(true);
    d.blockSignals(false);
    const Settings& r = d.settingsRecord();
    QCOMPARE(r.port, QString("/dev/ttyUSB0"));
    QCOMPARE(r.parameters.value("module/ValThred"), QString("42"));
    // Combo boxes are stored as their index in text form, so "1" is the second entry and "-1"
    // means nothing selected. The prefix names the tab the parameter comes from.
    QCOMPARE(r.parameters.value("module/Flag_SN_Deal"), QString("1"));
    QCOMPARE(r.parameters.value("module/Flag_GN_Deal"), QString("-1"));
    QCOMPARE(r.parameters.value("base/SerialNUM"), QString("1234567890123456"));
    QCOMPARE(r.modelBox, QString("K7"));
    QCOMPARE(r.firmwarePath, QString("/tmp/x.lumirak"));
}

void SettingsDialogTest::proxyFieldsAreStored()
{
    {
        SettingsDialog d;
        d.updateUseSpecificProxy->setChecked(true);
        d.updateProxyAddress->setText("10.0.0.8");
        d.updateProxyPort->setText("3128");
        d.updateProxyUserName->setText("bench");
        d.updateProxyPassword->setText("p-x");
        // setText does not emit editingFinished, which is what makes the dialog store the fields,
        // so it is emitted by hand.
        emit d.updateProxyPassword->editingFinished();
        d.collectSettings();
        // Mode 2 is the specific proxy and mode 1 the system's, as the last check of this case
        // shows.
        QCOMPARE(d.settingsRecord().proxyMode, 2);
        QCOMPARE(d.settingsRecord().proxyPort, 3128);
    }
    std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
    QCOMPARE(s->value("updateProxyMode").toInt(), 2);
    QCOMPARE(s->value("updateProxyAddress").toString(), QString("10.0.0.8"));
    // The mask keeps the read bits of group and others, and an empty result means neither can read
    // the file.
    QCOMPARE(QFile::permissions(s->fileName()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    // A second dialog can know these values only from the store, so it proves that they are loaded
    // as well as saved.
    SettingsDialog again;
    QVERIFY(again.updateUseSpecificProxy->isChecked());
    QCOMPARE(again.updateProxyUserName->text(), QString("bench"));
    // The choice of mode is stored as soon as the button is checked, with no editing signal
    // needed.
    again.updateUseSystemProxy->setChecked(true);
    std::unique_ptr<QSettings> s2(cloudwend::openUiSettingsStore());
    QCOMPARE(s2->value("updateProxyMode").toInt(), 1);
}

// The package key typed as hex or imported from a key file: kept in an owner-only key file
// (never in the settings file), the fields emptied at once, only "set" shown; bad digits
// refused; "clear" removes it. The update server and its key are stored; a custom proxy with
// port 0 is refused and the stored proxy stays.
void SettingsDialogTest::keysAndServersAreSetInTheWindow()
{
    const QString keyHex = "2b7e151628aed2a6abf7158809cf4f3c", ivHex = "000102030405060708090a0b0c0d0e0f";
    SeamRecorder seam;
    SettingsDialog d;
    // Removes a key left in the store so that the case starts from "not set"; the button must then
    // cope with having nothing to clear.
    cloudwend::clearPackageKey(nullptr);
    d.clearPackageKeyButton->click();
    QCOMPARE(d.packageKeyStatus->text(), QString("密钥未设置"));
    // Swaps the first two digits for letters that are not hex. The length stays right, so the
    // digits alone cause the refusal.
    d.packageKeyEdit->setText("zz" + keyHex.mid(2));
    d.packageIvEdit->setText(ivHex);
    d.savePackageKeyButton->click();
    QCOMPARE(seam.texts.size(), 1);  // refused, says why
    // The field is emptied after a refusal too, so a mistyped key does not stay in the window.
    QVERIFY(d.packageKeyEdit->text().isEmpty());
    QCOMPARE(d.packageKeyStatus->text(), QString("密钥未设置"));

    // Upper-case digits are accepted; the comparison below uses toHex, which writes lower case, so
    // it checks the bytes and not the spelling.
    d.packageKeyEdit->setText(keyHex.toUpper());
    d.packageIvEdit->setText(ivHex);
    QCOMPARE(d.packageKeyEdit->echoMode(), QLineEdit::Password);
    d.savePackageKeyButton->click();
    // Still the one box from the refusal: a successful save raises none.
    QCOMPARE(seam.texts.size(), 1);
    QVERIFY(d.packageKeyEdit->text().isEmpty() && d.packageIvEdit->text().isEmpty());
    QCOMPARE(d.packageKeyStatus->text(), QString("密钥已设置"));
    firmware::PackageKey key;
    QVERIFY(cloudwend::loadPackageKeyFromSettings(&key));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.key.data()), 16).toHex(), keyHex.toLatin1());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.iv.data()), 16).toHex(), ivHex.toLatin1());
    const QString keyFile = cloudwend::packageKeyFilePath();
    // Qt gives each class of user one hex digit, so 0x0777 covers the user, the group and others,
    // and leaves out the separate owner digit. Only the user's read and write bits may remain.
    QCOMPARE(int(QFile::permissions(keyFile) & 0x0777), int(QFileDevice::ReadUser | QFileDevice::WriteUser));
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->sync();
        QFile settings(s->fileName());
        // Lower-cased first, so the key would be found however it was written. The check is
        // skipped if the file cannot be opened.
        if (settings.open(QIODevice::ReadOnly)) QVERIFY(!settings.readAll().toLower().contains(keyHex.toLatin1()));
    }

    d.clearPackageKeyButton->click();
    QVERIFY(!QFile::exists(keyFile));
    QVERIFY(!cloudwend::loadPackageKeyFromSettings(&key));
    QCOMPARE(d.packageKeyStatus->text(), QString("密钥未设置"));
    // Imported from a key file.
    QTemporaryDir dir;
    QFile file(dir.path() + "/key.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The key goes on the first line and the IV on the second, the order the import reads them in.
    file.write((keyHex + "\n" + ivHex + "\n").toLatin1());
    file.close();
    // Choosing a file also goes through the seam, so the reply's text stands for the path a user
    // would pick.
    seam.reply.text = file.fileName();
    d.importPackageKeyButton->click();
    QCOMPARE(d.packageKeyStatus->text(), QString("密钥已设置"));
    QVERIFY(cloudwend::loadPackageKeyFromSettings(&key));

    // The blanks around the address are deliberate: the stored one must come back without them.
    d.updateServerEdit->setText(" http://127.0.0.1:8080/fw ");
    d.updatePublicKeyEdit->setPlainText("/etc/cloudwend/update.pem");
    d.saveServerButton->click();
    QCOMPARE(cloudwend::update::loadSource().baseUrl, QString("http://127.0.0.1:8080/fw"));
    QCOMPARE(cloudwend::update::loadSource().publicKey, QString("/etc/cloudwend/update.pem"));

    d.updateProxyAddress->clear();
    d.updateProxyPort->clear();
    // An earlier case left a proxy in the store, so "no proxy" is stored first as the known state
    // that the refused entry must not change.
    d.updateNoProxy->setChecked(true);
    d.updateUseSpecificProxy->setChecked(true);
    d.updateProxyAddress->setText("10.0.0.9");
    d.updateProxyPort->setText("0");
    emit d.updateProxyPort->editingFinished();
    QVERIFY(!d.proxyStatus->text().isEmpty());
    // The window now shows the specific proxy while the store still says none: a refused entry
    // changes only the status text.
    QCOMPARE(cloudwend::loadDownloadProxy().mode, int(cloudwend::DownloadProxySettings::NoProxy));
    d.updateProxyPort->setText("3128");
    emit d.updateProxyPort->editingFinished();
    // A valid port clears the message and stores the entry, with no need to choose the mode again.
    QVERIFY(d.proxyStatus->text().isEmpty());
    QCOMPARE(cloudwend::loadDownloadProxy().port, 3128);
    // Leaves no key behind in the store that the cases share.
    cloudwend::clearPackageKey(nullptr);
}

CLOUDWEND_UI_TEST_MAIN(SettingsDialogTest)
#include "test_settingsdialog.moc"
