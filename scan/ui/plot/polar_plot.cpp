/*
 * Maps polar scale values to canvas pixels and paints the attached items with that mapping. view()
 * derives the geometry from the scale divisions, origin, zoom and canvas rectangle; it is computed
 * afresh for a paint, pan or position lookup, so there is no cached geometry to go stale. Changes
 * of scale, origin, zoom or background call autoRefresh, which schedules a paint only while auto
 * replot is on. The canvas's paint event then runs drawCanvas over items_, which is kept sorted by
 * z. Items and plot point to each other, and attach, detach and both destructors keep the two
 * sides in step.
 */
#include "plot/polar_plot.h"

#include <QGridLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kTwoPi = 2.0 * 3.141592653589793;
}

QPointF PolarView::transform(const QwtPointPolar& p) const
{
    const bool ascending = radialMap.s1() <= radialMap.s2();
    const bool wrongSide = ascending ? p.radius() < radialMap.s1() : p.radius() > radialMap.s1();
    // Without the clamp such a radius would give a negative r and appear on the opposite side of
    // the pole.
    const double r = wrongSide ? 0.0 : radialMap.transform(p.radius()) - radialMap.p1();
    const double phi = azimuthMap.transform(p.azimuth());
    return QPointF(pole.x() + r * std::cos(phi), pole.y() - r * std::sin(phi));
}

PolarItem::~PolarItem()
{
    if (plot_) plot_->attachItem(this, false);
}

void PolarItem::attach(PolarPlot* plot)
{
    if (plot == plot_) return;
    if (plot_) plot_->attachItem(this, false);
    plot_ = plot;
    if (plot_) plot_->attachItem(this, true);
}

void PolarItem::setZ(double z)
{
    if (z == z_) return;
    z_ = z;
    if (plot_) plot_->sortItems();
    itemChanged();
}

void PolarItem::setVisible(bool on)
{
    if (on == visible_) return;
    visible_ = on;
    itemChanged();
}

void PolarItem::itemChanged()
{
    if (plot_) plot_->autoRefresh();
}

PolarCanvas::PolarCanvas(PolarPlot* plot) : QFrame(plot), plot_(plot)
{
    setObjectName("plotCanvas");
    setFrameStyle(QFrame::NoFrame);
    // Qt skips clearing the background, which works because drawCanvas fills the whole contents
    // rectangle and there is no frame around it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PolarCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    plot_->drawCanvas(&painter, contentsRect());
}

PolarPlot::PolarPlot(QWidget* parent) : QFrame(parent), canvas_(new PolarCanvas(this))
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas_, 0, 0);
    updateScale(ScaleAzimuth);
    updateScale(ScaleRadius);
}

PolarPlot::~PolarPlot()
{
    const QList<PolarItem*> items = items_;
    // Clearing the list and each plot_ first stops item destructors from calling back into a plot
    // being destroyed.
    items_.clear();
    for (PolarItem* item : items) {
        item->plot_ = nullptr;
        delete item;
    }
}

void PolarPlot::setPlotBackground(const QBrush& brush)
{
    background_ = brush;
    autoRefresh();
}

void PolarPlot::setScale(Scale scale, double min, double max, double step)
{
    ScaleData& s = scales_[scale];
    s.min = min;
    s.max = max;
    s.step = step;
    updateScale(scale);
}

void PolarPlot::setScaleMaxMajor(Scale scale, int maxMajor)
{
    scales_[scale].maxMajor = std::max(1, maxMajor);
    updateScale(scale);
}

void PolarPlot::setScaleMaxMinor(Scale scale, int maxMinor)
{
    scales_[scale].maxMinor = std::max(0, maxMinor);
    updateScale(scale);
}

void PolarPlot::updateScale(Scale scale)
{
    ScaleData& s = scales_[scale];
    s.div = s.engine.divideScale(s.min, s.max, s.maxMajor, s.maxMinor, s.step);
    autoRefresh();
}

void PolarPlot::setAzimuthOrigin(double radians)
{
    origin_ = radians;
    autoRefresh();
}

void PolarPlot::zoom(const QPointF& zoomPos, double zoomFactor)
{
    zoomFactor = std::fabs(zoomFactor);
    // view() divides by the factor, so zero is ignored.
    if (zoomFactor == 0.0) return;
    zoomPos_ = zoomPos;
    zoomFactor_ = zoomFactor;
    autoRefresh();
}

void PolarPlot::pan(double dx, double dy)
{
    const PolarView v = view();
    const double span = std::fabs(v.radialMap.s2() - v.radialMap.s1());
    if (v.radius <= 0.0 || span <= 0.0) return;
    // On a 0 to 1000 scale with radius 200 a pixel is 5 units: dragging 10 pixels right lowers
    // zoomPos x by 50, which moves the pole 10 pixels right. The y sign flips since zoomPos counts
    // upwards.
    const double unitsPerPixel = span / v.radius;
    zoom(zoomPos_ - QPointF(dx * unitsPerPixel, -dy * unitsPerPixel), zoomFactor_);
}

int PolarPlot::plotMargin() const
{
    // Room outside the plot circle for the azimuth scale: major tick, spacing and a label.
    const QFontMetrics fm(font());
    return 8 + 4 + std::max(fm.horizontalAdvance(QStringLiteral("000")), fm.height()) + 4;
}

PolarView PolarPlot::view() const { return view(QRectF(canvas_->contentsRect())); }

PolarView PolarPlot::view(const QRectF& canvasRect) const
{
    PolarView v;
    v.canvasRect = canvasRect;
    // A 600 x 400 canvas with a margin of 40 gives 160 pixels, and zoom factor 0.5 doubles that to
    // 320. The floor of 1 keeps the radius positive on a tiny canvas.
    const double base =
        std::max(1.0, std::min(canvasRect.width(), canvasRect.height()) / 2.0 - plotMargin());
    v.radius = base / zoomFactor_;

    const QwtScaleDiv& rd = scales_[ScaleRadius].div;
    v.radialMap.setScaleInterval(rd.lowerBound(), rd.upperBound());
    v.radialMap.setPaintInterval(0.0, v.radius);
    const QwtScaleDiv& ad = scales_[ScaleAzimuth].div;
    v.azimuthMap.setScaleInterval(ad.lowerBound(), ad.upperBound());
    v.azimuthMap.setPaintInterval(origin_, origin_ + kTwoPi);

    double span = std::fabs(rd.upperBound() - rd.lowerBound());
    if (span <= 0.0) span = 1.0;
    const double pixelsPerUnit = v.radius / span;
    v.pole = canvasRect.center() - QPointF(zoomPos_.x() * pixelsPerUnit, -zoomPos_.y() * pixelsPerUnit);
    return v;
}

QwtInterval PolarPlot::visibleInterval(const PolarView& v) const
{
    const QwtScaleDiv& rd = scales_[ScaleRadius].div;
    const QwtInterval whole(std::min(rd.lowerBound(), rd.upperBound()),
                            std::max(rd.lowerBound(), rd.upperBound()));
    const QRectF plotRect(v.pole.x() - v.radius, v.pole.y() - v.radius, 2 * v.radius, 2 * v.radius);
    const QRectF& cr = v.canvasRect;
    // Nothing is cut off, or nothing of the plot is in sight; both give the whole scale.
    if (cr.contains(plotRect) || !cr.intersects(plotRect)) return whole;

    auto dist = [&](const QPointF& p) { return std::hypot(p.x() - v.pole.x(), p.y() - v.pole.y()); };
    // The farthest point of a rectangle from any given point is one of its corners.
    double dmax = std::max({dist(cr.topLeft()), dist(cr.topRight()), dist(cr.bottomLeft()),
                            dist(cr.bottomRight())});
    double dmin = 0.0;
    if (!cr.contains(v.pole)) {
        // Nearest point of the canvas to the pole.
        const double nx = std::clamp(v.pole.x(), cr.left(), cr.right());
        const double ny = std::clamp(v.pole.y(), cr.top(), cr.bottom());
        dmin = dist(QPointF(nx, ny));
    }
    dmax = std::min(dmax, v.radius);
    // Pixel distances 100 and 400 on a 0 to 1000 scale with radius 500 become 200 and 800; an
    // inverted scale swaps the order, hence min and max.
    const double a = v.radialMap.invTransform(v.radialMap.p1() + dmin);
    const double b = v.radialMap.invTransform(v.radialMap.p1() + dmax);
    return QwtInterval(std::min(a, b), std::max(a, b));
}

QwtPointPolar PolarPlot::invTransform(const QPointF& canvasPos) const
{
    const PolarView v = view();
    const double dx = canvasPos.x() - v.pole.x();
    const double dy = v.pole.y() - canvasPos.y();
    double azimuth = v.azimuthMap.invTransform(std::atan2(dy, dx));
    const double lo = std::min(v.azimuthMap.s1(), v.azimuthMap.s2());
    const double period = std::fabs(v.azimuthMap.s2() - v.azimuthMap.s1());
    if (period > 0.0) {
        // atan2 gives -pi to pi, so straight down with origin 0 on a 0 to 360 scale arrives as
        // -90; fmod keeps the sign and adding one period makes it 270.
        azimuth = lo + std::fmod(azimuth - lo, period);
        if (azimuth < lo) azimuth += period;
    }
    const double radius = v.radialMap.invTransform(v.radialMap.p1() + std::hypot(dx, dy));
    return QwtPointPolar(azimuth, radius);
}

void PolarPlot::drawCanvas(QPainter* painter, const QRectF& canvasRect) const
{
    painter->save();
    painter->setClipRect(canvasRect);
    painter->fillRect(canvasRect, background_);
    const PolarView v = view(canvasRect);
    for (const PolarItem* item : items_) {
        if (!item->isVisible()) continue;
        painter->save();
        item->draw(painter, v);
        painter->restore();
    }
    painter->restore();
}

void PolarPlot::replot() { canvas_->update(); }

void PolarPlot::autoRefresh()
{
    if (autoReplot_) replot();
}

void PolarPlot::attachItem(PolarItem* item, bool on)
{
    items_.removeAll(item);
    if (on) {
        items_.append(item);
        sortItems();
    }
    autoRefresh();
}

void PolarPlot::sortItems()
{
    // Items of equal z keep their list order, so a newly attached one is drawn last among them.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const PolarItem* a, const PolarItem* b) { return a->z() < b->z(); });
}
