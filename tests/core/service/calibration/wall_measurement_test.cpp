// The wall search over extracted segments (direction window, length rules, sign of the
// deviation), the correction after a measurement, the device index rule, and whole
// measurements on synthetic rooms turned by known mounting rotations.
#include <gtest/gtest.h>

#include <cmath>

#include "room.h"
#include "service/calibration/wall_measurement.h"

using namespace cloudwend;

namespace {

constexpr double kPi = 3.141592653589793;

LineSegment seg(double angle, double length)
{
    LineSegment s;
    s.angle = angle;
    s.length = length;
    s.x2 = length * std::cos(angle);
    s.y2 = length * std::sin(angle);
    return s;
}

TEST(WallSearch, DirectionWindowAndSign)
{
    const struct {
        const char* name;
        bool acrossZero;
        double angle;
        bool found;
        double deviation;
    } cases[] = {
        {"back wall slightly turned one way", false, -kPi / 2 + 0.01, true, -0.01},
        {"back wall slightly turned the other way", false, -kPi / 2 - 0.01, true, 0.01},
        {"back wall square", false, -kPi / 2, true, 0.0},
        {"front wall square", true, kPi / 2, true, 0.0},
        {"front wall turned", true, kPi / 2 - 0.05, true, 0.05},
        {"front wall turned the other way", true, kPi / 2 + 0.05, true, -0.05},
        {"front wall within pi/8", true, kPi / 2 - 0.39, true, 0.39},
        {"front wall beyond pi/8", true, kPi / 2 - 0.40, false, 0},
        {"back wall beyond pi/8", false, -kPi / 2 + 0.40, false, 0},
        {"K model does not take the back wall direction", true, -kPi / 2, false, 0},
        {"other models do not take the front wall direction", false, kPi / 2, false, 0},
        {"side wall", true, 0.0, false, 0},
        {"side wall, other model", false, kPi, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WallSearch w = findWall({seg(c.angle, 2.0)}, c.acrossZero);
        EXPECT_EQ(w.found, c.found);
        if (c.found) {
            EXPECT_NEAR(w.deviationRad, c.deviation, 1e-12);
        }
    }
}

TEST(WallSearch, LengthRules)
{
    const double wall = kPi / 2 - 0.02;
    const struct {
        const char* name;
        std::vector<LineSegment> segments;
        bool found;
        int segment;
    } cases[] = {
        {"no segments", {}, false, -1},
        {"0.5 m never counts", {seg(wall, 0.5)}, false, -1},
        {"0.51 m counts", {seg(wall, 0.51)}, true, 0},
        {"longest of two walls", {seg(wall, 1.0), seg(wall + 0.01, 1.5), seg(wall, 1.2)}, true, 1},
        {"equal length: the later one", {seg(wall, 1.0), seg(wall + 0.01, 1.0)}, true, 1},
        {"a long first segment that is not a wall rules out shorter walls", {seg(0.0, 3.0), seg(wall, 2.9)}, false, -1},
        {"a wall as long as the first segment counts", {seg(0.0, 3.0), seg(wall, 3.0)}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WallSearch w = findWall(c.segments, true);
        EXPECT_EQ(w.found, c.found);
        EXPECT_EQ(w.segment, c.segment);
    }
}

TEST(WallMeasurement, CorrectionAndDeviceIndex)
{
    // The measured points carry the correction in force: the new correction adds the deviation.
    EXPECT_NEAR(correctedAfterMeasurement(0.0, 1.3 * kPi / 180), 1.3, 1e-12);
    EXPECT_NEAR(correctedAfterMeasurement(1.0, 0.3 * kPi / 180), 1.3, 1e-12);
    EXPECT_NEAR(correctedAfterMeasurement(1.3, 0.0), 1.3, 1e-12);  // re-measuring keeps a calibration
    EXPECT_NEAR(correctedAfterMeasurement(-2.0, -0.5 * kPi / 180), -2.5, 1e-12);

    const struct {
        double deg;
        int index;
    } indexCases[] = {{0, 0}, {0.24, 0}, {0.25, 1}, {3.13, 12}, {1.13 + 2.0, 12}, {2.99, 11}, {-0.3, -1},
                      {-0.24, 0}, {-3.0, -12}, {2.25, 9}};
    for (const auto& c : indexCases) EXPECT_EQ(correctionIndex(c.deg), c.index) << c.deg;

    EXPECT_TRUE(wallAcrossZero("K7"));
    EXPECT_TRUE(wallAcrossZero("W5-NN-3"));
    EXPECT_FALSE(wallAcrossZero("N7Max"));
    EXPECT_FALSE(wallAcrossZero("Z7V"));
}

// Whole measurements on a noisy room: with no correction the result reads +z for a mounting
// rotation z, with a correction c0 in force the new correction is still z, and after applying
// it the wall is square. Rotations on and off the quarter-degree grid, both scan orders.
TEST(WallMeasurement, KnownMountingRotations)
{
    for (double rot : {-3.0, -0.75, 0.0, 0.5, 2.25, -1.1, 0.6, 2.3}) {
        for (bool acrossZero : {true, false}) {
            for (bool reverse : {false, true}) {
                for (double c0 : {0.0, 1.0}) {
                    SCOPED_TRACE(testing::Message() << "rotation " << rot << " acrossZero " << acrossZero
                                                    << " reverse " << reverse << " c0 " << c0);
                    testroom::Room room;
                    room.mountingDeg = rot;
                    room.reverse = reverse;
                    LineSegmentExtractor ex;
                    const WallMeasurement m = measureWall(ex, testroom::revolution(room, c0), acrossZero);
                    ASSERT_TRUE(m.wall.found);
                    const double corrected = correctedAfterMeasurement(c0, m.wall.deviationRad);
                    EXPECT_NEAR(corrected, rot, 0.05);
                    // Stored in quarter degrees, the wall is square within one step.
                    const double stored = correctionIndex(corrected) * kCorrectionStepDeg;
                    EXPECT_LE(std::fabs(stored - rot), kCorrectionStepDeg + 0.05);
                    const WallMeasurement again = measureWall(ex, testroom::revolution(room, corrected), acrossZero);
                    ASSERT_TRUE(again.wall.found);
                    EXPECT_NEAR(again.wall.deviationRad * 180 / kPi, 0.0, 0.05);
                }
            }
        }
    }
}

}  // namespace
