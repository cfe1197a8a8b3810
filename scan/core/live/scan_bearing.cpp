/*
 * Turns a plot angle into a signed counter-clockwise bearing.
 */
#include "live/scan_bearing.h"

#include <cmath>

namespace cloudwend {

namespace {
constexpr double kBearingPi = 3.141592653589793;
}

double bearingCcwRad(double displayAngleRad, bool clockwise)
{
    double b = clockwise ? -displayAngleRad : displayAngleRad;
    // fmod leaves a value inside (-2pi, 2pi), so one turn added or taken is enough: clockwise 270
    // degrees becomes -270, then 90.
    b = std::fmod(b, 2 * kBearingPi);
    if (b > kBearingPi) b -= 2 * kBearingPi;
    if (b <= -kBearingPi) b += 2 * kBearingPi;
    return b;
}

}  // namespace cloudwend
