#pragma once
// The main window's side of the device procedures that work through the configuration
// console (calibration and tuning): the one driver, the log, events processed between steps,
// questions and messages in the window's boxes. Progress is each caller's own.
#include <QCoreApplication>
#include <QDebug>

#include "mainwindow/mainwindow.h"
#include "service/calibration/calibration_procedures.h"
#include "shell/window_service_port.h"

// The main window's common part of every service port: the log goes to the debug log,
// questions and messages to the window's frameless boxes.
inline cloudwend::WindowSide mainWindowSide(MainWindow& window)
{
    cloudwend::WindowSide side;
    side.window = &window;
    side.log = [](const QString& line) { qDebug().noquote() << line; };
    side.refresh = [] { QCoreApplication::processEvents(); };
    side.ask = [&window](const QString& text) { return window.qButtonMeessage(text); };
    side.message = [&window](const QString& text) { window.Qmeessage(text); };
    return side;
}

using WindowConsolePort = cloudwend::WindowServicePort<cloudwend::CalibrationPort>;
