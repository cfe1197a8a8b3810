/*
 * Runs one delivered revolution through the display pass, the armed export and, when switched on,
 * the wall measurement, and gathers the results into one LiveFrame. The export and the wall
 * samples are fed point by point through a single hook that the display loop calls. A rate worked
 * out during the pass is stored afterwards through setRate, so it becomes an input of the next
 * revolution. redraw shows the kept revolution again and changes no session state.
 */
#include "live/live_session.h"

#include <QDateTime>

namespace cloudwend {

DisplayInputs LiveSession::displayInputs(const RevolutionInputs& in) const
{
    // maxRangeM is not set here, so its default of 64 m holds for both passes.
    DisplayInputs d;
    d.model = in.model;
    d.filters = in.filters;
    d.sunFilter = in.sunFilter;
    d.glassFilter = in.glassFilter;
    d.correctionAngleDeg = in.correctionAngleDeg;
    d.inspectedAngleRad = in.inspectedAngleRad;
    d.intensityWindowLength = in.intensityWindowLength;
    d.rateLabel = rateLabel_;
    d.sampleRate = sampleRate_;
    return d;
}

LiveFrame LiveSession::revolution(const QVector<node_info>& info, int count, const RevolutionInputs& in)
{
    return revolution(info, count, in, QDateTime::currentMSecsSinceEpoch());
}

LiveFrame LiveSession::revolution(const QVector<node_info>& info, int count, const RevolutionInputs& in,
                                  int64_t nowMs)
{
    LiveFrame out;
    if (!isDisplayableRevolution(info.size())) return out;
    out.drawn = true;
    // The hook is taken between beginRevolution and the pass, and the outcome is read after
    // endRevolution.
    export_.beginRevolution();
    // The wall measurement collects its points beside the export.
    wallSamples_.clear();
    PointHook hook = export_.pointHook(in.correctionAngleDeg);
    if (in.wallMeasurement) {
        // The export hook is captured by value because hook itself is replaced here. It is tested
        // before use, since calling an empty std::function throws.
        hook = [this, exportHook = hook](int index, const node_info& node, double angleRad, double distanceMm,
                                         double intensity) {
            if (exportHook) exportHook(index, node, angleRad, distanceMm, intensity);
            wallSamples_.add(index, angleRad, distanceMm);
        };
    }
    LivePass pass;
    display_.live(info, count, displayInputs(in), pass, hook, nowMs);
    export_.endRevolution();
    out.saved = export_.takeOutcome();

    out.correctionAngleDeg = in.correctionAngleDeg;
    if (in.wallMeasurement) {
        const WallMeasurement m = measureWall(lineExtractor_, wallSamples_, wallAcrossZero(in.model.toStdString()));
        out.wallSegments = m.segments;
        if (m.wall.found && in.unlocked) {
            // The points already carry the correction in force: the deviation adds to it.
            out.correctionChanged = true;
            out.correctionAngleDeg = correctedAfterMeasurement(in.correctionAngleDeg, m.wall.deviationRad);
        }
        // An unlocked measurement covers exactly one revolution.
        out.wallMeasurementDone = in.unlocked;
    }

    // Has to come before rateText is read from rateLabel_, or the frame would show the previous
    // label.
    if (pass.rateChanged) setRate(pass.rateLabel, pass.sampleRate);
    out.frame = std::move(pass.frame);
    out.intensityWindow = std::move(pass.intensityWindow);
    out.rateText = rateLabel_;
    out.frequencyText = pass.frequencyText;
    if (pass.hasPointsPerSecond) out.rateWithPointsPerSecond = pass.rateWithPointsPerSecond;
    return out;
}

bool LiveSession::redraw(const RevolutionInputs& in, RedrawPass& out) const
{
    return display_.redraw(displayInputs(in), out);
}

}  // namespace cloudwend
