/*
 * Turns the catalogue's entry for a model name and rate code into the label, rate and mode
 * switches for the window.
 */
#include "live/sample_rate_rules.h"

#include "lidar_models.h"

IdentificationRate identificationRate(const QString& model, int rateCode)
{
    const lumirak::models::IdentifiedRate id = lumirak::models::identifiedRate(model.toStdString(), rateCode);
    IdentificationRate out;
    // 4000 samples per second gives "4K".
    out.rate.label = QStringLiteral("%1K").arg(id.samplesPerSecond / 1000);
    out.rate.samplesPerSecond = id.samplesPerSecond;
    out.enableExposureMode = id.exposureMode;
    out.enableSunGlass = id.sunGlass;
    out.timeOfFlightDecoding = id.timeOfFlight;
    return out;
}
