/*
 * Turns stored scan points and a few settings into the polar samples a curve reads one by one.
 * Setters that change the samples mark the cached bounds stale; the next boundingRect call walks
 * size() samples and caches the result. Points given in radians pass through toPolar on the way
 * out, while the two-point ray and the computed baseline already work in degrees.
 */
#include "plot/polar_data.h"

#include <cmath>

namespace {
const QwtInterval kRadialRange(0.0, 32000.0);
const QwtInterval kAzimuthRange(0.0, 360.0);

QwtPointPolar toPolar(const QPointF& p) { return QwtPointPolar(p.x() * kRadToDeg, p.y()); }
}  // namespace

Data::Data(const QwtInterval& radialInterval, const QwtInterval& azimuthInterval, size_t size)
    : radialInterval_(radialInterval), azimuthInterval_(azimuthInterval), size_(size)
{
}

QRectF Data::boundingRect() const
{
    // A negative width marks the cache as stale, as left by invalidateBounds.
    if (d_boundingRect.width() < 0.0) d_boundingRect = qwtBoundingRect(*this);
    return d_boundingRect;
}

QPointF Data::intensitySample(size_t) const { return QPointF(0.0, 0.0); }
float Data::maximumIntensity() const { return 999999.0f; }
float Data::minimumIntensity() const { return -999999.0f; }

ScanData::ScanData(size_t size) : Data(kRadialRange, kAzimuthRange, size) {}

QwtPointPolar ScanData::sample(size_t i) const
{
    if (points_.isEmpty()) return QwtPointPolar(0.0, 0.0);
    if (i >= static_cast<size_t>(points_.size())) i = 0;
    return toPolar(points_[static_cast<int>(i)]);
}

QPointF ScanData::intensitySample(size_t i) const
{
    if (intensities_.isEmpty()) return QPointF(0.0, 0.0);
    if (i >= static_cast<size_t>(intensities_.size())) return QPointF(10.0, 10.0);
    return intensities_[static_cast<int>(i)];
}

void ScanData::setPoints(const QVector<QPointF>& points)
{
    points_ = points;
    invalidateBounds();
}

void ScanData::setIntensityRange(float minIntensity, float maxIntensity)
{
    minIntensity_ = minIntensity;
    maxIntensity_ = maxIntensity;
}

LineScanData::LineScanData() : Data(kRadialRange, kAzimuthRange, 2) {}

QwtPointPolar LineScanData::sample(size_t i) const
{
    if (points_.isEmpty()) return QwtPointPolar(0.0, 0.0);
    if (i >= static_cast<size_t>(points_.size())) i = 0;
    return toPolar(points_[static_cast<int>(i)]);
}

void LineScanData::setPoints(const QVector<QPointF>& points)
{
    points_ = points;
    invalidateBounds();
}

CalceData::CalceData() : Data(kRadialRange, kAzimuthRange, 2) {}

QwtPointPolar CalceData::sample(size_t i) const
{
    return i < 2 ? points_[i] : QwtPointPolar(0.0, 0.0);
}

void CalceData::setPoint(int i, const QwtPointPolar& point)
{
    if (i < 0 || i > 1) return;
    points_[i] = point;
    invalidateBounds();
}

LineData::LineData() : Data(kRadialRange, kAzimuthRange, 3) {}

QwtPointPolar LineData::sample(size_t i) const
{
    // Samples 0, 1 and 2 get azimuths -85, 0 and 85. For hight_ 100 the middle sample has radius
    // 100 and the outer ones 100 / cos(85), about 1147; for -100 the half turn makes the cosine
    // negative too, so the radii stay positive. Stopping short of 90 degrees keeps the divisor
    // away from zero.
    double azimuth = 85.0 * static_cast<double>(i) - 85.0;
    if (hight_ < 0.0) azimuth += 180.0;
    return QwtPointPolar(azimuth, hight_ / std::cos(azimuth / kRadToDeg));
}

void LineData::setHight(double hight)
{
    hight_ = hight;
    invalidateBounds();
}
