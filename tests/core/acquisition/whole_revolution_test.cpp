// A revolution judged by its own angles: whole turns at any point count, merged turns,
// fragments, holes, checksum-failed packets, starts and backward steps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "acquisition/whole_revolution.h"
#include "locale_guard.h"

using cloudwend::RevolutionShape;

namespace {

// Makes a point as if it had been decoded correctly: a distance, a non-zero correction and a sync
// flag of 1 for a start or 2 otherwise.
node_info point(double angleDeg, bool start)
{
    node_info n{};
    // Angles past a full turn wrap as they do in the stream: 450 degrees is 28800 in 64ths, less
    // 23040 leaves 5760, and with the check bit 11521, which is 90 degrees. The second modulo
    // below keeps negative angles in range.
    const long q6 = std::lround(std::floor(angleDeg * 64.0)) % 23040;
    n.raw_angle_q6 = n.angle_q6 = static_cast<uint16_t>(((q6 + 23040) % 23040) * 2 + 1);
    n.distance = 1000;
    n.sync_flag = start ? 1 : 2;
    n.correction_q6 = 1;
    return n;
}

// `count` points from `fromDeg` in steps of `stepDeg` (through 360 into the next turn),
// the first from a revolution-start packet.
std::vector<node_info> turn(double fromDeg, double stepDeg, int count)
{
    // Only the first point carries a start, even when the angles pass 360 several times. This is
    // how merged revolutions look.
    std::vector<node_info> v;
    for (int i = 0; i < count; ++i) v.push_back(point(fromDeg + i * stepDeg, i == 0));
    return v;
}

// Removes the points completely, so their neighbours become adjacent and the angle jumps. The
// range must lie inside the vector; `v` is a copy, so the caller's turn is unchanged.
std::vector<node_info> without(std::vector<node_info> v, int from, int count)
{
    v.erase(v.begin() + from, v.begin() + from + count);
    return v;
}

// Points of a packet whose checksum failed, as the decoder leaves them.
std::vector<node_info> checksumFailed(std::vector<node_info> v, int from, int count)
{
    // The points keep their places and the count stays the same, but angle, distance and
    // correction are cleared. The raw angle of 1 is 0 degrees with the check bit set, so it must
    // not be read as a step back.
    for (int i = from; i < from + count; ++i) {
        v[i].raw_angle_q6 = v[i].angle_q6 = 1;
        v[i].distance = v[i].raw_distance = 0;
        v[i].correction_q6 = 0;
    }
    return v;
}

// Replaces one point and leaves its neighbours alone, for a wrong angle or a start in the wrong
// place.
std::vector<node_info> with(std::vector<node_info> v, int at, double angleDeg, bool start)
{
    v[at] = point(angleDeg, start);
    return v;
}

TEST(WholeRevolution, JudgedByItsAnglesNotByItsCount)
{
    // The gap decides, not the number of points. Without points 161 to 200 the angle jumps from
    // 144 to 180.9 degrees, and the turn is a Fragment; without ten points it jumps only 9.9 and
    // stays Whole. Forty failed points still fill their places, so that turn is Whole too. With
    // the next forty also missing, 72.9 degrees are left to those forty places, too much for them.
    const struct {
        const char* what;
        std::vector<node_info> nodes;
        RevolutionShape shape;
    } cases[] = {
        {"400 points, the catalogue's count", turn(0, 0.9, 400), RevolutionShape::Whole},
        {"20 % more points than the table says", turn(0, 0.75, 480), RevolutionShape::Whole},
        {"20 % fewer points than the table says", turn(0, 1.125, 320), RevolutionShape::Whole},
        {"a sparse stream, 2.25 degrees a point", turn(0, 2.25, 160), RevolutionShape::Whole},
        {"starts just before zero", turn(359.6, 0.9, 400), RevolutionShape::Whole},
        {"a start at some degrees past zero", turn(3.2, 0.9, 400), RevolutionShape::Whole},
        {"two turns merged (a lost start)", turn(0, 0.9, 800), RevolutionShape::SeveralTurns},
        {"a turn and a half merged", turn(0, 0.9, 600), RevolutionShape::SeveralTurns},
        {"three turns merged at 20 % more points", turn(0, 0.75, 1440), RevolutionShape::SeveralTurns},
        {"the first half of a turn", turn(0, 0.9, 200), RevolutionShape::Fragment},
        {"the second half, after a spurious start", turn(180, 0.9, 200), RevolutionShape::Fragment},
        {"a lost packet of 40 points (36 degrees)", without(turn(0, 0.9, 400), 161, 40), RevolutionShape::Fragment},
        {"a lost packet of 10 points (9 degrees)", without(turn(0, 0.9, 400), 161, 10), RevolutionShape::Whole},
        {"a packet of 40 that failed its checksum", checksumFailed(turn(0, 0.9, 400), 161, 40), RevolutionShape::Whole},
        {"the last 40 points failed their checksum", checksumFailed(turn(0, 0.9, 400), 360, 40), RevolutionShape::Whole},
        {"a failed packet, then a lost one (72 degrees over 40 points)",
         without(checksumFailed(turn(0, 0.9, 400), 161, 40), 201, 40), RevolutionShape::Fragment},
        {"begins without a revolution start", with(turn(0, 0.9, 400), 0, 0, false), RevolutionShape::NoStart},
        {"a second start inside", with(turn(0, 0.9, 400), 200, 180, true), RevolutionShape::SeveralStarts},
        {"a packet 10 degrees back", with(turn(0, 0.9, 400), 200, 170, false), RevolutionShape::NotRising},
        {"a point half a degree back (jitter)", with(turn(0, 0.9, 400), 200, 179.3, false), RevolutionShape::Whole},
        {"no point", {}, RevolutionShape::Empty},
        {"one point", turn(0, 0.9, 1), RevolutionShape::Fragment},
    };
    for (const auto& c : cases) {
        // The empty row passes a count of 0, for which data() may be null, so the count has to be
        // checked before the first point is read.
        const cloudwend::RevolutionJudgement j = cloudwend::judgeRevolution(c.nodes.data(), static_cast<int>(c.nodes.size()));
        EXPECT_EQ(j.shape, c.shape) << c.what << ": span " << j.spanDeg << ", coverage " << j.coverageDeg;
        // The count includes points of failed packets.
        EXPECT_EQ(j.points, static_cast<int>(c.nodes.size())) << c.what;
    }
}

TEST(WholeRevolution, TheMessageSaysWhyAndKeepsTheRateAsAHint)
{
    testing_support::LocaleGuard german;  // the words carry C-locale numbers in any locale
    ASSERT_TRUE(german.ok()) << "the locale " << testing_support::kGermanLocale
                             << " is missing: run scripts/setup-deps.sh";
    // 800 points at 0.9 degrees span 719.1 degrees, shown as 2.0 turns. 200 points span 199 steps,
    // 179.1 degrees, shown as 179.
    const auto merged = turn(0, 0.9, 800), half = turn(0, 0.9, 200);
    // The hint about 400 points appears because the expected count is passed; the second call
    // leaves it out and gets no hint.
    EXPECT_EQ(cloudwend::describeRevolution(cloudwend::judgeRevolution(merged.data(), 800), 400),
              "its angles run through 2.0 turns (revolutions merged); about 400 points expected at the catalogue's "
              "sample rate");
    EXPECT_EQ(cloudwend::describeRevolution(cloudwend::judgeRevolution(half.data(), 200)),
              "its angles cover only 179 of 360 degrees (points lost, or part of a turn)");
}

}  // namespace
