/*
 * Draws a series of polar samples as a polyline, as symbols or both. draw passes ranges of samples
 * to screenPoints, which maps them through the view, and paints symbols last so they lie on top of
 * the line. The curve owns its symbol and data; setting a new one deletes the old.
 */
#include "plot/polar_curve.h"

#include <QPainter>
#include <algorithm>

PolarCurve::PolarCurve(const QString& title) { setTitle(title); }

PolarCurve::~PolarCurve() = default;

void PolarCurve::setSymbol(QwtSymbol* symbol) { symbol_.reset(symbol); }

void PolarCurve::setData(QwtSeriesData<QwtPointPolar>* data) { data_.reset(data); }

QPolygonF PolarCurve::screenPoints(const PolarView& view, size_t from, size_t to) const
{
    QPolygonF points;
    points.reserve(static_cast<int>(to - from));
    for (size_t i = from; i < to; ++i) points.append(view.transform(data_->sample(i)));
    return points;
}

void PolarCurve::draw(QPainter* painter, const PolarView& view) const
{
    if (!data_ || data_->size() == 0) return;
    // A single sample makes no line and shows only as a symbol.
    if (style_ == Lines && data_->size() > 1 && pen_.style() != Qt::NoPen) {
        painter->setPen(pen_);
        painter->setBrush(Qt::NoBrush);
        painter->drawPolyline(screenPoints(view, 0, data_->size()));
    }
    if (symbol_ && symbol_->style() != QwtSymbol::NoSymbol) drawSymbols(painter, view);
}

void PolarCurve::drawSymbols(QPainter* painter, const PolarView& view) const
{
    const size_t n = data_->size();
    for (size_t from = 0; from < n; from += kSymbolChunk) {
        // The last chunk is cut to the samples left.
        const size_t to = std::min(n, from + kSymbolChunk);
        symbol_->drawSymbols(painter, screenPoints(view, from, to));
    }
}
