#pragma once
// Grid of a polar plot: circles at the radial ticks, rays at the azimuth ticks, the azimuth axis
// round the plot circle and four radial axes from the pole (to the left, right, top, bottom).
// While zoomed, the radial ticks are recomputed for the part of the scale that is visible.
#include "plot/polar_plot.h"

#include <QPen>

class PolarGrid : public PolarItem {
public:
    enum Axis { AxisAzimuth = 0, AxisLeft, AxisRight, AxisTop, AxisBottom, AxisCount };

    PolarGrid();

    void showGrid(PolarPlot::Scale scale, bool on) { major_[scale] = on; }
    void showMinorGrid(PolarPlot::Scale scale, bool on) { minor_[scale] = on; }
    bool isGridVisible(PolarPlot::Scale scale) const { return major_[scale]; }
    bool isMinorGridVisible(PolarPlot::Scale scale) const { return minor_[scale]; }
    void showAxis(Axis axis, bool on) { axisVisible_[axis] = on; }
    bool isAxisVisible(Axis axis) const { return axisVisible_[axis]; }

    // Sets every grid and axis pen.
    void setPen(const QPen& pen);
    void setMajorGridPen(const QPen& pen) { majorPen_ = pen; }
    void setMinorGridPen(const QPen& pen) { minorPen_ = pen; }
    void setAxisPen(const QPen& pen) { axisPen_ = pen; }
    void setAxisFont(const QFont& font) { axisFont_ = font; }

    // Radial division used for circles and radial axes in a view: while zoomed, the visible part
    // of the scale divided afresh.
    QwtScaleDiv radialDiv(const PolarView& view) const;

    void draw(QPainter* painter, const PolarView& view) const override;

private:
    void drawCircles(QPainter* painter, const PolarView& view, const QwtScaleDiv& div) const;
    void drawRays(QPainter* painter, const PolarView& view, const QwtScaleDiv& div) const;
    void drawAzimuthAxis(QPainter* painter, const PolarView& view, const QwtScaleDiv& div) const;
    void drawRadialAxis(QPainter* painter, const PolarView& view, const QwtScaleDiv& div,
                        Axis axis) const;

    bool major_[2] = {true, true};
    bool minor_[2] = {false, false};
    bool axisVisible_[AxisCount] = {true, false, false, false, false};
    QPen majorPen_ = QPen(Qt::gray);
    QPen minorPen_ = QPen(Qt::gray, 0, Qt::DotLine);
    QPen axisPen_ = QPen(Qt::black);
    QFont axisFont_;
};
