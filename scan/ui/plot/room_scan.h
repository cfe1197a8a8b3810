#pragma once
// A synthetic revolution of a rectangular room with a pillar and a box, as the per-scan pipeline
// would hand it to the plot: (angle in radians, distance in mm) and (angle, intensity 0..255).
// Used by the demo program and the replot benchmark.
#include <QPointF>
#include <QVector>

struct RoomScan {
    QVector<QPointF> points;
    QVector<QPointF> intensities;
};

// `count` equally spaced samples over one turn, angle 0 straight ahead, growing clockwise.
RoomScan makeRoomScan(int count, unsigned seed = 1);
