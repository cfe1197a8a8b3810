// The display loop and the two passes: where each point is drawn, which points the sun and
// glass filters skip, the nearest point, the intensity window, and what the redraw pass
// does differently from the live pass.
#include <gtest/gtest.h>

#include <cmath>

#include "nodes.h"
#include "live/scan_display.h"
#include "live/scan_pipeline.h"

using namespace cloudwend;
using testnodes::node;

namespace {

constexpr double kPi = 3.141592653589793;

// Sets the raw word and the millimetre distance independently, which node() cannot do because it
// derives one from the other. A word of 4002 beside 1000 mm therefore carries flag bits that a
// division by 4 turns into 1000.5.
node_info withWord(uint16_t rawDistance, uint16_t distance, double angleDeg = 0)
{
    node_info n = node(0, angleDeg);
    n.raw_distance = rawDistance;
    n.distance = distance;
    n.quality = 1008;
    return n;
}

// Distance drawn for the point of interest at index 1 of [wall, point, wall, wall, wall].
double drawnDistance(const node_info& point, const QString& model, FilterSwitches filters, PassKind kind)
{
    QVector<node_info> scan = {node(3000, 0), point, node(3000, 2), node(3000, 3), node(3000, 4)};
    // The cases build their point without an angle, so it gets its place at 1 degree here. Both
    // angle fields are set, as node() does, to keep the scan in angular order for the filter
    // stage.
    scan[1].angle_q6 = scan[1].raw_angle_q6 = testnodes::q6(1);
    DisplayOptions o;
    o.kind = kind;
    o.model = DisplayModel::fromName(model);
    o.filters = filters;
    std::vector<uint8_t> marks;
    // With all switches off the stage does not run and marks stays empty, which the display loop
    // takes as nothing removed. Running it regardless would remove the 16000 marker that the first
    // case expects to see drawn.
    if (filters.any()) filterStage(scan.constData(), scan.size(), filters, marks);
    DisplayFrame f;
    displayLoop(scan.constData(), scan.size(), o, marks, f);
    // y holds the drawn distance in millimetres, and x the angle in radians. A removed point keeps
    // its index and reads 0 here.
    return f.scanPoints[1].y();
}

TEST(DisplayLoop, DrawnDistance)
{
    FilterSwitches none, distance, line;
    distance.distanceFilter = true;
    line.lineFilter = true;
    // The divisor explains most of the numbers: a word of 4000 gives 1000 when divided by 4 and
    // 2000 when divided by 2, as VK40 does in the live pass. The filtered 800 mm point goes to the
    // centre in both passes because removal comes from the marks, not from the kind of pass.
    const struct {
        const char* name;
        node_info point;
        const char* model;
        FilterSwitches filters;
        PassKind kind;
        double expected;
    } cases[] = {
        {"16000 without a filter is drawn there", node(16000), "K7", none, PassKind::Live, 16000},
        {"16000 with the distance filter goes to the centre", node(16000), "K7", distance, PassKind::Live, 0},
        {"16000 with the line filter goes to the centre", node(16000), "K7", line, PassKind::Live, 0},
        {"flag bits stay in the floating distance", withWord(4002, 1000), "K7", none, PassKind::Live, 1000.5},
        {"no return", node(0), "K7", none, PassKind::Live, 0},
        {"the largest word (65535 mm) is clamped to the 64 m range", withWord(65535, 65535), "K7", none,
         PassKind::Live, 64000},
        {"VK40 divides the word by 2 live", withWord(4000, 1000), "VK40", none, PassKind::Live, 2000},
        {"the redraw always divides by k", withWord(4000, 1000), "VK40", none, PassKind::Redraw, 1000},
        {"a filtered near point goes to the centre", node(800), "K7", distance, PassKind::Live, 0},
        {"a filtered near point goes to the centre in the redraw too", node(800), "K7", distance, PassKind::Redraw,
         0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(drawnDistance(c.point, c.model, c.filters, c.kind), c.expected) << c.name;
}

TEST(DisplayLoop, RangeClampFollowsTheMaximumRange)
{
    QVector<node_info> scan = {node(12000, 0), node(3000, 1)};
    DisplayOptions o;
    // The limit is in metres while points are drawn in millimetres, so 10 puts the 12000 mm point
    // at 10000. A point beyond the range is pulled in to the limit, not dropped.
    o.maxRangeM = 10;
    DisplayFrame f;
    displayLoop(scan.constData(), scan.size(), o, {}, f);
    EXPECT_DOUBLE_EQ(f.scanPoints[0].y(), 10000);
    EXPECT_DOUBLE_EQ(f.scanPoints[1].y(), 3000);
}

// Changes the quality alone; the flag bits in the distance word stay 0. A sun or glass result in
// these tests can therefore come only from the quality field.
node_info withQuality(uint16_t quality)
{
    node_info n = node(3000, 1);
    n.quality = quality;
    return n;
}

TEST(DisplayLoop, SunAndGlassFilters)
{
    // For ordinary models the flags sit in bits 2 and 3 of the quality: 1020 >> 2 is 255, whose
    // low two bits are 3. 3 * 256 + 0xFC is the same 1020 written another way. Full-scale models
    // compare the whole value instead, so 1020 on a JZ is an ordinary intensity while 1023 and
    // 1022 are the sun and glass codes.
    const struct {
        const char* name;
        const char* model;
        uint16_t quality;
        bool sun, glass;
        bool skipped;
    } cases[] = {
        {"flag bits 3 are sun", "K7", 1008 + 12, true, false, true},
        {"sun return drawn while the sun filter is off", "K7", 1008 + 12, false, true, false},
        {"flag bits 2 are glass", "K7", 1008 + 8, false, true, true},
        {"glass return drawn while the glass filter is off", "K7", 1008 + 8, true, false, false},
        {"flag bits 1 are neither", "K7", 1008 + 4, true, true, false},
        {"intensity byte 0xFC with high bits 3 is sun", "K7", 3 * 256 + 0xFC, true, false, true},
        {"full-scale: 1023 is sun", "K7F", 1023, true, false, true},
        {"full-scale: 1022 is glass", "K30F", 1022, false, true, true},
        {"full-scale: 1020 is neither", "JZ", 1020, true, true, false},
    };
    for (const auto& c : cases) {
        QVector<node_info> scan = {node(3000, 0), withQuality(c.quality), node(3000, 2)};
        for (PassKind kind : {PassKind::Live, PassKind::Redraw}) {
            DisplayOptions o;
            o.kind = kind;
            o.model = DisplayModel::fromName(c.model);
            o.sunFilter = c.sun;
            o.glassFilter = c.glass;
            // The inspected angle is exactly that of the middle point, so it is the nearest
            // whenever it is kept. Once it is skipped, both neighbours are one degree away and
            // index 0 is expected.
            o.inspectedAngleRad = 1 * kPi / 180;
            int hooked = 0;
            DisplayFrame f;
            displayLoop(scan.constData(), scan.size(), o, {}, f,
                        [&](int i, const node_info&, double, double, double) { hooked += i == 1; });
            // The sun and glass filters belong to the live pass. The redraw gets the same switches
            // and must still draw the point, pass it to the hook and let it be the nearest.
            const bool skipped = kind == PassKind::Live && c.skipped;
            // A skipped point stays at the origin in both curves instead of being taken out, so
            // curve indexes keep matching scan indexes.
            EXPECT_EQ(f.scanPoints[1] == QPointF(0, 0), skipped) << c.name;
            EXPECT_EQ(f.intensityPoints[1] == QPointF(0, 0), skipped) << c.name;
            EXPECT_EQ(hooked, skipped ? 0 : 1) << c.name << ": hooks see only kept points";
            EXPECT_EQ(f.nearest.index, skipped ? 0 : 1) << c.name;
        }
    }
}

TEST(DisplayLoop, IntensityRangeLeavesSkippedPointsOut)
{
    // The intensities are 252, 255 and 253. If the skipped sun point still entered the range, the
    // maximum would be 255.
    QVector<node_info> scan = {withQuality(1008), withQuality(1020), withQuality(1012)};
    DisplayOptions o;
    o.sunFilter = true;
    DisplayFrame f;
    displayLoop(scan.constData(), scan.size(), o, {}, f);
    EXPECT_DOUBLE_EQ(f.minIntensity, 252);  // 1008 >> 2
    EXPECT_DOUBLE_EQ(f.maxIntensity, 253);  // the sun point (255) is left out
}

TEST(DisplayLoop, DisplayAngleWrapsOnceWithTheCorrection)
{
    // 359.5 + 1.25 passes 360 and becomes 0.75, and 0.5 - 1.0 falls below 0 and becomes 359.5. All
    // angles here are whole multiples of 1/64 degree, so the encoding loses nothing and the tight
    // tolerance holds.
    const struct {
        double angle, correction, expectedDeg;
    } cases[] = {{359.5, 1.25, 0.75}, {0.5, -1.0, 359.5}, {90, 0, 90}, {180, 10, 190}};
    for (const auto& c : cases)
        EXPECT_NEAR(displayAngleRad(node(1000, c.angle), c.correction), c.expectedDeg * kPi / 180, 1e-12)
            << c.angle << " + " << c.correction;
}

TEST(DisplayLoop, NearestPoint)
{
    QVector<node_info> scan;
    for (int i = 0; i < 360; ++i) scan.append(node(i == 101 ? 5 : 2000, i));
    DisplayOptions o;
    DisplayFrame f;

    // Point 100 is 0.2 degree away and point 101 is 0.8 degree away, so the smaller angular
    // difference decides and not the order in the scan.
    o.inspectedAngleRad = 100.2 * kPi / 180;
    displayLoop(scan.constData(), scan.size(), o, {}, f);
    EXPECT_EQ(f.nearest.index, 100);
    EXPECT_DOUBLE_EQ(f.nearest.distanceMm, 2000);

    o.inspectedAngleRad = 101 * kPi / 180;  // the point right there is 5 mm: not taken
    displayLoop(scan.constData(), scan.size(), o, {}, f);
    // The points at 100 and 102 degrees are equally far from the inspected angle, so the test only
    // rules out the 5 mm point and does not say which neighbour wins.
    EXPECT_NE(f.nearest.index, 101);

    // With no return at all, every read-out must be 0. The frame still holds the nearest point of
    // the earlier calls, so this also requires the loop to reset it.
    QVector<node_info> empty(10, node(0, 0));
    displayLoop(empty.constData(), empty.size(), o, {}, f);
    EXPECT_EQ(f.nearest.index, 0);
    EXPECT_EQ(f.nearest.angleRad, 0);
    EXPECT_EQ(f.nearest.distanceMm, 0);
    EXPECT_EQ(f.nearest.intensity, 0);
}

TEST(IntensityWindow, WrapsAroundTheRevolution)
{
    QVector<node_info> scan;
    for (int i = 0; i < 100; ++i) {
        node_info n = node(1000, i);
        n.quality = static_cast<uint16_t>(i << 2);  // intensity i
        scan.append(n);
    }
    // The window starts half its length before the nearest point, modulo the scan size: 2 - 20 is
    // -18, which wraps to 82, and intensity 0 then follows 99 at position 100 - 82 = 18. The
    // window around 50 runs from 30 to 69 and does not wrap, hence -1.
    const struct {
        int nearest, length;
        int first, wrapAt;  // first intensity, index in the window where 0 follows 99
    } cases[] = {{2, 40, 82, 18}, {98, 40, 78, 22}, {2, 80, 62, 38}, {50, 40, 30, -1}};
    for (const auto& c : cases) {
        const QVector<double> w = intensityWindow(scan.constData(), scan.size(), c.nearest, c.length, false);
        ASSERT_EQ(w.size(), c.length);
        int expected = c.first;
        for (int k = 0; k < c.length; ++k, expected = (expected + 1) % 100)
            ASSERT_EQ(w[k], expected) << "nearest " << c.nearest << " position " << k;
        if (c.wrapAt >= 0) {
            EXPECT_EQ(w[c.wrapAt], 0);
        }
    }
    // Full-scale models take the quality itself.
    EXPECT_EQ(intensityWindow(scan.constData(), scan.size(), 10, 2, true).value(1), 40);
}

DisplayInputs inputs(const QString& model)
{
    DisplayInputs in;
    in.model = model;
    in.rateLabel = QStringLiteral("4K");
    in.sampleRate = 4000;
    return in;
}

TEST(ScanDisplay, RedrawReplaysTheLastLiveRevolutionWithoutTheLiveOnlyRules)
{
    QVector<node_info> scan;
    // A raw word of 4000 beside 1000 mm makes the passes distinguishable: VK40 draws it at 2000
    // live and at 1000 in the redraw.
    for (int i = 0; i < 360; ++i) scan.append(withWord(4000, 1000, i));
    scan[10].quality = 1008 + 12;  // sun
    ScanDisplay display;
    RedrawPass redraw;
    EXPECT_FALSE(display.redraw(inputs("VK40"), redraw)) << "nothing to replay yet";

    DisplayInputs in = inputs("VK40");
    in.sunFilter = true;
    LivePass live;
    ASSERT_TRUE(display.live(scan, scan.size(), in, live));
    EXPECT_EQ(live.frame.scanPoints[10], QPointF(0, 0));
    EXPECT_DOUBLE_EQ(live.frame.scanPoints[11].y(), 2000);

    // The inputs still have the sun filter on, so drawing point 10 shows that the redraw ignores
    // the switch.
    ASSERT_TRUE(display.redraw(in, redraw));
    EXPECT_DOUBLE_EQ(redraw.frame.scanPoints[10].y(), 1000) << "no sun filter in the redraw";
    EXPECT_DOUBLE_EQ(redraw.frame.scanPoints[11].y(), 1000) << "no VK40 rule in the redraw";
    EXPECT_EQ(redraw.intensityWindow.size(), 40);

    // Too short or too long revolutions are neither drawn nor kept for the redraw.
    LivePass ignored;
    EXPECT_FALSE(display.live(QVector<node_info>(1, node(1000)), 1, in, ignored));
    EXPECT_FALSE(display.live(QVector<node_info>(5001, node(1000)), 5001, in, ignored));
    // The rejected revolutions must leave the stored 360 points alone, since the redraw replays
    // them. The calls around this line fix the upper limit: 5001 points are refused and 5000
    // accepted.
    EXPECT_EQ(display.lastScan().size(), 360);
    EXPECT_TRUE(display.live(QVector<node_info>(5000, node(1000)), 5000, in, ignored));
}

TEST(ScanDisplay, LivePassReadOuts)
{
    QVector<node_info> scan;
    // The last point carries no frequency byte, so taking the final node blindly would read 0. The
    // other points carry 100, in tenths of a hertz, which is 10 Hz.
    for (int i = 0; i < 360; ++i) scan.append(node(2000, i, 0, i == 359 ? 0 : 100));
    ScanDisplay display;
    LivePass pass;
    ASSERT_TRUE(display.live(scan, scan.size(), inputs("N7F"), pass));
    EXPECT_TRUE(pass.rateChanged);
    EXPECT_EQ(pass.rateLabel, QStringLiteral("3.6K"));
    EXPECT_DOUBLE_EQ(pass.sampleRate, 3600);
    EXPECT_EQ(pass.scanFrequency, 100) << "the last non-zero byte";
    // The first number agrees with the re-measured rate, 3600 / 360 = 10.0. The 4000 from the
    // inputs would have given 11.1.
    EXPECT_EQ(pass.frequencyText, QStringLiteral("10.0(10.0)Hz"));

    // The pass object is reused, so the change flag and label left by the N7F revolution must be
    // overwritten. K7 keeps the rate given in the inputs.
    ASSERT_TRUE(display.live(scan, scan.size(), inputs("K7"), pass));
    EXPECT_FALSE(pass.rateChanged);
    EXPECT_EQ(pass.rateLabel, QStringLiteral("4K"));
}

TEST(ScanDisplay, PointsPerSecondAppearAfterTheFirstSecond)
{
    const QVector<node_info> scan(400, node(2000, 0));
    ScanDisplay display;
    LivePass pass;
    const int64_t t0 = 1000000;
    // The first four revolutions only restart the measurement.
    for (int k = 0; k < 4; ++k) {
        // Each revolution is counted before its pass and with the same explicit time, so the
        // read-out includes the revolution being drawn and the test does not depend on the real
        // clock.
        display.countRevolution(400, t0 + k * 100);
        display.live(scan, 400, inputs("K7"), pass, PointHook(), t0 + k * 100);
        EXPECT_FALSE(pass.hasPointsPerSecond) << k;
    }
    // The time of the fourth revolution, the last one to restart the measurement. The one-second
    // span is counted from here.
    const int64_t start = t0 + 300;
    int64_t now = start;
    for (int k = 0; k < 10; ++k) {
        now += 100;
        display.countRevolution(400, now);
        display.live(scan, 400, inputs("K7"), pass, PointHook(), now);
        EXPECT_EQ(pass.hasPointsPerSecond, now - start >= 1000) << k;
    }
    // Ten revolutions of 400 points in 1000 ms give 4000 points per second. The figure first
    // appears on the tenth, when exactly one second has passed.
    EXPECT_EQ(pass.rateWithPointsPerSecond, QStringLiteral("4K(4000)"));

    display.resetRevolutionCounter();
    display.countRevolution(400, now + 100);
    display.live(scan, 400, inputs("K7"), pass, PointHook(), now + 100);
    EXPECT_FALSE(pass.hasPointsPerSecond) << "a reset restarts the measurement";
}

}  // namespace
