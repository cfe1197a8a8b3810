#pragma once
// Mouse and keyboard navigation of a PolarPlot, on Qwt's panner and magnifier bases.
#include <qwt_magnifier.h>
#include <qwt_panner.h>

class PolarCanvas;
class PolarPlot;

// Dragging moves the picture (left button by default).
class PolarPanner : public QwtPanner {
    Q_OBJECT
public:
    explicit PolarPanner(PolarCanvas* canvas);
    PolarPlot* plot() const;

public slots:
    void movePlot(int dx, int dy);
};

// Wheel, keys and mouse zoom about the canvas centre; zooming out past the whole scale unzooms.
class PolarMagnifier : public QwtMagnifier {
    Q_OBJECT
public:
    explicit PolarMagnifier(PolarCanvas* canvas);
    PolarPlot* plot() const;

protected:
    void rescale(double factor) override;
};
