// A revolution as a LaserScan: bearings counter-clockwise from the front, the zero
// correction, the bins, the JSON as sent.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "live/scan_bearing.h"
#include "stream/laser_scan.h"

using namespace cloudwend;
using namespace cloudwend::stream;

namespace {
// Feeds synthetic revolutions to buildLaserScan and checks the bins, angles and JSON that come
// out. emptyTurn, point and rangeAt let a test place returns by device angle and read them back by
// bearing, so most expectations name a direction and not a bin. Device angles are in degrees and
// distances in millimetres; the frame carries radians and metres. Bearings grow counter-clockwise
// from straight ahead, so the right-hand side is negative.
constexpr double kPi = 3.141592653589793;

// The angle is held in 1/64 degree, shifted left by one with bit 0 set: 90 degrees gives 5760,
// then 11521. raw_distance is millimetres times 4 in 16 bits, so it holds up to 16383 mm.
node_info point(double deviceDeg, uint16_t mm, uint16_t quality = 40)
{
    node_info n{};
    n.angle_q6 = static_cast<uint16_t>(static_cast<int>(std::lround(deviceDeg * 64)) << 1 | 1);
    n.raw_angle_q6 = n.angle_q6;
    n.distance = mm;
    n.raw_distance = static_cast<uint16_t>(mm << 2);
    n.quality = quality;
    n.sync_flag = 2;
    n.correction_q6 = 1;
    return n;
}

// 360 points, one per degree; every point 0 (no return) unless set.
QVector<node_info> emptyTurn()
{
    QVector<node_info> rev;
    for (int i = 0; i < 360; ++i) rev.append(point(i, 0));
    rev[0].sync_flag = 1;
    rev[0].stamp = 1234567890123456789ull;
    return rev;
}

// Range of the bin nearest the bearing.
float rangeAt(const LaserScanFrame& f, double bearingRad)
{
    // The two angles are the bearings of the first and last bin, with bins - 1 steps between them.
    const double step = (f.endAngle - f.startAngle) / (f.bins - 1);
    const int bin = static_cast<int>(std::lround((bearingRad - f.startAngle) / step));
    // With 360 bins from -pi, bearing pi rounds to bin 360, one past the end; the modulo brings it
    // back to bin 0, the same direction. Adding f.bins keeps a negative remainder in range.
    return f.ranges[((bin % f.bins) + f.bins) % f.bins];
}
}  // namespace

TEST(ScanBearing, PlotPlacementAsCounterClockwiseBearing)
{
    struct Case {
        double displayDeg;
        bool clockwise;
        double bearingDeg;
    };
    // Results lie above -180 and up to 180: counter-clockwise 270 folds to -90 and 181 to -179,
    // while clockwise 180 gives +180.
    const Case cases[] = {
        {0, true, 0},      {90, true, -90},  {270, true, 90},  {180, true, 180}, {359, true, 1},
        {0, false, 0},     {90, false, 90},  {270, false, -90}, {181, false, -179}, {360, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(bearingCcwRad(c.displayDeg * kPi / 180, c.clockwise), c.bearingDeg * kPi / 180, 1e-9)
            << c.displayDeg << (c.clockwise ? " cw" : " ccw");
}

TEST(LaserScan, WallsLandAtTheirBearingsForBothDirections)
{
    QVector<node_info> rev = emptyTurn();
    rev[0] = point(0, 1800);       // straight ahead
    // point() writes sync_flag 2 and a zero stamp, so replacing point 0 wipes the start mark that
    // emptyTurn set, and it has to be put back.
    rev[0].sync_flag = 1;
    rev[90] = point(90, 1200);     // a quarter turn along the head's rotation
    rev[270] = point(270, 3000);

    LaserScanOptions o;
    o.model = QStringLiteral("K7");
    LaserScanFrame cw;
    ASSERT_TRUE(buildLaserScan(rev, o, cw));
    EXPECT_EQ(cw.bins, 360);
    EXPECT_FLOAT_EQ(rangeAt(cw, 0), 1.8f);
    EXPECT_FLOAT_EQ(rangeAt(cw, -kPi / 2), 1.2f);  // clockwise head: 90 degrees is to the right
    EXPECT_FLOAT_EQ(rangeAt(cw, kPi / 2), 3.0f);
    // A bin without a return holds 0, so a count of three shows that each wall fills one bin and
    // none spills into a neighbour.
    EXPECT_EQ(std::count_if(cw.ranges.begin(), cw.ranges.end(), [](float r) { return r != 0; }), 3);
    EXPECT_NEAR(cw.startAngle, -kPi, 1e-9);
    EXPECT_NEAR(cw.endAngle, kPi - 2 * kPi / 360, 1e-9);

    o.clockwise = false;  // the plot mirrors: 90 degrees is now to the left
    LaserScanFrame ccw;
    ASSERT_TRUE(buildLaserScan(rev, o, ccw));
    EXPECT_FLOAT_EQ(rangeAt(ccw, kPi / 2), 1.2f);
    EXPECT_FLOAT_EQ(rangeAt(ccw, -kPi / 2), 3.0f);
}

TEST(LaserScan, ZeroCorrectionTurnsTheScanAsOnThePlot)
{
    QVector<node_info> rev = emptyTurn();
    rev[350] = point(350, 2000);
    LaserScanOptions o;
    o.model = QStringLiteral("K7");
    // The correction is added to the device angle before the direction is applied: 350 + 10 = 360,
    // straight ahead.
    o.correctionDeg = 10;
    LaserScanFrame f;
    ASSERT_TRUE(buildLaserScan(rev, o, f));
    EXPECT_FLOAT_EQ(rangeAt(f, 0), 2.0f);
    o.correctionDeg = -30;
    ASSERT_TRUE(buildLaserScan(rev, o, f));
    EXPECT_FLOAT_EQ(rangeAt(f, 40 * kPi / 180), 2.0f);  // display 320 clockwise = 40 to the left
}

TEST(LaserScan, OddCountsAndSharedBinsKeepTheNearerReturn)
{
    QVector<node_info> rev;
    for (int i = 0; i < 7; ++i) rev.append(point(i * 360.0 / 7, 0));
    rev[0] = point(0, 900);
    // A bin is 360 / 7 = 51.4 degrees wide, so 0.1 degrees stays in bin 3. The 700 mm return
    // replaces the 900 mm one because it is nearer.
    rev[1] = point(0.1, 700);  // lands in the same bin as point 0
    LaserScanOptions o;
    o.model = QStringLiteral("K7");
    LaserScanFrame f;
    ASSERT_TRUE(buildLaserScan(rev, o, f));
    EXPECT_EQ(f.bins, 7);
    // With an odd count the scan starts three whole steps before the front, at -154.3 degrees and
    // not at -180.
    EXPECT_NEAR(f.startAngle + 3 * (2 * kPi / 7), 0, 1e-12);  // bin floor(7/2) is straight ahead
    EXPECT_FLOAT_EQ(f.ranges[3], 0.7f);
}

TEST(LaserScan, JsonCarriesTheFieldsAndIntensitiesOnlyWhenTheStreamHasThem)
{
    QVector<node_info> rev = emptyTurn();
    rev[0] = point(0, 1500, 200 << 2);
    rev[0].sync_flag = 1;
    // The stamp counts nanoseconds: 1700000000 whole seconds and 123456789 left over. Each part is
    // exact as a double, which the full stamp, far above 2^53, need not be.
    rev[0].stamp = 1700000000123456789ull;
    LaserScanOptions o;
    o.model = QStringLiteral("K7");
    o.frameId = "laser_front";
    LaserScanFrame f;
    ASSERT_TRUE(buildLaserScan(rev, o, f));
    QJsonParseError err;
    QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(f.json), &err).object();
    ASSERT_EQ(err.error, QJsonParseError::NoError) << f.json.substr(0, 200);
    EXPECT_EQ(j["frame_id"].toString(), QStringLiteral("laser_front"));
    EXPECT_EQ(j["timestamp"].toObject()["sec"].toDouble(), 1700000000.0);
    EXPECT_EQ(j["timestamp"].toObject()["nsec"].toDouble(), 123456789.0);
    EXPECT_EQ(j["pose"].toObject()["orientation"].toObject()["w"].toDouble(), 1.0);
    EXPECT_EQ(j["ranges"].toArray().size(), 360);
    // Bin 180 of 360 lies 180 steps of one degree after -pi, which is straight ahead; 1500 mm
    // reads as 1.5 m.
    EXPECT_DOUBLE_EQ(j["ranges"].toArray()[180].toDouble(), 1.5);
    EXPECT_TRUE(j["intensities"].toArray().isEmpty());
    EXPECT_DOUBLE_EQ(j["start_angle"].toDouble(), f.startAngle);

    o.intensities = true;
    ASSERT_TRUE(buildLaserScan(rev, o, f));
    j = QJsonDocument::fromJson(QByteArray::fromStdString(f.json)).object();
    ASSERT_EQ(j["intensities"].toArray().size(), 360);
    EXPECT_EQ(j["intensities"].toArray()[180].toDouble(), 200.0);  // quality >> 2, as the display shows it
}

TEST(LaserScan, StatusAndSchemasAreJson)
{
    LidarStatus s;
    s.model = "K7";
    // The quote inside the serial must be escaped. Left bare it would end the string early, the
    // parse would fail and the object would be empty.
    s.serial = "12\"34";
    s.droppedRevolutions = 5;
    const QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(statusJson(s))).object();
    EXPECT_EQ(j["serial"].toString(), QStringLiteral("12\"34"));
    EXPECT_EQ(j["dropped_revolutions"].toDouble(), 5.0);
    EXPECT_TRUE(j["driver"].isObject());
    for (const std::string* schema : {&laserScanSchema(), &statusSchema()}) {
        QJsonParseError err;
        QJsonDocument::fromJson(QByteArray::fromStdString(*schema), &err);
        EXPECT_EQ(err.error, QJsonParseError::NoError) << *schema;
    }
    const QJsonObject props =
        QJsonDocument::fromJson(QByteArray::fromStdString(laserScanSchema())).object()["properties"].toObject();
    for (const char* field : {"timestamp", "frame_id", "pose", "start_angle", "end_angle", "ranges", "intensities"})
        EXPECT_TRUE(props.contains(QLatin1String(field))) << field;
}
