#pragma once
// The sample-rate switch and the motor-direction change: each stops the acquisition, opens
// the device without scanning, makes one exchange and leaves the acquisition stopped (the
// user reconnects). The window keeps the branches that belong to calibration and baud-rate
// switching ("Z7V", unlocked calibration) and calls these otherwise. Interface thread.
#include <QString>

#include "service/motion/motion_port.h"

namespace cloudwend {

struct SampleRateLabel {
    QString label;  // "4K", "9K", ...
    double rate;    // samples per second
};

// The rate the device runs at after a switch, by model name and the new rate code (the
// catalogue's switchedSampleRate; it differs from the identification's rule).
SampleRateLabel sampleRateAfterSwitch(const QString& model, int code);

// Cycles the device to its next sample rate. On success stores the new label and rate,
// shows the label and returns true; any failed exchange returns false silently.
bool switchSampleRate(MotionControlPort& port, const QString& model, QString* rateLabel, double* sampleRate);

enum class DirectionChange {
    AlreadySet,  // nothing done at all
    NotOpened,   // the device could not be opened (the port said so)
    Failed,      // both attempts failed; nothing said
    Changed,
};

// Sets the motor direction (one retry). `clockwise` is the window's current direction and
// becomes the new one on success; the port is told and shows the success message.
DirectionChange changeMotorDirection(MotionControlPort& port, bool& clockwise, bool wantClockwise);

}  // namespace cloudwend
