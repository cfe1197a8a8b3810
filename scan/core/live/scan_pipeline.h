#pragma once
// The per-revolution display pipeline as plain functions over one revolution of nodes:
// the filter stage (distance and line filters plus the device's marker distances), the
// display loop (polar points, intensity range, nearest point), and the intensity window.
//
// No widgets and no state between revolutions here; ScanDisplay (scan_display.h) keeps
// that. Everything runs on the interface thread.
#include <QPointF>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol.h"

namespace cloudwend {

// Distances (mm) the device sends as markers instead of measurements.
// isolated: the point alone is removed; spread: the point, the three before it and the
// one after it are removed; nearKeep: a near point followed by one of these (or a spread
// code) within three points is kept by the distance filter.
bool isIsolatedCode(int distanceMm);
bool isSpreadCode(int distanceMm);
bool isNearKeepCode(int distanceMm);

// The model-dependent rules of the display pass, decided once from the model name.
struct DisplayModel {
    bool fullScaleIntensity = false;  // "JZ", "K7F", "N5-E", "K30F": quality is the intensity
    bool halfDistance = false;        // "VK40": display distance is raw_distance / 2
    static DisplayModel fromName(const QString& modelName);
};

// Point quantities of a node.
// k = raw_distance / distance (at least 1); distance = raw_distance / k; 0 without a return.
int filterDistanceMm(const node_info& node);
double displayDistanceMm(const node_info& node, bool halfDistance);
// (raw_angle_q6 >> 1) / 64 degrees, without any correction.
double filterAngleDeg(const node_info& node);
// (angle_q6 >> 1) / 64 degrees plus the zero correction, in radians, wrapped once into [0, 2pi].
double displayAngleRad(const node_info& node, double correctionAngleDeg);
double pointIntensity(const node_info& node, bool fullScaleIntensity);
// Flag values of the quality word: sun (all flag bits set) and glass returns.
bool isSunReturn(const node_info& node, bool fullScaleIntensity);
bool isGlassReturn(const node_info& node, bool fullScaleIntensity);

struct FilterSwitches {
    bool distanceFilter = false;
    bool lineFilter = false;
    bool monotonous = false;  // the line filter's "Monotonous" strategy
    bool any() const { return distanceFilter || lineFilter; }
};

// One pass over the revolution; marks[i] != 0 means point i is removed (drawn at the centre).
// Only meaningful when switches.any(); the marker-distance rules run whenever it is called.
void filterStage(const node_info* nodes, int size, const FilterSwitches& switches, std::vector<uint8_t>& marks);

// The live pass applies the sun and glass filters, the "VK40" distance rule and turns a
// 16000 mm marker into 0 when a filter is on; the redraw pass does none of these.
enum class PassKind { Live, Redraw };

struct DisplayOptions {
    PassKind kind = PassKind::Live;
    DisplayModel model;
    FilterSwitches filters;
    bool sunFilter = false;
    bool glassFilter = false;
    double correctionAngleDeg = 0;
    double maxRangeM = 64.0;
    double inspectedAngleRad = 0;  // mouse azimuth at the start of the pass
};

struct NearestPoint {
    double angleRad = 0;
    double distanceMm = 0;
    double intensity = 0;
    int index = 0;
};

// Called for every point the display keeps (not for sun or glass returns), after its
// display values are known: the export and the wall measurement hang here.
using PointHook = std::function<void(int index, const node_info& node, double angleRad, double distanceMm,
                                     double intensity)>;

struct DisplayFrame {
    QVector<QPointF> scanPoints;       // (angle rad, distance mm); skipped points stay (0, 0)
    QVector<QPointF> intensityPoints;  // (angle rad, intensity)
    double minIntensity = 999999;
    double maxIntensity = -999999;
    NearestPoint nearest;
};

// Runs the display loop over the revolution. marks may be empty when no filter is on.
void displayLoop(const node_info* nodes, int size, const DisplayOptions& options, const std::vector<uint8_t>& marks,
                 DisplayFrame& frame, const PointHook& hook = PointHook());

// The intensities of `length` points centred on the nearest point (length / 2 before it),
// wrapping around the revolution.
QVector<double> intensityWindow(const node_info* nodes, int size, int nearestIndex, int length,
                                bool fullScaleIntensity);

// The last non-zero scan-frequency byte (0.1 Hz) of the revolution, 0 when there is none.
uint8_t lastScanFrequency(const node_info* nodes, int size);

// Revolutions with fewer than 2 or more than 5000 points are not displayed.
bool isDisplayableRevolution(int size);

}  // namespace cloudwend
