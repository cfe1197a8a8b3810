#include "service/calibration/line_extraction.h"

#include <algorithm>
#include <cmath>

namespace cloudwend {

namespace {

// Lines whose directions differ by less than this (radians, either way round) are merged.
constexpr double kMergeAngleRad = 0.1;
// A ray this close to parallel with the line has no usable meeting point.
constexpr double kParallelRayCos = 1e-9;

}  // namespace

void LineSegmentExtractor::Sums::add(double x, double y)
{
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
    ++m;
}

// Total least squares: the line through the centroid along the principal axis of the
// scatter. 2*alpha = atan2(2*Cxy, Cxx - Cyy) gives the direction for every orientation,
// including the vertical wall (x constant) and the horizontal one, where Cxy is 0.
FittedLine LineSegmentExtractor::Sums::line() const
{
    FittedLine l;
    if (m <= 0) return l;
    const double mx = sx / m, my = sy / m;
    const double cxx = sxx / m - mx * mx;
    const double cyy = syy / m - my * my;
    const double cxy = sxy / m - mx * my;
    const double alpha = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
    l.nx = -std::sin(alpha);
    l.ny = std::cos(alpha);
    l.d = -(l.nx * mx + l.ny * my);
    return l;
}

LineSegmentExtractor::LineSegmentExtractor(const LineExtractorParams& params) : params_(params) {}

void LineSegmentExtractor::setInput(const std::vector<double>& angles, const std::vector<int>& indices,
                                    const std::vector<double>& ranges, const std::vector<double>& xs,
                                    const std::vector<double>& ys)
{
    const size_t n = std::min({angles.size(), indices.size(), ranges.size(), xs.size(), ys.size()});
    angles_.assign(angles.begin(), angles.begin() + static_cast<long>(n));
    indices_.assign(indices.begin(), indices.begin() + static_cast<long>(n));
    ranges_.assign(ranges.begin(), ranges.begin() + static_cast<long>(n));
    xs_.assign(xs.begin(), xs.begin() + static_cast<long>(n));
    ys_.assign(ys.begin(), ys.begin() + static_cast<long>(n));
}

double LineSegmentExtractor::distance(const FittedLine& line, double x, double y)
{
    return std::fabs(line.nx * x + line.ny * y + line.d);
}

FittedLine LineSegmentExtractor::fitRange(int first, int last) const
{
    Sums s;
    for (int i = std::max(first, 0); i <= last && i < size(); ++i) s.add(xs_[i], ys_[i]);
    FittedLine l = s.line();
    l.first = first;
    l.last = last;
    return l;
}

bool LineSegmentExtractor::checkSeed(const FittedLine& line, int start, int count) const
{
    for (int i = start; i < start + count; ++i) {
        if (distance(line, xs_[i], ys_[i]) > params_.leastThresh) return false;
        // Where the point's ray meets the line: a point far from there is on another surface
        // that happens to pass near the line.
        const double ux = std::cos(angles_[i]), uy = std::sin(angles_[i]);
        const double along = line.nx * ux + line.ny * uy;
        if (std::fabs(along) < kParallelRayCos) return false;
        const double t = -line.d / along;
        const double predicted = std::hypot(xs_[i] - t * ux, ys_[i] - t * uy);
        const double gap = i > start ? std::hypot(xs_[i] - xs_[i - 1], ys_[i] - ys_[i - 1]) : 0.0;
        if (predicted > params_.maxPredictDistance || gap > params_.maxPointGap) return false;
    }
    return true;
}

int LineSegmentExtractor::growRegion(int s, FittedLine line)
{
    const int n = size();
    Sums sums;
    for (int i = s; i < s + params_.seedLinePoints; ++i) sums.add(xs_[i], ys_[i]);

    // Forward. The last point of the input ends the growth one short of itself, as a point
    // that fails the test does.
    int j = s + params_.seedLinePoints;
    while (j < n) {
        if (distance(line, xs_[j], ys_[j]) >= params_.leastThresh) break;
        sums.add(xs_[j], ys_[j]);
        line = sums.line();
        if (j == n - 1) break;
        ++j;
    }
    const int last = j - 1;

    // Backward; reaching index 0 starts the segment at 1.
    int first = 0;
    if (s > 0) {
        for (int k = s - 1;; --k) {
            if (distance(line, xs_[k], ys_[k]) >= params_.leastThresh) {
                first = k + 1;
                break;
            }
            sums.add(xs_[k], ys_[k]);
            line = sums.line();
            if (k == 0) {
                first = 1;
                break;
            }
        }
    }

    const FittedLine fitted = fitRange(first, last);
    if (last - first <= params_.minLinePoints) return s;
    if (std::hypot(xs_[last] - xs_[first], ys_[last] - ys_[first]) < params_.minLineLength) return last;
    lines_.push_back(fitted);
    return last;
}

void LineSegmentExtractor::mergeLines()
{
    if (lines_.size() < 2) return;
    const auto directionDiff = [](const FittedLine& a, const FittedLine& b) {
        // Directions compared modulo pi: a line has no sense of direction here.
        return std::fabs(std::remainder(std::atan2(a.ny, a.nx) - std::atan2(b.ny, b.nx), M_PI));
    };
    for (size_t i = 0; i + 1 < lines_.size(); ++i) {
        for (size_t j = i + 1; j < lines_.size();) {
            if (lines_[i].last < lines_[j].first || directionDiff(lines_[i], lines_[j]) >= kMergeAngleRad) {
                ++j;
                continue;
            }
            lines_[i] = fitRange(std::min(lines_[i].first, lines_[j].first), lines_[j].last);
            lines_.erase(lines_.begin() + static_cast<long>(j));
        }
    }
    // Points in the overlap of two neighbours go to the nearer line; a tie stays with the earlier one.
    for (size_t k = 0; k + 1 < lines_.size(); ++k) {
        const int last = lines_[k].last;
        int i = lines_[k + 1].first;
        if (i > last) continue;
        while (i <= last && distance(lines_[k], xs_[i], ys_[i]) <= distance(lines_[k + 1], xs_[i], ys_[i])) ++i;
        lines_[k] = fitRange(lines_[k].first, i - 1);
        lines_[k + 1] = fitRange(i, lines_[k + 1].last);
    }
}

LineSegment LineSegmentExtractor::segmentOf(const FittedLine& line) const
{
    const auto project = [&line](double x, double y, double& px, double& py) {
        const double off = line.nx * x + line.ny * y + line.d;
        px = x - off * line.nx;
        py = y - off * line.ny;
    };
    LineSegment seg;
    project(xs_[line.first], ys_[line.first], seg.x1, seg.y1);
    project(xs_[line.last], ys_[line.last], seg.x2, seg.y2);
    seg.length = std::hypot(seg.x2 - seg.x1, seg.y2 - seg.y1);
    seg.angle = std::atan2(seg.y2 - seg.y1, seg.x2 - seg.x1);
    return seg;
}

void LineSegmentExtractor::extractSegments(std::vector<LineSegment>& out)
{
    lines_.clear();
    const int n = size();
    if (n < params_.minLinePoints) return;
    if (n > params_.minLinePoints && n >= params_.seedLinePoints) {
        int i = 0;
        do {
            const FittedLine seed = fitRange(i, i + params_.seedLinePoints - 1);
            if (i + params_.seedLinePoints <= n && checkSeed(seed, i, params_.seedLinePoints)) i = growRegion(i, seed);
            ++i;
        } while (i < n - params_.minLinePoints);
    }
    mergeLines();
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [this](const FittedLine& l) {
                                    return l.last < l.first || l.first < 0 || l.last >= size() ||
                                           std::hypot(xs_[l.last] - xs_[l.first], ys_[l.last] - ys_[l.first]) <
                                               params_.minLineLength;
                                }),
                 lines_.end());
    std::vector<LineSegment> result;
    result.reserve(lines_.size());
    for (const FittedLine& l : lines_) result.push_back(segmentOf(l));
    out.swap(result);
}

}  // namespace cloudwend
