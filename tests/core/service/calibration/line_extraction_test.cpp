// The line segment extractor on hand-made point runs (counts, index ranges, the growth
// quirks at the ends, gaps, short segments) and on synthetic room revolutions with noise,
// corners, gaps and small objects, including walls parallel to either axis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "service/calibration/line_extraction.h"
#include "room.h"

using cloudwend::FittedLine;
using cloudwend::LineSegment;
using cloudwend::LineSegmentExtractor;
using cloudwend::WallSamples;

namespace {

constexpr double kPi = 3.141592653589793;

struct Points {
    std::vector<double> xs, ys;
    void add(double x, double y)
    {
        xs.push_back(x);
        ys.push_back(y);
    }
};

std::vector<LineSegment> extract(const Points& p, LineSegmentExtractor& ex, std::vector<LineSegment> out = {})
{
    std::vector<double> angles, ranges;
    std::vector<int> indices;
    for (size_t i = 0; i < p.xs.size(); ++i) {
        angles.push_back(std::atan2(p.ys[i], p.xs[i]));
        ranges.push_back(std::hypot(p.xs[i], p.ys[i]));
        indices.push_back(static_cast<int>(i));
    }
    ex.setInput(angles, indices, ranges, p.xs, p.ys);
    ex.extractSegments(out);
    return out;
}

std::vector<LineSegment> extract(const WallSamples& s, LineSegmentExtractor& ex)
{
    std::vector<LineSegment> out;
    ex.setInput(s.angles, s.indices, s.ranges, s.xs, s.ys);
    ex.extractSegments(out);
    return out;
}

Points evenRun(int n, double x0, double y0, double dx, double dy)
{
    Points p;
    for (int i = 0; i < n; ++i) p.add(x0 + dx * i, y0 + dy * i);
    return p;
}

// Angle between two directions modulo pi (a line has no sense of direction).
double lineAngleDiff(double a, double b) { return std::fabs(std::remainder(a - b, kPi)); }

TEST(LineExtraction, PointCountsAndIndexRanges)
{
    Points jump;  // two points, a jump of about 0.36 m, then 20 more points of the same line
    for (int i = 0; i < 2; ++i) jump.add(1.0 + 0.02 * i, -0.2 + 0.05 * i);
    for (int i = 0; i < 20; ++i) jump.add(1.0 + 0.02 * (i + 8), -0.2 + 0.05 * (i + 8));
    const struct {
        const char* name;
        Points points;
        int segments;   // -1: the output is left untouched
        int first, last;
    } cases[] = {
        {"6 points: nothing at all", evenRun(6, 1.0, -0.2, 0.0, 0.05), -1, 0, 0},
        {"7 collinear points", evenRun(7, 1.0, -0.2, 0.0, 0.05), 0, 0, 0},
        {"8 collinear points", evenRun(8, 1.0, -0.2, 0.0, 0.05), 0, 0, 0},
        {"9 collinear points", evenRun(9, 1.0, -0.2, 0.0, 0.05), 0, 0, 0},
        {"10 collinear points end one short", evenRun(10, 1.0, -0.2, 0.0, 0.05), 1, 0, 8},
        {"20 points on a slanted line", evenRun(20, 1.0, -0.2, 0.02, 0.05), 1, 0, 18},
        {"growth crosses a gap backwards", jump, 1, 1, 20},
        {"first and last point 5 mm apart", evenRun(12, 1.0, 0.0, 0.0, 0.0005), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSegmentExtractor ex;
        LineSegment sentinel;
        sentinel.length = 42;
        const auto out = extract(c.points, ex, {sentinel});
        if (c.segments < 0) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].length, 42);
            continue;
        }
        ASSERT_EQ(static_cast<int>(out.size()), c.segments);
        if (c.segments == 1) {
            ASSERT_EQ(ex.fittedLines().size(), 1u);
            EXPECT_EQ(ex.fittedLines()[0].first, c.first);
            EXPECT_EQ(ex.fittedLines()[0].last, c.last);
            const double x1 = c.points.xs[c.first], y1 = c.points.ys[c.first];
            const double x2 = c.points.xs[c.last], y2 = c.points.ys[c.last];
            EXPECT_NEAR(out[0].x1, x1, 1e-9);
            EXPECT_NEAR(out[0].y1, y1, 1e-9);
            EXPECT_NEAR(out[0].x2, x2, 1e-9);
            EXPECT_NEAR(out[0].y2, y2, 1e-9);
            EXPECT_NEAR(out[0].length, std::hypot(x2 - x1, y2 - y1), 1e-9);
            EXPECT_NEAR(out[0].angle, std::atan2(y2 - y1, x2 - x1), 1e-9);
        }
    }
}

// Walls parallel to the axes: the fit must not divide by a zero slope or treat a level wall
// as an upright one; end points lie on the wall.
TEST(LineExtraction, WallsParallelToTheAxes)
{
    const struct {
        const char* name;
        Points points;
        double angle;
    } cases[] = {
        {"x constant, y rising (wall across 0 degrees)", evenRun(40, 2.0, -0.8, 0.0, 0.04), kPi / 2},
        {"x constant, y falling (wall across 180 degrees)", evenRun(40, -2.0, 0.8, 0.0, -0.04), -kPi / 2},
        {"y constant, x falling (wall across 90 degrees)", evenRun(40, 0.8, 1.5, -0.04, 0.0), kPi},
        {"y constant, x rising (wall across 270 degrees)", evenRun(40, -0.8, -1.5, 0.04, 0.0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSegmentExtractor ex;
        const auto out = extract(c.points, ex);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(std::remainder(out[0].angle - c.angle, 2 * kPi), 0.0, 1e-9);
        EXPECT_NEAR(out[0].x1, c.points.xs[0], 1e-9);
        EXPECT_NEAR(out[0].y1, c.points.ys[0], 1e-9);
        EXPECT_NEAR(out[0].length, 38 * 0.04, 1e-9);
    }
}

// A rectangular room with 2 mm noise at several mounting rotations: one segment per wall
// (the wall across the start of the revolution comes in two pieces), each along its wall,
// with end points near the corners.
TEST(LineExtraction, NoisyRoomGivesItsWalls)
{
    for (double rot : {0.0, -3.0, 2.25, 0.6, 30.0}) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rotation " << rot << (reverse ? " reverse" : ""));
            testroom::Room room;
            room.mountingDeg = rot;
            room.reverse = reverse;
            LineSegmentExtractor ex;
            const auto segs = extract(testroom::revolution(room), ex);
            ASSERT_GE(segs.size(), 4u);
            ASSERT_LE(segs.size(), 5u);
            // In the sensor frame the room is turned by -rot.
            const double turn = -rot * kPi / 180.0;
            double total = 0;
            for (const auto& s : segs) {
                const double angle = s.angle - turn;  // back in the room frame
                const bool upright = lineAngleDiff(angle, kPi / 2) < 0.01;
                const bool level = lineAngleDiff(angle, 0) < 0.01;
                EXPECT_TRUE(upright || level) << "segment angle " << angle;
                // Every end point is on one of the walls.
                for (auto [x, y] : {std::pair<double, double>{s.x1, s.y1}, {s.x2, s.y2}}) {
                    const double rx = x * std::cos(-turn) - y * std::sin(-turn);
                    const double ry = x * std::sin(-turn) + y * std::cos(-turn);
                    const double off = std::min({std::fabs(rx - room.front), std::fabs(rx + room.back),
                                                 std::fabs(ry - room.left), std::fabs(ry + room.right)});
                    EXPECT_LT(off, 0.01) << "end point " << rx << ", " << ry;
                }
                total += s.length;
            }
            // The walls are almost entirely covered: perimeter minus what the corners cost.
            const double perimeter = 2 * (room.front + room.back + room.left + room.right);
            EXPECT_GT(total, perimeter - 0.6);
            EXPECT_LE(total, perimeter + 0.01);
            // Neighbouring lines never share a point.
            const auto& lines = ex.fittedLines();
            for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_LT(lines[i].last, lines[i + 1].first);
        }
    }
}

TEST(LineExtraction, DoorwayAndSmallObjects)
{
    // Growth looks only at the distance from the line: a doorway without returns does not
    // split the wall, the segment runs across it.
    testroom::Room room;
    room.noiseM = 0.001;
    room.gapFromDeg = 5;
    room.gapToDeg = 15;
    LineSegmentExtractor ex;
    auto segs = extract(testroom::revolution(room), ex);
    const double yGapLow = room.front * std::tan(5 * kPi / 180), yGapHigh = room.front * std::tan(15 * kPi / 180);
    bool across = false;
    for (const auto& s : segs)
        across = across || (std::fabs(s.x1 - room.front) < 0.01 && std::fabs(s.x2 - room.front) < 0.01 &&
                            std::min(s.y1, s.y2) < yGapLow && std::max(s.y1, s.y2) > yGapHigh);
    EXPECT_TRUE(across);

    // A recess behind the doorway is another surface: the wall is cut there.
    Points recess;
    for (int i = 0; i < 30; ++i) recess.add(2.0, -0.6 + 0.02 * i);  // wall up to y = -0.02
    for (int i = 0; i < 10; ++i) recess.add(2.4, 0.0 + 0.02 * i);   // 40 cm deeper
    for (int i = 0; i < 30; ++i) recess.add(2.0, 0.2 + 0.02 * i);   // wall again
    LineSegmentExtractor ex1;
    segs = extract(recess, ex1);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_NEAR(segs[0].x2, 2.0, 1e-9);
    EXPECT_NEAR(segs[1].x1, 2.4, 1e-9);
    EXPECT_NEAR(segs[2].x1, 2.0, 1e-9);
    EXPECT_LT(segs[0].y2, 0.0);
    EXPECT_GT(segs[2].y1, 0.19);

    // A small box face (six points, 6 cm) in front of a wall is dropped; the wall is kept.
    Points p;
    for (int i = 0; i < 30; ++i) p.add(2.0, -0.6 + 0.02 * i);   // wall, indices 0..29
    for (int i = 0; i < 6; ++i) p.add(1.0, 0.0 + 0.01 * i);     // box face
    for (int i = 0; i < 30; ++i) p.add(2.0, 0.1 + 0.02 * i);    // wall again
    LineSegmentExtractor ex2;
    segs = extract(p, ex2);
    ASSERT_EQ(segs.size(), 2u);
    for (const auto& s : segs) {
        EXPECT_NEAR(s.x1, 2.0, 1e-9);
        EXPECT_NEAR(s.x2, 2.0, 1e-9);
    }
}

// Two short lines in a row are both dropped by the length filter.
TEST(LineExtraction, ShortLinesDropped)
{
    cloudwend::LineExtractorParams params;
    params.minLineLength = 0.2;
    Points p;
    for (int i = 0; i < 10; ++i) p.add(2.0, 0.01 * i);           // 9 cm
    for (int i = 0; i < 10; ++i) p.add(1.9 - 0.01 * i, 0.5);     // 9 cm, another direction
    LineSegmentExtractor ex(params);
    EXPECT_TRUE(extract(p, ex).empty());
}

// At the corner of two walls every point goes to the line it is nearer to.
TEST(LineExtraction, CornerPointsGoToTheNearerLine)
{
    Points p;
    for (int i = 0; i <= 45; ++i) p.add(2.0, -0.6 + 0.02 * i);  // up to the corner (2.0, 0.3)
    for (int i = 1; i <= 30; ++i) p.add(2.0 - 0.02 * i, 0.3);   // then along y = 0.3
    LineSegmentExtractor ex;
    const auto segs = extract(p, ex);
    ASSERT_EQ(segs.size(), 2u);
    const auto& lines = ex.fittedLines();
    for (int i = 0; i < static_cast<int>(p.xs.size()); ++i) {
        const bool inFirst = i >= lines[0].first && i <= lines[0].last;
        const bool inSecond = i >= lines[1].first && i <= lines[1].last;
        EXPECT_FALSE(inFirst && inSecond) << i;
        if (inFirst) {
            EXPECT_LE(LineSegmentExtractor::distance(lines[0], p.xs[i], p.ys[i]), 1e-9) << i;
        }
        if (inSecond) {
            EXPECT_LE(LineSegmentExtractor::distance(lines[1], p.xs[i], p.ys[i]), 1e-9) << i;
        }
    }
    EXPECT_NEAR(segs[0].angle, kPi / 2, 1e-9);
    EXPECT_NEAR(std::fabs(segs[1].angle), kPi, 1e-9);
}

}  // namespace
