/*
 * Turns the points of one revolution into a wall's deviation, and a deviation into a new zero
 * correction. WallSamples holds the points as five parallel lists; measureWall passes them to the
 * extractor and its segments to findWall. The other functions are plain conversions that keep no
 * state.
 */
#include "service/calibration/wall_measurement.h"

#include <cmath>

#include "lidar_models.h"

namespace cloudwend {

namespace {
}

bool wallAcrossZero(const std::string& modelName) { return lumirak::models::wallAcrossZero(modelName); }

WallSearch findWall(const std::vector<LineSegment>& segments, bool acrossZero)
{
    WallSearch result;
    if (segments.empty()) return result;
    double bestLength = segments.front().length;
    for (size_t i = 0; i < segments.size(); ++i) {
        const LineSegment& s = segments[i];
        // X is the angle between the segment and the direction opposite to the expected
        // one, so an aligned wall gives |X| near pi.
        double x = M_PI / 2 - s.angle;
        // In radians, with acrossZero: a segment at pi/2 - 0.1 gives x = 0.1 - pi, which is within
        // the tolerance, and a deviation of +0.1.
        if (acrossZero) x -= M_PI;
        if (x > M_PI) x -= 2 * M_PI;
        if (x < -M_PI) x += 2 * M_PI;
        // Of two equally long candidates the later one wins.
        if (std::fabs(x) > M_PI - kWallToleranceRad && s.length >= bestLength && s.length > kWallMinLengthM) {
            bestLength = s.length;
            result.found = true;
            result.segment = static_cast<int>(i);
            result.deviationRad = x < 0 ? x + M_PI : x - M_PI;
        }
    }
    return result;
}

double correctedAfterMeasurement(double currentCorrectionDeg, double deviationRad)
{
    return currentCorrectionDeg + deviationRad * 180.0 / M_PI;
}

int correctionIndex(double correctionDeg)
{
    return static_cast<int>(correctionDeg / kCorrectionStepDeg);
}

void WallSamples::add(int index, double angleRad, double distanceMm)
{
    const double r = distanceMm / 1000.0;
    // Returning before the first push keeps the five lists equally long, so one position means the
    // same point in each.
    if (r < kWallMinRangeM) return;
    indices.push_back(index);
    angles.push_back(angleRad);
    ranges.push_back(r);
    xs.push_back(r * std::cos(angleRad));
    ys.push_back(r * std::sin(angleRad));
}

void WallSamples::clear()
{
    indices.clear();
    angles.clear();
    ranges.clear();
    xs.clear();
    ys.clear();
}

WallMeasurement measureWall(LineSegmentExtractor& extractor, const WallSamples& samples, bool acrossZero)
{
    WallMeasurement m;
    extractor.setInput(samples.angles, samples.indices, samples.ranges, samples.xs, samples.ys);
    // Too few points leave this fresh, empty list untouched, and the search then reports no wall.
    extractor.extractSegments(m.segments);
    m.wall = findWall(m.segments, acrossZero);
    return m;
}

}  // namespace cloudwend
