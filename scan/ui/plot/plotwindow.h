#pragma once
// Host widget of one Plot (3600 points per revolution); the main window's central widget.
#include <QWidget>

class Plot;
class QGridLayout;

class PlotWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlotWindow(QWidget* parent = nullptr);
    ~PlotWindow() override;

    Plot* plot() const { return plot_; }

private:
    QGridLayout* layout_;
    Plot* plot_;
};
