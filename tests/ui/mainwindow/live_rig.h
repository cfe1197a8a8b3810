#pragma once
// A main window set up as after a start-up with a K7 at 10 Hz (4000 samples/s) on a
// virtual lidar behind a pseudo-terminal (or another unit), with scripted message boxes.
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "lumirak_driver.h"
#include "mainwindow/mainwindow.h"
#include "test_env.h"
#include "virtual_lidar.h"

struct LiveRig {
    QTemporaryDir dir;
    QString port;
    lidarsim::VirtualLidar* lidar = nullptr;
    MainWindow* w = nullptr;
    SeamRecorder* seam = nullptr;

    // False with a reason when the virtual lidar could not start. Other units: the virtual
    // lidar's configuration and the model the start-up dialog chose.
    bool startRig(std::string* error, const lidarsim::SimConfig& config = lidarsim::SimConfig{},
                  const QString& model = QStringLiteral("K7"))
    {
        port = dir.path() + "/ttyLIDAR";
        lidar = new lidarsim::VirtualLidar(config);
        if (!lidar->startPty(port.toStdString(), error)) return false;
        lumirak::driver_instance::create();
        seam = new SeamRecorder;
        w = new MainWindow;
        StartupSelection s;
        s.model = model;
        s.portText = s.portName = port;
        s.baud = 230400;
        s.serialNum = "2024061200000042";
        w->applySelection(s, false);
        const int major = config.firmware >> 8, minor = config.firmware & 0xFF;
        w->modelVersion(static_cast<uchar>(major), static_cast<uchar>(minor), config.hardware, 0);
        w->DeviceStatusInfo(model, QStringLiteral("     [待机] 型号: %1    固件版本: %2.%3").arg(model).arg(major).arg(minor),
                            s.serialNum, 0, 0, true);
        w->show();
        return true;
    }

    void stopRig()
    {
        delete w;
        w = nullptr;
        delete seam;
        seam = nullptr;
        lumirak::driver_instance::destroy();
        delete lidar;
        lidar = nullptr;
    }
};
