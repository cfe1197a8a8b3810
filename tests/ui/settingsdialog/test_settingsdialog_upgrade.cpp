// The settings dialog's voltage test and firmware tabs through Execute against the virtual
// lidar on a pty (scaled time): the voltage values shown, a firmware error and a stop; an
// upgrade of a two-board and a single-board lidar from local packages, compared byte for
// byte with the boards' flash files in the state folder; bad choices refused before
// anything is written.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "firmware/firmware_package.h"
#include "firmware_image.h"
#include "http_test_server.h"
#include "shell/firmware_settings.h"
#include "update/client_update.h"
#include "lumirak_driver.h"
#include "settingsdialog/settingsdialog.h"
#include "startup/startup_settings.h"
#include "temp_files.h"
#include "program_image.h"
#include "test_env.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace {

using Bytes = QByteArray;
const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";
const Bytes kSerial = Bytes::fromHex("02000204000601020000000000000402");

using testing_support::readFile;
using testing_support::writeFile;

Bytes pattern(int n, uint8_t seed)
{
    Bytes b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 29 + (i >> 8));
    return b;
}

// The blocks the device holds from its earlier firmware.
Bytes keyBlock()
{
    Bytes k;
    for (int i = 0; i < 20; ++i) k.append(static_cast<char>(0xA0 + i));
    return k + kSerial;
}

Bytes deviceRecord()
{
    Bytes r(76, '\0');
    for (int i = 0; i < r.size(); ++i) r[i] = static_cast<char>(0x40 + i);
    r[0x48] = static_cast<char>(0xAA);
    r[0x49] = 0x55;
    return r;
}

Bytes baseBlock()
{
    Bytes b(64, '\0');
    for (int i = 0; i < b.size(); ++i) b[i] = static_cast<char>(0xC0 ^ i);
    return b;
}

void seedState(const QString& state, bool twoBoard)
{
    QDir().mkpath(state);
    Bytes module = testing_support::withVectorTable(Bytes(65536, 0x11));
    module.replace(0xF000, keyBlock().size(), keyBlock());
    if (twoBoard) module.replace(0xF800, 76, deviceRecord());
    QVERIFY(writeFile(state + "/module.bin", module));
    if (twoBoard) {
        Bytes base = testing_support::withVectorTable(Bytes(32768, 0x22));
        base.replace(0x7FC0, 64, baseBlock());
        QVERIFY(writeFile(state + "/base.bin", base));
    }
}

// The module's flash after an erase-all upgrade: the key block carried, on two-board units
// also the listed record fields and the valid flag.
Bytes expectedModule(Bytes m, bool twoBoard)
{
    m.replace(0xF000, keyBlock().size(), keyBlock());
    if (twoBoard) {
        const Bytes dev = deviceRecord();
        const std::pair<int, int> fields[] = {{0x14, 2}, {0x16, 2}, {0x18, 2}, {0x20, 4}, {0x2A, 2}, {0x2C, 2},
                                              {0x2E, 2}, {0x32, 2}, {0x34, 4}, {0x38, 4}, {0x3C, 4}, {0x40, 4}};
        for (const auto& f : fields) m.replace(0xF800 + f.first, f.second, dev.mid(f.first, f.second));
        m[0xF848] = static_cast<char>(0xAA);
        m[0xF849] = 0x55;
    }
    return m;
}

Bytes expectedBase(Bytes b)
{
    b.replace(0x7FC0, 64, baseBlock());
    return b;
}

}  // namespace

class SettingsDialogUpgradeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void voltageTestShowsTheValues();
    void voltageTestFaultAndStop();
    void firmwareTabUpgradesFromLocalPackages_data();
    void firmwareTabUpgradesFromLocalPackages();
    void badChoicesAndASilentDeviceWriteNothing();
    void stopIsHonouredAtSafePointsOnly_data();
    void stopIsHonouredAtSafePointsOnly();
    void firmwareTabUpgradesOnline();

private:
    std::unique_ptr<lidarsim::VirtualLidar> startSim(const QString& model, const QString& state,
                                                     const std::vector<uint8_t>& cmdErrors = {});
    void prepare(SettingsDialog& d, const QString& model);
    void seal(const QString& image, const QString& words, const QString& name);

    QTemporaryDir dir;
    QString link;
    Bytes moduleImage, baseImage;
};

void SettingsDialogUpgradeTest::initTestCase()
{
    lumirak::timing::setScale(0.2);
    QVERIFY(dir.isValid());
    link = dir.path() + "/tty";
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(firmware::kKeySetting, kKeyHex);
        s->setValue(firmware::kIvSetting, kIvHex);
    }
    {
        QFile key(dir.path() + "/key.txt");
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(QByteArray(kKeyHex) + "\n" + kIvHex + "\n");
    }
    moduleImage = testing_support::withVectorTable(pattern(65536, 7));
    baseImage = testing_support::withVectorTable(pattern(32768, 3));
    QVERIFY(writeFile(dir.path() + "/m.bin", moduleImage));
    QVERIFY(writeFile(dir.path() + "/b.bin", baseImage));
    for (const char* model : {"K7", "N7"}) seal("m.bin", "1,2,0x01000000", QString(model) + "-M-H01V02R40-1.lumirak");
    seal("b.bin", "3,4,0", "K7-P-H01V02R40-1.lumirak");
    Bytes broken = readFile(dir.path() + "/K7-M-H01V02R40-1.lumirak");
    broken[100] = static_cast<char>(broken[100] ^ 0x01);
    QVERIFY(writeFile(dir.path() + "/K7-M-H01V02R40-2.lumirak", broken));
}

void SettingsDialogUpgradeTest::cleanupTestCase()
{
    lumirak::driver_instance::destroy();
    lumirak::timing::setScale(1.0);
}

void SettingsDialogUpgradeTest::seal(const QString& image, const QString& words, const QString& name)
{
    QProcess p;
    p.start(CLOUDWEND_CLI, {"package", "seal", "--image", dir.path() + "/" + image, "--words", words, "--out",
                            dir.path() + "/" + name, "--key-file", dir.path() + "/key.txt"});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

std::unique_ptr<lidarsim::VirtualLidar> SettingsDialogUpgradeTest::startSim(const QString& model, const QString& state,
                                                                           const std::vector<uint8_t>& cmdErrors)
{
    lidarsim::SimConfig c;
    c.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName(model.toStdString()));
    c.stateDir = state.toStdString();
    c.console.stateDir = c.stateDir;
    c.console.faults.cmdError = cmdErrors;
    auto sim = std::make_unique<lidarsim::VirtualLidar>(c);
    std::string error;
    if (!sim->startPty(link.toStdString(), &error)) {
        qWarning("%s", error.c_str());
        return nullptr;
    }
    return sim;
}

void SettingsDialogUpgradeTest::prepare(SettingsDialog& d, const QString& model)
{
    Settings s;
    s.model = model;
    s.port = link;
    s.number = 230400;
    s.deviceText = "2024061200000042";
    d.globalSettingsChangedSlot(s);
    for (int i = 0; i < 3; ++i) d.SettingsTable_widget->widget(i)->setEnabled(true);
}

void SettingsDialogUpgradeTest::voltageTestShowsTheValues()
{
    auto sim = startSim("K7", dir.path() + "/vstate");
    QVERIFY(sim);
    SeamRecorder seam;
    SettingsDialog d;
    prepare(d, "K7");
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
    d.on_oktoolButton_clicked();
    // The virtual lidar reads 5012 mV in standby and 4870 mV at full load: the mean plus
    // the 250 mV offset.
    QCOMPARE(d.standyVoltagelineEdit->text(), QString("5262"));
    QCOMPARE(d.loadVoltagelineEdit->text(), QString("5120"));
    QVERIFY2(seam.texts.isEmpty(), qPrintable(seam.texts.join("|")));
    const QString lines = d.checkTextEdit->toPlainText();
    QVERIFY(lines.startsWith("开始负载电压检测......\n校准偏移值:250mv"));
    QCOMPARE(lines.count("待机电压:5012"), 5);
    QVERIFY(lines.endsWith("退出完成"));
    QVERIFY(d.updatelog->toPlainText().contains("退出完成"));
    QCOMPARE(d.progressBar->value(), 14);
    QVERIFY(!d.isBusy());
    QCOMPARE(d.oktoolButton->text(), QString("执行"));
    QVERIFY(d.oktoolButton->isEnabled());
    lumirak::driver_instance::destroy();  // bound to this virtual lidar's pty
}

// A firmware error ends the test with its box and no values; Execute reads "Stop" while the
// test runs and a click on it (or a close request) ends it, leaving a device a new test
// measures.
void SettingsDialogUpgradeTest::voltageTestFaultAndStop()
{
    {
        auto sim = startSim("K7", dir.path() + "/vstate", {0x39});
        QVERIFY(sim);
        SeamRecorder seam;
        SettingsDialog d;
        prepare(d, "K7");
        d.SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
        d.on_oktoolButton_clicked();
        QVERIFY2(seam.texts == QStringList{"GlintPad_Cmd Error"}, qPrintable(seam.texts.join("|") + " / " + d.checkTextEdit->toPlainText().replace('\n', '|')));
        QVERIFY(d.standyVoltagelineEdit->text().isEmpty());
        QVERIFY(d.loadVoltagelineEdit->text().isEmpty());
        QVERIFY(d.checkTextEdit->toPlainText().contains("Cmd Error\n电压检测未完成: GlintPad_Cmd Error"));
        QCOMPARE(d.progressBar->value(), 0);
        QVERIFY(!d.isBusy());
        lumirak::driver_instance::destroy();
    }
    for (const bool byClose : {false, true}) {
        auto sim = startSim("K7", dir.path() + "/vstate");
        QVERIFY(sim);
        SeamRecorder seam;
        SettingsDialog d;
        prepare(d, "K7");
        d.SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
        d.show();
        bool sawStop = false;
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, &d, [&] {
            if (!d.isVoltageTestRunning()) return;
            sawStop = d.oktoolButton->text() == "停止" && d.oktoolButton->isEnabled();
            stopper.stop();
            if (byClose)
                d.close();
            else
                d.oktoolButton->click();
        });
        stopper.start(0);
        d.on_oktoolButton_clicked();
        QVERIFY(sawStop);
        QCOMPARE(d.isVisible(), !byClose);  // a close request closes once the test has ended
        QVERIFY(d.checkTextEdit->toPlainText().endsWith("电压检测已停止"));
        QVERIFY(d.loadVoltagelineEdit->text().isEmpty());
        QVERIFY(!d.isBusy());
        QCOMPARE(d.oktoolButton->text(), QString("执行"));
        // The device was left through its exit commands: the next test runs to its end.
        d.on_oktoolButton_clicked();
        QCOMPARE(d.loadVoltagelineEdit->text(), QString("5120"));
        QVERIFY(seam.texts.isEmpty());
        lumirak::driver_instance::destroy();
    }
}

void SettingsDialogUpgradeTest::firmwareTabUpgradesFromLocalPackages_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("chosen");  // the file picked in the tab
    QTest::addColumn<bool>("base");       // the base box ticked
    QTest::newRow("two boards, module and base") << "K7" << "K7-P-H01V02R40-1.lumirak" << true;
    QTest::newRow("single board") << "N7" << "N7-M-H01V02R40-1.lumirak" << false;
}

void SettingsDialogUpgradeTest::firmwareTabUpgradesFromLocalPackages()
{
    QFETCH(QString, model);
    QFETCH(QString, chosen);
    QFETCH(bool, base);
    const bool twoBoard = model == "K7";
    const QString state = dir.path() + "/state-" + model;
    seedState(state, twoBoard);
    const Bytes packageBefore = readFile(dir.path() + "/" + model + "-M-H01V02R40-1.lumirak");
    auto sim = startSim(model, state);
    QVERIFY(sim);
    SeamRecorder seam;
    seam.reply.button = QMessageBox::Yes;
    SettingsDialog d;
    QFile::remove(d.upgradeLogPath());
    prepare(d, model);
    d.UpgradeMastercheckBox->setChecked(true);
    d.UpgradePlatformcheckBox->setChecked(base);
    // Chosen through the file dialog: the base package of a pair finds its module beside it.
    seam.reply.text = dir.path() + "/" + chosen;
    d.openFirmwaretoolButton->click();
    QCOMPARE(seam.requests.size(), 1);  // the file dialog only
    QCOMPARE(int(seam.requests[0].kind), int(cloudwend::seam::Kind::OpenFile));
    seam.clear();
    QCOMPARE(d.masterPackage(), dir.path() + "/" + model + "-M-H01V02R40-1.lumirak");
    QCOMPARE(d.firmwarelineEdit->text(), dir.path() + "/" + chosen);

    // One progress over the whole run, in permille of the bar's range: it never goes back
    // (a phase that restarted its own count would) and ends full.
    QList<int> shown;
    connect(d.progressBar, &QProgressBar::valueChanged, &d, [&] {
        shown << int(qint64(d.progressBar->value()) * 1000 / std::max(1, d.progressBar->maximum()));
    });
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
    d.on_oktoolButton_clicked();
    const QString log = d.updatelog->toPlainText();
    QVERIFY2(log.contains("升级完成, 雷达已校验"), qPrintable(log));
    QVERIFY(shown.size() > 10);
    for (int i = 1; i < shown.size(); ++i)
        QVERIFY2(shown[i] >= shown[i - 1], qPrintable(QString("step %1: %2 after %3").arg(i).arg(shown[i]).arg(shown[i - 1])));
    QCOMPARE(shown.last(), 1000);
    QCOMPARE(d.progressBar->value(), d.progressBar->maximum());
    // The device's raw echoes (version bytes, the result code of a step that went well) are
    // not in the view; the view says the version in words.
    const QStringList viewLines = log.split('\n');
    for (const QString& echo : {QString("RETRY: 8"), QString("40"), QString("1"), QString("2")})
        QVERIFY2(!viewLines.contains(echo), qPrintable(echo + " in\n" + log));
    QVERIFY2(log.contains("the device reports firmware v2.4.0, hardware version"), qPrintable(log));
    QCOMPARE(seam.texts.first(), QString("升级过程中， 如果没有提示断电， 请勿断电"));
    QCOMPARE(seam.texts.last(), QString(base ? "升级雷达成功\n已校验: 模组 v2.4.0, 底座 v2.4.0" : "升级雷达成功\n已校验: 模组 v2.4.0"));
    QVERIFY(!d.isBusy());
    QVERIFY(d.oktoolButton->isEnabled());
    QCOMPARE(d.oktoolButton->text(), QString("执行"));

    Bytes module = readFile(state + "/module.bin");
    Bytes expected = expectedModule(moduleImage, twoBoard);
    if (!twoBoard) {
        // A single-board module stores its parameters once it runs the new image (0xD5): its
        // firmware writes the record at 0xF800, which that flow does not carry.
        QVERIFY(module.size() > 0xF84A && uint8_t(module[0xF848]) == 0xAA && uint8_t(module[0xF849]) == 0x55);
        module.replace(0xF800, 76, Bytes(76, '\0'));
        expected.replace(0xF800, 76, Bytes(76, '\0'));
    }
    QVERIFY(module.startsWith(expected));
    if (twoBoard) QVERIFY(readFile(state + "/base.bin").startsWith(expectedBase(baseImage)));
    QCOMPARE(readFile(dir.path() + "/" + model + "-M-H01V02R40-1.lumirak"), packageBefore);
    // The upgrade log file got the device lines and the outcome.
    const QString file = QString::fromUtf8(readFile(d.upgradeLogPath()));
    QCOMPARE(int(QFile::permissions(d.upgradeLogPath()) & 0x7777),
             int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
    QVERIFY2(file.contains(":" + model + "\r\n") && file.contains(":SerialNumber: 2024061200000042\r\n") &&
                 file.contains(":升级完成, 雷达已校验"),
             qPrintable(file));
    // The file keeps the procedure's lines, the echoes included.
    QVERIFY2(file.contains(":40\r\n") && file.contains(":RETRY: 8\r\n"), qPrintable(file));
    sim.reset();
    lumirak::driver_instance::destroy();
}

// Refused choices and packages leave the boards' flash as it was; each says why. A device
// that does not answer at all ends the run with the power-cycle instruction.
void SettingsDialogUpgradeTest::badChoicesAndASilentDeviceWriteNothing()
{
    const QString state = dir.path() + "/state-refused";
    seedState(state, true);
    const Bytes module = readFile(state + "/module.bin"), base = readFile(state + "/base.bin");
    auto sim = startSim("K7", state);
    QVERIFY(sim);
    struct Case {
        QString file;
        bool base;
        QStringList shown;  // the boxes, each checked by its start
    };
    const QList<Case> cases = {
        {"K7-M-H01V02R40-2.lumirak", false, {"固件错误, 请检查固件", "升级未开始: module package"}},
        {"N7-M-H01V02R40-1.lumirak", false, {"升级未开始: the package"}},
        {"m.bin", false, {"文件格式不正确"}},
        {"K7-M-H01V02R40-2.lumirak", true, {"升级固件缺失"}},
        {"", false, {"请选择离线升级固件"}},
    };
    for (const Case& c : cases) {
        SeamRecorder seam;
        SettingsDialog d;
        prepare(d, "K7");
        d.UpgradeMastercheckBox->setChecked(true);
        d.UpgradePlatformcheckBox->setChecked(c.base);
        d.firmwarelineEdit->setText(c.file.isEmpty() ? QString() : dir.path() + "/" + c.file);
        d.on_oktoolButton_clicked();
        QVERIFY(!d.isBusy());
        QCOMPARE(seam.texts.size(), c.shown.size());
        for (int i = 0; i < c.shown.size(); ++i)
            QVERIFY2(seam.texts[i].startsWith(c.shown[i]), qPrintable(c.file + ": " + seam.texts.join("|")));
    }
    sim->setFaults([] {
        lidarsim::FaultConfig f;
        f.silent = true;
        return f;
    }());
    {
        SeamRecorder seam;
        SettingsDialog d;
        prepare(d, "K7");
        d.UpgradePlatformcheckBox->setChecked(false);
        d.firmwarelineEdit->setText(dir.path() + "/K7-M-H01V02R40-1.lumirak");
        d.on_oktoolButton_clicked();
        QCOMPARE(seam.texts.size(), 2);
        QCOMPARE(seam.texts[0], QString("升级过程中， 如果没有提示断电， 请勿断电"));
        QVERIFY2(seam.texts[1].startsWith("请重新给雷达断电上电， 然后再继续操作\n") &&
                     seam.texts[1].contains("power the lidar off and on"),
                 qPrintable(seam.texts[1]));
        QVERIFY(d.updatelog->toPlainText().contains("升级未完成: the device does not answer"));
        QVERIFY(!d.isBusy());
    }
    QCOMPARE(readFile(state + "/module.bin"), module);
    QCOMPARE(readFile(state + "/base.bin"), base);
    lumirak::driver_instance::destroy();
}

// Stop is honoured at safe points only. Asked while the base is read in its bootloader, it
// is held until just before the base's erase: the base is started again, nothing is
// written and the unit scans. Asked while the base is being written, it is held until
// between the boards: the base is upgraded, the module untouched, the unit scans. Asked
// while the module is taken into its bootloader behind the base, it is held until just
// before the module's erase. Each time the log says the request is held, then where it
// stopped; the outcome box says "stopped" and what was written.
void SettingsDialogUpgradeTest::stopIsHonouredAtSafePointsOnly_data()
{
    QTest::addColumn<QString>("when");  // "base read", "base write", "module jump"
    QTest::addColumn<QString>("where");
    QTest::newRow("asked before the erase") << "base read" << "before the base's erase";
    QTest::newRow("asked during the base's flash") << "base write" << "between the boards";
    QTest::newRow("asked before the module's erase") << "module jump" << "before the module's erase";
}

void SettingsDialogUpgradeTest::stopIsHonouredAtSafePointsOnly()
{
    QFETCH(QString, when);
    QFETCH(QString, where);
    const bool baseWritten = when != "base read";
    const QString state = dir.path() + "/state-stop-" + QString(QTest::currentDataTag()).replace(' ', '-');
    seedState(state, true);
    const Bytes moduleBefore = readFile(state + "/module.bin"), baseBefore = readFile(state + "/base.bin");
    auto sim = startSim("K7", state);
    QVERIFY(sim);
    SeamRecorder seam;
    seam.reply.button = QMessageBox::Yes;
    SettingsDialog d;
    prepare(d, "K7");
    d.UpgradeMastercheckBox->setChecked(true);
    d.UpgradePlatformcheckBox->setChecked(true);
    d.firmwarelineEdit->setText(dir.path() + "/K7-P-H01V02R40-1.lumirak");
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
    d.show();
    bool sawStop = false;
    int stoppedAt = -1;
    QTimer stopper;
    connect(&stopper, &QTimer::timeout, &d, [&] {
        if (!d.isUpgradeRunning()) return;
        // The base is in its bootloader being read; or its write is under way (the bar has
        // passed the base's erase and is short of its end).
        const int permille = d.progressBar->value() * 1000 / std::max(1, d.progressBar->maximum());
        const bool now = when == "base write"  ? permille >= 200 && permille < 420
                         : when == "base read" ? d.updatelog->toPlainText().contains("初始化雷达成功")
                                               : d.updatelog->toPlainText().contains("开始更新固件");
        if (!now) return;
        sawStop = d.oktoolButton->text() == "停止" && d.oktoolButton->isEnabled();
        stoppedAt = permille;
        stopper.stop();
        d.oktoolButton->click();
    });
    stopper.start(0);
    d.on_oktoolButton_clicked();
    QVERIFY(sawStop);
    const QString log = d.updatelog->toPlainText();
    QVERIFY2(log.contains("已请求停止: 升级将在下一个安全点停止"), qPrintable(log));
    QVERIFY2(log.contains("已在安全点停止升级: " + where), qPrintable(log));
    QVERIFY2(log.indexOf("已请求停止") < log.indexOf("已在安全点停止升级"), qPrintable(log));
    QVERIFY2(!seam.texts.isEmpty() && seam.texts.last().startsWith("升级已停止\n已在安全点停止: " + where) &&
                 seam.texts.last().endsWith("雷达在运行并扫描"),
             qPrintable(seam.texts.join("|")));
    // What was written and what was not.
    const QString written = baseWritten ? "已升级: 底座 v2.4.0; 模组未改写" : "模组未改写; 底座未改写";
    QVERIFY2(seam.texts.last().contains(written), qPrintable(seam.texts.last()));
    QVERIFY(!seam.texts.contains("升级雷达失败"));
    QVERIFY(!d.isBusy());
    QCOMPARE(d.oktoolButton->text(), QString("执行"));
    QVERIFY(d.progressBar->value() * 1000 / d.progressBar->maximum() >= stoppedAt);  // kept, not reset
    QCOMPARE(readFile(state + "/module.bin"), moduleBefore);
    if (baseWritten)
        QVERIFY(readFile(state + "/base.bin").startsWith(expectedBase(baseImage)));
    else
        QCOMPARE(readFile(state + "/base.bin"), baseBefore);
    // The unit was left in its program: a fresh connection scans.
    lumirak::driver_instance::destroy();
    lumirak::LumirakDriver drv;
    QCOMPARE(drv.connect(link.toUtf8().constData(), 230400, false), int(ResultOk));
    QCOMPARE(drv.startScanning(false, 2000), int(ResultOk));
    std::vector<node_info> nodes(8192);
    size_t count = nodes.size();
    QCOMPARE(drv.fetchScan(nodes.data(), count, 5000), int(ResultOk));
    QVERIFY(count > 0);
    drv.stopScanning();
    drv.disconnect();
    sim.reset();
}

CLOUDWEND_UI_TEST_MAIN(SettingsDialogUpgradeTest)
#include "test_settingsdialog_upgrade.moc"

// Online: "获取版本" lists the server's newer versions for the model and the device; Execute
// downloads the chosen pair with one progress, checks it and upgrades the lidar from 2.40 to
// 2.41, verified. A truncated package offered next is refused before anything is flashed.
void SettingsDialogUpgradeTest::firmwareTabUpgradesOnline()
{
    HttpTestServer server;
    QVERIFY(server.start());
    firmware::PackageKey key;
    QVERIFY(firmware::parseHex16(kKeyHex, &key.key) && firmware::parseHex16(kIvHex, &key.iv));
    key.set = true;
    const auto package = [&](lidarsim::Board board, int minor, uint32_t word3) {
        std::vector<uint8_t> out;
        std::string error;
        firmware::sealPackageBytes(lidarsim::makeFirmwareImage(board, 2, static_cast<uint8_t>(minor)), 1, 2, word3,
                                   key, &out, &error);
        return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()));
    };
    server.serve("/fw/K7/update.txt", "H01V02R39\r\nH01V02R41\r\n");
    server.serve("/fw/K7/K7-M-H01V02R41.lumirak", package(lidarsim::Board::Module, 41, 0x01000000));
    server.serve("/fw/K7/K7-P-H01V02R41.lumirak", package(lidarsim::Board::Base, 41, 0));
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(cloudwend::update::keys::kServerUrl, server.url("/fw"));
    }
    // The key as the window keeps it (its own owner-only file; the settings lose theirs).
    QString keyError;
    QVERIFY2(cloudwend::savePackageKey(key, &keyError), qPrintable(keyError));
    const QString state = dir.path() + "/state-online";
    seedState(state, true);
    auto sim = startSim("K7", state);
    QVERIFY(sim);
    SeamRecorder seam;
    seam.reply.button = QMessageBox::Yes;
    SettingsDialog d;
    const auto device = [&](uint16_t firmware) {
        Settings s;
        s.model = "K7";
        s.port = link;
        s.number = 230400;
        s.deviceText = "2024061200000042";
        s.deviceInfo.firmware_version = firmware;
        s.deviceInfo.hardware_version = 1;
        d.globalSettingsChangedSlot(s);
    };
    device(0x0228);
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
    d.UpgradeMastercheckBox->setChecked(true);
    d.UpgradePlatformcheckBox->setChecked(true);
    d.updatefirmwaretoolButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.VersioncomboBox->count(), 1, 10000);
    QCOMPARE(d.VersioncomboBox->currentText(), QString("v2.4.1"));
    QVERIFY(d.onlineradioButton->isChecked());
    QVERIFY(d.updatelog->toPlainText().contains("K7-M-H01V02R41.lumirak, K7-P-H01V02R41.lumirak"));

    int progressSeen = 0;
    connect(d.progressBar, &QProgressBar::valueChanged, &d, [&] { ++progressSeen; });
    d.on_oktoolButton_clicked();
    const QString log = d.updatelog->toPlainText();
    QVERIFY2(log.contains("升级完成, 雷达已校验"), qPrintable(log + seam.texts.join("|")));
    QCOMPARE(seam.texts.last(), QString("升级雷达成功\n已校验: 模组 v2.4.1, 底座 v2.4.1"));
    QVERIFY(!seam.texts.contains("升级雷达成功"));  // one outcome box, not the bare line before it
    QVERIFY(d.masterPackage().endsWith("/online/K7-M-H01V02R41.lumirak"));
    QVERIFY(d.platformPackage().endsWith("/online/K7-P-H01V02R41.lumirak"));
    QVERIFY(progressSeen > 10);
    QCOMPARE(sim->boardFirmware(lidarsim::Board::Module), uint16_t(0x0229));
    QCOMPARE(sim->boardFirmware(lidarsim::Board::Base), uint16_t(0x0229));

    // Next release: its module package arrives cut short; nothing is flashed.
    server.serve("/fw/K7/update.txt", "H01V02R41\r\nH01V02R42\r\n");
    const QByteArray next = package(lidarsim::Board::Module, 42, 0x01000000);
    server.serve("/fw/K7/K7-M-H01V02R42.lumirak", next.left(next.size() - 1024));
    server.serve("/fw/K7/K7-P-H01V02R42.lumirak", package(lidarsim::Board::Base, 42, 0));
    device(0x0229);
    d.updatefirmwaretoolButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.VersioncomboBox->count(), 1, 10000);
    QCOMPARE(d.VersioncomboBox->currentText(), QString("v2.4.2"));
    const Bytes module = readFile(state + "/module.bin"), base = readFile(state + "/base.bin");
    seam.clear();
    d.on_oktoolButton_clicked();
    QVERIFY2(!seam.texts.isEmpty() && seam.texts.last().contains("K7-M-H01V02R42.lumirak is refused"),
             qPrintable(seam.texts.join("|")));
    QCOMPARE(readFile(state + "/module.bin"), module);
    QCOMPARE(readFile(state + "/base.bin"), base);
    QCOMPARE(sim->boardFirmware(lidarsim::Board::Module), uint16_t(0x0229));
    // Neither the settings file nor the upgrade log holds the key's or the IV's digits.
    std::unique_ptr<QSettings> store(cloudwend::openUiSettingsStore());
    store->sync();
    for (const QString& file : {store->fileName(), d.upgradeLogPath()}) {
        const QByteArray text = readFile(file).toLower();
        QVERIFY2(!text.isEmpty(), qPrintable(file));
        QVERIFY2(!text.contains(kKeyHex) && !text.contains(kIvHex), qPrintable(file));
    }
    QVERIFY(!d.updatelog->toPlainText().toLower().contains(kKeyHex));
    sim.reset();
    lumirak::driver_instance::destroy();
}
