#pragma once
// Synthetic revolutions: a rectangular room seen from a sensor turned by a mounting
// rotation, with deterministic noise, optional gaps and small objects.
#include <cmath>
#include <cstdint>
#include <vector>

#include "service/calibration/wall_measurement.h"

namespace testroom {

constexpr double kPi = 3.141592653589793;

struct Room {
    double front = 2.0, left = 1.5, back = 2.5, right = 1.8;  // wall distances, metres
    double mountingDeg = 0;     // the sensor's angle 0 looks at room bearing +mountingDeg
    double noiseM = 0.002;      // uniform noise amplitude
    double stepDeg = 0.5;       // angular resolution
    bool reverse = false;       // scan order of decreasing angles
    double gapFromDeg = 1000, gapToDeg = 1000;  // room bearings without a return
};

// Distance from the centre to the room's walls along a room bearing (radians).
inline double wallDistance(const Room& r, double bearing)
{
    const double c = std::cos(bearing), s = std::sin(bearing);
    double best = 1e9;
    if (c > 1e-12) best = std::min(best, r.front / c);
    if (c < -1e-12) best = std::min(best, r.back / -c);
    if (s > 1e-12) best = std::min(best, r.left / s);
    if (s < -1e-12) best = std::min(best, r.right / -s);
    return best;
}

// One revolution as the display hands it over: device angle a plus correctionDeg.
inline cloudwend::WallSamples revolution(const Room& r, double correctionDeg = 0)
{
    cloudwend::WallSamples out;
    uint32_t seed = 12345;
    const int n = static_cast<int>(std::lround(360.0 / r.stepDeg));
    for (int k = 0; k < n; ++k) {
        const int i = r.reverse ? (n - k) % n : k;
        const double deviceDeg = i * r.stepDeg;
        double bearingDeg = deviceDeg + r.mountingDeg;
        double b = std::fmod(bearingDeg + 720.0, 360.0);
        if (b >= r.gapFromDeg && b <= r.gapToDeg) continue;
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((seed >> 8) / double(1u << 24) * 2.0 - 1.0) * r.noiseM;
        const double range = wallDistance(r, bearingDeg * kPi / 180.0) + noise;
        double shown = (deviceDeg + correctionDeg) * kPi / 180.0;
        if (shown > 2 * kPi) shown -= 2 * kPi;
        if (shown < 0) shown += 2 * kPi;
        out.add(k, shown, range * 1000.0);
    }
    return out;
}

}  // namespace testroom
