// Pictures of the firmware tab's online upgrade in English, both skins, against an in-process
// virtual lidar (2.40, two boards) and a local HTTP server offering 2.41:
//   settingsdialog_online_screenshot OUTDIR
// Writes OUTDIR/online_<skin>_list.png (the version list), _key.png (the key entry, typed and
// masked), _during.png (the upgrade about half way), _box_verified.png, _box_refused.png (a
// truncated next release) and _box_powercycle.png (a lidar that does not answer). Every box
// is answered OK and rendered as the dialog shows it. Run under xvfb-run; not a test.
#include <QApplication>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <cstdio>

#include "firmware/firmware_package.h"
#include "firmware_image.h"
#include "http_test_server.h"
#include "lumirak_driver.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/firmware_settings.h"
#include "shell/message_seam.h"
#include "shell/skin_style.h"
#include "startup/startup_settings.h"
#include "update/client_update.h"
#include "virtual_lidar.h"

namespace {
// Takes the settings dialog through a good upgrade, a cut-off package and a silent lidar, once per
// skin, saving pictures on the way. Packages are sealed in memory with the same key that is typed
// into the dialog, and come from one HTTP server shared by both skins. Message boxes do not wait
// for a user: the seam handler draws, saves and answers them, steered by boxName, boxCount and
// boxParent, which must be set before the call that raises a box. The server address and key are
// saved before the version list is fetched, and the dialog goes before the driver and the
// simulator.
void settle()
{
    for (int k = 0; k < 10; ++k) {
        // Ten rounds with 20 ms of sleep give about 200 ms. One processEvents call returns as soon
        // as the queue is empty, too early for timers and work on other threads.
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}
QString boxName;  // the boxes of this step go to boxName + "_N.png"
// Runs on through all steps and both skins without a reset, so the number in a file name is the
// box's place in the whole run, not within its step.
int boxCount = 0;
// Null between two skins. The handler stays installed for the whole run, so it must not keep a
// pointer to a deleted dialog; with null it still answers but takes no picture.
QWidget* boxParent = nullptr;
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: settingsdialog_online_screenshot OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTranslator english;
    if (english.load(QStringLiteral(":/translations/cloudwend_en.qm"))) app.installTranslator(&english);
    cloudwend::seam::setHandler([](const cloudwend::seam::Request& r) {
        if (!boxName.isEmpty() && boxParent) {
            const QString file = QStringLiteral("%1_%2.png").arg(boxName).arg(++boxCount);
            std::printf("box %s: %s\n", qPrintable(file), qPrintable(r.text));
            std::fflush(stdout);
            // This box exists only for the picture. It is opened with show(), not exec(), so the
            // handler can go on to grab it and return an answer without anyone pressing a button.
            QMessageBox box(QMessageBox::Information, boxParent->windowTitle(), r.text, QMessageBox::Ok, boxParent);
            // A style sheet set on the box itself wins over the skin's sheet, which would
            // otherwise reach it through its parents.
            box.setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
            box.show();
            settle();
            box.grab().save(file);
            box.close();
        }
        cloudwend::seam::Reply reply;
        // Yes is taken whenever it is offered, so questions let the procedure continue; other
        // boxes get OK.
        reply.button = r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        reply.ok = true;
        return reply;
    });

    // These strings seal the packages here and are typed into the dialog below. Both uses must
    // stay the same for the dialog to open what the server offers.
    const char* keyHex = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* ivHex = "000102030405060708090a0b0c0d0e0f";
    firmware::PackageKey key;
    firmware::parseHex16(keyHex, &key.key);
    firmware::parseHex16(ivHex, &key.iv);
    key.set = true;
    const auto package = [&](lidarsim::Board board, int minor, uint32_t word3) {
        std::vector<uint8_t> bytes;
        std::string error;
        firmware::sealPackageBytes(lidarsim::makeFirmwareImage(board, 2, static_cast<uint8_t>(minor)), 1, 2, word3, key,
                                   &bytes, &error);
        // This QByteArray constructor copies the bytes, so the result stays valid after the local
        // vector is gone.
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    };
    HttpTestServer server;
    server.start();
    {
        // The block ends the store's life, and QSettings writes pending values when destroyed, so
        // the address is stored before a dialog is built.
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(cloudwend::update::keys::kServerUrl, server.url("/fw"));
    }

    const struct {
        const char* name;
        const char* base;
    } skins[] = {{"lightblue", "background:#0d2261"}, {"darkblack", "background:black"}};
    for (const auto& skin : skins) {
        const QString prefix = QStringLiteral("%1/online_%2_").arg(out, QString::fromLatin1(skin.name));
        // Served anew for each skin, because the round before ended with a list offering 42.
        server.serve("/fw/K7/update.txt", "H01V02R39\r\nH01V02R41\r\n");
        server.serve("/fw/K7/K7-M-H01V02R41.lumirak", package(lidarsim::Board::Module, 41, 0x01000000));
        server.serve("/fw/K7/K7-P-H01V02R41.lumirak", package(lidarsim::Board::Base, 41, 0));
        // Skin name and process id give each round its own state directory, so the second skin
        // does not start from what the first one's upgrade left.
        const QString state = QDir::tempPath() + QStringLiteral("/cloudwend-shot-%1-%2").arg(skin.name).arg(::getpid());
        const QString link = state + QStringLiteral("-tty");
        lidarsim::SimConfig c;
        c.modelCode = 5;
        c.stateDir = state.toStdString();
        c.console.stateDir = c.stateDir;
        c.boot.lineModel = true;  // real byte times: the bar moves visibly
        auto sim = std::make_unique<lidarsim::VirtualLidar>(c);
        std::string error;
        if (!sim->startPty(link.toStdString(), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        QWidget window;
        window.setStyleSheet(cloudwend::skinnedStyleSheet(QString::fromLatin1(skin.base), QString::fromLatin1(skin.name)));
        window.resize(200, 100);
        window.show();
        auto* d = new SettingsDialog(&window);
        boxParent = d;
        // Hands the dialog a device record as if a lidar had been identified. The version has the
        // major number in the high byte and the minor in the low one: 0x0228 is 2 and 40, 0x0229
        // is 2 and 41.
        const auto device = [&](uint16_t firmware) {
            Settings s;
            s.model = QStringLiteral("K7");
            s.port = link;
            s.number = 230400;
            s.deviceText = QStringLiteral("2024061200000042");
            s.deviceInfo.firmware_version = firmware;
            s.deviceInfo.hardware_version = 1;
            d->globalSettingsChangedSlot(s);
        };
        device(0x0228);
        d->show();
        d->resize(760, 620);
        settle();

        // The key entry: typed, masked, before saving.
        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::UpdateTab);
        d->updateServerEdit->setText(server.url("/fw"));
        d->packageKeyEdit->setText(QString::fromLatin1(keyHex));
        d->packageIvEdit->setText(QString::fromLatin1(ivHex));
        settle();
        d->grab().save(prefix + QStringLiteral("key.png"));
        // boxName is empty at this point in both rounds, so a box raised by saving would be
        // answered without a picture.
        d->saveServerButton->click();
        d->savePackageKeyButton->click();

        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
        d->UpgradeMastercheckBox->setChecked(true);
        d->UpgradePlatformcheckBox->setChecked(true);
        d->updatefirmwaretoolButton->click();
        // Waits for the first entry, for 100 rounds of about 200 ms or some 20 seconds. When that
        // runs out the run goes on with an empty list.
        for (int i = 0; i < 100 && d->VersioncomboBox->count() == 0; ++i) settle();
        d->grab().save(prefix + QStringLiteral("list.png"));

        bool during = false;
        QTimer shooter;
        QObject::connect(&shooter, &QTimer::timeout, [&] {
            const QProgressBar* bar = d->progressBar;
            // A flash job (0..1004) about half way, not the finished download (0..1000).
            if (during || !d->isBusy() || bar->maximum() != 1004 || bar->value() < 450 || bar->value() > 800) return;
            during = true;
            d->grab().save(prefix + QStringLiteral("during.png"));
        });
        // The Execute slot returns only when the upgrade is over, so this timer can fire only
        // through the events the dialog handles while it works.
        shooter.start(50);
        boxName = prefix + QStringLiteral("box_verified");
        d->on_oktoolButton_clicked();
        // The procedure's own warning comes first: keep the name for the final box.
        shooter.stop();
        settle();

        // A truncated next release: refused before anything is flashed.
        server.serve("/fw/K7/update.txt", "H01V02R41\r\nH01V02R42\r\n");
        const QByteArray next = package(lidarsim::Board::Module, 42, 0x01000000);
        // Only the module package loses its last 1024 bytes; the base package stays whole, so the
        // refusal comes from one half of the pair.
        server.serve("/fw/K7/K7-M-H01V02R42.lumirak", next.left(next.size() - 1024));
        server.serve("/fw/K7/K7-P-H01V02R42.lumirak", package(lidarsim::Board::Base, 42, 0));
        device(0x0229);
        d->updatefirmwaretoolButton->click();
        for (int i = 0; i < 100 && d->VersioncomboBox->count() == 0; ++i) settle();
        boxName = prefix + QStringLiteral("box_refused");
        d->on_oktoolButton_clicked();
        settle();

        // A lidar that does not answer: the power-cycle instruction.
        sim->setFaults([] {
            lidarsim::FaultConfig f;
            f.silent = true;
            return f;
        }());
        d->offlineradioButton->setChecked(true);
        d->firmwarelineEdit->setText(d->masterPackage());
        boxName = prefix + QStringLiteral("box_powercycle");
        d->on_oktoolButton_clicked();
        settle();
        // Ends the naming before the dialog closes, and keeps the next skin's key saving out of
        // the pictures.
        boxName.clear();
        d->close();
        delete d;
        boxParent = nullptr;
        // The driver goes while the simulated port still exists; the simulator at its other end is
        // dropped last.
        lumirak::driver_instance::destroy();
        sim.reset();
    }
    return 0;
}
