#pragma once
// The wall measurement: from the straight segments of one revolution, the wall square to the
// zero direction and its deviation, and what that means for the zero correction.
//
// Models whose name contains "K" or "W" look at the wall across 0 degrees (segment direction
// near +pi/2, points in scan order); the others at the wall across 180 degrees (direction
// near -pi/2). The deviation is the angle to add to every point so that the wall is square:
// a unit mounted turned by +z, with no correction in force, measures +z.
//
// Pure functions, no Qt types.
#include <string>
#include <vector>

#include "service/calibration/line_extraction.h"

namespace cloudwend {

// A wall candidate must be longer than this (metres) and within this angle of the expected
// direction (radians, pi/8).
constexpr double kWallMinLengthM = 0.5;
constexpr double kWallToleranceRad = 0.39269908169872414;
// The device keeps its correction in steps of a quarter degree.
constexpr double kCorrectionStepDeg = 0.25;
// Points nearer than this (metres) do not take part in the measurement.
constexpr double kWallMinRangeM = 0.01;

// True when the model measures the wall across 0 degrees (the catalogue's rule).
bool wallAcrossZero(const std::string& modelName);

struct WallSearch {
    bool found = false;
    int segment = -1;         // index into the segments
    double deviationRad = 0;  // angle to add so that the wall is square
};

// The longest aligned segment, in order; a segment only counts when it is at least as long
// as the first segment of the revolution and longer than kWallMinLengthM.
WallSearch findWall(const std::vector<LineSegment>& segments, bool acrossZero);

// The measured points already carry the correction in force, so the new correction is the
// current one plus the deviation (not the deviation alone, which would undo an earlier
// calibration on every re-measurement).
double correctedAfterMeasurement(double currentCorrectionDeg, double deviationRad);

// The device index of a correction: quarter degrees, fraction dropped towards zero.
int correctionIndex(double correctionDeg);

// Points of one revolution for the extractor, collected in scan order.
struct WallSamples {
    std::vector<int> indices;
    std::vector<double> angles;  // radians
    std::vector<double> ranges;  // metres
    std::vector<double> xs, ys;  // metres
    // angleRad: the displayed angle (correction included); distanceMm after the display filters.
    void add(int index, double angleRad, double distanceMm);
    void clear();
    size_t size() const { return indices.size(); }
};

struct WallMeasurement {
    std::vector<LineSegment> segments;
    WallSearch wall;
};

// Runs the extractor on the samples and searches the wall.
WallMeasurement measureWall(LineSegmentExtractor& extractor, const WallSamples& samples, bool acrossZero);

}  // namespace cloudwend
