// The start-up dialog without a device: port and baud rules, user entries, settings,
// language and skins.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTranslator>
#include <QStyleOptionComboBox>
#include <QtTest>

#include "script.h"
#include "selectui/selectui.h"
#include "shell/skin_style.h"

// Drives the start-up dialog through its named widgets and actions, with no device and no real
// message box. The store member sends the per-user settings to a temporary directory, and init()
// empties them and sets a fake port list before each test or data row. Tests put saved values into
// the store first and build SelectUI afterwards, as the dialog takes them up while it is
// constructed. Where the dialog asks the user something, a Script in scope supplies the answers in
// order and records the requests.
class SelectUiChoiceTest : public QObject {
    Q_OBJECT
    IsolatedStore store;

    static QComboBox* combo(SelectUI& d, const char* name) { return d.findChild<QComboBox*>(QLatin1String(name)); }
    // Neither this helper nor combo() checks what findChild() returns, so a renamed widget or
    // action crashes the test instead of failing it; formHasTheNamedWidgetsAndBuiltinList covers
    // many of the widget names.
    static void trigger(SelectUI& d, const char* action) { d.findChild<QAction*>(QLatin1String(action))->trigger(); }
    static void selectModel(SelectUI& d, const QString& text)
    {
        QComboBox* c = combo(d, "modelcomboBox");
        // The whole text has to match, so "K7" does not pick a user entry such as "K7(230400)".
        const int at = c->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A failure here leaves only this helper: the test is marked as failed, but the caller
        // runs on with the previous model still selected.
        QVERIFY2(at >= 0, qPrintable(text));
        c->setCurrentIndex(at);
    }

private slots:
    void init()
    {
        IsolatedStore::clear();
        // The lister is static and outlives each dialog. Some tests replace it, so it is set again
        // here or their list would leak into the next test.
        SelectUI::setPortLister([] { return QStringList{QStringLiteral("/dev/ttyFAKE0")}; });
    }

    void everyDialogSharesOneOwnedFusionStyle()
    {
        // Dialogs come and go; their Fusion style is one object the application owns.
        auto baseStyle = [](SelectUI& d) {
            d.setStyleSheet(QString());  // the skin's sheet wraps the style in a proxy
            return d.style();
        };
        // Kept beyond the inner block on purpose: the first dialog is destroyed there, and the
        // second must still get the very same style object.
        QStyle* first = nullptr;
        {
            SelectUI a;
            first = baseStyle(a);
            QCOMPARE(QLatin1String(first->metaObject()->className()), QLatin1String("QFusionStyle"));
            // The application as parent is what lets the style survive the dialog. The cast gives
            // both sides of QCOMPARE the same type.
            QCOMPARE(first->parent(), static_cast<QObject*>(qApp));
        }
        SelectUI b;
        QCOMPARE(baseStyle(b), first);
    }

    void formHasTheNamedWidgetsAndBuiltinList()
    {
        SelectUI d;
        for (const char* name : {"widgetTitle", "labIco", "labTitle", "widgetMenu", "LanguagetoolButton", "btnMenu",
                                 "widgetMain", "widgetRight", "portcomboBox", "modelcomboBox", "heartBeatcheckBox",
                                 "CancelBtn", "okBtn", "messageBox"})
            QVERIFY2(d.findChild<QWidget*>(QLatin1String(name)), name);
        QCOMPARE(d.objectName(), QStringLiteral("SelectUI"));
        QCOMPARE(d.property("canMove").toBool(), true);
        // The order matters as well as the count: the saved "index" setting is a position, and
        // languageSwitchRestoresSavedChoice expects 8 to bring back K7.
        QCOMPARE(d.builtinModels.size(), 33);
        QCOMPARE(d.builtinModels.first(), QStringLiteral("H7"));
        QCOMPARE(d.builtinModels.at(23), QStringLiteral("N5(3U)"));
        QCOMPARE(d.builtinModels.last(), QStringLiteral("VK90"));
        QCOMPARE(d.findChild<QCheckBox*>(QStringLiteral("heartBeatcheckBox"))->text(), QStringLiteral("掉电保护"));
        QVERIFY(combo(d, "portcomboBox")->isEditable());
    }

    void portRules_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("address:port") << "192.168.0.7:8089" << true << "192.168.0.7";
        QTest::newRow("bare address") << "192.168.0.7" << true << "192.168.0.7";
        // No dots are needed to count as an address. The three address rows hold 12, 8 and 7
        // digits, the other four 1, 1, 4 and 0. Only a ":port" ending is cut from the name, so
        // this text comes back whole.
        QTest::newRow("seven digits") << "COM1234567" << true << "COM1234567";
        QTest::newRow("serial path") << "/dev/ttyUSB0" << false << "/dev/ttyUSB0";
        QTest::newRow("short COM") << "COM3" << false << "COM3";
        QTest::newRow("three groups") << "10.0.0" << false << "10.0.0";
        QTest::newRow("empty") << "" << false << "";
    }
    void portRules()
    {
        QFETCH(QString, port);
        QFETCH(bool, address);
        QFETCH(QString, name);
        SelectUI d;
        // portName() takes no argument and works from the box, while isNetworkAddress() is given
        // the text, so both have to see the same port.
        combo(d, "portcomboBox")->setEditText(port);
        QCOMPARE(d.isNetworkAddress(port), address);
        QCOMPARE(d.portName(), name);
    }

    // User entries are made through the right-click flow, as a user makes them.
    void baudAndIntensity_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("entryName");  // empty: built-in model below
        QTest::addColumn<int>("entryBaud");
        QTest::addColumn<bool>("entryIntensity");
        QTest::addColumn<QString>("builtin");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("intensity");
        // The rows fix an order of precedence for the baud value: a port written after the
        // address, then the user entry, then 8000 for a bare address, then the default of the
        // built-in model.
        QTest::newRow("address with port") << "192.168.0.7:8089" << "" << 0 << false << "K7" << 8089 << false;
        QTest::newRow("bare address") << "192.168.0.7" << "" << 0 << false << "K7" << 8000 << false;
        QTest::newRow("COM1234567 is an address") << "COM1234567" << "" << 0 << false << "K7" << 8000 << false;
        QTest::newRow("K7 default") << "/dev/ttyUSB0" << "" << 0 << false << "K7" << 230400 << false;
        QTest::newRow("K8 default") << "/dev/ttyUSB0" << "" << 0 << false << "K8" << 512000 << false;
        QTest::newRow("Z7V default") << "/dev/ttyUSB0" << "" << 0 << false << "Z7V" << 214285 << true;
        QTest::newRow("N7F default") << "/dev/ttyUSB0" << "" << 0 << false << "N7F" << 153600 << true;
        QTest::newRow("user K7 no intensity") << "/dev/ttyUSB0" << "K7" << 230400 << false << "" << 230400 << false;
        QTest::newRow("user K7 intensity") << "/dev/ttyUSB0" << "K7" << 230400 << true << "" << 230400 << true;
        // Entered without intensity but expected to report it: the name brings a hyphen, the same
        // character that marks an intensity entry such as "K8(512000-Quality)".
        QTest::newRow("user hyphen name") << "/dev/ttyUSB0" << "K7-UU" << 128000 << false << "" << 128000 << true;
        // This name has parentheses of its own, ahead of those that hold the baud rate, and the
        // expected result is 115200 instead of the 230400 entered.
        QTest::newRow("user on N5(3U) falls back") << "/dev/ttyUSB0" << "N5(3U)" << 230400 << false << "" << 115200
                                                  << false;
        // The same address as in the "bare address" row, but the user entry's 230400 now replaces
        // 8000. In the next row the explicit 9000 wins over that same entry.
        QTest::newRow("user beats bare address") << "192.168.0.7" << "K7" << 230400 << false << "" << 230400 << false;
        QTest::newRow("address port beats user") << "192.168.0.7:9000" << "K7" << 230400 << false << "" << 9000
                                                 << false;
    }
    void baudAndIntensity()
    {
        QFETCH(QString, port);
        QFETCH(QString, entryName);
        QFETCH(int, entryBaud);
        QFETCH(bool, entryIntensity);
        QFETCH(QString, builtin);
        QFETCH(int, baud);
        QFETCH(bool, intensity);
        SelectUI d;
        combo(d, "portcomboBox")->setEditText(port);
        if (entryName.isEmpty()) {
            selectModel(d, builtin);
        } else {
            // The script must live until the right-click flow returns, because its destructor
            // removes the handler that answers the boxes.
            Script script;
            script.userEntry(entryName, entryBaud, entryIntensity);
            d.on_modelcomboBox_rightClicked();
            // init() emptied the store, so this entry cannot exist yet and the flow adds it; an
            // entry already present would be removed, as userEntryTextsAndToggle shows. The new
            // entry is also the current one, which is what getBaud() and hasIntensity() look at
            // below.
            QVERIFY(d.isUserEntry());
        }
        QCOMPARE(d.getBaud(), baud);
        QCOMPARE(d.hasIntensity(), intensity);
    }

    // Every entry fits the box: the longest one, a user entry included, is not clipped.
    void modelBoxIsWideEnoughForItsLongestEntry()
    {
        IsolatedStore::put(QStringLiteral("UserModel"), QStringList{"K8(512000-Quality)", "W5-NN-3"});
        SelectUI d;
        d.show();
        // Widths are only meaningful once the dialog has been laid out on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QComboBox* models = combo(d, "modelcomboBox");
        int longest = 0;
        QString widest;
        for (int i = 0; i < models->count(); ++i) {
            const int w = models->fontMetrics().horizontalAdvance(models->itemText(i));
            // The comma keeps both assignments under the one condition, so the failure message
            // names the entry that set the maximum.
            if (w > longest) longest = w, widest = models->itemText(i);
        }
        QStyleOptionComboBox opt;
        opt.initFrom(models);
        // Asks the style for the text field alone. The width of the whole box would include the
        // frame and the arrow and could hide a clipped entry.
        const QRect text = models->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, models);
        QVERIFY2(text.width() >= longest, qPrintable(QStringLiteral("%1: %2 < %3").arg(widest).arg(text.width()).arg(longest)));
    }

    void userEntryTextsAndToggle()
    {
        IsolatedStore::put(QStringLiteral("UserModel"), QStringList{"K7(230400)", "K5(115200)"});
        SelectUI d;
        QComboBox* models = combo(d, "modelcomboBox");
        // 33 built-in models plus the two saved ones.
        QCOMPARE(models->count(), 35);
        {
            // The block ends the script before the next one starts. If two overlapped, the
            // destructor of the first would remove the handler of the second.
            Script script;
            script.userEntry(QStringLiteral("K8"), 512000, true);
            d.on_modelcomboBox_rightClicked();
        }
        // An entry is written as name(baud), with "-Quality" after the baud rate when intensity
        // was answered with True.
        QCOMPARE(models->currentText(), QStringLiteral("K8(512000-Quality)"));
        QCOMPARE(d.userModels.last(), QStringLiteral("K8(512000-Quality)"));
        // Adding does not write the store.
        QCOMPARE(cloudwend::loadUiSettings().userModels, (QStringList{"K7(230400)", "K5(115200)"}));

        {
            Script script;  // the same entry again removes it, and this is written
            script.userEntry(QStringLiteral("K7"), 230400, false);
            d.on_modelcomboBox_rightClicked();
        }
        QCOMPARE(models->findText(QStringLiteral("K7(230400)")), -1);
        // Adding K8 made 36 entries and removing K7(230400) brought them back to 35.
        QCOMPARE(models->count(), 35);
        // Removing writes the whole current list, so the K8 entry that was only in memory until
        // now reaches the store too.
        QCOMPARE(cloudwend::loadUiSettings().userModels, (QStringList{"K5(115200)", "K8(512000-Quality)"}));

        Script cancelled;  // cancelling the first box changes nothing
        d.on_modelcomboBox_rightClicked();
        QCOMPARE(models->count(), 35);
        // With no replies queued the handler returns a default reply, which the first box takes as
        // cancelled. One recorded request shows that the baud and intensity boxes were not opened.
        QCOMPARE(cancelled.seen.size(), 1);
        QCOMPARE(cancelled.seen[0].title, QStringLiteral("选择雷达型号"));
    }

    void languageSwitchRestoresSavedChoice()
    {
        // Position 8 is K7 in the model box. The saved address is restored as well, since the fake
        // lister offers a port; savedAddressNeedsAPresentPort shows the case without one.
        IsolatedStore::put(QStringLiteral("index"), 8);
        IsolatedStore::put(QStringLiteral("port"), QStringLiteral("127.0.0.1:8089"));
        IsolatedStore::put(QStringLiteral("UserModel"), QStringList{"K5(115200)"});
        SelectUI d;
        QComboBox* models = combo(d, "modelcomboBox");
        QComboBox* port = combo(d, "portcomboBox");
        QCOMPARE(models->currentText(), QStringLiteral("K7"));
        QCOMPARE(port->currentText(), QStringLiteral("127.0.0.1:8089"));

        // From here on the model, the port and the user list all differ from the store, and none
        // of it is saved. The language switch has to bring back the stored values, not keep these.
        models->setCurrentIndex(3);
        port->setEditText(QStringLiteral("/dev/ttyFAKE0"));
        {
            Script script;
            script.userEntry(QStringLiteral("K8"), 512000, false);
            d.on_modelcomboBox_rightClicked();
        }
        trigger(d, "actionEnglish");
        QCOMPARE(d.language, QStringLiteral("English"));
        QCOMPARE(d.findChild<QPushButton*>(QStringLiteral("okBtn"))->text(), QStringLiteral("OK"));
        QCOMPARE(d.findChild<QCheckBox*>(QStringLiteral("heartBeatcheckBox"))->text(),
                 QStringLiteral("Power-off protection"));
        QCOMPARE(models->currentText(), QStringLiteral("K7"));
        QCOMPARE(port->currentText(), QStringLiteral("127.0.0.1:8089"));
        // 33 built-in models plus K5(115200); it was 35 while the unsaved K8 entry existed.
        QCOMPARE(models->count(), 34);  // K8(512000) added since the save is gone
        QCOMPARE(d.userModels, QStringList{"K5(115200)"});
        QVERIFY(d.findChild<QAction*>(QStringLiteral("actionEnglish"))->isChecked());
        QVERIFY(!d.findChild<QAction*>(QStringLiteral("actionChinese"))->isChecked());
        QCOMPARE(d.findChild<QAction*>(QStringLiteral("actionChinese"))->text(), QStringLiteral("Chinese"));

        // Skins still switch after the language changed (their texts followed it).
        trigger(d, "actionDarkBlack");
        // The skin is known by this fixed name whatever the language, although the action's text
        // has been translated.
        QCOMPARE(d.skin, QStringLiteral("darkblack"));
        QCOMPARE(cloudwend::skinBaseDeclarations(d.styleSheet()), QStringLiteral("background:black; color:rgb(255,255,255)"));

        // Besides checking the way back, this leaves the application in Chinese for the tests that
        // follow.
        trigger(d, "actionChinese");
        QCOMPARE(d.findChild<QPushButton*>(QStringLiteral("okBtn"))->text(), QStringLiteral("确定"));
        QCOMPARE(d.language, QStringLiteral("Chinese"));
    }

    void savedAddressNeedsAPresentPort()
    {
        IsolatedStore::put(QStringLiteral("port"), QStringLiteral("192.168.0.7"));
        // Replaced before the dialog is built, because the constructor already fills the port box.
        // With nothing listed, the saved address is dropped and the box stays empty.
        SelectUI::setPortLister([] { return QStringList(); });
        SelectUI d;
        QCOMPARE(combo(d, "portcomboBox")->currentText(), QString());
    }

    void savedSerialPortOnlyWhenPresent()
    {
        IsolatedStore::put(QStringLiteral("port"), QStringLiteral("/dev/ttyGONE"));
        // The saved path is not in the fake list, so the dialog falls back to the first listed
        // port instead of showing one that is gone.
        SelectUI gone;
        QCOMPARE(combo(gone, "portcomboBox")->currentText(), QStringLiteral("/dev/ttyFAKE0"));  // first present
        IsolatedStore::put(QStringLiteral("port"), QStringLiteral("/dev/ttyFAKE0"));
        SelectUI present;
        QCOMPARE(combo(present, "portcomboBox")->currentText(), QStringLiteral("/dev/ttyFAKE0"));
    }

    void skins_data()
    {
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QString>("sheet");
        const QString black = QStringLiteral("background:black; color:rgb(255,255,255)");
        // #0d2261 is (13, 34, 97), the dark blue that the plot tests expect as their background.
        const QString blue = QStringLiteral("background:#0d2261; color:rgb(255,255,255)");
        QTest::newRow("darkblack") << QVariant(QStringLiteral("darkblack")) << "darkblack" << black;
        QTest::newRow("lightblue") << QVariant(QStringLiteral("lightblue")) << "lightblue" << blue;
        // An unknown name and a missing setting both end in lightblue, and d.skin holds the name
        // actually applied, not the saved one.
        QTest::newRow("other") << QVariant(QStringLiteral("purple")) << "lightblue" << blue;
        QTest::newRow("missing") << QVariant() << "lightblue" << blue;
    }
    void skins()
    {
        QFETCH(QVariant, saved);
        QFETCH(QString, skin);
        QFETCH(QString, sheet);
        // The "missing" row carries an invalid QVariant. Nothing is stored for it, so the key is
        // really absent and not merely empty.
        if (saved.isValid()) IsolatedStore::put(QStringLiteral("skin"), saved);
        SelectUI d;
        QCOMPARE(d.skin, skin);
        QCOMPARE(cloudwend::skinBaseDeclarations(d.styleSheet()), sheet);
        QCOMPARE(d.findChild<QAction*>(QStringLiteral("actionDarkBlack"))->isChecked(), skin == "darkblack");
    }

    void savedEnglishStartsInEnglishAndProtectionStartsCleared()
    {
        IsolatedStore::put(QStringLiteral("language"), QStringLiteral("English"));
        // Stored as true so that the unchecked box below shows the saved value being ignored at
        // start.
        IsolatedStore::put(QStringLiteral("heartbeat"), true);
        SelectUI d;
        QCOMPARE(d.findChild<QPushButton*>(QStringLiteral("CancelBtn"))->text(), QStringLiteral("Cancel"));
        QVERIFY(d.findChild<QAction*>(QStringLiteral("actionEnglish"))->isChecked());
        QVERIFY(!d.heartbeatChecked());
        trigger(d, "actionChinese");  // back, so later tests start in Chinese
    }

    void portBoxRefillsOnClick()
    {
        SelectUI d;
        QComboBox* port = combo(d, "portcomboBox");
        port->setEditText(QStringLiteral("typed"));
        // Swapped after construction, so the two new ports can only appear if the click asks the
        // lister again. The typed text is lost and the first port becomes current.
        SelectUI::setPortLister([] { return QStringList{"/dev/ttyA", "/dev/ttyB"}; });
        d.on_portcomboBox_clicked();
        QCOMPARE(port->count(), 2);
        QCOMPARE(port->currentText(), QStringLiteral("/dev/ttyA"));
    }

    // The compiled English catalogue, text by text (a lost trailing space or a half-width
    // colon would pass unnoticed on screen).
    void englishCatalogue_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("english");
        // The catalogue is looked up by context and exact source text, so a source string changed
        // in the dialog has to change here too. Some English texts differ in punctuation on
        // purpose of the comparison: "Normal Exposure " ends in a space, and the crash text keeps
        // its full-width colons.
        const struct {
            const char* context;
            const char* source;
            const char* english;
        } rows[] = {
            {"SelectUI", "掉电保护", "Power-off protection"},
            {"SelectUI", "取消", "Cancel"},
            {"SelectUI", "确定", "OK"},
            {"SelectUI", "中文", "Chinese"},
            {"SelectUI", "英文", "English"},
            {"SelectUI", "深黑", "darkblack"},
            {"SelectUI", "浅蓝色", "lightblue"},
            {"SelectUI", "选择雷达型号", "Select Lidar model"},
            {"SelectUI", "雷达型号:", "Lidar Model:"},
            {"SelectUI", "输入波特率", "Input baudrate"},
            {"SelectUI", "波特率:", "Baudrate:"},
            {"SelectUI", "选择信号质量", "Select Intensity"},
            {"SelectUI", "信号质量:", "Intensity:"},
            {"SelectUI", "连接雷达失败.", "Failed to connect lidar."},
            {"SelectUI", "是否继续?", "Continue?"},
            {"SelectUI", "雷达设备连接出现意外错误.", "Abnormal connection of lidar."},
            {"SelectUI", "雷达设备连接错误.即将退出", "Lidar is connection error.it is about to exit"},
            {"SelectUI", "是否重试", "Retry?"},
            {"SelectUI", "当前雷达默认掉电保护功能是%1.是否确定%2?",
             "The current lidar default power-off protection function is %1.is it OK to %2?"},
            {"SelectUI", "开启", "ON"},
            {"SelectUI", "关闭", "OFF"},
            {"SelectUI", "正常曝光模式", "Normal Exposure "},
            {"SelectUI", "低曝光模式", "Low Exposure"},
            {"SelectUI", "     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6",
             "     [Standby] Model: %1    Firmware version: %2.%3   Hardware version: %4   Serial Number: %5   "
             "Exposure: %6."},
            {"QObject", "程式崩溃", "Progress crash"},
            {"QObject", "<FONT size=4><div><b>对于发生的错误，表示诚挚的歉意</b><br/></div>",
             "<FONT size=4><div><b>We sincerely apologize for the mistakes that occurred</b><br/></div>"},
            {"QObject", "<div>错误代码：%1</div><div>错误地址：%2</div></FONT>",
             "<div>error code：%1</div><div>error address：%2</div></FONT>"},
        };
        // The source text doubles as the row name, so a failure report shows which entry is wrong.
        for (const auto& r : rows)
            QTest::newRow(r.source) << QString::fromUtf8(r.context) << QString::fromUtf8(r.source)
                                    << QString::fromUtf8(r.english);
    }
    void englishCatalogue()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, english);
        // Loaded but not installed, so the lookup reaches this catalogue alone and the language of
        // the application stays as it is. A missing entry gives an empty string and fails the
        // comparison.
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/translations/cloudwend_en.qm")));
        QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), english);
    }

    // Enter presses OK (the default button), never Cancel, wherever the focus is.
    void enterPressesOk()
    {
        SelectUI d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("okBtn"));
        auto* cancel = d.findChild<QPushButton*>(QStringLiteral("CancelBtn"));
        QVERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());
        // OK would connect: only its click is watched here.
        QObject::disconnect(ok, nullptr, &d, nullptr);
        QSignalSpy okClicks(ok, &QPushButton::clicked);
        // Cancel is the harder case: in a QDialog a focused button with autoDefault takes over the
        // Enter key. The casts give the list a single element type.
        for (QWidget* focus : {static_cast<QWidget*>(combo(d, "modelcomboBox")), static_cast<QWidget*>(cancel)}) {
            focus->setFocus();
            // Sent to the dialog itself, whose key handling clicks the default button.
            QTest::keyClick(&d, Qt::Key_Return);
            // This is the check that rules out Cancel, which hides the dialog. result() alone
            // could not tell, since it is Rejected both before a dialog finishes and after Cancel.
            QVERIFY(d.isVisible());
            QCOMPARE(d.result(), int(QDialog::Rejected));  // nothing finished the dialog
        }
        // One click for each of the two focus positions.
        QCOMPARE(okClicks.count(), 2);
    }

    void cancelRejects()
    {
        SelectUI d;
        d.show();
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("CancelBtn")), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.isVisible());
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates before the test object, so qApp is valid
// in every test.
QTEST_MAIN(SelectUiChoiceTest)
#include "test_selectui_choice.moc"
