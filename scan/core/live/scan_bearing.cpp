#include "live/scan_bearing.h"

#include <cmath>

namespace cloudwend {

namespace {
constexpr double kPi = 3.141592653589793;
}

double bearingCcwRad(double displayAngleRad, bool clockwise)
{
    double b = clockwise ? -displayAngleRad : displayAngleRad;
    b = std::fmod(b, 2 * kPi);
    if (b > kPi) b -= 2 * kPi;
    if (b <= -kPi) b += 2 * kPi;
    return b;
}

}  // namespace cloudwend
