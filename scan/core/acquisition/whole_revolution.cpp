#include "acquisition/whole_revolution.h"

#include <algorithm>
#include <vector>

#include "shell/c_numbers.h"

namespace cloudwend {

namespace {

constexpr double kTurnDeg = 360.0;
// A step larger than this many times the usual step, beyond what its points account for,
// is a hole ...
constexpr double kHoleFactor = 3.0;
// ... and never one below this size.
constexpr double kMinHoleDeg = 2.0;

// The decoder's placeholder for a point of a packet that failed its checksum.
bool carriesAngle(const node_info& n) { return n.correction_q6 != 0; }

double rawAngleDeg(const node_info& n) { return (n.raw_angle_q6 >> 1) / 64.0; }

struct Step {
    double deg;  // forward angle from the previous point with an angle
    int points;  // points received over that step (placeholders included)
};

}  // namespace

RevolutionJudgement judgeRevolution(const node_info* nodes, int count)
{
    RevolutionJudgement j;
    j.points = count > 0 && nodes ? count : 0;
    if (j.points == 0) return j;
    if (nodes[0].sync_flag != 1) {
        j.shape = RevolutionShape::NoStart;
        return j;
    }
    for (int i = 1; i < count; ++i) {
        if (nodes[i].sync_flag == 1) {
            j.shape = RevolutionShape::SeveralStarts;
            return j;
        }
    }

    std::vector<Step> steps;
    steps.reserve(static_cast<size_t>(count));
    int last = -1;
    for (int i = 0; i < count; ++i) {
        if (!carriesAngle(nodes[i])) continue;
        ++j.anglePoints;
        if (last >= 0) {
            double d = rawAngleDeg(nodes[i]) - rawAngleDeg(nodes[last]);
            // Through zero into the next turn, or a step back across zero.
            if (d < -kTurnDeg / 2) d += kTurnDeg;
            else if (d > kTurnDeg / 2) d -= kTurnDeg;
            if (d < -kAngleJitterDeg) {
                j.shape = RevolutionShape::NotRising;
                return j;
            }
            steps.push_back({std::max(0.0, d), i - last});
            j.spanDeg += std::max(0.0, d);
        }
        last = i;
    }
    if (steps.empty()) {
        j.shape = RevolutionShape::Fragment;
        return j;
    }

    // The usual step per point, and what a hole is against it.
    std::vector<double> perPoint;
    perPoint.reserve(steps.size());
    for (const Step& s : steps)
        if (s.deg > 0) perPoint.push_back(s.deg / s.points);
    double usual = 0;
    if (!perPoint.empty()) {
        const auto mid = perPoint.begin() + static_cast<long>(perPoint.size() / 2);
        std::nth_element(perPoint.begin(), mid, perPoint.end());
        usual = *mid;
    }
    // Each point received over a step accounts for one usual step of it, an angle-less
    // point too; what is left is a hole once it is clearly more than jitter.
    const double holeDeg = std::max((kHoleFactor - 1.0) * usual, kMinHoleDeg);
    double holes = 0;
    for (const Step& s : steps) {
        const double unexplained = s.deg - usual * s.points;
        if (unexplained > holeDeg) holes += unexplained;
    }
    // Received points after the last angle (a final packet that failed its checksum) cover
    // their usual share of the turn, as such points do between two angles.
    const int trailing = count - 1 - last;
    j.coverageDeg = j.spanDeg - holes + usual * trailing;

    if (j.spanDeg > kWholeMaxSpanDeg) j.shape = RevolutionShape::SeveralTurns;
    else if (j.coverageDeg < kWholeMinCoverageDeg) j.shape = RevolutionShape::Fragment;
    else j.shape = RevolutionShape::Whole;
    return j;
}

std::string describeRevolution(const RevolutionJudgement& j, double expectedPoints)
{
    std::string why;
    switch (j.shape) {
    case RevolutionShape::Whole:
        why = "a whole turn";
        break;
    case RevolutionShape::Empty:
        why = "it holds no point";
        break;
    case RevolutionShape::NoStart:
        why = "it does not begin with a revolution start";
        break;
    case RevolutionShape::SeveralStarts:
        why = "it holds more than one revolution start";
        break;
    case RevolutionShape::NotRising:
        why = "its angles step backwards";
        break;
    case RevolutionShape::SeveralTurns:
        why = "its angles run through " + formatCFixed(j.spanDeg / kTurnDeg, 1) + " turns (revolutions merged)";
        break;
    case RevolutionShape::Fragment:
        why = "its angles cover only " + formatCFixed(j.coverageDeg, 0) + " of 360 degrees (points lost, or part of a turn)";
        break;
    }
    if (expectedPoints > 0)
        why += "; about " + formatCFixed(expectedPoints, 0) + " points expected at the catalogue's sample rate";
    return why;
}

}  // namespace cloudwend
