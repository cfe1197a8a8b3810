#pragma once
// The small UI port of the motion controls (scan frequency, sample rate, motor direction):
// what the procedures ask of whoever runs them. The main window implements it with its
// plot, its frequency dialog and its message boxes; the command-line tool and the tests
// implement it with plain output and scripted answers. All calls come on the thread that
// runs the procedure (the interface thread in the viewer).
#include "service/service_port.h"

namespace cloudwend {

// Progress in percent is progress(percent, 100); message() is the viewer's Qmeessage.
class MotionControlPort : public ServicePort {
public:
    // The frequency as shown to the user (device frequency minus the offset) in the plot's
    // read-out, repainted; 0 hides the read-out.
    virtual void showFrequency(double shownHz) = 0;
    // Moves the frequency dialog to a shown frequency (slider and line edit).
    virtual void setDialogFrequency(double shownHz) = 0;
    // The sample-rate label for the plot ("4K", "9K", ...).
    virtual void showRate(const QString& rateLabel) = 0;
    // The motor direction changed: the buttons and the plot follow.
    virtual void directionChanged(bool clockwise) = 0;
    // While scanning, before an in-stream step: (re)subscribe the stream and progress
    // callbacks to the driver's events, so the reply reaches the frequency control.
    virtual void reattachDriverEvents(lumirak::LumirakDriver& driver) = 0;

    // The window's shared steps: stop the acquisition and wait for it; open the device
    // without scanning (false when it cannot be opened; the port reports that itself).
    virtual void stopAcquisition() = 0;
    virtual bool connectIdle() = 0;
};

}  // namespace cloudwend
