/*
 * Turns a model name into the tool-bar enables and display switches, with every model rule asked
 * of the lumirak::models catalogue. The enables are built as an ordered list, general entries
 * first and exceptions after them, so reordering the steps changes the outcome for actions that
 * are listed twice.
 */
#include "live/toolbar_rules.h"

#include <initializer_list>
#include <string>

#include "lidar_models.h"

namespace {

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
    const std::string name = model.toStdString();
    const lumirak::models::ToolbarFamily family = lumirak::models::toolbarFamily(name);
    // A Commanded model gets an entry for actionExposure only. Its other command actions stay
    // unlisted, so this list does not change them.
    if (family != lumirak::models::ToolbarFamily::Commanded) {
        set(out, {"actionExchange", "actionDis", "actionAdd", "actionAuto_Demarcation", "actionExposure"}, false);
        // With intensity set, actionSun and actionGlass are already listed as enabled. These later
        // entries turn them off again, so this step must stay behind the intensity one.
        if (family == lumirak::models::ToolbarFamily::SingleLineNoFilters)
            set(out, {"actionGlass", "actionSun", "actionUnlock"}, false);
        // Z7V steps its frequency with its own one-way commands.
        if (lumirak::models::stepsFrequencyOneWay(name)) set(out, {"actionDis", "actionAdd"}, true);
    } else {
        set(out, {"actionExposure"}, false);
    }
    return out;
}

IdentificationSwitches identificationSwitches(const QString& model)
{
    const std::string name = model.toStdString();
    IdentificationSwitches s;
    // The origin is overwritten only when the rule applies, otherwise the struct's quarter turn
    // stands. The four flags below are always assigned.
    if (lumirak::models::azimuthOriginAtThreeQuarterTurn(name)) s.azimuthOrigin = 4.71238898038469;
    s.enableThresholdAdj = lumirak::models::offersThresholdAdjustment(name);
    s.intensityShift = lumirak::models::tenBitIntensity(name);
    s.enableFilter = lumirak::models::offersDistanceFilter(name);
    s.enableExposureMode = lumirak::models::offersExposureMode(name);
    return s;
}

bool exposureModeFixed(const QString& model) { return lumirak::models::exposureModeFixed(model.toStdString()); }

bool keepsSaveWhenIdle(const QString& model) { return lumirak::models::switchesBaudWhenUnlocked(model.toStdString()); }
