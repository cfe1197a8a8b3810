/*
 * Shows a window of intensity values as a line graph over bars, with a tag on the value axis for
 * the middle one. The constructor builds the plot once: axes, layers, graph, bars and tag, then
 * styling and starting ranges. After that intensitySlot replaces the data and repaints, while
 * intensityScale changes only the axis ranges. Graph and bars get the same keys and values, so
 * they stay in step.
 */
#include "plot/qcustomplotform.h"

#include "plot/axistag.h"

#include <QGridLayout>
#include <qcustomplot.h>

namespace {
constexpr double kByteRangeMax = 255.0;    // 8-bit intensities
constexpr double kTenBitRangeMax = 1023.0; // models whose intensities use 10 bits

// The gradient is measured in pixels: below 350 the bottom colour simply continues.
QLinearGradient verticalGradient(const QColor& top, const QColor& bottom)
{
    QLinearGradient gradient;
    gradient.setStart(0, 0);
    gradient.setFinalStop(0, 350);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}
}  // namespace

QcustomPlotForm::QcustomPlotForm(QWidget* parent)
    : QWidget(parent), gridLayout(new QGridLayout(this)), plotwidget(new QCustomPlot(this))
{
    setObjectName(QStringLiteral("QcustomPlotForm"));
    resize(400, 300);
    setWindowTitle(tr("Form"));
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    plotwidget->setObjectName(QStringLiteral("plotwidget"));
    gridLayout->addWidget(plotwidget, 0, 0);

    // The two right-hand axes only make room for the tag: they draw nothing themselves.
    QCPAxisRect* rect = plotwidget->axisRect();
    rect->addAxis(QCPAxis::atRight);
    // Index 0 is the axis the rect came with, index 1 the one just added.
    for (int i = 0; i < 2; ++i) {
        QCPAxis* right = rect->axis(QCPAxis::atRight, i);
        right->setVisible(true);
        right->setTicks(false);
        right->setTickLabels(false);
        right->setBasePen(Qt::NoPen);
        right->setPadding(30);
    }

    graph = plotwidget->addGraph();
    graph->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 1.5), QBrush(Qt::white), 9));
    graph->setPen(QPen(QColor(120, 120, 120), 2));

    // Grid lines, bars and graph are stacked in this order: the bars stay on main, the plot's
    // current layer, between the two added ones.
    plotwidget->addLayer(QStringLiteral("abovemain"), plotwidget->layer(QStringLiteral("main")),
                         QCustomPlot::limAbove);
    plotwidget->addLayer(QStringLiteral("belowmain"), plotwidget->layer(QStringLiteral("main")),
                         QCustomPlot::limBelow);
    graph->setLayer(QStringLiteral("abovemain"));
    plotwidget->xAxis->grid()->setLayer(QStringLiteral("belowmain"));
    plotwidget->yAxis->grid()->setLayer(QStringLiteral("belowmain"));

    barChart = new QCPBars(plotwidget->xAxis, plotwidget->yAxis);
    barChart->setPen(Qt::NoPen);
    barChart->setBrush(QColor(10, 140, 70, 160));
    barChart->setWidth(0.4);

    axisTag = new AxisTag(graph->valueAxis());
    axisTag->setPen(QPen(QColor(250, 120, 0)));

    styleAxes();
    plotwidget->setBackground(verticalGradient(QColor(80, 80, 80), QColor(50, 50, 50)));
    rect->setBackground(verticalGradient(QColor(80, 80, 80), QColor(30, 30, 30)));

    scaleLength = 40;
    // rescaleAxes comes first because the fixed ranges below replace what it computes.
    plotwidget->rescaleAxes();
    plotwidget->yAxis->setRange(0, kByteRangeMax);
    plotwidget->xAxis->setRange(0, scaleLength);
}

QcustomPlotForm::~QcustomPlotForm() = default;

void QcustomPlotForm::styleAxes()
{
    for (QCPAxis* axis : {plotwidget->xAxis, plotwidget->yAxis}) {
        axis->setBasePen(QPen(Qt::white, 1));
        axis->setTickPen(QPen(Qt::white, 1));
        axis->setSubTickPen(QPen(Qt::white, 1));
        axis->setTickLabelColor(Qt::white);
        axis->grid()->setPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
        axis->grid()->setSubGridPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
        axis->grid()->setSubGridVisible(true);
        // Without a pen of its own the zero line is drawn like the other grid lines.
        axis->grid()->setZeroLinePen(Qt::NoPen);
        axis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10));
    }
}

void QcustomPlotForm::intensitySlot(QVector<double> data)
{
    const int n = data.size();
    keys.resize(n);
    // The keys are the indices 0 to n - 1, already ascending, so passing true spares both
    // plottables a sort.
    for (int i = 0; i < n; ++i) keys[i] = i;
    values = data;
    graph->setData(keys, values, true);
    barChart->setData(keys, values, true);
    // With 41 values index 20 is tagged. An empty window clears both plottables but leaves the tag
    // with its last position and text.
    if (n > 0) {
        // The window is centred on the inspected point: tag its value.
        const double value = graph->dataMainValue(n / 2);
        axisTag->updatePosition(value);
        axisTag->setText(QString::number(value, 'f', 2));
    }
    plotwidget->replot(QCustomPlot::rpRefreshHint);
}

// Nothing is repainted here: new ranges show with the next replot, such as the one that ends
// intensitySlot.
void QcustomPlotForm::intensityScale(int scale, bool shift)
{
    if (scale != scaleLength) {
        plotwidget->rescaleAxes();
        scaleLength = scale;
        plotwidget->xAxis->setRange(0, scaleLength);
    }
    // After any rescale, so that the value range asked for is the one shown.
    plotwidget->yAxis->setRange(0, shift ? kTenBitRangeMax : kByteRangeMax);
}

void QcustomPlotForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) setWindowTitle(tr("Form"));
    QWidget::changeEvent(event);
}
