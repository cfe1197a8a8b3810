/*
 * Turns the raw nodes of one revolution into what the plot and the chart draw. filterStage works
 * on undivided-angle, whole-millimetre values and writes a removal mark per point; displayLoop
 * then reads those marks, computes the corrected angle, distance and intensity, and passes them to
 * the hook. Removed points keep their place in the arrays with distance 0, so an index means the
 * same node in the nodes, marks and both point lists. The nearest index found by displayLoop is
 * the centre for intensityWindow.
 */
#include "live/scan_pipeline.h"

#include <algorithm>
#include <cmath>

#include "lidar_models.h"

namespace cloudwend {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDegToRad = kPi / 180.0;
constexpr int kMarkerMinMm = 16000;  // every marker distance is at or above this
constexpr int kMarkerMaxMm = 16340;
constexpr int kNearPointMm = 1000;   // the distance filter looks at points nearer than this
constexpr int kKeepLookAhead = 3;    // points after a near point that can keep it
constexpr int kSpreadBefore = 3;     // points before a spread marker that go with it
constexpr double kLineNearM = 0.08;  // a connecting line this close to the sensor is a streak
constexpr int kStreakMinRun = 3;
constexpr int kStreakNeighbours = 8;
constexpr int kMinDisplayedPoints = 2;
constexpr int kMaxDisplayedPoints = 5000;
constexpr double kNearestMinDistanceMm = 10;
constexpr double kNearestMaxDifferenceRad = 0.06;
constexpr int kMarkerMm = 16000;     // the marker a filter turns into "no return"

}  // namespace

bool isIsolatedCode(int d)
{
    if (d < kMarkerMinMm || d > kMarkerMaxMm) return false;
    switch (d) {
    case 16000: case 16210: case 16220: case 16300: case 16310: case 16320: case 16330: case 16340: return true;
    default: return false;
    }
}

bool isSpreadCode(int d)
{
    switch (d) {
    case 16100: case 16110: case 16120: case 16130: case 16200: return true;
    default: return false;
    }
}

// 16000 is also an isolated code: it removes itself but can save a near point before it.
bool isNearKeepCode(int d) { return d == 16000; }

DisplayModel DisplayModel::fromName(const QString& name)
{
    DisplayModel m;
    m.fullScaleIntensity = lumirak::models::intensityFullScale(name.toStdString());
    m.halfDistance = lumirak::models::halfMillimetreByName(name.toStdString());
    return m;
}

namespace {
// Divides by n.distance, so callers must rule out a zero distance first. A raw_distance below
// distance would give 0 and is raised to 1, which keeps the result usable as a divisor.
inline int distanceDivisor(const node_info& n)
{
    const int k = n.raw_distance / n.distance;
    return k < 1 ? 1 : k;
}
}  // namespace

int filterDistanceMm(const node_info& n)
{
    if (n.distance == 0 || n.raw_distance == 0) return 0;
    // Integer division, so the result can be compared with the whole-number marker codes: raw 4003
    // with distance 1000 gives k = 4 and 1000 mm, where displayDistanceMm gives 1000.75.
    return n.raw_distance / distanceDivisor(n);
}

double displayDistanceMm(const node_info& n, bool halfDistance)
{
    if (n.distance == 0 || n.raw_distance == 0) return 0;
    if (halfDistance) return n.raw_distance / 2.0;
    return static_cast<double>(n.raw_distance) / distanceDivisor(n);
}

double filterAngleDeg(const node_info& n) { return (n.raw_angle_q6 >> 1) / 64.0; }

double displayAngleRad(const node_info& n, double correctionAngleDeg)
{
    // The shift drops the lowest bit, leaving 1/64 degree steps. One wrap is enough while the sum
    // stays between -360 and 720 degrees: 350 plus a correction of 20 gives 370, then 10.
    double a = ((n.angle_q6 >> 1) / 64.0 + correctionAngleDeg) * kPi / 180.0;
    if (a > kTwoPi)
        a -= kTwoPi;
    else if (a < 0)
        a += kTwoPi;
    return a;
}

double pointIntensity(const node_info& n, bool fullScale) { return fullScale ? n.quality : (n.quality >> 2); }

bool isSunReturn(const node_info& n, bool fullScale)
{
    // Full-scale models are compared on the whole quality word, the others on the 8 bits above the
    // lowest two.
    return fullScale ? n.quality == 0x3FF : ((n.quality >> 2) & 0xFF) == 255;
}

bool isGlassReturn(const node_info& n, bool fullScale)
{
    return fullScale ? n.quality == 0x3FE : ((n.quality >> 2) & 0xFF) == 254;
}

bool isDisplayableRevolution(int size) { return size >= kMinDisplayedPoints && size <= kMaxDisplayedPoints; }

namespace {

// State of the line filter between points: the previous point (D mm at A whole degrees),
// the previous distance and its change, the previous line distance, and the current run.
struct StreakState {
    int prevDistance = 0;
    int prevAngleDeg = 0;
    // Last distance above 1 mm. Unlike prevDistance, it is not overwritten by a point without a
    // return.
    double prevNumber = 0;
    double prevChange = 0;
    double prevLine = 0;
    int run = 0;
    int runStart = 0;
    int runStartDistance = 0;
};

// Marks the whole run from runStart to i, then looks at up to 8 points on either side and marks
// those that carry the same slope on. For a run falling from 900 to 700 mm, an earlier point at
// 950 and a later one at 650 are marked, while a later one at 720 stays.
void markStreak(const node_info* nodes, int size, int i, int d, double change, const StreakState& st,
                std::vector<uint8_t>& marks)
{
    const int from = std::max(0, st.runStart - kStreakNeighbours);
    const int to = std::min(size - 1, i + kStreakNeighbours);
    for (int j = from; j <= to; ++j) {
        if (j >= st.runStart && j <= i) {
            marks[j] = 1;
            continue;
        }
        const int dj = filterDistanceMm(nodes[j]);
        if (j > i) {
            if ((change <= 0 && dj < d) || (change > 0 && dj > d)) marks[j] = 1;
        } else {
            if ((change > 0 && dj < st.runStartDistance) || (change <= 0 && dj > st.runStartDistance)) marks[j] = 1;
        }
    }
}

// Advances the streak search by one point, so it must be called in index order with the same
// state. A run grows while the line through the previous and current points passes within 0.08 m
// of the sensor on the same side.
void lineFilterStep(const node_info* nodes, int size, int i, int d, bool monotonous, StreakState& st,
                    std::vector<uint8_t>& marks)
{
    const double theta = filterAngleDeg(nodes[i]);
    const int thetaWhole = static_cast<int>(theta);
    if (i == 0) {
        st.prevDistance = d;
        st.prevAngleDeg = thetaWhole;
    }
    // Without a usable distance the point becomes the previous point, but the run, prevNumber and
    // prevLine stay as they were.
    if (d <= 1) {
        st.prevDistance = d;
        st.prevAngleDeg = thetaWhole;
        return;
    }
    const double t = theta * kDegToRad;
    const double a = st.prevAngleDeg * kDegToRad;
    const double ct = std::cos(t), sn = std::sin(t);
    // e is the direction of the line joining the previous point to this one. d * sin(t - e) is
    // then the signed perpendicular distance from the sensor to that line, converted to metres.
    const double e = std::atan2(d * sn - st.prevDistance * std::sin(a), d * ct - st.prevDistance * std::cos(a));
    const double line = d * std::sin(t - e) / 1000.0;
    const double change = d - st.prevNumber;
    // The monotonous strategy ends the run when the distance turns round: 500, 480, 490 gives
    // changes of -20 and +10, whose product is negative. The same point may start a new run below.
    if (change * st.prevChange < 0 && monotonous) st.run = 0;

    // A negative product means the line has moved to the other side of the sensor, which ends the
    // run even when both lines are close.
    if (std::fabs(line) >= kLineNearM || line * st.prevLine < 0) {
        st.run = 0;
        st.runStart = 0;
    } else if (st.run == 0) {
        st.run = 1;
        st.runStart = i;
        st.runStartDistance = d;
    } else {
        ++st.run;
        // Called again for each further point of the run, so the marked range grows with it.
        if (st.run >= kStreakMinRun) markStreak(nodes, size, i, d, change, st, marks);
    }
    st.prevNumber = d;
    st.prevChange = change;
    st.prevDistance = d;
    st.prevLine = line;
    st.prevAngleDeg = thetaWhole;
}

}  // namespace

void filterStage(const node_info* nodes, int size, const FilterSwitches& sw, std::vector<uint8_t>& marks)
{
    // Clears the marks of the previous revolution and sizes them to this one, which the index
    // writes below rely on.
    marks.assign(static_cast<size_t>(std::max(size, 0)), 0);
    StreakState streak;
    for (int i = 0; i < size; ++i) {
        const int d = filterDistanceMm(nodes[i]);
        if (sw.lineFilter) lineFilterStep(nodes, size, i, d, sw.monotonous, streak, marks);

        if (sw.distanceFilter && d < kNearPointMm) {
            bool keep = false;
            // Looks ahead without wrapping past the end: a point at 800 mm is kept if 16000
            // follows three places later, but not four.
            for (int j = i + 1; j <= i + kKeepLookAhead && j < size; ++j) {
                const int dj = filterDistanceMm(nodes[j]);
                if (isSpreadCode(dj) || isNearKeepCode(dj)) {
                    keep = true;
                    break;
                }
            }
            // Assigns in both cases, so a near point that is kept also loses a mark set on it
            // earlier.
            marks[i] = keep ? 0 : 1;
        }
        if (d < kMarkerMinMm) continue;  // the marker rules below need a marker distance
        if (isIsolatedCode(d)) marks[i] = 1;
        if (isSpreadCode(d)) {
            // Limited at both ends of the array: a spread code at index 10 marks 7 to 11, one at
            // index 1 marks 0 to 2.
            for (int j = std::max(0, i - kSpreadBefore); j <= i; ++j) marks[j] = 1;
            if (i + 1 < size) marks[i + 1] = 1;
        }
    }
}

void displayLoop(const node_info* nodes, int size, const DisplayOptions& o, const std::vector<uint8_t>& marks,
                 DisplayFrame& f, const PointHook& hook)
{
    const bool live = o.kind == PassKind::Live;
    const bool fullScale = o.model.fullScaleIntensity;
    const bool halfDistance = live && o.model.halfDistance;
    const bool sun = live && o.sunFilter;
    const bool glass = live && o.glassFilter;
    // The size test guards marks[i] below: with too few marks the pass draws unfiltered instead of
    // reading past the end.
    const bool filtered = o.filters.any() && static_cast<int>(marks.size()) >= size;
    const double maxRangeMm = o.maxRangeM * 1000.0;

    f.scanPoints = QVector<QPointF>(size);
    f.intensityPoints = QVector<QPointF>(size);
    QPointF* scan = f.scanPoints.data();
    QPointF* inten = f.intensityPoints.data();
    // Start values that the first kept point replaces; they remain if sun and glass filtering
    // skips all points.
    f.minIntensity = 999999;
    f.maxIntensity = -999999;
    f.nearest = NearestPoint();
    double best = kNearestMaxDifferenceRad;

    for (int i = 0; i < size; ++i) {
        const node_info& n = nodes[i];
        // Skipping here leaves the point at (0, 0) and keeps it out of the intensity range, the
        // nearest search and the hook.
        if (sun && isSunReturn(n, fullScale)) continue;
        if (glass && isGlassReturn(n, fullScale)) continue;

        double r = displayDistanceMm(n, halfDistance);
        if (filtered) {
            if (live && r == kMarkerMm) r = 0;
            if (marks[i]) r = 0;
        }
        // Distances past the range are drawn on its edge: with 64 m, 70000 mm becomes 64000.
        r = std::min(r, maxRangeMm);
        const double v = pointIntensity(n, fullScale);
        f.minIntensity = std::min(f.minIntensity, v);
        f.maxIntensity = std::max(f.maxIntensity, v);
        const double phi = displayAngleRad(n, o.correctionAngleDeg);
        scan[i] = QPointF(phi, r);
        inten[i] = QPointF(phi, v);
        const double diff = std::fabs(phi - o.inspectedAngleRad);
        // The distance test keeps removed points, now at 0, from being picked. The strict
        // comparison lets the first of two equally close points win.
        if (r > kNearestMinDistanceMm && diff < best) {
            best = diff;
            f.nearest = NearestPoint{phi, r, v, i};
        }
        // Points removed by a mark still reach the hook, with distance 0.
        if (hook) hook(i, n, phi, r, v);
    }
}

QVector<double> intensityWindow(const node_info* nodes, int size, int nearestIndex, int length, bool fullScale)
{
    QVector<double> out;
    if (size <= 0 || length <= 0) return out;
    out.reserve(length);
    const int half = length / 2;
    // Yields 2 * half values, so an odd length gives one fewer. With length 40, nearest index 5
    // and 360 points, j runs from -15 to 24 and -15 reads node 345.
    for (int j = nearestIndex - half; j <= nearestIndex + half - 1; ++j) {
        int k = j;
        if (k < 0)
            k += size;
        else if (k >= size)
            k -= size;
        k = std::min(std::max(k, 0), size - 1);  // a window longer than the revolution stays inside it
        out.append(pointIntensity(nodes[k], fullScale));
    }
    return out;
}

uint8_t lastScanFrequency(const node_info* nodes, int size)
{
    for (int i = size - 1; i >= 0; --i)
        if (nodes[i].scan_frequency != 0) return nodes[i].scan_frequency;
    return 0;
}

}  // namespace cloudwend
