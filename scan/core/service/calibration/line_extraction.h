#pragma once
// LineSegmentExtractor: straight segments (walls) in one revolution of points, found by
// seeded region growing. Windows of consecutive points are fitted with a total-least-squares
// line; a window whose points lie on the line (and where each point's ray meets the line
// near the point) is grown forwards and backwards while further points stay close to it;
// overlapping near-parallel lines are merged, neighbours share out their common points and
// each surviving line is cut to its first and last point.
//
// Lines are kept in normal form nx*x + ny*y + d = 0 with a unit normal, so a wall parallel
// to the y axis (x constant) or to the x axis is an ordinary case, not a division by zero.
//
// Plain computation: no Qt types, no I/O, not thread-safe (one instance per thread).
#include <vector>

namespace cloudwend {

struct LineSegment {
    double x1 = 0, y1 = 0;  // first point projected onto the line, metres
    double x2 = 0, y2 = 0;  // last point projected onto the line, metres
    double length = 0;      // hypot(x2 - x1, y2 - y1), metres
    double angle = 0;       // atan2(y2 - y1, x2 - x1), radians: direction from first to last
};

struct LineExtractorParams {
    double leastThresh = 0.01;         // m: largest distance of a point from the line
    double minLineLength = 0.01;       // m: smallest distance between first and last point
    double maxPointGap = 0.1;          // m: largest distance between neighbours inside a seed
    double maxPredictDistance = 0.05;  // m: largest distance between a point and its ray's hit on the line
    int minLinePoints = 7;             // fewer input points give nothing; a line needs last - first > 7
    int seedLinePoints = 5;            // points in a seed window
};

// A candidate line over the input points first..last (inclusive).
struct FittedLine {
    double nx = 0, ny = 1, d = 0;  // unit normal and offset: nx*x + ny*y + d = 0
    int first = 0, last = 0;
};

class LineSegmentExtractor {
public:
    explicit LineSegmentExtractor(const LineExtractorParams& params = LineExtractorParams());

    const LineExtractorParams& params() const { return params_; }
    void setParams(const LineExtractorParams& params) { params_ = params; }

    // The lists must have the same length, in scan order. indices and ranges are kept for
    // the caller's bookkeeping; the algorithm uses angles (ray directions, radians), xs and ys.
    // Lists of unequal length are cut to the shortest.
    void setInput(const std::vector<double>& angles, const std::vector<int>& indices,
                  const std::vector<double>& ranges, const std::vector<double>& xs, const std::vector<double>& ys);

    // Runs the whole pipeline. With fewer than minLinePoints points `out` is left untouched;
    // otherwise it is replaced by the segments in scan order.
    void extractSegments(std::vector<LineSegment>& out);

    // The lines behind the last result, in the same order (input indices of first and last point).
    const std::vector<FittedLine>& fittedLines() const { return lines_; }

    // Perpendicular distance of a point from a line.
    static double distance(const FittedLine& line, double x, double y);
    // Total-least-squares line through the points first..last of the input.
    FittedLine fitRange(int first, int last) const;

private:
    struct Sums {
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        int m = 0;
        void add(double x, double y);
        FittedLine line() const;
    };

    bool checkSeed(const FittedLine& line, int start, int count) const;
    int growRegion(int seedStart, FittedLine seedLine);
    void mergeLines();
    LineSegment segmentOf(const FittedLine& line) const;
    int size() const { return static_cast<int>(xs_.size()); }

    LineExtractorParams params_;
    std::vector<double> angles_, ranges_, xs_, ys_;
    std::vector<int> indices_;
    std::vector<FittedLine> lines_;
};

}  // namespace cloudwend
