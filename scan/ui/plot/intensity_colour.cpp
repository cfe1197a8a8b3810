#include "plot/intensity_colour.h"

#include <cmath>

QColor intensityColour(double value, double minIntensity, double maxIntensity)
{
    double range = maxIntensity - minIntensity;
    if (range == 0.0) range = 1e20;  // a flat range paints everything as the minimum
    double w = (value - minIntensity) / range;
    if (!(w >= 0.0)) w = 0.0;  // also catches NaN
    if (w > 1.0) w = 1.0;
    const double h = 5.0 * (1.0 - w) + 1.0;  // 1 (max) .. 6 (min) around the hue wheel
    const int k = static_cast<int>(std::floor(h));
    const double f = h - k;
    const double v = (k % 2) ? 1.0 - f : f;
    double r = 1.0, g = v, b = 0.0;
    if (k <= 1) { r = v; g = 0.0; b = 1.0; }
    else if (k == 2) { r = 0.0; g = v; b = 1.0; }
    else if (k == 3) { r = 0.0; g = 1.0; b = v; }
    else if (k == 4) { r = v; g = 1.0; b = 0.0; }
    return QColor(static_cast<int>(r * 255.0), static_cast<int>(g * 255.0),
                  static_cast<int>(b * 255.0), 255);
}
