// One live pass of the per-revolution display pipeline over a 3600-point revolution with the
// distance and the line filter on (filter stage, display loop, intensity window, read-outs),
// without drawing. The revolution is a room: walls, a pillar, near returns, a few marker
// distances and streaks along the beam, so every filter rule does work.
#include "bench.h"
#include "live/scan_display.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr int kPoints = 3600;
constexpr int kWarmUp = 50;
constexpr int kRuns = 1000;

node_info makeNode(double angleDeg, int distanceMm, uint8_t frequency)
{
    node_info n{};
    const uint16_t q6 = static_cast<uint16_t>((static_cast<int>(angleDeg * 64) << 1) | 1);
    n.angle_q6 = q6;
    n.raw_angle_q6 = q6;
    n.distance = static_cast<uint16_t>(distanceMm);
    n.raw_distance = static_cast<uint16_t>(std::min(distanceMm * 4, 65532));
    n.quality = static_cast<uint16_t>(1008 + 4 * (distanceMm % 3));
    n.scan_frequency = frequency;
    n.correction_q6 = 1;
    n.sync_flag = 2;
    return n;
}

QVector<node_info> makeRevolution()
{
    QVector<node_info> scan(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const double a = i * 360.0 / kPoints;
        const double rad = a * 3.141592653589793 / 180.0;
        // A 4 m x 6 m room around the sensor.
        double d = std::min(std::fabs(2000 / std::cos(rad)), std::fabs(1500 / std::sin(rad)));
        if (i % 97 < 5) d = 300 + 150 * (i % 97);            // streaks along the beam
        if (i % 211 == 0) d = 16000;                          // markers
        if (i % 419 == 0) d = 16100;
        if (i % 53 == 7) d = 600;                             // isolated near returns
        scan[i] = makeNode(a, static_cast<int>(std::min(d, 16340.0)), 100);
    }
    scan[0].sync_flag = 1;
    return scan;
}

void runPipelineBench()
{
    const QVector<node_info> revolution = makeRevolution();
    cloudwend::ScanDisplay display;
    cloudwend::DisplayInputs in;
    in.model = QStringLiteral("K7");
    in.filters.distanceFilter = true;
    in.filters.lineFilter = true;
    in.inspectedAngleRad = 1.0;
    in.rateLabel = QStringLiteral("4K");
    in.sampleRate = 4000;

    std::vector<double> ms;
    ms.reserve(kRuns);
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        cloudwend::LivePass pass;
        QElapsedTimer timer;
        timer.start();
        display.countRevolution(kPoints);
        display.live(revolution, kPoints, in, pass);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (i >= kWarmUp) ms.push_back(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    bench::report("pipeline_ms_3600_filters", ms[ms.size() / 2], "ms");
}

bench::Register r("pipeline_ms_3600_filters", runPipelineBench);
}  // namespace
