// Not a test: shows the main window maximised, connected to an in-process virtual lidar,
// and saves a picture of the screen. Run it under a virtual X server:
//   xvfb-run -s "-screen 0 1600x900x24" mainwindow_screenshot out.png [model code] [model name]
// With SCREENSHOT_SHARE_STREAM set, "Share live stream" is switched on after connecting.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "mainwindow/mainwindow.h"
#include "test_env.h"
#include "virtual_lidar.h"

int main(int argc, char** argv)
{
    isolateSettings();
    QApplication app(argc, argv);
    app.setStyle("Fusion");
    const QString out = argc > 1 ? argv[1] : "mainwindow.png";
    const int code = argc > 2 ? atoi(argv[2]) : 17;
    const QString model = argc > 3 ? argv[3] : "K7F";

    QTemporaryDir dir;
    lidarsim::SimConfig config;
    config.modelCode = static_cast<uint8_t>(code);
    config.intensity = true;
    lidarsim::VirtualLidar lidar(config);
    const QString port = dir.path() + "/ttyLIDAR";
    if (!lidar.startPty(port.toStdString())) return 2;

    lumirak::driver_instance::create();
    int rc = 0;
    {
        MainWindow w;
        StartupSelection s;
        s.model = model;
        s.portText = s.portName = port;
        s.baud = 512000;
        s.intensity = true;
        s.serialNum = "2024061200000042";
        w.setAppPath(argv[0]);
        w.applySelection(s, false);
        w.motorDir(true);
        w.modelVersion(2, 40, 1, 0);
        w.DeviceStatusInfo(model, "     [待机] 型号: " + model + "    固件版本: 2.40   硬件版本: 1   序列号: " + s.serialNum +
                                      "   曝光: 正常曝光模式",
                           s.serialNum, 0, 10.4, true);
        w.showMaximized();
        // Without a window manager nothing maximises: take the whole screen by hand.
        w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QTimer::singleShot(500, [&] { w.findChild<QAction*>("actionconnnect")->trigger(); });
        if (qEnvironmentVariableIsSet("SCREENSHOT_SHARE_STREAM"))
            QTimer::singleShot(2500, [&] { w.findChild<QAction*>("actionShareLiveStream")->trigger(); });
        QTimer::singleShot(5000, [&] {
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            rc = shot.save(out) ? 0 : 1;
            std::printf("title: %s\nsaved %s (%dx%d)\n", qPrintable(w.windowTitle()), qPrintable(out), shot.width(),
                        shot.height());
            app.quit();
        });
        app.exec();
        w.close();
    }
    lumirak::driver_instance::destroy();
    return rc;
}
