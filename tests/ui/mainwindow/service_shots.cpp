// Not a test: the pictures of the service work as a person sees it, taken of the whole
// screen with ImageMagick's `import -window root` while the windows run (a picture taken
// from a timer in the middle of a job is itself proof that the window's event loop runs).
// The main window against an in-process virtual lidar (K7, two boards, state folder): a
// silent lidar's failure box, the "Change lidar..." action, the service window's locked
// tab, first unlock, wrong password, unlocked tab, the voltage test and an upgrade running.
//   xvfb-run -s "-screen 0 1600x900x24" service_shots OUT_DIR zh|en lightblue|darkblack
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <cstdio>
#include <fstream>

#include "firmware/firmware_package.h"
#include "mainwindow/mainwindow.h"
#include "selectui/selectui.h"
#include "settingsdialog/loginform.h"
#include "settingsdialog/settingsdialog.h"
#include "startup/startup_settings.h"
#include "test_env.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace {

QString g_out, g_tag;

// Detached: the picture is taken by another process while this one's loop goes on.
void shot(const QString& name)
{
    const QString file = QStringLiteral("%1/%2_%3.png").arg(g_out, name, g_tag);
    QCoreApplication::processEvents();
    QProcess::startDetached(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("shot %s\n", qPrintable(file));
    std::fflush(stdout);
}

// The longest gap between ticks of a 2 ms timer while it runs.
struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
    }
    void start()
    {
        worst = last = 0;
        clock.start();
        timer.start(2);
    }
    qint64 stop()
    {
        timer.stop();
        return worst;
    }
};

// Closes every message box that comes up (Yes where asked), the first of each text pictured
// when `picture` names it.
void closeBoxes(QString* picture)
{
    QTimer* t = new QTimer(qApp);
    QObject::connect(t, &QTimer::timeout, [picture] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (picture && !picture->isEmpty()) {
            shot(*picture);
            picture->clear();
        }
        QAbstractButton* b = box->button(QMessageBox::Yes);
        if (!b) b = box->button(QMessageBox::Ok);
        if (b) b->click();
    });
    t->start(700);
}

LoginForm* visibleForm()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<LoginForm*>(top))
            if (f->isVisible()) return f;
    return nullptr;
}

void type(LoginForm* f, const QString& password, const QString& repeat)
{
    f->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(password);
    f->findChild<QLineEdit*>(QStringLiteral("repeatLineEdit"))->setText(repeat);
    f->findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
}

std::vector<uint8_t> image(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 8));
    // A vector table (stack at the top of 8 KB of RAM, reset handler behind the table): a
    // board starts only such a program after GO.
    const uint8_t table[8] = {0x00, 0x20, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x08};
    std::copy(table, table + 8, b.begin());
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    isolateSettings();
    QApplication app(argc, argv);
    app.setStyle("Fusion");
    g_out = argc > 1 ? argv[1] : QStringLiteral(".");
    const QString lang = argc > 2 ? argv[2] : "zh";
    const QString skin = argc > 3 ? argv[3] : "lightblue";
    g_tag = lang + "_" + skin;
    QTranslator english;
    if (lang == "en" && english.load(":/translations/cloudwend_en.qm")) app.installTranslator(&english);
    lumirak::timing::setScale(0.5);

    QTemporaryDir dir;
    const char* keyHex = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* ivHex = "000102030405060708090a0b0c0d0e0f";
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(firmware::kKeySetting, keyHex);
        s->setValue(firmware::kIvSetting, ivHex);
    }
    firmware::PackageKey key;
    std::string error;
    firmware::parseKeyFile(std::string(keyHex) + "\n" + ivHex + "\n", &key, &error);
    firmware::sealPackage(image(65536, 7), 1, 2, 0x01000000, key, (dir.path() + "/K7-M-H01V02R40-1.lumirak").toStdString(), &error);
    firmware::sealPackage(image(32768, 3), 3, 4, 0, key, (dir.path() + "/K7-P-H01V02R40-1.lumirak").toStdString(), &error);
    QDir().mkpath(dir.path() + "/state");

    lidarsim::SimConfig config;
    config.console.boards = lidarsim::BoardLayout::Two;
    config.stateDir = (dir.path() + "/state").toStdString();
    config.console.stateDir = config.stateDir;
    lidarsim::VirtualLidar lidar(config);
    const QString port = dir.path() + "/ttyLIDAR";
    if (!lidar.startPty(port.toStdString())) return 2;
    lumirak::driver_instance::create();

    QString picture;
    closeBoxes(&picture);
    {
        SelectUI select;
        select.preselect(port, "K7", 230400);
        MainWindow w;
        w.adoptStartupDialog(&select, false);
        w.modelVersion(2, 40, 1, 0);
        w.DeviceStatusInfo("K7", QStringLiteral("     [待机] 型号: K7    固件版本: 2.40   硬件版本: 1   序列号: 2024061200000042"),
                           "2024061200000042", 0, 10.4, true);
        if (skin == "darkblack") w.onaction_black_triggered();
        else w.onaction_blue_triggered();
        w.show();
        w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QTest::qWait(800);

        // A lidar that does not answer: the box says why, with "Change lidar..." beside OK.
        lidarsim::FaultConfig silent;
        silent.silent = true;
        lidar.setFaults(silent);
        picture = "failure_box";
        w.findChild<QAction*>("actionconnnect")->trigger();
        QTest::qWait(9000);
        lidar.setFaults(lidarsim::FaultConfig{});

        // The action in the tool bar, with its tool tip.
        auto* bar = w.findChild<QToolBar*>("mainToolBar");
        QWidget* button = bar->widgetForAction(w.changeLidarAction());
        QTest::mouseMove(button);
        QTest::qWait(1500);
        shot("change_lidar_action");
        QTest::mouseMove(w.centralWidget());

        // The service window: a locked tab, the first unlock, the unlocked tab.
        w.on_actionSettings_triggered();
        SettingsDialog* d = w.settingsWindow();
        d->move(120, 90);
        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
        QTest::qWait(800);
        shot("locked_tab");
        QTimer::singleShot(800, [] {
            if (LoginForm* f = visibleForm()) {
                shot("first_unlock");
                type(f, "Demo-Pass-1", "Demo-Pass-1");
            }
        });
        d->on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::ModuleTab);
        QTest::qWait(800);
        shot("unlocked_tab");

        // A wrong password, said in the form (a second form: the dialog's remembers).
        {
            LoginForm again(d);
            again.setKeepsOpenOnWrongPassword(true);
            again.move(500, 300);
            QTimer::singleShot(800, [] {
                if (LoginForm* f = visibleForm()) {
                    type(f, "wrong-one", "");
                    QTimer::singleShot(600, [f] {
                        shot("wrong_password");
                        type(f, "Demo-Pass-1", "");
                    });
                }
            });
            again.unlock();
        }

        // The voltage test and a two-board upgrade, pictured while they run.
        StallMeter meter;
        d->on_SettingsTable_widget_tabBarDoubleClicked(SettingsDialog::VoltageTab);
        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
        QTimer::singleShot(2500, [] { shot("voltage_running"); });
        meter.start();
        d->oktoolButton->click();
        std::printf("stall voltage_test: %lld ms\n", static_cast<long long>(meter.stop()));
        QTest::qWait(500);
        shot("voltage_done");

        d->UpgradeMastercheckBox->setChecked(true);
        d->UpgradePlatformcheckBox->setChecked(true);
        d->firmwarelineEdit->setText(dir.path() + "/K7-P-H01V02R40-1.lumirak");
        d->offlineradioButton->setChecked(true);
        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
        QTimer::singleShot(9000, [] { shot("upgrade_running"); });
        meter.start();
        d->oktoolButton->click();
        std::printf("stall upgrade_two_board: %lld ms\n", static_cast<long long>(meter.stop()));
        QTest::qWait(500);
        shot("upgrade_done");
        d->close();
    }
    lumirak::driver_instance::destroy();
    return 0;
}
