/*
 * Turns finished drags and zoom steps from Qwt into pan and zoom calls on the plot that owns the
 * parent canvas, holding back automatic refreshes so that a gesture ends in one explicit replot.
 */
#include "plot/polar_interaction.h"

#include "plot/polar_plot.h"

#include <cmath>

PolarPanner::PolarPanner(PolarCanvas* canvas) : QwtPanner(canvas)
{
    connect(this, &QwtPanner::panned, this, &PolarPanner::movePlot);
}

PolarPlot* PolarPanner::plot() const
{
    auto* canvas = qobject_cast<PolarCanvas*>(parentWidget());
    return canvas ? canvas->plot() : nullptr;
}

void PolarPanner::movePlot(int dx, int dy)
{
    if (PolarPlot* p = plot()) {
        const bool doReplot = p->autoReplot();
        p->setAutoReplot(false);
        p->pan(dx, dy);
        p->setAutoReplot(doReplot);
        p->replot();
    }
}

PolarMagnifier::PolarMagnifier(PolarCanvas* canvas) : QwtMagnifier(canvas) {}

PolarPlot* PolarMagnifier::plot() const
{
    auto* canvas = qobject_cast<const PolarCanvas*>(parentWidget());
    return canvas ? canvas->plot() : nullptr;
}

void PolarMagnifier::rescale(double factor)
{
    factor = std::fabs(factor);
    PolarPlot* p = plot();
    if (!p || factor == 1.0 || factor == 0.0) return;
    const double zoomFactor = p->zoomFactor() * factor;
    const bool doReplot = p->autoReplot();
    p->setAutoReplot(false);
    // At factor 0.8 a step of 1.5 gives 1.2, so the whole scale returns and the zoom position is
    // cleared too.
    if (zoomFactor >= 1.0) p->unzoom();
    else p->zoom(p->zoomPos(), zoomFactor);
    p->setAutoReplot(doReplot);
    p->replot();
}
