#pragma once
// Which tool-bar actions a model name allows, and the per-model display switches the main
// window derives from the name. Actions are named by their object names; the window applies
// the list in order, so a later entry overrides an earlier one for the same action.
// The model rules behind them are the catalogue's (lidar_models.h).
#include <QString>
#include <QVector>

struct ActionState {
    QString action;  // object name, e.g. "actionAdd"
    bool enabled;
    bool operator==(const ActionState& o) const { return action == o.action && enabled == o.enabled; }
};

// Enables after the start-up selection was taken over (intensity: the model delivers
// intensity samples).
QVector<ActionState> selectionActionStates(const QString& model, bool intensity);

// What a device identification under `model` changes besides the sample rate.
struct IdentificationSwitches {
    double azimuthOrigin = 1.5707963267948966;  // radians; 3*pi/2 for the K and W families
    bool enableThresholdAdj = false;
    bool intensityShift = false;      // 10-bit intensities: the chart runs to 1023
    bool enableFilter = false;        // distance filter offered
    bool enableExposureMode = false;
};
IdentificationSwitches identificationSwitches(const QString& model);

// Models whose exposure mode is not switched from the tool bar.
bool exposureModeFixed(const QString& model);

// Models that keep the save action while disconnected.
bool keepsSaveWhenIdle(const QString& model);
