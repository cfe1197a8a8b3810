#pragma once
// Sample-rate label the main window shows when a device identifies itself, by model name
// and the device's sample-rate code (the sample-rate switch has its own rule,
// sampleRateAfterSwitch). The rule is the catalogue's (lidar_models.h, identifiedRate).
#include <QString>

struct RateChoice {
    QString label = QStringLiteral("4K");  // shown in the plot
    double samplesPerSecond = 4000;
};

struct IdentificationRate {
    RateChoice rate;
    bool enableExposureMode = false;  // K8 devices can switch their exposure mode
    bool enableSunGlass = false;      // N5(3U) flags sun and glass returns
    bool timeOfFlightDecoding = false;  // VK: angle correction off, half-millimetre words on
};

// Rate and side effects for a device reporting `rateCode` under the name `model`.
IdentificationRate identificationRate(const QString& model, int rateCode);
