// Shows the scan plot with a synthetic room revolution and the intensity chart laid over its
// right-hand side, as the main window would. Usage: plot-demo [plot|chart|both] [zoom factor]
#include "plot/plot.h"
#include "plot/plotwindow.h"
#include "plot/qcustomplotform.h"
#include "plot/room_scan.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cmath>

namespace {
constexpr int kPoints = 3600;
constexpr int kInspected = 600;     // 60 degrees: the pillar side of the room
constexpr int kChartWindow = 40;
constexpr int kRefreshMs = 50;      // 20 revolutions per second

// Takes the intensities around centre, from centre - length / 2 up to but excluding centre +
// length / 2: 600 and 40 give indices 580 to 619. Adding the size before the modulo wraps across
// the start of the revolution, so -5 becomes 3595 of 3600. The scan must not be empty.
QVector<double> intensityWindow(const RoomScan& scan, int centre, int length)
{
    QVector<double> values;
    for (int i = centre - length / 2; i < centre + length / 2; ++i) {
        const int j = (i + scan.intensities.size()) % scan.intensities.size();
        values.append(scan.intensities[j].y());
    }
    return values;
}

void feed(Plot* plot, QcustomPlotForm* chart, unsigned seed)
{
    const RoomScan scan = makeRoomScan(kPoints, seed);
    const QPointF& p = scan.points[kInspected];
    const double intensity = scan.intensities[kInspected].y();
    // A fixed range keeps the colours comparable from one revolution to the next; the main window
    // uses each revolution's own minimum and maximum.
    plot->setIntensityRange(0.0f, 255.0f);
    plot->updata(scan.points, scan.intensities, p.x(), p.y(), intensity, true);
    plot->replot();
    // The chart is null when only the plot is shown.
    if (chart) chart->intensitySlot(intensityWindow(scan, kInspected, kChartWindow));
}
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    if (mode == QLatin1String("chart")) {
        auto* chart = new QcustomPlotForm;
        // The chart deletes itself when closed, so it has to live on the heap.
        chart->setAttribute(Qt::WA_DeleteOnClose);
        chart->move(0, 0);
        chart->show();
        const RoomScan scan = makeRoomScan(kPoints);
        chart->intensitySlot(intensityWindow(scan, kInspected, kChartWindow));
        return app.exec();
    }

    PlotWindow window;
    window.setWindowTitle(QStringLiteral("plot-demo"));
    Plot* plot = window.plot();
    QcustomPlotForm* chart = nullptr;
    if (mode == QLatin1String("both")) {
        chart = new QcustomPlotForm(&window);
        chart->setFixedSize(screen.width() / 4, screen.height() / 3);
        chart->move(screen.width() - chart->width() - 20, screen.height() / 6);
    }

    // Two walls as extracted segments, the baseline 1.5 m ahead, the read-outs.
    const double deg = 3.141592653589793 / 180.0;
    // A straight wall at perpendicular distance d lies at range d / cos(angle from its normal).
    // The first wall faces 0 degrees: 3500 / cos(40) is about 4569 mm.
    plot->updatedata({QPointF(-40 * deg, 3500 / std::cos(40 * deg)),
                      QPointF(55 * deg, 3500 / std::cos(55 * deg))}, 0);
    // This wall's normal points to 180 degrees, so 120 degrees is 60 away from it: 2500 / cos(60)
    // = 5000 mm.
    plot->updatedata({QPointF(120 * deg, 2500 / std::cos(60 * deg)),
                      QPointF(200 * deg, 2500 / std::cos(20 * deg))}, 1);
    plot->baseLine(1500.0);
    plot->setFrequency(10.02);
    plot->updateRate(QStringLiteral("04K(4012.50)"));
    feed(plot, chart, 1);

    if (argc > 2) plot->zoom(QPointF(), QString::fromLocal8Bit(argv[2]).toDouble());
    window.setGeometry(screen);
    window.show();

    unsigned seed = 1;
    QTimer timer;
    // Seed 1 is already on screen, so the timer starts with 2. The captured locals outlive the
    // event loop.
    QObject::connect(&timer, &QTimer::timeout, [&] { feed(plot, chart, ++seed); });
    timer.start(kRefreshMs);
    return app.exec();
}
