#include "live/toolbar_rules.h"

#include <initializer_list>

#include "lidar_models.h"

namespace {

bool containsAny(const QString& model, std::initializer_list<const char*> parts)
{
    for (const char* p : parts)
        if (model.contains(QLatin1String(p))) return true;
    return false;
}

void set(QVector<ActionState>& out, std::initializer_list<const char*> actions, bool enabled)
{
    for (const char* a : actions) out.append({QString::fromLatin1(a), enabled});
}

}  // namespace

QVector<ActionState> selectionActionStates(const QString& model, bool intensity)
{
    QVector<ActionState> out;
    if (intensity)
        set(out, {"actionSun", "actionGlass", "actionIntensityShow", "actionIntensity_scale", "actionchangView"}, true);
    else
        set(out, {"actionIntensityShow", "actionIntensity_scale", "actionchangView"}, false);

    // Single-line families (Z7, N*, Z5) take no frequency, rate or calibration commands.
    if (containsAny(model, {"Z7", "N", "Z5"})) {
        set(out, {"actionExchange", "actionDis", "actionAdd", "actionAuto_Demarcation", "actionExposure"}, false);
        if (containsAny(model, {"N5", "Z5"})) set(out, {"actionGlass", "actionSun", "actionUnlock"}, false);
        // Z7V steps its frequency with its own one-way commands.
        if (lumirak::models::stepsFrequencyOneWay(model.toStdString())) set(out, {"actionDis", "actionAdd"}, true);
    } else {
        set(out, {"actionExposure"}, false);
    }
    return out;
}

IdentificationSwitches identificationSwitches(const QString& model)
{
    IdentificationSwitches s;
    if (containsAny(model, {"K", "W"})) {
        s.azimuthOrigin = 4.71238898038469;
        s.enableThresholdAdj = true;
    }
    s.intensityShift = containsAny(model, {"JZ", "K7F", "K30F"});
    s.enableFilter = containsAny(model, {"JQ", "K7-UU"});
    s.enableExposureMode = model.contains(QLatin1String("N5-E"));
    return s;
}

bool exposureModeFixed(const QString& model)
{
    return containsAny(model, {"N5-E", "W5", "K5", "K3"});
}

bool keepsSaveWhenIdle(const QString& model)
{
    return lumirak::models::switchesBaudWhenUnlocked(model.toStdString());
}
