#pragma once
// The main window as the UI port of the motion procedures (sample-rate switch, motor
// direction, frequency control): plot read-outs, buttons, messages and the shared steps.
#include "service/motion/motion_port.h"

class MainWindow;

class MainWindowMotionPort : public cloudwend::MotionControlPort {
public:
    explicit MainWindowMotionPort(MainWindow& window) : window_(window) {}

    lumirak::LumirakDriver* driver() override;
    void refresh() override;
    void message(const QString& text) override;
    bool question(const QString& text) override;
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
