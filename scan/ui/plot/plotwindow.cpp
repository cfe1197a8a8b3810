/*
 * Hosts one Plot in a layout without margins so that it fills the widget, and deletes it before
 * QWidget's destructor would delete the remaining children.
 */
#include "plot/plotwindow.h"

#include "plot/plot.h"

#include <QGridLayout>

namespace {
constexpr int kPointsPerRevolution = 3600;
}

PlotWindow::PlotWindow(QWidget* parent)
    : QWidget(parent), layout_(new QGridLayout(this)), plot_(new Plot(kPointsPerRevolution, this))
{
    setObjectName(QStringLiteral("PlotWindow"));
    plot_->setObjectName(QStringLiteral("plot"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(plot_, 0, 0);
}

PlotWindow::~PlotWindow() { delete plot_; }
