// The live session: one revolution in, the frame out. What the session keeps between
// revolutions (the armed export, the rate read-out) and how the window's switches reach
// the pass.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "live/live_session.h"
#include "nodes.h"

using namespace cloudwend;
using testnodes::node;

namespace {

// Spreads the points evenly over the full circle whatever the count: 480 points are 0.75 degree
// apart. The angle fields then truncate to 1/64 degree.
QVector<node_info> ring(int count, int distanceMm, uint8_t frequency = 0)
{
    QVector<node_info> scan;
    for (int i = 0; i < count; ++i) scan.append(node(distanceMm, i * 360.0 / count, 0, frequency));
    return scan;
}

// Returns -1 when the file cannot be opened, so a missing file differs from an empty one. A blank
// line still reads as a newline and is counted; only the end of the file gives an empty read.
int lineCount(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    int lines = 0;
    while (!f.readLine().isEmpty()) ++lines;
    return lines;
}

TEST(LiveSession, AnArmedExportTakesTheNextDisplayedRevolutionOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LiveSession session;
    RevolutionInputs in;
    in.model = QStringLiteral("K7");
    // The name has no suffix, so the chosen filter supplies .txt and the result is expected at
    // scan.txt.
    ASSERT_TRUE(session.armExport(dir.filePath(QStringLiteral("scan")), QStringLiteral("文本文件(*.txt)")));
    const QString path = dir.filePath(QStringLiteral("scan.txt"));

    // A revolution too short to display is no revolution for the export either.
    LiveFrame skipped = session.revolution(ring(1, 1000), 1, in);
    EXPECT_FALSE(skipped.drawn);
    EXPECT_FALSE(skipped.saved.finished);
    // The export must stay armed through the refused revolution; otherwise the next one would have
    // nothing to write.
    EXPECT_TRUE(session.exporter().isPending());

    LiveFrame first = session.revolution(ring(360, 1000), 360, in);
    ASSERT_TRUE(first.drawn);
    ASSERT_TRUE(first.saved.finished);
    EXPECT_TRUE(first.saved.ok) << first.saved.error.toStdString();
    EXPECT_EQ(first.saved.path, path);
    const int rows = lineCount(path);
    // At least one line per point. The exact number is kept in rows, so the check after the second
    // revolution can tell whether anything more was written.
    EXPECT_GE(rows, 360);
    EXPECT_FALSE(session.exporter().isPending());

    LiveFrame second = session.revolution(ring(360, 2000), 360, in);
    EXPECT_FALSE(second.saved.finished) << "the rows are handed over once";
    EXPECT_EQ(lineCount(path), rows);
}

TEST(LiveSession, RateReadoutFollowsTheRevolutionsOfModelsWithoutARateCode)
{
    // The measured rate is points times revolutions per second: 360 points at a byte of 100, or 10
    // Hz, give 3600. Without a frequency byte there is nothing to multiply by, so the JZ stays at
    // 4K.
    const struct {
        const char* name;
        const char* model;
        int count;
        uint8_t frequency;  // 0.1 Hz
        QString rateText;
        double sampleRate;
    } cases[] = {
        {"JZ at 360 points, 10 Hz", "JZ", 360, 100, QStringLiteral("3.6K"), 3600},
        {"N7Max at 480 points, 10 Hz", "N7Max", 480, 100, QStringLiteral("4.8K"), 4800},
        {"a model with a rate code keeps the identified rate", "K7", 360, 100, QStringLiteral("4K"), 4000},
        {"no frequency byte keeps the identified rate", "JZ", 360, 0, QStringLiteral("4K"), 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession session;
        // Sets the identified rate first, so a case that measures nothing has a known value to
        // keep.
        session.setRate(QStringLiteral("4K"), 4000);
        RevolutionInputs in;
        in.model = QString::fromLatin1(c.model);
        const LiveFrame f = session.revolution(ring(c.count, 1000, c.frequency), c.count, in);
        ASSERT_TRUE(f.drawn);
        EXPECT_EQ(f.rateText, c.rateText);
        // The measured rate is written back into the session, not just shown in the frame, so
        // later revolutions start from it.
        EXPECT_EQ(session.rateLabel(), c.rateText) << "kept for the next revolution";
        EXPECT_DOUBLE_EQ(session.sampleRate(), c.sampleRate);
        EXPECT_FALSE(f.frequencyText.isEmpty());
    }
}

TEST(LiveSession, PointsPerSecondJoinTheRateOnceASecondHasPassed)
{
    LiveSession session;
    session.setRate(QStringLiteral("4K"), 4000);
    RevolutionInputs in;
    in.model = QStringLiteral("K7");
    // The first revolutions after a reset only restart the measurement.
    for (int i = 0; i < 6; ++i) session.countRevolution(360);
    // The clock is read after the counting, so the first pass falls well within a second of it and
    // shows no figure. Adding 2000 ms passes the threshold without waiting.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(session.revolution(ring(360, 1000), 360, in, now).rateWithPointsPerSecond.isEmpty());
    const LiveFrame later = session.revolution(ring(360, 1000), 360, in, now + 2000);
    // Only the start of the text is checked, because the revolutions were counted without explicit
    // times and the figure in the brackets varies from run to run.
    EXPECT_TRUE(later.rateWithPointsPerSecond.startsWith(QStringLiteral("4K("))) << later.rateWithPointsPerSecond.toStdString();

    session.resetRevolutionCounter();
    EXPECT_EQ(session.revolutionCounter(), 0);
}

TEST(LiveSession, TheWindowsSwitchesReachThePass)
{
    QVector<node_info> scan = ring(360, 1000);
    // Quality 1020 has flag bits 3, which a K7 treats as sun. The distance stays 1000 mm, so the
    // point lies at the origin only if the filter skipped it.
    scan[10].quality = 1008 + 12;  // a sun return
    const struct {
        const char* name;
        bool sunFilter;
        double correctionDeg;
        bool sunPointDrawn;
    } cases[] = {
        {"sun filter off", false, 0, true},
        {"sun filter on", true, 0, false},
        {"correction turns the points", false, 90, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, because a session keeps state between revolutions and one
        // case could influence the next.
        LiveSession session;
        RevolutionInputs in;
        in.model = QStringLiteral("K7");
        in.sunFilter = c.sunFilter;
        in.correctionAngleDeg = c.correctionDeg;
        const LiveFrame f = session.revolution(scan, scan.size(), in);
        ASSERT_TRUE(f.drawn);
        EXPECT_EQ(f.frame.scanPoints[10] != QPointF(0, 0), c.sunPointDrawn);
        // Point 0 lies at 0 degrees, so its x is the correction alone: 90 degrees gives about
        // 1.5708 radians.
        const double expectedRad = (0 + c.correctionDeg) * 3.141592653589793 / 180;
        EXPECT_NEAR(f.frame.scanPoints[0].x(), expectedRad, 1e-3);
        EXPECT_EQ(f.intensityWindow.size(), 40);
        // A correction from the inputs is applied and returned as it came. The flag concerns a
        // change made by the session itself, so it stays clear even at 90 degrees.
        EXPECT_FALSE(f.correctionChanged);
        EXPECT_DOUBLE_EQ(f.correctionAngleDeg, c.correctionDeg);
    }
}

TEST(LiveSession, WallMeasurementRunsOnlyWhenArmedAndEndsAfterOneUnlockedRevolution)
{
    // Done tells the caller that the measurement has ended. When locked it stays false, so the
    // measurement continues with the next revolution; when unlocked, one revolution ends it.
    const struct {
        const char* name;
        bool armed, unlocked;
        bool done;
    } cases[] = {
        {"not armed", false, true, false},
        {"armed, locked: measures on every revolution", true, false, false},
        {"armed, unlocked: one revolution", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession session;
        RevolutionInputs in;
        in.model = QStringLiteral("K7");
        in.wallMeasurement = c.armed;
        in.unlocked = c.unlocked;
        const LiveFrame f = session.revolution(ring(360, 1000), 360, in);
        ASSERT_TRUE(f.drawn);
        EXPECT_EQ(f.wallMeasurementDone, c.done);
        // Wall segments are checked only in the unarmed case, where there must be none. The armed
        // cases make no claim about what is found in a ring of constant distance.
        if (!c.armed) {
            EXPECT_TRUE(f.wallSegments.empty());
        }
        if (!c.unlocked) {
            EXPECT_FALSE(f.correctionChanged) << "only the unlocked mode changes the correction";
        }
    }
}

}  // namespace
