#pragma once
// The main window as the UI port of the motion procedures (sample-rate switch, motor
// direction, frequency control): plot read-outs, buttons, messages and the shared steps.
// The common part (driver, refresh, question and message boxes) is the main window's
// WindowServicePort; the motion procedures' log lines are not shown.
#include "service/motion/motion_port.h"
#include "shell/window_service_port.h"

class MainWindow;

class MainWindowMotionPort : public cloudwend::WindowServicePort<cloudwend::MotionControlPort> {
public:
    explicit MainWindowMotionPort(MainWindow& window);

    void showFrequency(double shownHz) override;
    void setDialogFrequency(double shownHz) override;
    void showRate(const QString& rateLabel) override;
    void directionChanged(bool clockwise) override;
    void reattachDriverEvents(lumirak::LumirakDriver& driver) override;
    void stopAcquisition() override;
    bool connectIdle() override;

private:
    MainWindow& window_;
};
