/*
 * Draws the rings, rays and scales of a polar plot from the geometry in one PolarView. draw first
 * settles the tick positions, then paints circles, rays and the enabled axes in that order, so
 * axes lie over grid lines. The same radial division feeds circles and radial axes, which keeps
 * their ticks aligned. Qwt's scale draws paint the axes, after the view's angles and pixel lengths
 * are converted to their conventions.
 */
#include "plot/polar_grid.h"
#include "plot/polar_data.h"

#include <QPainter>
#include <QPalette>
#include <cmath>
#include <qwt_round_scale_draw.h>
#include <qwt_scale_draw.h>

namespace {

// Qwt's scale draws take the colour of the line and ticks from WindowText and that of the labels
// from Text; the pen width is passed separately.
QPalette axisPalette(const QPen& pen)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, pen.color());
    palette.setColor(QPalette::Text, pen.color());
    return palette;
}
}  // namespace

PolarGrid::PolarGrid()
{
    // Items are painted in ascending z, so the grid lies over curves left at the default 0.
    setZ(10.0);
    setTitle(QStringLiteral("Grid"));
}

void PolarGrid::setPen(const QPen& pen)
{
    majorPen_ = pen;
    minorPen_ = pen;
    axisPen_ = pen;
}

// Needs an attached plot: draw returns early without one before it gets here.
QwtScaleDiv PolarGrid::radialDiv(const PolarView& view) const
{
    const QwtScaleDiv& div = plot()->scaleDiv(PolarPlot::ScaleRadius);
    if (plot()->zoomFactor() >= 1.0) return div;
    // The view being painted, which off-screen rendering may size apart from the canvas.
    const QwtInterval visible = plot()->visibleInterval(view);
    QwtScaleDiv local = plot()->scaleEngine(PolarPlot::ScaleRadius)
                            ->divideScale(visible.minValue(), visible.maxValue(),
                                          plot()->scaleMaxMajor(PolarPlot::ScaleRadius),
                                          plot()->scaleMaxMinor(PolarPlot::ScaleRadius));
    // Keep the whole scale as the interval so ticks stay where the radial map puts them.
    QList<double> ticks[QwtScaleDiv::NTickTypes];
    // Only the tick values are taken over, so it does not matter that the visible interval is
    // ascending while div may be inverted.
    for (int t = 0; t < QwtScaleDiv::NTickTypes; ++t) ticks[t] = local.ticks(t);
    return QwtScaleDiv(div.lowerBound(), div.upperBound(), ticks);
}

void PolarGrid::draw(QPainter* painter, const PolarView& view) const
{
    if (!plot()) return;
    const QwtScaleDiv rdiv = radialDiv(view);
    const QwtScaleDiv& adiv = plot()->scaleDiv(PolarPlot::ScaleAzimuth);
    painter->setRenderHint(QPainter::Antialiasing, true);
    drawCircles(painter, view, rdiv);
    drawRays(painter, view, adiv);
    if (axisVisible_[AxisAzimuth]) drawAzimuthAxis(painter, view, adiv);
    for (int axis = AxisLeft; axis <= AxisBottom; ++axis) {
        if (axisVisible_[axis]) drawRadialAxis(painter, view, rdiv, static_cast<Axis>(axis));
    }
}

void PolarGrid::drawCircles(QPainter* painter, const PolarView& view, const QwtScaleDiv& div) const
{
    painter->setBrush(Qt::NoBrush);
    // Minor lines go first so that major ones cover them where they meet.
    for (int pass = 0; pass < 2; ++pass) {
        const bool majorPass = pass == 1;
        if (majorPass ? !major_[PolarPlot::ScaleRadius] : !minor_[PolarPlot::ScaleRadius]) continue;
        painter->setPen(majorPass ? majorPen_ : minorPen_);
        const QList<double> ticks = majorPass ? div.ticks(QwtScaleDiv::MajorTick)
                                              : div.ticks(QwtScaleDiv::MediumTick) +
                                                    div.ticks(QwtScaleDiv::MinorTick);
        for (double t : ticks) {
            // Distance from the pole in pixels: on a 0 to 100 scale with radius 200, tick 50 gives
            // 100.
            const double r = view.radialMap.transform(t) - view.radialMap.p1();
            // A tick at the pole has no circle; the half pixel lets the outermost one survive
            // rounding.
            if (r > 0.0 && r <= view.radius + 0.5) painter->drawEllipse(view.pole, r, r);
        }
    }
}

void PolarGrid::drawRays(QPainter* painter, const PolarView& view, const QwtScaleDiv& div) const
{
    for (int pass = 0; pass < 2; ++pass) {
        const bool majorPass = pass == 1;
        if (majorPass ? !major_[PolarPlot::ScaleAzimuth] : !minor_[PolarPlot::ScaleAzimuth]) continue;
        painter->setPen(majorPass ? majorPen_ : minorPen_);
        const QList<double> ticks = majorPass ? div.ticks(QwtScaleDiv::MajorTick)
                                              : div.ticks(QwtScaleDiv::MediumTick) +
                                                    div.ticks(QwtScaleDiv::MinorTick);
        for (double t : ticks) {
            const double phi = view.azimuthMap.transform(t);
            // Minus on y because screen y grows downwards while angles run counter-clockwise.
            const QPointF end(view.pole.x() + view.radius * std::cos(phi),
                              view.pole.y() - view.radius * std::sin(phi));
            painter->drawLine(view.pole, end);
        }
    }
}

void PolarGrid::drawAzimuthAxis(QPainter* painter, const PolarView& view,
                                const QwtScaleDiv& div) const
{
    // 0 and 360 sit on the same spot of a full turn: label only the smaller one.
    QList<double> ticks[QwtScaleDiv::NTickTypes];
    for (int t = 0; t < QwtScaleDiv::NTickTypes; ++t) ticks[t] = div.ticks(t);
    const double lo = std::min(div.lowerBound(), div.upperBound());
    const double hi = std::max(div.lowerBound(), div.upperBound());
    if (std::fabs(hi - lo - 360.0) < 1e-9) {
        for (auto& list : ticks) list.removeAll(hi);
    }
    // The round scale draw leaves out a label at the very end of a full turn: run the scale
    // from its smaller value, so that 0 is where it starts and its label is drawn also when
    // the scale is inverted (clockwise); the map puts every tick on the same spot either way.
    QwtRoundScaleDraw scaleDraw;
    scaleDraw.setScaleDiv(QwtScaleDiv(lo, hi, ticks));
    // The map yields radians counter-clockwise from 3 o'clock, the scale draw wants degrees
    // clockwise from 12 o'clock: 0 becomes 90 and pi / 2 becomes 0.
    const double a1 = 90.0 - view.azimuthMap.transform(lo) * kRadToDeg;
    const double a2 = 90.0 - view.azimuthMap.transform(hi) * kRadToDeg;
    scaleDraw.setAngleRange(a1, a2);
    scaleDraw.setRadius(view.radius);
    scaleDraw.moveCenter(view.pole);
    scaleDraw.setPenWidth(axisPen_.width());
    painter->setFont(axisFont_);
    scaleDraw.draw(painter, axisPalette(axisPen_));
}

// The position given to move is the left end of a horizontal scale and the top end of a vertical
// one, hence the shift by len for the left and top axes.
void PolarGrid::drawRadialAxis(QPainter* painter, const PolarView& view, const QwtScaleDiv& div,
                               Axis axis) const
{
    QwtScaleDraw scaleDraw;
    const double x = view.pole.x(), y = view.pole.y(), len = view.radius;
    switch (axis) {
    case AxisRight:
        scaleDraw.setAlignment(QwtScaleDraw::BottomScale);
        scaleDraw.move(x, y);
        break;
    case AxisLeft:
        scaleDraw.setAlignment(QwtScaleDraw::BottomScale);
        scaleDraw.move(x - len, y);
        break;
    case AxisTop:
        scaleDraw.setAlignment(QwtScaleDraw::LeftScale);
        scaleDraw.move(x, y - len);
        break;
    default:
        scaleDraw.setAlignment(QwtScaleDraw::LeftScale);
        scaleDraw.move(x, y);
        break;
    }
    // move and setLength recompute the paint interval with values growing rightwards or upwards.
    // That suits the right and top axes; the other two are reversed below, which has to come after
    // these calls.
    scaleDraw.setLength(len);
    scaleDraw.setScaleDiv(div);
    // The scale starts at the pole whichever way the axis points.
    if (axis == AxisLeft) scaleDraw.scaleMap().setPaintInterval(x, x - len);
    if (axis == AxisBottom) scaleDraw.scaleMap().setPaintInterval(y, y + len);
    scaleDraw.setPenWidth(axisPen_.width());
    painter->setFont(axisFont_);
    scaleDraw.draw(painter, axisPalette(axisPen_));
}
