#include "plot/axistag.h"

#include <qcustomplot.h>

AxisTag::AxisTag(QCPAxis* parentAxis)
    : QObject(parentAxis), axis_(parentAxis), plot_(parentAxis->parentPlot())
{
    QCustomPlot* plot = plot_;

    // Invisible anchor at the right edge of the axis rect, at the tagged value.
    tracer_ = new QCPItemTracer(plot);
    tracer_->setVisible(false);
    tracer_->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
    tracer_->position->setTypeY(QCPItemPosition::ptPlotCoords);
    tracer_->position->setAxisRect(axis_->axisRect());
    tracer_->position->setAxes(nullptr, axis_);
    tracer_->position->setCoords(1, 0);

    arrow_ = new QCPItemLine(plot);
    arrow_->setLayer(QStringLiteral("overlay"));
    arrow_->setClipToAxisRect(false);
    arrow_->setHead(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10));
    arrow_->end->setParentAnchor(tracer_->position);
    arrow_->start->setParentAnchor(arrow_->end);
    arrow_->start->setCoords(15, 0);

    label_ = new QCPItemText(plot);
    label_->setLayer(QStringLiteral("overlay"));
    label_->setClipToAxisRect(false);
    label_->setPadding(QMargins(3, 0, 3, 0));
    label_->setBrush(QBrush(Qt::white));
    label_->setPen(QPen(Qt::blue));
    label_->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_->position->setParentAnchor(arrow_->start);
}

AxisTag::~AxisTag()
{
    // The items belong to the plot; remove them unless the plot is already tearing down.
    if (QCustomPlot* plot = plot_.data()) {
        if (plot->hasItem(label_)) plot->removeItem(label_);
        if (plot->hasItem(arrow_)) plot->removeItem(arrow_);
        if (plot->hasItem(tracer_)) plot->removeItem(tracer_);
    }
}

void AxisTag::setPen(const QPen& pen)
{
    arrow_->setPen(pen);
    label_->setPen(pen);
}

void AxisTag::setBrush(const QBrush& brush) { label_->setBrush(brush); }

void AxisTag::setText(const QString& text) { label_->setText(text); }

QPen AxisTag::pen() const { return label_->pen(); }
QBrush AxisTag::brush() const { return label_->brush(); }
QString AxisTag::text() const { return label_->text(); }

void AxisTag::updatePosition(double value)
{
    tracer_->position->setCoords(1, value);
    // The arrow points at the value just outside the axis rect, past the axis' offset.
    arrow_->end->setCoords(axis_->offset(), 0);
}
