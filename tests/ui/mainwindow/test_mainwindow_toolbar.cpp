// The main window without a device: tool bar, texts and icons, the English catalogue, the
// device reports, the title and button states of the state machine, view and filter
// switches and skins. Slots are called the way the acquisition thread's queued signals
// would call them.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include "mainwindow/mainwindow.h"
#include "shell/skin_style.h"
#include "plot/plot.h"
#include "plot/qcustomplotform.h"
#include "dialogs/scandialog.h"
#include "test_env.h"

namespace {
// Doubles as the expected window title in the idle state, so its spaces count. On connection the
// window swaps the bracketed state word and on a stop it must show exactly this text again.
const char* const kStatusLine =
    "     [待机] 型号: K7    固件版本: 2.40   硬件版本: 1   序列号: 2024061200000042   曝光: 正常曝光模式";

// Builds the tool-tip markup that the window is expected to use. It is compared character by
// character, so a change of size or colour there has to be made here too.
QString rich(const QString& text)
{
    return "<html><head/><body><p><span style=\" font-size:12pt; color:#00aa00;\">" + text +
           "</span></p></body></html>";
}
}  // namespace

// Every test gets its own driver, recorder and window from init(). The recorder stands in for the
// dialogs: messages are collected in texts, input questions in requests, and a question is
// answered from reply, so no test blocks on a modal window.
class MainWindowToolbarTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void toolbarOrderAndNames();
    void actionTable_data();
    void actionTable();
    void everyNamedImageLoads();
    void secondPictureRole();
    void laterFeaturesStayDisabled();
    void initialState();
    void englishCatalogue();
    void englishExposureWordAndStoppingLook();
    void deviceStatusFrequency_data();
    void deviceStatusFrequency();
    void deviceStatusRulesReachTheWindow();
    void titleWordFollowsConnection();
    void portErrorShownOnceDriverRecreatedEachTime();
    void connectFailureShownEveryTime();
    void disconnectSlotLeavesPlainToolTip();
    void clicksUndoneWhileConnecting();
    void lineFilterStrategy();
    void exposureModeOnFixedModel();
    void skinsAndSelection();
    void motorDirectionButtons();
    void intensityChartPlacement();
    void plotZoomKeptBetweenSessions();

private:
    MainWindow* w = nullptr;
    SeamRecorder* seam = nullptr;
    QAction* action(const char* name) { return w->findChild<QAction*>(QLatin1String(name)); }
};

// The order matters: the driver and the recorder exist before the window is built, and cleanup()
// takes the window down first, so the window does not live without either of them.
void MainWindowToolbarTest::init()
{
    lumirak::driver_instance::create();
    seam = new SeamRecorder;
    w = new MainWindow;
}

void MainWindowToolbarTest::cleanup()
{
    delete w;
    // Reset so that a stale pointer from the previous test cannot be used by mistake.
    w = nullptr;
    delete seam;
    seam = nullptr;
    lumirak::driver_instance::destroy();
}

void MainWindowToolbarTest::toolbarOrderAndNames()
{
    auto* bar = w->findChild<QToolBar*>("mainToolBar");
    QVERIFY(bar);
    QStringList got;
    for (QAction* a : bar->actions()) {
        // Separators and the unnamed label are written into the list too, so the comparison covers
        // the grouping of the buttons as well as their order. Adding or moving an action means
        // updating the expected list.
        if (a->isSeparator()) got << "|";
        else if (a->objectName().isEmpty()) got << "widget";  // the frequency label
        else got << a->objectName();
    }
    // "Change lidar..." sits with the connection actions.
    const QStringList expected = {
        "actionconnnect", "actionSettings", "actionChangeLidar", "|", "actionSave", "|", "actionrotate_left", "actionrotate_right", "|",
        "actionAdd", "actionDis", "|", "actionExchange", "actionExposureMode", "actionchangView", "actionAuto_Fix",
        "actionAuto_Demarcation", "actionIntensityShow", "actionIntensity_scale", "actionExposure", "actionSun",
        "actionGlass", "actionFilter", "actionFilterLine", "actionThresholdAdj", "actionUnlock", "actionhelp",
        "widget", "actionShareLiveStream"};
    QCOMPARE(got, expected);
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->isFloatable());
    QCOMPARE(bar->allowedAreas(), Qt::TopToolBarArea);
    QCOMPARE(bar->iconSize(), QSize(30, 30));
    QCOMPARE(bar->styleSheet(), QString("border-width: 0px;\ncolor: rgb(0, 170, 0);"));
    // These actions exist in the window without being on the bar: the update action is ruled out
    // on the next line, and the two skin actions are absent from the expected list.
    QVERIFY(action("actionupdate") && action("action_black") && action("action_blue"));
    QVERIFY(!bar->actions().contains(action("actionupdate")));
    QCOMPARE(w->frequencyText()->text(), QString("7.0Hz"));
    QCOMPARE(w->frequencyText()->font().pixelSize(), 30);
    QCOMPARE(w->size(), QSize(1245, 804));
    QCOMPARE(w->objectName(), QString("MainWindow"));
}

void MainWindowToolbarTest::actionTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("checkable");
    // The object name is used twice, as the row tag and as the key by which actionTable() finds
    // the action, so it has to match the window's spelling exactly, as in "actionconnnect".
    auto row = [](const char* n, const QString& text, const QString& tip, bool checkable) {
        QTest::newRow(n) << QString(n) << text << tip << checkable;
    };
    row("actionconnnect", "连接", rich("连接"), true);
    row("actionSettings", "附加选项", rich("附加选项"), false);
    row("actionSave", "保存数据", rich("保存数据"), false);
    row("actionrotate_left", "逆时针旋转", rich("逆时针旋转"), false);
    row("actionrotate_right", "顺时针旋转", rich("顺时针旋转"), false);
    row("actionAdd", "增加扫描频率", rich("增加扫描频率"), false);
    row("actionDis", "减小扫描频率", rich("减小扫描频率"), false);
    row("actionExchange", "切换采样频率", rich("切换采样频率"), false);
    // From here on, several actions carry a plain tool tip without markup. The text and the tip
    // are separate columns because they can differ, for example "Sun" and "Sun Filter".
    row("actionExposureMode", "Exposure Mode", "Exposure Mode", true);
    row("actionchangView", "changView", "changView", true);
    row("actionAuto_Fix", "Auto-Fix", "Auto-Fix", true);
    row("actionAuto_Demarcation", "Auto-Demarcation", "Auto-Demarcation", false);
    row("actionIntensityShow", "Intensity-show", "Intensity-show", true);
    row("actionIntensity_scale", "Intensity_scale", "Intensity_scale", true);
    row("actionExposure", "Exposure", "Exposure", true);
    row("actionSun", "Sun", "Sun Filter", true);
    row("actionGlass", "Glass", "Glass Filter", true);
    row("actionFilter", "Filter", "Distance Filter", true);
    row("actionFilterLine", "FilterLine", "Distance Line Filter", true);
    row("actionThresholdAdj", "ThresholdAdj", "Threshold Adjust", false);
    row("actionUnlock", "解锁校准", rich("解锁校准"), true);
    row("actionhelp", "关于", rich("关于"), false);
    // The tip is not just the marked-up text here: it wraps a shorter word than the action's own
    // text.
    row("actionupdate", "检测更新", rich("更新"), false);
    row("action_black", "深黑色", rich("深黑色"), true);
    row("action_blue", "浅蓝色", rich("浅蓝色"), true);
}

void MainWindowToolbarTest::actionTable()
{
    QFETCH(QString, name);
    QAction* a = w->findChild<QAction*>(name);
    QVERIFY(a);
    QTEST(a->text(), "text");
    QTEST(a->toolTip(), "toolTip");
    QTEST(a->isCheckable(), "checkable");
    // The two skin actions are the only rows let off the icon check.
    if (name != "action_black" && name != "action_blue") QVERIFY2(!a->icon().isNull(), "icon missing");
}

void MainWindowToolbarTest::everyNamedImageLoads()
{
    const QStringList names = {
        "play", "Pause", "settings", "save", "save_off", "rotate-left", "rotate-left_off", "rotate-right",
        "rotate-right_off", "add", "add_off", "dis", "dis_off", "exchange", "exchange_off", "exposure_off",
        "exposure", "view_off", "view_on", "auto-fix", "auto-fix_on", "auto_demarcation_off", "auto_demarcation",
        "intensity_off", "intensity", "scale_off", "scale", "power_off", "power", "sun_off", "sun", "glass_off",
        "glass", "Filter", "FilterOff", "FilterLine", "FilterLineOff", "adjust_off", "adjust_on", "lock_off", "lock",
        "lock_unlock", "help", "update", "app", "uilogo", "chinese", "english", "title/titlemenu", "logo_white"};
    for (const QString& n : names) {
        // QImage is null both when the resource is missing and when it cannot be decoded. Resource
        // names are case sensitive, so "Pause" and "play" must keep their different spelling.
        const QImage img(":/images/" + n + ".png");
        QVERIFY2(!img.isNull(), qPrintable(n));
    }
    // An on/off pair must look different.
    QVERIFY(QImage(":/images/sun.png") != QImage(":/images/sun_off.png"));
    QVERIFY(QImage(":/images/play.png") != QImage(":/images/Pause.png"));
}

// A lit/greyed pair greys the disabled action; an unlit-first switch lights up when checked
// and never shows its lit picture while disabled.
void MainWindowToolbarTest::secondPictureRole()
{
    // Membership in one of these two lists says which second picture an action has. An action
    // moved from one list to the other needs its icon rebuilt, since both the presence of one
    // picture and the absence of the other are checked.
    const QStringList greyedWhenDisabled = {"actionSave", "actionrotate_left", "actionrotate_right", "actionAdd",
                                            "actionDis", "actionExchange", "actionFilter", "actionFilterLine"};
    const QStringList litWhenChecked = {"actionExposureMode", "actionchangView", "actionAuto_Fix",
                                        "actionAuto_Demarcation", "actionIntensityShow", "actionIntensity_scale",
                                        "actionExposure", "actionSun", "actionGlass", "actionThresholdAdj",
                                        "actionUnlock"};
    for (const QString& n : greyedWhenDisabled) {
        const QIcon icon = action(qPrintable(n))->icon();
        // availableSizes() is asked instead of pixmap() because it reports the pictures registered
        // for that mode and state, while pixmap() would fall back to another picture and hide a
        // missing one.
        QVERIFY2(!icon.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty(), qPrintable(n));
        QVERIFY2(icon.availableSizes(QIcon::Normal, QIcon::On).isEmpty(), qPrintable(n));
    }
    for (const QString& n : litWhenChecked) {
        const QIcon icon = action(qPrintable(n))->icon();
        QVERIFY2(!icon.availableSizes(QIcon::Normal, QIcon::On).isEmpty(), qPrintable(n));
        QVERIFY2(icon.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty(), qPrintable(n));
    }
    // A single picture fades while its action is disabled (settings, about): the style's own
    // greyscale kept the white pictures white, so they looked usable.
    auto visible = [](const QPixmap& p) {
        const QImage image = p.toImage().convertToFormat(QImage::Format_ARGB32);
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += c.alphaF() * c.valueF();
            }
        return sum;
    };
    for (const char* n : {"actionSettings", "actionhelp", "actionupdate", "actionconnnect"}) {
        const QIcon icon = action(n)->icon();
        const double normal = visible(icon.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off));
        const double disabled = visible(icon.pixmap(QSize(32, 32), QIcon::Disabled, QIcon::Off));
        QVERIFY2(normal > 0 && disabled < 0.5 * normal, n);
    }
    const QImage sunOff = QImage(":/images/sun_off.png").convertToFormat(QImage::Format_ARGB32);
    const QIcon sun = action("actionSun")->icon();
    // Asking for the file's own size avoids scaling, and both sides are converted to the same
    // format, so the comparison is about the pixels alone. It shows that an enabled but unchecked
    // switch wears the unlit picture.
    QCOMPARE(sun.pixmap(sunOff.size(), QIcon::Normal, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32),
             sunOff);
}

void MainWindowToolbarTest::laterFeaturesStayDisabled()
{
    for (const QString& name : MainWindow::unavailableActions()) QVERIFY2(!action(qPrintable(name))->isEnabled(), qPrintable(name));
    // Even when the state machine would enable them.
    w->DeviceStatusInfo("K7", kStatusLine, "2024", 0, 0, true);
    // The arguments are whether the lidar is connected, the thread's message, and whether the
    // window was waiting for a stop. The last one separates the normal stop below from a failure,
    // so that stop leaves no message in the recorder.
    w->dataConnectionStatusSlot(true, "开启雷达成功", false);
    QVERIFY(w->isSaveEnabledFlag());
    // The threshold adjustment is part of this build: a K7 identification enables it.
    QVERIFY(action("actionThresholdAdj")->isEnabled());
    // Saving a revolution is available: it follows the connection.
    QVERIFY(action("actionSave")->isEnabled());
    w->dataConnectionStatusSlot(false, "已断开", true);
    QVERIFY(!action("actionSave")->isEnabled());
    QVERIFY(seam->texts.isEmpty());
}

void MainWindowToolbarTest::initialState()
{
    QCOMPARE(w->windowTitle(), QString("LUMIRAK"));
    QCOMPARE(cloudwend::skinBaseDeclarations(w->styleSheet()), QString("background:#0d2261"));
    QCOMPARE(w->currentSkin(), QString("lightblue"));
    // These start disabled and are released by later reports: a motor direction enables one of the
    // two rotate actions, and a model that has the filter enables actionFilter.
    for (const char* n : {"actionrotate_right", "actionrotate_left", "actionFilter"}) QVERIFY(!action(n)->isEnabled());
    QVERIFY(action("actionconnnect")->isEnabled());
    QVERIFY(w->connectingWindow()->isHidden());
    QVERIFY(w->intensityChart()->isHidden());
    QVERIFY(!w->isFrequencyTimerRunning());
}

void MainWindowToolbarTest::englishCatalogue()
{
    QTranslator translator;
    QVERIFY(translator.load(":/translations/cloudwend_en.qm"));
    qApp->installTranslator(&translator);
    // Installing a translator reaches the window as a posted LanguageChange event. No event loop
    // runs between these lines, so the events are flushed by hand before the texts are compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(action("actionconnnect")->text(), QString("Connection"));
    QCOMPARE(action("actionDis")->text(), QString("Reduce the scanning frequency"));
    QCOMPARE(action("actionupdate")->text(), QString("Check for updates"));
    QCOMPARE(w->connectingWindow()->text(), QString("Connecting lidar ......"));

    // The English status line swaps its state word, and the English port error is recognised.
    const QString english = "     [Standby] Model: K7    Firmware version: 2.40";
    w->DeviceStatusInfo("K7", english, "1", 0, 0, true);
    w->dataConnectionStatusSlot(true, "Open the lidar successfully", false);
    // Only the state word changes from Standby to Working; the rest of the line must come through
    // untouched.
    QCOMPARE(w->windowTitle(), QString("     [Working] Model: K7    Firmware version: 2.40"));
    QCOMPARE(action("actionconnnect")->text(), QString("Disconnect"));
    // A language change while connected keeps the connected look.
    qApp->removeTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // The text has to be rebuilt from the connection state. Falling back to the action's initial
    // text would show the word for connecting while the lidar is running.
    QCOMPARE(action("actionconnnect")->text(), QString("断开"));
    qApp->installTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // The outcome is recognised by its translated text, so the translator has to be installed
    // again before this call.
    w->dataConnectionStatusSlot(false, "The port is abnormal, please check the lidar connection", false);
    QCOMPARE(seam->texts, QStringList{"The port is abnormal, please check the lidar connection"});
    // The port error also ends the working state, so the title returns to the line stored from the
    // last device report.
    QCOMPARE(w->windowTitle(), english);
    qApp->removeTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// The status line is the acquisition thread's English, whose exposure words differ from
// the window's own catalogue entries; a language change while stopping keeps the stopping
// look; texts without an English entry stay Chinese.
void MainWindowToolbarTest::englishExposureWordAndStoppingLook()
{
    QTranslator translator;
    QVERIFY(translator.load(":/translations/cloudwend_en.qm"));
    qApp->installTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QString networkBlock = "网络阻塞,雷达异常";  // no English entry
    // translate() returns the source text when the catalogue has no entry, so equality here proves
    // that the entry is absent.
    QCOMPARE(QCoreApplication::translate("MainWindow", qPrintable(networkBlock)), networkBlock);
    QCOMPARE(action("actionSun")->toolTip(), QString("Sun Filter"));

    const char* const status = "     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6";
    // The line is looked up in the thread's own context, not in that of the window. Each arg()
    // fills the lowest placeholder left: K8 goes to %1, then 2 and 40 make the firmware version
    // 2.40, and the exposure word comes last as %6.
    const QString threadLine = QCoreApplication::translate("MainInterfaceThread", status)
                                   .arg("K8").arg(2).arg(40).arg(1).arg("42")
                                   .arg(QCoreApplication::translate("MainInterfaceThread", "正常曝光模式"));
    // Guards the rest of the test: without a catalogue entry the line would stay Chinese and the
    // title checks below would fail for a misleading reason.
    QVERIFY2(threadLine.contains("Standby"), qPrintable(threadLine));
    w->DeviceStatusInfo("K8", threadLine, "42", 0, 0, true);
    // No unit answers here (the driver is not connected): the title keeps the mode the unit
    // last confirmed, the switch goes back, and the window says so.
    action("actionExposureMode")->setChecked(true);
    w->on_actionExposureMode_triggered(true);
    QVERIFY2(w->windowTitle().endsWith("Exposure: Noraml exposure mode."), qPrintable(w->windowTitle()));
    QVERIFY(!action("actionExposureMode")->isChecked());
    QCOMPARE(seam->texts, QStringList{"The lidar did not answer, the exposure mode is unchanged"});
    // Emptied here so that the last check of this test covers only the stopping part.
    seam->clear();

    // Working, then the user stops; the language changes before the thread answers.
    QAction* connect = action("actionconnnect");
    connect->setChecked(true);
    w->dataConnectionStatusSlot(true, "Open the lidar successfully", false);
    QCOMPARE(connect->text(), QString("Disconnect"));
    connect->setChecked(false);
    w->on_actionconnnect_triggered(false);
    // The stop has only been requested. The window still counts as connected until the thread
    // answers, yet the button must already offer to connect, so a language change cannot choose
    // the button text from isConnected() alone.
    QVERIFY(w->isConnected());
    qApp->removeTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(connect->text(), QString("连接"));
    QCOMPARE(connect->toolTip(), rich("连接"));
    QVERIFY(seam->texts.isEmpty());
}

// Reports of 4.2 and 50 are replaced by 7.4, while 10.4 is kept. The label shows the whole number
// followed by .0, so 7.4 reads 7.0Hz and 10.4 reads 10.0Hz.
void MainWindowToolbarTest::deviceStatusFrequency_data()
{
    QTest::addColumn<double>("reported");
    QTest::addColumn<double>("current");
    QTest::addColumn<QString>("label");
    QTest::newRow("thread passes 0") << 0.0 << 7.4 << "7.0Hz";
    QTest::newRow("4.2 Hz is not believed") << 4.2 << 7.4 << "7.0Hz";
    QTest::newRow("10.4 Hz") << 10.4 << 10.4 << "10.0Hz";
    QTest::newRow("50 Hz is not believed") << 50.0 << 7.4 << "7.0Hz";
}

void MainWindowToolbarTest::deviceStatusFrequency()
{
    QFETCH(double, reported);
    // A marker text: a report of 0 must leave the label alone, and this shows that it was not
    // rewritten even with an equal value. The label column is therefore not used for that row.
    w->frequencyText()->setText("untouched");
    w->DeviceStatusInfo("K7", kStatusLine, "2024", 0, reported, true);
    QTEST(w->frequency(), "current");
    if (reported >= 3) QTEST(w->frequencyText()->text(), "label");
    else QCOMPARE(w->frequencyText()->text(), QString("untouched"));
    QVERIFY(w->isFrequencyTimerRunning());
}

// The reports follow each other on one window on purpose, as when the user changes the lidar. Each
// has to undo what the previous model set: the exposure switch locked by K7D must be free and
// unchecked again for K8.
void MainWindowToolbarTest::deviceStatusRulesReachTheWindow()
{
    // Code 1 is passed but K7D stays at 4K. The false at the end means that the exposure is not
    // normal, which is why the switch is then checked.
    w->DeviceStatusInfo("K7D", kStatusLine, "42", 1, 0, false);
    QCOMPARE(w->rateText(), QString("4K"));
    QCOMPARE(w->windowTitle(), QString(kStatusLine));
    QCOMPARE(w->plot()->azimuthOrigin(), 4.71238898038469);
    QVERIFY(action("actionExposureMode")->isChecked());
    QVERIFY(!action("actionExposureMode")->isEnabled());
    QCOMPARE(w->serialNumber(), QString("42"));

    w->DeviceStatusInfo("K8", kStatusLine, "42", 2, 0, true);
    QCOMPARE(w->rateText(), QString("18K"));
    QVERIFY(action("actionExposureMode")->isEnabled());
    QVERIFY(!action("actionExposureMode")->isChecked());

    w->DeviceStatusInfo("N5(3U)", kStatusLine, "42", 0, 0, true);
    QCOMPARE(w->rate(), 3000.0);
    QCOMPARE(w->plot()->azimuthOrigin(), 1.5707963267948966);
    QVERIFY(action("actionSun")->isEnabled() && action("actionGlass")->isEnabled());

    w->DeviceStatusInfo("K7-UU", kStatusLine, "42", 0, 0, true);
    QVERIFY(action("actionFilter")->isEnabled());

    // VK models switch the driver to time-of-flight decoding.
    lumirak::LumirakDriver* driver = lumirak::driver_instance::get();
    // Both driver settings are first put to the opposite of what the VK report must leave, so the
    // checks cannot pass on values that were already there.
    driver->setAngleCorrectionEnabled(true);
    driver->setHalfMillimetreDistance(false);
    w->DeviceStatusInfo("VK36", kStatusLine, "42", 3, 0, true);
    QCOMPARE(w->rateText(), QString("20K"));
    QVERIFY(!driver->isAngleCorrectionEnabled());
    QVERIFY(driver->isHalfMillimetreDistance());

    // Created after the earlier reports, so the count of 1 belongs to the K30F report alone.
    QSignalSpy scale(w, &MainWindow::intensityScaleSignal);
    w->DeviceStatusInfo("K30F", kStatusLine, "42", 0, 0, true);
    QCOMPARE(w->rateText(), QString("5K"));
    QCOMPARE(scale.count(), 1);
    QCOMPARE(scale.at(0).at(0).toInt(), 40);
    QCOMPARE(scale.at(0).at(1).toBool(), true);
}

void MainWindowToolbarTest::titleWordFollowsConnection()
{
    w->DeviceStatusInfo("K7", kStatusLine, "2024", 0, 0, true);
    QAction* connect = action("actionconnnect");
    // The slots are called directly, so the test sets the check mark that a real click would have
    // set.
    connect->setChecked(true);
    w->dataConnectionStatusSlot(true, "开启雷达成功", false);
    QVERIFY(w->isConnected());
    QVERIFY(w->windowTitle().contains("[工作]"));
    QVERIFY(!w->windowTitle().contains("待机"));
    QCOMPARE(connect->text(), QString("断开"));
    QCOMPARE(connect->toolTip(), rich("断开"));
    QVERIFY(connect->isChecked());

    // The user stops: buttons at once, title only when the thread answers.
    connect->setChecked(false);
    w->on_actionconnnect_triggered(false);
    QCOMPARE(connect->text(), QString("连接"));
    // Between the click and the thread's answer the window keeps the connection, the working title
    // and the redraw timer; just the button has changed. Clearing more at this point would stop
    // the display while data may still arrive.
    QVERIFY(w->isConnected());
    QVERIFY(w->windowTitle().contains("[工作]"));
    QVERIFY(w->isRedrawTimerRunning());

    w->dataConnectionStatusSlot(false, "已断开", true);
    QVERIFY(!w->isConnected());
    QCOMPARE(w->windowTitle(), QString(kStatusLine));
    QCOMPARE(connect->toolTip(), rich("连接"));
    QVERIFY(!connect->isChecked());
    QVERIFY(!w->isSaveEnabledFlag());
    QVERIFY(seam->texts.isEmpty());
}

void MainWindowToolbarTest::portErrorShownOnceDriverRecreatedEachTime()
{
    for (int round = 0; round < 2; ++round) {
        // Mark the current driver; a re-created one comes without the mark.
        lumirak::driver_instance::get()->setHalfMillimetreDistance(true);
        w->dataConnectionStatusSlot(false, "端口异常， 请检查雷达连接", false);
        QVERIFY2(!lumirak::driver_instance::get()->isHalfMillimetreDistance(), "driver not re-created");
        // The flag stays set after the first round, which is what keeps the second error from
        // adding another text, while the driver is still replaced.
        QVERIFY(w->isErrorReported());
    }
    QCOMPARE(seam->texts, QStringList{"端口异常， 请检查雷达连接"});
    // The new driver carries the window's stream callback: a stop after repeated timeouts
    // still reaches the window.
    lumirak::driver_instance::get()->StreamEvent(1010);
    // The event value is in hundredths: 1010 becomes 10.1. If the callback had stayed with the old
    // driver, the frequency would not change.
    QCOMPARE(w->frequency(), 10.1);
}

void MainWindowToolbarTest::connectFailureShownEveryTime()
{
    for (int round = 0; round < 2; ++round) {
        // trigger() flips the check mark before it calls the slot, so this is a connect request
        // only while the action is unchecked. The failure below must uncheck it, or the second
        // round would ask for a disconnect.
        action("actionconnnect")->trigger();  // checked: a connect request
        QVERIFY(w->connectingWindow()->isVisible());
        QCOMPARE(w->connectingWindow()->text(), QString("正在连接雷达 ......"));
        w->dataConnectionStatusSlot(false, "连接雷达失败", false);
        QVERIFY(w->connectingWindow()->isHidden());
        QVERIFY(!action("actionconnnect")->isChecked());
    }
    // Two failures give two texts, unlike the port error, which is reported once until the flag is
    // cleared.
    QCOMPARE(seam->texts, (QStringList{"连接雷达失败", "连接雷达失败"}));
}

void MainWindowToolbarTest::disconnectSlotLeavesPlainToolTip()
{
    QSignalSpy requests(w, &MainWindow::connectDataConnectionSignal);
    w->dataConnectionStatusSlot(true, "开启雷达成功", false);
    w->disconnectSlot(true);
    // This path leaves a plain tool tip, whereas a stop by the button leaves the marked-up one.
    // The answer from the thread must not replace it, as the last line checks.
    QCOMPARE(action("actionconnnect")->toolTip(), QString("connect"));
    QCOMPARE(action("actionconnnect")->text(), QString("连接"));
    QCOMPARE(requests.count(), 1);
    // The second argument of the request tells connect from disconnect; false asks for a
    // disconnect.
    QCOMPARE(requests.at(0).at(1).toBool(), false);
    w->dataConnectionStatusSlot(false, "已断开", true);
    QCOMPARE(action("actionconnnect")->toolTip(), QString("connect"));
}

void MainWindowToolbarTest::clicksUndoneWhileConnecting()
{
    QSignalSpy requests(w, &MainWindow::connectDataConnectionSignal);
    QAction* connect = action("actionconnnect");
    connect->trigger();
    QCOMPARE(requests.count(), 1);
    QVERIFY(connect->isChecked());
    connect->trigger();  // unchecks: a disconnect while the connecting window is up
    QCOMPARE(requests.count(), 1);
    // A refused click sets the check mark to the opposite of what was asked: the refused
    // disconnect leaves it checked, and the refused connect further down leaves it unchecked. No
    // request goes out in either case.
    QVERIFY(connect->isChecked());
    w->dataConnectionStatusSlot(true, "开启雷达成功", false);
    // Connected and asked to connect again: undone.
    w->on_actionconnnect_triggered(true);
    QCOMPARE(requests.count(), 1);
    QVERIFY(!connect->isChecked());
}

void MainWindowToolbarTest::lineFilterStrategy()
{
    seam->reply.ok = false;  // Cancel
    w->on_actionFilterLine_triggered(true);
    // Cancelling the question drops the choice of strategy, not the filter: the line filter is on
    // and the strategy stays as it was.
    QVERIFY(w->isLineFilter());
    QVERIFY(!w->isMonotonousFilter());
    QCOMPARE(seam->requests.size(), 1);
    QCOMPARE(seam->requests[0].title, QString("Filter Strategy"));
    QCOMPARE(seam->requests[0].text, QString("Strategy:"));
    QCOMPARE(seam->requests[0].items, (QStringList{"Non-montonous", "Monotonous"}));

    seam->reply.ok = true;
    seam->reply.text = "Monotonous";
    w->on_actionFilterLine_triggered(true);
    QVERIFY(w->isMonotonousFilter());
    // The answer is matched as text, so it must equal the offered item letter for letter.
    seam->reply.text = "Non-montonous";
    w->on_actionFilterLine_triggered(true);
    QVERIFY(!w->isMonotonousFilter());
    w->on_actionFilterLine_triggered(false);
    QVERIFY(!w->isLineFilter());
    // Four calls but three questions: switching the filter off does not ask for a strategy.
    QCOMPARE(seam->requests.size(), 3);

    action("actionFilter")->setEnabled(true);
    // toggle() changes the check mark without sending triggered, so the distance filter has to
    // follow the check state itself.
    action("actionFilter")->toggle();
    QVERIFY(w->isDistanceFilter());
}

void MainWindowToolbarTest::exposureModeOnFixedModel()
{
    w->DeviceStatusInfo("N5-EN", kStatusLine, "1", 0, 0, true);
    QAction* mode = action("actionExposureMode");
    QVERIFY(mode->isEnabled());
    // On this model a click is accepted by the button but changes nothing else: the exposure stays
    // normal, the title stays as reported and no message appears. The single text expected at the
    // end of the test comes from the K8 part.
    mode->trigger();
    QVERIFY(mode->isChecked());
    QVERIFY(w->isNormalExposure());
    QCOMPARE(w->windowTitle(), QString(kStatusLine));

    // A model that switches: with a driver that is not connected nothing is confirmed, so
    // the window keeps the mode it had, unchecks the switch and says that the unit did not
    // answer (the confirmed switch is tested against the virtual lidar).
    w->DeviceStatusInfo("K8", kStatusLine, "1", 0, 0, true);
    mode->setChecked(true);
    w->on_actionExposureMode_triggered(true);
    QVERIFY(w->isNormalExposure());
    QVERIFY(!mode->isChecked());
    QCOMPARE(w->windowTitle(), QString(kStatusLine));
    QCOMPARE(seam->texts, QStringList{"雷达没有应答, 曝光模式未改变"});
}

void MainWindowToolbarTest::skinsAndSelection()
{
    StartupSelection s;
    s.model = "Z7V";
    s.modelIndex = 12;
    s.portText = "/dev/ttyUSB7";
    s.portName = "/dev/ttyUSB7";
    s.baud = 214285;
    s.intensity = true;
    s.skin = "darkblack";
    s.serialNum = "77";
    s.userModels = QStringList{"K7(230400)"};
    QSignalSpy published(w, &MainWindow::globalSettingsChangedSignal);
    w->applySelection(s, false);
    // The selection sets many values but must announce them once, as one change.
    QCOMPARE(published.count(), 1);
    QCOMPARE(w->currentSkin(), QString("darkblack"));
    QCOMPARE(cloudwend::skinBaseDeclarations(w->styleSheet()), QString("background:black"));
    QVERIFY(action("action_black")->isChecked() && !action("action_blue")->isChecked());
    QVERIFY(action("actionAdd")->isEnabled() && action("actionDis")->isEnabled());
    QVERIFY(!action("actionExchange")->isEnabled());
    QVERIFY(action("actionIntensityShow")->isEnabled());
    QCOMPARE(w->connectionRecord().port, QString("/dev/ttyUSB7"));
    QCOMPARE(w->connectionRecord().number, 214285);
    QCOMPARE(w->connectionRecord().deviceText, QString("77"));

    // A second QSettings object with the same names sees the stored values at once, because
    // objects in one process share them.
    QSettings store("LUMIRAK", "TORVEX");
    QCOMPARE(store.value("index").toInt(), 12);
    QCOMPARE(store.value("port").toString(), QString("/dev/ttyUSB7"));
    QCOMPARE(store.value("skin").toString(), QString("darkblack"));
    QCOMPARE(store.value("UserModel").toStringList(), QStringList{"K7(230400)"});

    w->onaction_blue_triggered();
    QCOMPARE(cloudwend::skinBaseDeclarations(w->styleSheet()), QString("background:#0d2261"));
    // The changed skin is read back from the store after this call, so the check covers the saving
    // of the current skin and not just its display.
    w->saveUserSettings();
    QCOMPARE(QSettings("LUMIRAK", "TORVEX").value("skin").toString(), QString("lightblue"));

    // The same window and selection are used again with two fields changed, so the buttons that
    // Z7V had enabled must now be switched off.
    s.model = "Z7";
    s.intensity = false;
    w->applySelection(s, false);
    QVERIFY(!action("actionAdd")->isEnabled() && !action("actionDis")->isEnabled());
    QVERIFY(!action("actionIntensityShow")->isEnabled());
}

void MainWindowToolbarTest::motorDirectionButtons()
{
    // The button for the current direction is disabled and the opposite one enabled, and the plot
    // is told the same direction, so the three have to change together.
    w->motorDir(false);
    QVERIFY(action("actionrotate_right")->isEnabled());
    QVERIFY(!action("actionrotate_left")->isEnabled());
    QVERIFY(!w->plot()->isClockwise());
    w->motorDir(true);
    QVERIFY(!action("actionrotate_right")->isEnabled());
    QVERIFY(action("actionrotate_left")->isEnabled());
    QVERIFY(w->plot()->isClockwise());
    // Already in the asked direction: nothing happens, not even a stop.
    QSignalSpy requests(w, &MainWindow::connectDataConnectionSignal);
    // The motor was just reported as clockwise. The slot is called directly because the disabled
    // action would not react to a trigger.
    w->on_actionrotate_right_triggered();
    QCOMPARE(requests.count(), 0);
    QVERIFY(seam->texts.isEmpty());
}

void MainWindowToolbarTest::intensityChartPlacement()
{
    // The window is shown first because the chart is placed from the window's real geometry.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->on_actionIntensityShow_triggered(true);
    QcustomPlotForm* chart = w->intensityChart();
    QVERIFY(chart->isVisible());
    QCOMPARE(chart->x(), w->width() - chart->width());
    const QRect g = w->geometry();
    // QRect::bottom() is top + height - 1, and each division drops the fraction. With top 100 and
    // height 804, bottom is 903 and the middle 501; a chart 300 high then starts at 351.
    QCOMPARE(chart->y(), (g.top() + g.bottom()) / 2 - chart->height() / 2);
    w->on_actionIntensityShow_triggered(false);
    QVERIFY(chart->isHidden());

    QSignalSpy scale(w, &MainWindow::intensityScaleSignal);
    w->on_actionIntensity_scale_triggered(true);
    // Switching the scale by hand sends 80, where the K30F report above sends 40.
    QCOMPARE(scale.at(0).at(0).toInt(), 80);
    w->on_actionchangView_triggered(true);
    QVERIFY(w->plot()->viewIntensity());
}

CLOUDWEND_UI_TEST_MAIN(MainWindowToolbarTest)
#include "test_mainwindow_toolbar.moc"

void MainWindowToolbarTest::plotZoomKeptBetweenSessions()
{
    QCOMPARE(w->plot()->zoomFactor(), 1.0);
    w->plot()->zoom(QPointF(500, -250), 0.125);
    // close() has to come before delete, because deleting a widget sends no close event and the
    // zoom is carried over by closing the window.
    w->close();
    delete w;
    // Stored in w again so that cleanup() deletes the new window; the driver and the recorder stay
    // the same across both.
    w = new MainWindow;
    QCOMPARE(w->plot()->zoomFactor(), 0.125);
    QCOMPARE(w->plot()->zoomPos(), QPointF(500, -250));
    w->plot()->unzoom();
    w->close();  // the next test starts from the whole scale again
}
