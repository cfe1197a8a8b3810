#pragma once
// A small chart of a window of intensities around the inspected point (or the exposure value
// while tuning it): a line with circle markers over green bars, and a tag on the right that shows
// the value in the middle of the window.
#include <QVector>
#include <QWidget>

class AxisTag;
class QCPBars;
class QCPGraph;
class QCustomPlot;
class QGridLayout;

class QcustomPlotForm : public QWidget {
    Q_OBJECT
public:
    explicit QcustomPlotForm(QWidget* parent = nullptr);
    ~QcustomPlotForm() override;

    QCustomPlot* plotWidget() const { return plotwidget; }
    QCPGraph* lineGraph() const { return graph; }
    QCPBars* bars() const { return barChart; }
    AxisTag* tag() const { return axisTag; }
    int windowLength() const { return scaleLength; }

public slots:
    void intensitySlot(QVector<double> data);
    void intensityScale(int scale, bool shift);

protected:
    void changeEvent(QEvent* event) override;

private:
    void styleAxes();

    QGridLayout* gridLayout;
    QCustomPlot* plotwidget;
    QCPGraph* graph;
    QCPBars* barChart;
    AxisTag* axisTag;
    int scaleLength = 40;
    QVector<double> keys;
    QVector<double> values;
};
