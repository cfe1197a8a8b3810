/*
 * Simulates one turn of a range sensor by casting a ray per sample from the origin into a fixed
 * room. Each ray passes the wall, pillar and box tests, which share one Hit and replace it only
 * with a nearer surface, so their order does not matter. The surviving hit gives distance and
 * brightness, and both get noise from one seeded generator, so a seed repeats its scan.
 */
#include "plot/room_scan.h"
#include "plot/polar_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {
constexpr double kNone = std::numeric_limits<double>::infinity();

// Room 9 m x 6 m; the sensor sits off-centre at the origin. Millimetres, y straight ahead.
constexpr double kLeft = -3500, kRight = 5500, kBack = -2500, kFront = 3500;
constexpr double kPillarX = 2200, kPillarY = 1400, kPillarR = 350;
constexpr double kBoxX0 = -2600, kBoxX1 = -1700, kBoxY0 = -1600, kBoxY1 = -900;

struct Hit {
    // Infinity lets the first surface in front of the sensor win the comparison.
    double t = kNone;
    double cosIncidence = 1.0;
    double reflectivity = 0.0;
};

void wallHit(double dx, double dy, Hit& hit)
{
    auto consider = [&](double t, double normalDot) {
        if (t > 0 && t < hit.t) hit = {t, std::fabs(normalDot), 0.75};
    };
    // The direction has length 1, so t is in millimetres: straight ahead (dx 0, dy 1) only the
    // front wall counts, at 3500.
    if (dx > 0) consider(kRight / dx, dx);
    if (dx < 0) consider(kLeft / dx, dx);
    if (dy > 0) consider(kFront / dy, dy);
    if (dy < 0) consider(kBack / dy, dy);
}

void pillarHit(double dx, double dy, Hit& hit)
{
    // |t d - c|^2 = r^2 with |d| = 1.
    const double b = dx * kPillarX + dy * kPillarY;
    const double c = kPillarX * kPillarX + kPillarY * kPillarY - kPillarR * kPillarR;
    const double disc = b * b - c;
    if (disc < 0) return;
    // The smaller root is the side facing the sensor.
    const double t = b - std::sqrt(disc);
    if (t <= 0 || t >= hit.t) return;
    const double nx = (t * dx - kPillarX) / kPillarR, ny = (t * dy - kPillarY) / kPillarR;
    hit = {t, std::fabs(nx * dx + ny * dy), 1.0};
}

void boxHit(double dx, double dy, Hit& hit)
{
    // Slab test: the ray is inside the box from the later entry to the earlier exit. At dx = 0
    // both x quotients are -infinity, so tout is too and the ray misses.
    double tx0 = kBoxX0 / dx, tx1 = kBoxX1 / dx, ty0 = kBoxY0 / dy, ty1 = kBoxY1 / dy;
    if (tx0 > tx1) std::swap(tx0, tx1);
    if (ty0 > ty1) std::swap(ty0, ty1);
    const double tin = std::max(tx0, ty0), tout = std::min(tx1, ty1);
    if (tin > tout || tin <= 0 || tin >= hit.t) return;
    hit = {tin, std::fabs(tx0 > ty0 ? dx : dy), 0.35};
}
}  // namespace

RoomScan makeRoomScan(int count, unsigned seed)
{
    RoomScan scan;
    scan.points.reserve(count);
    scan.intensities.reserve(count);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int i = 0; i < count; ++i) {
        const double angle = 2.0 * kPi * i / count;
        const double dx = std::sin(angle), dy = std::cos(angle);
        Hit hit;
        wallHit(dx, dy, hit);
        pillarHit(dx, dy, hit);
        boxHit(dx, dy, hit);
        const double distance = std::max(0.0, hit.t + noise(rng));
        // Brighter for reflective, square-on and near surfaces; 8-bit like most models.
        const double falloff = 3000.0 / (hit.t + 3000.0);
        // Square on to a wall at 3500, falloff is 3000 / 6500 = 0.46, giving about 119 before
        // noise.
        const double intensity = std::clamp(
            15.0 + 300.0 * hit.reflectivity * (0.25 + 0.75 * hit.cosIncidence) * falloff + noise(rng),
            0.0, 255.0);
        scan.points.append(QPointF(angle, distance));
        scan.intensities.append(QPointF(angle, std::round(intensity)));
    }
    return scan;
}
