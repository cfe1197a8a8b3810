#pragma once
// A curve of polar samples: an optional polyline through the samples and a symbol on each.
// Symbols are drawn in chunks so a subclass can colour them chunk by chunk.
#include "plot/polar_plot.h"

#include <QPen>
#include <memory>
#include <qwt_series_data.h>
#include <qwt_symbol.h>

class PolarCurve : public PolarItem {
public:
    enum CurveStyle { NoCurve, Lines };
    static constexpr size_t kSymbolChunk = 500;

    explicit PolarCurve(const QString& title = QString());
    ~PolarCurve() override;

    void setStyle(CurveStyle style) { style_ = style; }
    CurveStyle style() const { return style_; }
    void setPen(const QPen& pen) { pen_ = pen; }
    const QPen& pen() const { return pen_; }
    void setSymbol(QwtSymbol* symbol);  // takes ownership
    const QwtSymbol* symbol() const { return symbol_.get(); }
    void setData(QwtSeriesData<QwtPointPolar>* data);  // takes ownership
    QwtSeriesData<QwtPointPolar>* data() const { return data_.get(); }

    void draw(QPainter* painter, const PolarView& view) const override;

protected:
    virtual void drawSymbols(QPainter* painter, const PolarView& view) const;
    // Screen points of samples [from, to).
    QPolygonF screenPoints(const PolarView& view, size_t from, size_t to) const;

private:
    CurveStyle style_ = Lines;
    QPen pen_;
    std::unique_ptr<QwtSymbol> symbol_;
    std::unique_ptr<QwtSeriesData<QwtPointPolar>> data_;
};
