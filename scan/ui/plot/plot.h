#pragma once
// The live polar view of one lidar revolution: points coloured by intensity, the inspection
// ray, the baseline, up to 30 line segments, and overlay labels (read-out, scan frequency,
// sample rate, logo). The plot only draws what it is given; callers feed it through the slots
// and call replot() afterwards.
//
// Azimuth scale: degrees, 0 at the top growing clockwise (360 -> 0 on the scale, origin 90
// degrees). Points are handed in as (angle in radians, distance).
//
// GUI thread only.
#include "plot/polar_plot.h"

#include <QMap>
#include <QPointF>
#include <QString>
#include <QVector>

class CalceData;
class LineData;
class LineScanData;
class PolarCurve;
class PolarGrid;
class PolarMagnifier;
class PolarPanner;
class QLabel;
class ScanData;

class Plot : public PolarPlot {
    Q_OBJECT
public:
    explicit Plot(int count, QWidget* parent = nullptr);
    ~Plot() override;

    // Follows the motor direction: mirrors the azimuth scale when the direction changes.
    void applyClockwise(bool& clockwise);
    bool isClockwise() const { return clockwise; }
    bool viewIntensity() const { return viewIntensityFlag; }
    double mouseAzimuth() const { return mouseAzimuthDeg; }
    int segmentCount() const { return lineCount; }

    // Keys: "scan", "line", "track", "linescan0" .. "linescan29".
    PolarCurve* curve(const QString& key) const { return curves.value(key); }
    PolarGrid* grid() const { return gridItem; }
    ScanData* scanData() const { return scan; }
    LineData* lineData() const { return line; }
    CalceData* calceData() const { return track; }
    LineScanData* lineScanData(int index) const;
    const QVector<QPointF>& lastPoints() const { return points; }
    QVector<QPointF> segmentPoints(int index) const;

public slots:
    void showGrid(bool show);
    void rotate();
    void ClockwiseRotate();
    void mirror();
    void updata(QVector<QPointF> data, QVector<QPointF> intensity_data, double angle,
                double distance, double intensity, bool has_intensity = false);
    void updatedata(QVector<QPointF> linedata, int index);
    void clear();
    void updateRate(QString rate);
    void setFrequency(double frequency);
    void setIntensityRange(float min_value, float max_value);
    void baseLine(double hight);
    int getCount();
    double getAngle();
    void setViewIntensity(bool view);
    // Zooms about the sensor so that the current revolution fills the plot (a double-click
    // on the plot or the "fit to the scan" action, key F); the whole scale without points.
    void fitToScan();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createCurves();
    void createLabels();
    // Bottom and right-hand labels sit against the given extent.
    void placeLabels(int width, int height);
    void setLabelText(QLabel* label, const QString& text);

    int count;
    const int lineCount = 30;
    QMap<QString, PolarCurve*> curves;
    ScanData* scan = nullptr;
    LineData* line = nullptr;
    CalceData* track = nullptr;
    QVector<LineScanData*> lineScans;
    QVector<QPointF> points;
    QVector<QVector<QPointF>> linePoints;
    bool clockwise = true;
    bool viewIntensityFlag = false;
    double mouseAzimuthDeg = 0.0;

    PolarGrid* gridItem = nullptr;
    PolarPanner* panner = nullptr;
    PolarMagnifier* magnifier = nullptr;
    QLabel* readoutLabel = nullptr;
    QLabel* rateLabel = nullptr;
    QLabel* frequencyLabel = nullptr;
    QLabel* logoLabel = nullptr;
};
