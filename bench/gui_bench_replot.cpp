// Time of one full replot of the scan plot (background, grid, 3600 intensity-coloured points,
// ray, baseline, 30 segment curves) into an off-screen image of a typical canvas size.
#include "bench.h"
#include "plot/plot.h"
#include "plot/room_scan.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <memory>
#include <vector>

namespace {
constexpr int kPoints = 3600;
constexpr int kCanvasPx = 1000;
constexpr int kWarmUp = 20;
constexpr int kRuns = 200;

void runReplotBench()
{
    // QApplication keeps references to argc and argv, so they have to outlive it; static storage
    // ensures that.
    static int argc = 1;
    static char arg0[] = "cloudwend-bench";
    static char* argv[] = {arg0, nullptr};
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) {
        // The platform is chosen while the application object is constructed, so the variable must
        // be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }

    Plot plot(kPoints);
    plot.resize(kCanvasPx, kCanvasPx);
    const RoomScan scan = makeRoomScan(kPoints);
    plot.setIntensityRange(0.0f, 255.0f);
    plot.baseLine(1500.0);
    plot.updata(scan.points, scan.intensities, scan.points[600].x(), scan.points[600].y(),
                scan.intensities[600].y(), true);

    QImage image(kCanvasPx, kCanvasPx, QImage::Format_RGB32);
    const QRectF rect(image.rect());
    std::vector<double> ms;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The painter's construction and end() are inside the timed span, so each sample covers a
        // whole paint session on the image.
        QPainter painter(&image);
        plot.drawCanvas(&painter, rect);
        painter.end();
        // The first 20 replots are dropped, leaving 200 samples without the first-use costs.
        if (i >= kWarmUp) ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // Index 100 of the 200 sorted samples, the upper of the two middle ones, so a few slow replots
    // hardly move the figure.
    bench::report("replot_ms_3600_intensity", ms[ms.size() / 2], "ms");
}

bench::Register r("replot_ms_3600_intensity", [] { runReplotBench(); });
}  // namespace
