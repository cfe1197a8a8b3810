// Not a test: the main window connected to an in-process virtual lidar mounted turned by
// 2.3 degrees, unlocked for calibration, then a wall measurement and its device save. Saves
// a picture of the password form (typed into, not yet sent), one of the unlocked tool bar
// with the measured segments and one of the save in progress, in the skin given last
// ("lightblue" or "darkblack"). Run it under a virtual X server:
//   xvfb-run -s "-screen 0 1600x900x24" calibration_screenshot unlocked.png saving.png form.png darkblack
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "login_script.h"
#include "mainwindow/mainwindow.h"
#include "shell/settings_password.h"
#include "test_env.h"
#include "virtual_lidar.h"

int main(int argc, char** argv)
{
    isolateSettings();
    QApplication app(argc, argv);
    app.setStyle("Fusion");
    const QString unlockedShot = argc > 1 ? argv[1] : "unlocked.png";
    const QString savingShot = argc > 2 ? argv[2] : "saving.png";
    const QString formShot = argc > 3 ? argv[3] : "form.png";
    const QString skin = argc > 4 ? argv[4] : "lightblue";
    QSettings().setValue(QString::fromLatin1(cloudwend::kCalibrationPasswordKey),
                         cloudwend::hashSettingsPassword(QStringLiteral("demo"), 1000));
    cloudwend::seam::setHandler([](const cloudwend::seam::Request& r) {
        std::printf("message: %s\n", qPrintable(r.text));
        cloudwend::seam::Reply reply;
        reply.button = r.buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok;
        return reply;
    });

    QTemporaryDir dir;
    lidarsim::SimConfig config;
    config.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName("VK40"));
    config.zeroOffsetDeg = 2.3;
    lidarsim::VirtualLidar lidar(config);
    const QString port = dir.path() + "/ttyLIDAR";
    if (!lidar.startPty(port.toStdString())) return 2;

    lumirak::driver_instance::create();
    int rc = 0;
    {
        MainWindow w;
        StartupSelection s;
        s.model = "VK40";
        s.portText = s.portName = port;
        s.baud = 230400;
        s.serialNum = "2024061200000042";
        s.skin = skin;
        w.setAppPath(argv[0]);
        w.applySelection(s, false);
        w.motorDir(true);
        w.modelVersion(2, 40, 1, 0);
        w.DeviceStatusInfo("VK40", "     [待机] 型号: VK40    固件版本: 2.40   硬件版本: 1   序列号: " + s.serialNum,
                           s.serialNum, 0, 10.0, true);
        w.showMaximized();
        w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        auto shoot = [&](const QString& out) {
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            if (!shot.save(out)) rc = 1;
            std::printf("saved %s, correction %.3f\n", qPrintable(out), w.correction());
        };
        QTimer::singleShot(500, [&] { w.findChild<QAction*>("actionconnnect")->trigger(); });
        QTimer::singleShot(3000, [&] {
            // The form is modal: what follows runs inside its event loop.
            QTimer::singleShot(300, [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* form = qobject_cast<LoginForm*>(top))
                        form->findChild<QLineEdit*>("passwordLineEdit")->setText("demo");
            });
            QTimer::singleShot(600, [&] { shoot(formShot); });
            QTimer::singleShot(800, [] { answerLoginForm(QStringLiteral("demo")); });
            QAction* unlock = w.findChild<QAction*>("actionUnlock");
            unlock->setChecked(true);
            w.on_actionUnlock_triggered(true);
        });
        // Armed while locked first: the segments show every revolution for the picture.
        QTimer::singleShot(4200, [&] {
            QAction* fix = w.findChild<QAction*>("actionAuto_Fix");
            fix->setChecked(true);
            w.on_actionAuto_Fix_triggered(true);
        });
        QTimer::singleShot(4400, [&] { shoot(unlockedShot); });
        QTimer::singleShot(8200, [&] { shoot(savingShot); });
        QTimer::singleShot(25000, [&] { app.quit(); });
        app.exec();
        std::printf("stored index %ld\n", lidar.moduleStoredParam("AngleCorrectForRunPositive"));
        w.close();
    }
    lumirak::driver_instance::destroy();
    return rc;
}
