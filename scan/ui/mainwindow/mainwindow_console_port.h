#pragma once
// The main window's side of the device procedures that work through the configuration
// console (calibration and tuning): the one driver, the log, events processed between steps.
// Progress and questions are each caller's own.
#include <QCoreApplication>
#include <QDebug>

#include "service/calibration/calibration_procedures.h"
#include "lumirak_driver.h"

class WindowConsolePort : public cloudwend::CalibrationPort {
public:
    lumirak::LumirakDriver* driver() override { return lumirak::driver_instance::get(); }
    void logLine(const QString& line) override { qDebug().noquote() << line; }
    void refresh() override { QCoreApplication::processEvents(); }
};
