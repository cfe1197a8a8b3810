// The start-up dialog's OK flow against the virtual lidar on a pseudo-terminal.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "shell/driver_teardown.h"
#include "lumirak_driver.h"
#include "script.h"
#include "selectui/selectui.h"
#include "virtual_lidar.h"

namespace {

// Runs the dialog's OK handler directly, without showing the dialog first, and checks what it
// leaves in three places: the dialog's fields, the shared driver instance and the simulated lidar.
// A test configures a simulator, fills the form through choose(), queues its replies to message
// boxes in a Script, then calls the handler. The driver is global state: init() creates it before
// a test and cleanup() tears it down afterwards. It must also be torn down before the simulator it
// is connected to disappears, which Device does in its destructor.
struct Device {
    // Member order matters: destruction runs in reverse, so sim is gone before dir removes the
    // directory that holds the port path.
    QTemporaryDir dir;
    lidarsim::VirtualLidar sim;
    QString port;
    explicit Device(const lidarsim::SimConfig& cfg) : sim(cfg)
    {
        port = dir.filePath(QStringLiteral("lidar"));
        std::string error;
        // A QVERIFY here would only return from the constructor and let the test carry on without
        // a device, so a failed start ends the whole run.
        if (!sim.startPty(port.toStdString(), &error)) qFatal("virtual lidar: %s", error.c_str());
    }
    ~Device() { cloudwend::teardownDriver(); }  // close the port while the device is still there
};

// The baseline device that tests alter field by field. The firmware word holds major and minor in
// its two bytes: 0x0228 is 2 and 0x28 = 40, shown as 2.40. The frequency is in hundredths, so 1000
// reads back as 10.0.
lidarsim::SimConfig k7(bool protection = false)
{
    lidarsim::SimConfig c;
    c.modelCode = 5;
    c.firmware = 0x0228;
    c.sampleRateCode = 1;
    c.frequencyCentiHz = 1000;
    c.motorDirection = 1;
    c.heartbeatProtection = protection;
    return c;
}

}  // namespace

class SelectUiDeviceTest : public QObject {
    Q_OBJECT
    IsolatedStore store;

    // Fills the form as a user would, finding the widgets by object name, so renaming one in the
    // form breaks these tests. The check box is written on each call, so it never keeps a stored
    // or default state.
    static void choose(SelectUI& d, const QString& port, const QString& model, bool protection = false)
    {
        d.findChild<QComboBox*>(QStringLiteral("portcomboBox"))->setEditText(port);
        QComboBox* models = d.findChild<QComboBox*>(QStringLiteral("modelcomboBox"));
        // findText() gives -1 for a name that is not in the list, which would clear the selection.
        // The exact, case-sensitive match keeps K7 from selecting K7-UU.
        models->setCurrentIndex(models->findText(model, Qt::MatchExactly | Qt::MatchCaseSensitive));
        d.findChild<QCheckBox*>(QStringLiteral("heartBeatcheckBox"))->setChecked(protection);
    }

private slots:
    void init()
    {
        IsolatedStore::clear();
        // An empty port list keeps the serial ports of the test machine out of the form; the port
        // is typed in as text instead.
        SelectUI::setPortLister([] { return QStringList(); });
        lumirak::driver_instance::create();
    }
    // Runs after failed tests too. Where a Device or the dialog has already torn the driver down,
    // this is a repeated call, so teardownDriver() has to accept that there is no driver left.
    void cleanup() { cloudwend::teardownDriver(); }

    void identifiesAndAccepts()
    {
        Device dev(k7());
        SelectUI d;
        choose(d, dev.port, QStringLiteral("K7"));
        // The script must exist before the handler runs, because the handler returns only once its
        // questions are answered. With no button queued, this test expects no question at all.
        Script script;
        d.on_okBtn_clicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(script.messages().isEmpty());
        QCOMPARE(d.model, QStringLiteral("K7"));
        QCOMPARE(d.serialNum, QStringLiteral("2024061200000042"));
        // max and min are the two firmware bytes, major 2 and minor 40, not a range.
        QCOMPARE(int(d.max), 2);
        QCOMPARE(int(d.min), 40);
        QCOMPARE(d.rate, 1);
        QCOMPARE(d.frequency, 10.0);
        // The simulator's motorDirection of 1 comes back as not clockwise.
        QCOMPARE(d.clockwise, false);
        QVERIFY(d.normal_exposure);
        QCOMPARE(d.info, QStringLiteral("     [待机] 型号: K7    固件版本: 2.40   硬件版本: 1   序列号: "
                                        "2024061200000042   曝光: 正常曝光模式"));
        QVERIFY(d.findChild<QPushButton*>(QStringLiteral("okBtn"))->isEnabled());
        QVERIFY(lumirak::driver_instance::get()->isConnected());
        QVERIFY(!lumirak::driver_instance::get()->isHeartbeatEnabled());
    }

    void networkAddressConnectsToItsPort()
    {
        lidarsim::VirtualLidar sim(k7());
        std::string error;
        // Port 0 lets the system pick a free one, so the address below can only be built from
        // tcpPort() after the start.
        QVERIFY2(sim.startTcp(0, &error), error.c_str());
        SelectUI d;
        choose(d, QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()), QStringLiteral("K7"));
        // For a network address the number after the colon takes the place of the baud rate.
        QCOMPARE(d.getBaud(), int(sim.tcpPort()));
        Script script;
        d.on_okBtn_clicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(lumirak::driver_instance::get()->isNetwork());
        QCOMPARE(d.serialNum, QStringLiteral("2024061200000042"));
        // The simulator is a plain local here, without Device, and is destroyed when the test
        // returns; cleanup() would run only after that.
        cloudwend::teardownDriver();
    }

    // The device's code and firmware decide which names are possible, and the user's choice picks
    // among them. Code 5 stays K7-UU at 0x0228 (2.40) but falls back to K7 at 0x0221 (2.33). In
    // the last row the choice does not fit code 13, so the device wins and the combo box changes
    // to K8.
    void refinesTheNameByTheChoice_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("comboAfter");
        QTest::newRow("K7-UU new firmware") << 5 << 0x0228 << "K7-UU" << "K7-UU" << "K7-UU";
        QTest::newRow("K7-UU old firmware") << 5 << 0x0221 << "K7-UU" << "K7" << "K7";
        QTest::newRow("W5-NN-3 kept") << 9 << 0x0102 << "W5-NN-3" << "W5-NN-3" << "W5-NN-3";
        QTest::newRow("K7F as K30F") << 17 << 0x0100 << "K30F" << "K30F" << "K30F";
        QTest::newRow("wrong choice follows device") << 13 << 0x0100 << "K7" << "K8" << "K8";
    }
    void refinesTheNameByTheChoice()
    {
        QFETCH(int, code);
        QFETCH(int, firmware);
        QFETCH(QString, choice);
        QFETCH(QString, model);
        QFETCH(QString, comboAfter);
        lidarsim::SimConfig c = k7();
        c.modelCode = static_cast<uint8_t>(code);
        c.firmware = static_cast<uint16_t>(firmware);
        c.sampleRateCode = 0;
        Device dev(c);
        SelectUI d;
        choose(d, dev.port, choice);
        Script script;
        d.on_okBtn_clicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.model, model);
        // The combo box is checked apart from d.model, since the dialog has to correct the visible
        // choice as well as its own result.
        QCOMPARE(d.modelText(), comboAfter);
    }

    void healthBadAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("continue") << int(QMessageBox::Yes);
        QTest::newRow("quit") << int(QMessageBox::No);
    }
    void healthBadAsks()
    {
        QFETCH(int, answer);
        lidarsim::SimConfig c = k7();
        // A health status of 2 is enough to raise the question, although the device answers
        // everything else normally.
        c.healthStatus = 2;
        Device dev(c);
        SelectUI d;
        choose(d, dev.port, QStringLiteral("K7"));
        Script script;
        script.button(QMessageBox::StandardButton(answer));
        d.on_okBtn_clicked();
        // Guards the index below: without a recorded box, seen[0] would read past the end.
        QVERIFY(!script.seen.isEmpty());
        QCOMPARE(script.seen[0].text, QStringLiteral("雷达设备连接出现意外错误."));
        QCOMPARE(script.seen[0].informative, QStringLiteral("是否继续?"));
        QCOMPARE(script.seen[0].defaultButton, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(d.model, QStringLiteral("K7"));
        } else {
            // Answering No leaves no driver instance behind, so code after a refused dialog must
            // not dereference get().
            QVERIFY(d.result() != QDialog::Accepted);
            QVERIFY(!lumirak::driver_instance::get());  // torn down on the way out
        }
    }

    // Device state x check box x answer: the four question cases, and the two without one.
    void protection_data()
    {
        QTest::addColumn<bool>("deviceOn");
        QTest::addColumn<bool>("boxOn");
        QTest::addColumn<int>("answer");  // 0: no question expected
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("boxAfter");
        QTest::addColumn<bool>("deviceAfter");
        QTest::addColumn<bool>("heartbeatAfter");
        const QString turnOff = QStringLiteral("当前雷达默认掉电保护功能是开启.是否确定关闭?");
        const QString turnOn = QStringLiteral("当前雷达默认掉电保护功能是关闭.是否确定开启?");
        QTest::newRow("on, box off, yes") << true << false << int(QMessageBox::Yes) << turnOff << false << false << false;
        QTest::newRow("on, box off, no") << true << false << int(QMessageBox::No) << turnOff << true << true << true;
        QTest::newRow("off, box on, yes") << false << true << int(QMessageBox::Yes) << turnOn << true << true << true;
        QTest::newRow("off, box on, no") << false << true << int(QMessageBox::No) << turnOn << false << false << false;
        QTest::newRow("both on") << true << true << 0 << QString() << true << true << true;
        QTest::newRow("both off") << false << false << 0 << QString() << false << false << false;
    }
    // Whatever the path, the check box, the device's setting and the driver's heartbeat must end
    // up in agreement. For example, with the device on, the box off and the answer No, the device
    // stays on, so the box is ticked again and the heartbeat runs.
    void protection()
    {
        QFETCH(bool, deviceOn);
        QFETCH(bool, boxOn);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(bool, boxAfter);
        QFETCH(bool, deviceAfter);
        QFETCH(bool, heartbeatAfter);
        Device dev(k7(deviceOn));
        SelectUI d;
        choose(d, dev.port, QStringLiteral("K7"), boxOn);
        Script script;
        // An answer is queued only where a question is expected; the rows with 0 then check that
        // no box appeared.
        if (answer) script.button(QMessageBox::StandardButton(answer));
        d.on_okBtn_clicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        if (answer) {
            QCOMPARE(script.messages(), QStringList{question});
            QCOMPARE(script.seen[0].defaultButton, QMessageBox::No);
            QCOMPARE(script.seen[0].informative, QString());
        } else {
            QVERIFY(script.messages().isEmpty());
        }
        QCOMPARE(d.heartbeatChecked(), boxAfter);
        // Read from the simulator itself, so it shows that the setting reached the device and not
        // just the dialog.
        QCOMPARE(dev.sim.config().heartbeatProtection, deviceAfter);
        QCOMPARE(lumirak::driver_instance::get()->isHeartbeatEnabled(), heartbeatAfter);
        // Picks the rows "off, box on, no" and "both off", where the device starts off and must
        // not be written to.
        if (!deviceOn && !boxAfter) QCOMPARE(dev.sim.commandCount(0xD9), 2);  // read only, nothing set
    }

    // The device has protection on and the box is off, which for a K7 raises the turn-off
    // question. For this model the dialog must not even send the 0xD9 request.
    void vkLeavesProtectionAlone()
    {
        lidarsim::SimConfig c = k7(true);
        c.modelCode = 101;  // VK40
        Device dev(c);
        SelectUI d;
        choose(d, dev.port, QStringLiteral("VK40"));
        Script script;
        d.on_okBtn_clicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.model, QStringLiteral("VK40"));
        QCOMPARE(dev.sim.commandCount(0xD9), 0);
        QVERIFY(script.messages().isEmpty());
        QVERIFY(!lumirak::driver_instance::get()->isAngleCorrectionEnabled());
    }

    // The silent simulator would fail identification for a K7, as the next test shows. Acceptance
    // here therefore rests on the chosen name alone, and the model text is taken over as it
    // stands.
    void singleChannelAcceptsWithoutAnswers()
    {
        lidarsim::SimConfig c = k7();
        c.faults.silent = true;
        Device dev(c);
        SelectUI d;
        choose(d, dev.port, QStringLiteral("VZ9"));
        Script script;
        d.on_okBtn_clicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.model, QStringLiteral("VZ9"));
        for (uint8_t request : {0x90, 0x92, 0x0D, 0xD9, 0x08})  // nothing is asked of the device
            QCOMPARE(dev.sim.commandCount(request), 0);
        auto* drv = lumirak::driver_instance::get();
        QVERIFY(drv->isPlainMillimetreDistance());
        QVERIFY(!drv->isAngleCorrectionEnabled());
    }

    void silentDeviceOffersRetryThenQuits()
    {
        lidarsim::SimConfig c = k7();
        c.faults.silent = true;
        Device dev(c);
        SelectUI d;
        choose(d, dev.port, QStringLiteral("K7"));
        Script script;
        script.button(QMessageBox::Yes);  // health unreadable: continue
        script.button(QMessageBox::No);   // identification failed: no retry
        d.on_okBtn_clicked();
        // The second question says why: nothing answers on that port.
        const QStringList shown = script.messages();
        // Stops the test before shown[1] is read if only one question came up.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0], QStringLiteral("雷达设备连接出现意外错误."));
        QCOMPARE(shown[1], QStringLiteral("雷达设备连接错误.即将退出\n雷达没有应答 (%1): 请检查电源和线缆, 以及所选的型号和波特率")
                               .arg(dev.port));
        QCOMPARE(script.seen[1].informative, QStringLiteral("是否重试"));
        QCOMPARE(script.seen[1].defaultButton, QMessageBox::No);
        QVERIFY(script.seen[1].buttons.testFlag(QMessageBox::Open));  // "Change lidar..."
        QVERIFY(d.result() != QDialog::Accepted);
        QVERIFY(!lumirak::driver_instance::get());
    }

    // "Change lidar..." at a connection question goes back to the form: no quit, no
    // teardown, OK usable again. Opened again from the main window, "No" closes the dialog
    // (rejected) and keeps the driver for the window.
    void changeLidarReturnsToTheFormAndReopenedNoOnlyCloses()
    {
        QTemporaryDir dir;
        {
            SelectUI d;
            choose(d, dir.filePath(QStringLiteral("no-such-port")), QStringLiteral("K7"));
            Script script;
            script.button(QMessageBox::Open);
            d.on_okBtn_clicked();
            QCOMPARE(script.messages().size(), 1);
            QVERIFY(script.seen[0].buttons.testFlag(QMessageBox::Open));
            QVERIFY(d.isVisible() || d.result() == 0);
            QVERIFY(d.findChild<QPushButton*>(QStringLiteral("okBtn"))->isEnabled());
            // The driver made by init() survives this block, and the second dialog works with that
            // same instance.
            QVERIFY(lumirak::driver_instance::get());
        }
        {
            SelectUI d;
            // Changes what No means: in silentDeviceOffersRetryThenQuits(), without this flag, a
            // No to the retry question also tears the driver down.
            d.setReopened(true);
            choose(d, dir.filePath(QStringLiteral("no-such-port")), QStringLiteral("K7"));
            Script script;
            script.button(QMessageBox::No);
            d.on_okBtn_clicked();
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QVERIFY(lumirak::driver_instance::get());  // the window's driver stays
        }
    }

    // With no port the handler returns before trying to connect. The driver from init() is still
    // there, so get() can be dereferenced below.
    void emptyPortDoesNothing()
    {
        SelectUI d;
        choose(d, QString(), QStringLiteral("K7"));
        Script script;
        d.on_okBtn_clicked();
        QVERIFY(script.seen.isEmpty());
        QVERIFY(d.findChild<QPushButton*>(QStringLiteral("okBtn"))->isEnabled());
        QVERIFY(!lumirak::driver_instance::get()->isConnected());
    }

    // Yes leads to a second attempt on the same missing path, so the same text appears twice
    // before No ends the loop.
    void missingPortAsksToContinue()
    {
        QTemporaryDir dir;
        SelectUI d;
        choose(d, dir.filePath(QStringLiteral("no-such-port")), QStringLiteral("K7"));
        Script script;
        script.button(QMessageBox::Yes);  // try again
        script.button(QMessageBox::No);   // give up
        d.on_okBtn_clicked();
        // The text as ever, and why on a second line.
        const QString text = QStringLiteral("连接雷达失败.\n端口 %1 不存在 (雷达是否已接上?)").arg(dir.filePath("no-such-port"));
        // The extra parentheses keep the macro from splitting the braced list at its comma.
        QCOMPARE(script.messages(), (QStringList{text, text}));
        QCOMPARE(script.seen[0].informative, QStringLiteral("是否继续?"));
        QVERIFY(d.result() != QDialog::Accepted);
    }
};

QTEST_MAIN(SelectUiDeviceTest)
#include "test_selectui_device.moc"
