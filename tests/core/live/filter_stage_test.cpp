// The filter stage: which points a revolution loses to the distance filter, the marker
// distances and the line (streak) filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes.h"
#include "live/scan_pipeline.h"

using cloudwend::FilterSwitches;
using testnodes::node;
using testnodes::revolution;

namespace {

std::string marksOf(const QVector<node_info>& scan, FilterSwitches sw)
{
    std::vector<uint8_t> marks;
    cloudwend::filterStage(scan.constData(), scan.size(), sw, marks);
    std::string s;
    for (uint8_t m : marks) s += m ? 'x' : '.';
    return s;
}

FilterSwitches distanceOnly()
{
    FilterSwitches sw;
    sw.distanceFilter = true;
    return sw;
}

struct MarkCase {
    const char* name;
    QVector<node_info> scan;
    const char* expected;  // 'x' = removed
};

TEST(FilterStage, DistanceFilterAndMarkers)
{
    const MarkCase cases[] = {
        {"near point alone is removed", revolution({2000, 800, 2000, 2000, 2000, 2000}), ".x...."},
        {"16000 right after keeps it (the marker itself goes)", revolution({2000, 800, 16000, 2000, 2000}), "..x.."},
        {"16000 third after keeps it", revolution({2000, 800, 2000, 2000, 16000, 2000}), "....x."},
        {"16000 fourth after does not", revolution({2000, 800, 2000, 2000, 2000, 16000, 2000}), ".x...x."},
        {"16100 keeps it, then its own rule removes the three before it and the one after",
         revolution({2000, 2000, 800, 2000, 2000, 16100, 2000, 2000}), "..xxxxx."},
        {"the last point of a revolution is always removed when near", revolution({2000, 2000, 800}), "..x"},
        {"a zero distance counts as near", revolution({2000, 0, 2000, 2000, 2000}), ".x..."},
        {"far points stay", revolution({1000, 2000, 999}), "..x"},
        {"isolated markers go alone", revolution({2000, 16210, 2000, 16340, 2000}), ".x.x."},
        {"spread marker at the start", revolution({16200, 2000, 2000, 2000}), "xx.."},
        {"spread marker at the end", revolution({2000, 2000, 2000, 2000, 2000, 16130}), "..xxxx"},
    };
    for (const auto& c : cases) EXPECT_EQ(marksOf(c.scan, distanceOnly()), c.expected) << c.name;
}

TEST(FilterStage, NearPointBeforeSpreadMarkerIsKeptThenRemoved)
{
    // 800 directly before 16100: the look-ahead clears its mark, the marker's own rule sets it again.
    EXPECT_EQ(marksOf(revolution({2000, 2000, 2000, 2000, 800, 16100, 2000}), distanceOnly()), "..xxxxx");
    // 16000 keeps it for good.
    EXPECT_EQ(marksOf(revolution({2000, 2000, 2000, 2000, 800, 16000, 2000}), distanceOnly()), ".....x.");
}

TEST(FilterStage, MarkersAreRemovedWheneverTheStageRuns)
{
    FilterSwitches lineOnly;
    lineOnly.lineFilter = true;
    // Far wall points one degree apart never form a streak; the near point stays without
    // the distance filter; the markers still go.
    QVector<node_info> scan;
    for (int i = 0; i < 30; ++i) scan.append(node(3000, i));
    scan[10] = node(800, 10);
    scan[20] = node(16000, 20);
    std::string expected(30, '.');
    expected[20] = 'x';
    EXPECT_EQ(marksOf(scan, lineOnly), expected);
}

// A wall at 3 m, one point per degree, with a streak of points along the beam at 20 degrees
// (mixed edge returns, 1/64 degree apart) inserted between the points of 19 and 21 degrees.
QVector<node_info> wallWithStreak(std::initializer_list<int> streak, int wallPoints = 60)
{
    QVector<node_info> scan;
    for (int i = 0; i < 20; ++i) scan.append(node(3000, i));
    double a = 20.0;
    for (int d : streak) {
        scan.append(node(d, a));
        a += 1.0 / 64;  // one angle step of the decoder
    }
    for (int i = 21; scan.size() < wallPoints; ++i) scan.append(node(3000, i));
    return scan;
}

TEST(FilterStage, LineFilterRemovesStreakAlongTheBeam)
{
    FilterSwitches nonMonotonous;
    nonMonotonous.lineFilter = true;

    std::vector<uint8_t> marks;
    const QVector<node_info> wall = wallWithStreak({});
    cloudwend::filterStage(wall.constData(), wall.size(), nonMonotonous, marks);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), 0) << "a plain wall is no streak";

    const QVector<node_info> scan = wallWithStreak({1000, 1100, 1200, 1300, 1400, 1500});
    cloudwend::filterStage(scan.constData(), scan.size(), nonMonotonous, marks);
    for (int i = 20; i <= 25; ++i) EXPECT_TRUE(marks[i]) << "streak point " << i;
    // At most 8 neighbours on either side of the streak go with it.
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(marks[i]) << "wall point " << i;
    for (int i = 34; i < scan.size(); ++i) EXPECT_FALSE(marks[i]) << "wall point " << i;
    // Before the streak only points that continue its direction (nearer than its start) go:
    // the 3 m wall does not.
    for (int i = 12; i < 20; ++i) EXPECT_FALSE(marks[i]) << "wall point " << i;
}

TEST(FilterStage, MonotonousStrategyEndsTheRunWhenTheTrendReverses)
{
    // Along the beam, but the distance goes back and forth.
    const QVector<node_info> scan = wallWithStreak({1000, 1100, 1000, 1100, 1000, 1100});
    std::vector<uint8_t> marks;

    FilterSwitches sw;
    sw.lineFilter = true;
    cloudwend::filterStage(scan.constData(), scan.size(), sw, marks);
    for (int i = 20; i <= 25; ++i) EXPECT_TRUE(marks[i]) << "non-monotonous, point " << i;

    sw.monotonous = true;
    cloudwend::filterStage(scan.constData(), scan.size(), sw, marks);
    for (int i = 20; i <= 25; ++i) EXPECT_FALSE(marks[i]) << "monotonous, point " << i;
}

}  // namespace
