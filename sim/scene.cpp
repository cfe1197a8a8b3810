/*
 * Casts a ray from the lidar at the room's origin against four straight walls and the round
 * pillars and keeps the nearest hit. distanceMm(), intensity10() and smoothAt() all start from
 * that hit and then apply the range limits, so they agree on what is seen. Room directions put 0
 * degrees at the front wall and 90 at the left one.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>

namespace lidarsim {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kWallReflectivity = 0.55;
constexpr double kPillarReflectivity = 0.9;  // pillars are painted bright: they stand out
}  // namespace

Scene::Scene(const SceneConfig& config, double zeroOffsetDeg, double wordMaxMm, bool clockwise)
    : config_(config),
      zeroOffsetDeg_(zeroOffsetDeg),
      maxMm_(std::min(config.maxRangeMm, wordMaxMm)),
      clockwise_(clockwise)
{
}

double Scene::roomDirectionDeg(double deviceAngleDeg) const
{
    const double a = deviceAngleDeg + zeroOffsetDeg_;
    // With an offset of 10, bearing 80 turns into -90 on a clockwise head: the right wall.
    return clockwise_ ? -a : a;
}

Scene::Hit Scene::cast(double deviceAngleDeg) const
{
    const double a = roomDirectionDeg(deviceAngleDeg) * kPi / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    Hit best{1e12, -1};
    // Walls, seen from inside the room.
    auto wall = [&](double component, double distance, int id) {
        // At zero or below the beam runs along the wall or away from it. A front wall at 2000 mm
        // seen at 60 degrees gives 2000 / 0.5 = 4000.
        if (component > 1e-12) {
            double t = distance / component;
            if (t < best.distanceMm) best = Hit{t, id};
        }
    };
    wall(c, config_.frontWallMm, 0);
    wall(s, config_.leftWallMm, 1);
    wall(-c, config_.backWallMm, 2);
    wall(-s, config_.rightWallMm, 3);
    for (size_t i = 0; i < config_.pillars.size(); ++i) {
        const Pillar& p = config_.pillars[i];
        const double along = p.xMm * c + p.yMm * s;
        const double across2 = p.xMm * p.xMm + p.yMm * p.yMm - along * along;
        const double disc = p.radiusMm * p.radiusMm - across2;
        if (along <= 0 || disc < 0) continue;
        // The nearer crossing of the circle: a centre 1000 mm straight ahead with radius 100 gives
        // 900.
        const double t = along - std::sqrt(disc);
        if (t > 0 && t < best.distanceMm) best = Hit{t, 4 + static_cast<int>(i)};
    }
    return best;
}

bool Scene::inRange(double mm) const { return mm >= config_.minRangeMm && mm <= maxMm_; }

double Scene::distanceMm(double deviceAngleDeg) const
{
    const Hit h = cast(deviceAngleDeg);
    return h.target >= 0 && inRange(h.distanceMm) ? h.distanceMm : 0.0;
}

uint16_t Scene::intensity10(double deviceAngleDeg) const
{
    const Hit h = cast(deviceAngleDeg);
    if (h.target < 0 || !inRange(h.distanceMm)) return 0;
    const double reflectivity = h.target >= 4 ? kPillarReflectivity : kWallReflectivity;
    // Falls off with distance; close returns saturate.
    const double v = 1023.0 * reflectivity * std::min(1.0, 1500.0 / (h.distanceMm + 500.0));
    // A wall at 2500 mm gives 1023 * 0.55 * 0.5, cut to 281. The floor of 1 keeps a faint return
    // apart from 0, which means none.
    return static_cast<uint16_t>(std::clamp(v, 1.0, 1023.0));
}

bool Scene::smoothAt(double deviceAngleDeg, double toleranceDeg) const
{
    const Hit centre = cast(deviceAngleDeg);
    const bool centreIn = inRange(centre.distanceMm);
    constexpr int kProbes = 16;
    for (int i = -kProbes; i <= kProbes; ++i) {
        const Hit h = cast(deviceAngleDeg + toleranceDeg * i / kProbes);
        // A corner, a pillar's edge or a range limit between centre and probe makes the spot
        // unsmooth.
        if (h.target != centre.target || inRange(h.distanceMm) != centreIn) return false;
    }
    return true;
}

}  // namespace lidarsim
