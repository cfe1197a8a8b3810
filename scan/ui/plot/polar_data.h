#pragma once
// Series behind the scan plot's curves. Every series reports a fixed sample count to its curve,
// whatever it stores, so the curve always walks the same number of samples per revolution.
// Points handed in as QPointF are (angle in radians, distance); samples come out as
// QwtPointPolar (azimuth in degrees of the azimuth scale, radius in distance units).
#include <QPointF>
#include <QVector>
#include <qwt_interval.h>
#include <qwt_point_polar.h>
#include <qwt_series_data.h>

// The polar layer's angle units.
constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 180.0 / kPi;

class Data : public QwtSeriesData<QwtPointPolar> {
public:
    Data(const QwtInterval& radialInterval, const QwtInterval& azimuthInterval, size_t size);

    size_t size() const override { return size_; }
    QRectF boundingRect() const override;

    // Intensity of sample i as (angle, intensity); (0, 0) means "no intensity".
    virtual QPointF intensitySample(size_t i) const;
    virtual float maximumIntensity() const;
    virtual float minimumIntensity() const;

    const QwtInterval& radialInterval() const { return radialInterval_; }
    const QwtInterval& azimuthInterval() const { return azimuthInterval_; }

protected:
    void invalidateBounds() { d_boundingRect = QRectF(0.0, 0.0, -1.0, -1.0); }

private:
    QwtInterval radialInterval_;
    QwtInterval azimuthInterval_;
    size_t size_;
};

// One revolution: `size` samples; past the stored points every sample repeats point 0.
class ScanData : public Data {
public:
    explicit ScanData(size_t size);

    QwtPointPolar sample(size_t i) const override;
    QPointF intensitySample(size_t i) const override;
    float maximumIntensity() const override { return maxIntensity_; }
    float minimumIntensity() const override { return minIntensity_; }

    void setPoints(const QVector<QPointF>& points);
    const QVector<QPointF>& points() const { return points_; }
    void setIntensities(const QVector<QPointF>& intensities) { intensities_ = intensities; }
    const QVector<QPointF>& intensities() const { return intensities_; }
    void setIntensityRange(float minIntensity, float maxIntensity);

private:
    QVector<QPointF> points_;       // (angle rad, distance)
    QVector<QPointF> intensities_;  // (angle rad, intensity)
    float maxIntensity_ = 999999.0f;
    float minIntensity_ = -999999.0f;
};

// One extracted line segment: its two end points.
class LineScanData : public Data {
public:
    LineScanData();
    QwtPointPolar sample(size_t i) const override;
    void setPoints(const QVector<QPointF>& points);
    const QVector<QPointF>& points() const { return points_; }

private:
    QVector<QPointF> points_;  // (angle rad, distance)
};

// The inspection ray: two polar points stored as given (azimuth degrees, radius).
class CalceData : public Data {
public:
    CalceData();
    QwtPointPolar sample(size_t i) const override;
    void setPoint(int i, const QwtPointPolar& point);

private:
    QwtPointPolar points_[2];
};

// The baseline: three points on the straight line at perpendicular distance |hight| from the
// centre, across the 0 degree direction (the 180 degree one for a negative height).
class LineData : public Data {
public:
    LineData();
    QwtPointPolar sample(size_t i) const override;
    void setHight(double hight);
    double hight() const { return hight_; }

private:
    double hight_ = 0.0;
};
