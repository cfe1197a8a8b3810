#pragma once
// LiveSession: everything the viewer keeps from one revolution to the next while it shows
// the live scan: the display pass (last revolution, rate bookkeeping, frequency history),
// the armed export, the wall samples and the line extraction of the wall measurement, and
// the current sample-rate read-out. The main window gathers its switches into
// RevolutionInputs, makes one call per revolution and draws the LiveFrame it gets back.
//
// Thread rules: interface thread only, except resetRevolutionCounter(), which the driver's
// stream callback may call from the reception thread (one reception timeout).
#include <QString>
#include <QVector>
#include <vector>

#include "export/scan_export.h"
#include "live/scan_display.h"
#include "service/calibration/line_extraction.h"
#include "service/calibration/wall_measurement.h"

namespace cloudwend {

// What the window holds at the start of a revolution.
struct RevolutionInputs {
    QString model;
    FilterSwitches filters;        // distance filter, line filter and its strategy
    bool sunFilter = false;
    bool glassFilter = false;
    double correctionAngleDeg = 0; // the zero correction in force
    double inspectedAngleRad = 0;  // the plot's mouse azimuth
    int intensityWindowLength = 40;
    bool wallMeasurement = false;  // automatic correction armed: collect and measure the wall
    bool unlocked = false;         // unlocked service mode: a found wall sets the correction
};

// What to draw for one revolution and what the read-outs say.
struct LiveFrame {
    bool drawn = false;             // false: not a displayable revolution, nothing to draw
    DisplayFrame frame;
    QVector<double> intensityWindow;
    QString rateText;               // the plot's rate label after the pass
    QString rateWithPointsPerSecond;  // "4K(3987)", shown last; empty in the first second
    QString frequencyText;          // tool-bar frequency label
    std::vector<LineSegment> wallSegments;  // measured lines, when the wall measurement ran
    bool correctionChanged = false; // a wall was found in unlocked mode:
    double correctionAngleDeg = 0;  //   the new zero correction
    bool wallMeasurementDone = false;  // unlocked: the measurement covered its one revolution
    ExportOutcome saved;            // finished once an armed export was written or failed
};

class LiveSession {
public:
    // Once per delivered revolution, before the pass (and even when the pass is skipped).
    void countRevolution(int count) { display_.countRevolution(count); }
    void resetRevolutionCounter() { display_.resetRevolutionCounter(); }
    int revolutionCounter() const { return display_.readouts().revolutionCounter(); }

    // The live pass over one revolution: display, export hand-over, wall measurement,
    // read-outs. A revolution of fewer than 2 or more than 5000 points gives drawn == false
    // and changes nothing.
    LiveFrame revolution(const QVector<node_info>& info, int count, const RevolutionInputs& in);
    LiveFrame revolution(const QVector<node_info>& info, int count, const RevolutionInputs& in, int64_t nowMs);

    // The standby redraw of the last live revolution; false when there is nothing to draw.
    bool redraw(const RevolutionInputs& in, RedrawPass& out) const;

    // The save action: arms (or, with an empty name, disarms) the export of the next revolution.
    bool armExport(const QString& chosenName, const QString& selectedFilter)
    {
        return export_.arm(chosenName, selectedFilter);
    }

    // The sample-rate read-out: set by identification and by a rate switch, updated by the
    // revolutions of the models that report no rate.
    void setRate(const QString& label, double samplesPerSecond)
    {
        rateLabel_ = label;
        sampleRate_ = samplesPerSecond;
    }
    const QString& rateLabel() const { return rateLabel_; }
    double sampleRate() const { return sampleRate_; }

    const ScanDisplay& display() const { return display_; }
    const ScanExport& exporter() const { return export_; }

private:
    DisplayInputs displayInputs(const RevolutionInputs& in) const;

    ScanDisplay display_;
    ScanExport export_;
    LineSegmentExtractor lineExtractor_;
    WallSamples wallSamples_;
    QString rateLabel_;
    double sampleRate_ = 0;
};

}  // namespace cloudwend
