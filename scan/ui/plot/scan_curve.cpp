/*
 * Paints the points of a scan in chunks: each chunk is mapped to screen positions, its intensities
 * are read alongside, and it is drawn with the plain symbol or as coloured squares. Data of
 * another type goes to the base class. The intensity range is read once, so the chunks share one
 * colour scale.
 */
#include "plot/scan_curve.h"

#include "plot/intensity_colour.h"
#include "plot/polar_data.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

void ScanCurve::drawSymbols(QPainter* painter, const PolarView& view) const
{
    const auto* series = dynamic_cast<const Data*>(data());
    if (!series) {
        PolarCurve::drawSymbols(painter, view);
        return;
    }
    const double minIntensity = series->minimumIntensity();
    const double maxIntensity = series->maximumIntensity();
    const size_t n = series->size();
    std::vector<double> values;
    values.reserve(kSymbolChunk);
    // A series without intensities answers (0, 0) for every point; the first sample that is not
    // (0, 0) switches colouring on for the rest of the revolution.
    bool colouring = false;
    for (size_t from = 0; from < n; from += kSymbolChunk) {
        const size_t to = std::min(n, from + kSymbolChunk);
        const QPolygonF points = screenPoints(view, from, to);
        values.clear();
        for (size_t i = from; i < to; ++i) {
            const QPointF s = series->intensitySample(i);
            if (!colouring && (s.x() != 0.0 || s.y() != 0.0)) colouring = true;
            values.push_back(s.y());
        }
        if (!colouring) {
            symbol()->drawSymbols(painter, points);
            continue;
        }
        // The choice is made per chunk, so (0, 0) points ahead of the first real sample in this
        // chunk are coloured too.
        for (int j = 0; j < points.size(); ++j) {
            const QPointF& p = points[j];
            const int x = static_cast<int>(std::lround(p.x()));
            const int y = static_cast<int>(std::lround(p.y()));
            // A centre at 10.4 rounds to 10 and covers pixels 9 and 10.
            painter->fillRect(x - 1, y - 1, 2, 2, intensityColour(values[j], minIntensity, maxIntensity));
        }
    }
}
