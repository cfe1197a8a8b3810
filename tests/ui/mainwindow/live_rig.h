#pragma once
// A main window set up as after a start-up with a K7 at 10 Hz (4000 samples/s) on a
// virtual lidar behind a pseudo-terminal, with scripted message boxes.
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "lumirak_driver.h"
#include "mainwindow.h"
#include "test_env.h"
#include "virtual_lidar.h"

struct LiveRig {
    QTemporaryDir dir;
    QString port;
    lidarsim::VirtualLidar* lidar = nullptr;
    MainWindow* w = nullptr;
    SeamRecorder* seam = nullptr;

    // False with a reason when the virtual lidar could not start.
    bool startRig(std::string* error)
    {
        port = dir.path() + "/ttyLIDAR";
        lidar = new lidarsim::VirtualLidar(lidarsim::SimConfig{});
        if (!lidar->startPty(port.toStdString(), error)) return false;
        lumirak::driver_instance::create();
        seam = new SeamRecorder;
        w = new MainWindow;
        StartupSelection s;
        s.model = "K7";
        s.portText = s.portName = port;
        s.baud = 230400;
        s.serialNum = "2024061200000042";
        w->applySelection(s, false);
        w->DeviceStatusInfo("K7", "     [待机] 型号: K7    固件版本: 2.40", s.serialNum, 0, 0, true);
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
