/*
 * Drives the pipeline functions over a revolution and keeps what has to outlive it. The live pass
 * stores the nodes, marks the points to remove, builds the drawing and then derives the rate,
 * frequency and points-per-second texts. The redraw pass repeats the marking and drawing on the
 * stored nodes with the current switches and leaves the read-outs alone. countRevolution feeds the
 * points-per-second figure separately, so it has to be called beside the live pass.
 */
#include "live/scan_display.h"

#include <QDateTime>

namespace cloudwend {

namespace {
// The sun and glass switches are copied for both kinds of pass; displayLoop ignores them in a
// redraw.
DisplayOptions optionsFor(PassKind kind, const DisplayInputs& in)
{
    DisplayOptions o;
    o.kind = kind;
    o.model = DisplayModel::fromName(in.model);
    o.filters = in.filters;
    o.sunFilter = in.sunFilter;
    o.glassFilter = in.glassFilter;
    o.correctionAngleDeg = in.correctionAngleDeg;
    o.maxRangeM = in.maxRangeM;
    o.inspectedAngleRad = in.inspectedAngleRad;
    return o;
}
}  // namespace

ScanDisplay::ScanDisplay() : readouts_(QDateTime::currentMSecsSinceEpoch()) {}

void ScanDisplay::countRevolution(int count) { readouts_.countRevolution(count, QDateTime::currentMSecsSinceEpoch()); }

bool ScanDisplay::live(const QVector<node_info>& info, int count, const DisplayInputs& in, LivePass& out,
                       const PointHook& hook)
{
    return live(info, count, in, out, hook, QDateTime::currentMSecsSinceEpoch());
}

bool ScanDisplay::live(const QVector<node_info>& info, int count, const DisplayInputs& in, LivePass& out,
                       const PointHook& hook, int64_t nowMs)
{
    const int size = info.size();
    if (!isDisplayableRevolution(size)) return false;
    // Stored after the size check, so a rejected revolution leaves the previous one available to
    // redraw.
    lastScan_ = info;

    const DisplayOptions o = optionsFor(PassKind::Live, in);
    const node_info* nodes = info.constData();
    if (o.filters.any())
        filterStage(nodes, size, o.filters, marks_);
    else
        marks_.clear();
    displayLoop(nodes, size, o, marks_, out.frame, hook);
    // Needs the nearest index that displayLoop has just set; with no point near the mouse it is 0
    // and the window centres on the first node.
    out.intensityWindow = intensityWindow(nodes, size, out.frame.nearest.index, in.intensityWindowLength,
                                          o.model.fullScaleIntensity);

    // Start from the rate in force: sampleRateFromRevolution overwrites both values when it
    // returns true, and the texts below use the result.
    out.rateLabel = in.rateLabel;
    out.sampleRate = in.sampleRate;
    out.scanFrequency = lastScanFrequency(nodes, size);
    out.rateChanged = sampleRateFromRevolution(in.model, count, out.scanFrequency, &out.rateLabel, &out.sampleRate);
    out.frequencyText = readouts_.frequencyText(out.sampleRate, count, out.scanFrequency);

    qint64 pps = 0;
    out.hasPointsPerSecond = readouts_.pointsPerSecond(nowMs, &pps);
    out.rateWithPointsPerSecond =
        out.hasPointsPerSecond ? QStringLiteral("%1(%2)").arg(out.rateLabel).arg(pps) : QString();
    return true;
}

bool ScanDisplay::redraw(const DisplayInputs& in, RedrawPass& out) const
{
    const int size = lastScan_.size();
    if (!isDisplayableRevolution(size)) return false;
    const DisplayOptions o = optionsFor(PassKind::Redraw, in);
    const node_info* nodes = lastScan_.constData();
    // Local marks keep this method const and leave the live pass's marks_ untouched.
    std::vector<uint8_t> marks;
    if (o.filters.any()) filterStage(nodes, size, o.filters, marks);
    displayLoop(nodes, size, o, marks, out.frame);
    out.intensityWindow = intensityWindow(nodes, size, out.frame.nearest.index, in.intensityWindowLength,
                                          o.model.fullScaleIntensity);
    return true;
}

}  // namespace cloudwend
