#pragma once
// An arrow tag on the right-hand edge of an axis rect that points at a value of an axis and
// shows a text beside it. Its three items belong to the axis' plot.
#include <QBrush>
#include <QObject>
#include <QPen>
#include <QPointer>
#include <QString>

class QCPAxis;
class QCustomPlot;
class QCPItemLine;
class QCPItemText;
class QCPItemTracer;

class AxisTag : public QObject {
    Q_OBJECT
public:
    explicit AxisTag(QCPAxis* parentAxis);
    ~AxisTag() override;

    void setPen(const QPen& pen);
    void setBrush(const QBrush& brush);
    void setText(const QString& text);
    void updatePosition(double value);

    QPen pen() const;
    QBrush brush() const;
    QString text() const;
    QCPItemTracer* tracer() const { return tracer_; }
    QCPItemLine* arrow() const { return arrow_; }
    QCPItemText* label() const { return label_; }

private:
    QCPAxis* axis_;
    QPointer<QCustomPlot> plot_;
    QCPItemTracer* tracer_;
    QCPItemLine* arrow_;
    QCPItemText* label_;
};
