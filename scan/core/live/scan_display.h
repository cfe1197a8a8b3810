#pragma once
// ScanDisplay: the state the per-revolution pipeline keeps between revolutions (the last
// live revolution, the rate bookkeeping and the frequency history) and the two passes the
// main window runs: the live pass for every delivered revolution and the reduced redraw
// pass of the standby timer. The window stays a thin caller: it takes the scan lock, calls
// the export steps around the live pass and hands the results to the plot and the chart.
//
// Interface thread only; not thread-safe.
#include <QString>
#include <QVector>

#include "live/scan_pipeline.h"
#include "live/scan_readouts.h"

namespace cloudwend {

// What the window holds and the pipeline reads at the start of every pass.
struct DisplayInputs {
    QString model;
    FilterSwitches filters;       // distanceFilter, lineFilter, monotonousFilter
    bool sunFilter = false;       // actionSun checked
    bool glassFilter = false;     // actionGlass checked
    double correctionAngleDeg = 0;
    double maxRangeM = 64.0;
    double inspectedAngleRad = 0; // the plot's getAngle()
    int intensityWindowLength = 40;
    QString rateLabel;            // the window's current rateLabel / sampleRate
    double sampleRate = 0;
};

struct LivePass {
    DisplayFrame frame;
    QVector<double> intensityWindow;
    bool rateChanged = false;     // rateLabel / sampleRate below are new: store them
    QString rateLabel;            // the label to give the plot (new or unchanged)
    double sampleRate = 0;
    uint8_t scanFrequency = 0;    // last non-zero frequency byte of the revolution, 0.1 Hz
    QString frequencyText;        // tool-bar frequency label
    bool hasPointsPerSecond = false;
    QString rateWithPointsPerSecond;  // "4K(3987)": give it to the plot's updateRate
};

struct RedrawPass {
    DisplayFrame frame;
    QVector<double> intensityWindow;
};

class ScanDisplay {
public:
    ScanDisplay();

    // Step 1 of the live pass, before the scan lock: rate bookkeeping.
    void countRevolution(int count);
    void countRevolution(int count, int64_t nowMs) { readouts_.countRevolution(count, nowMs); }
    // Disconnection, reception timeout, exceptionSlot.
    void resetRevolutionCounter() { readouts_.resetRevolutionCounter(); }

    // The live pass over a displayable revolution (check isDisplayableRevolution first):
    // keeps it as the last scan, runs the filter stage and the display loop (calling hook
    // for every kept point), builds the intensity window and the read-outs.
    // Returns false, doing nothing, for a revolution of fewer than 2 or more than 5000 points.
    bool live(const QVector<node_info>& info, int count, const DisplayInputs& in, LivePass& out,
              const PointHook& hook = PointHook());
    bool live(const QVector<node_info>& info, int count, const DisplayInputs& in, LivePass& out,
              const PointHook& hook, int64_t nowMs);

    // The redraw pass over the last live revolution: no sun/glass filter, no "VK40" rule,
    // no 16000 rule; no read-out, export or calibration work. False when there is nothing
    // to draw (the last scan has fewer than 2 or more than 5000 points).
    bool redraw(const DisplayInputs& in, RedrawPass& out) const;

    const QVector<node_info>& lastScan() const { return lastScan_; }
    const RateReadouts& readouts() const { return readouts_; }

private:
    QVector<node_info> lastScan_;
    RateReadouts readouts_;
    std::vector<uint8_t> marks_;
};

}  // namespace cloudwend
