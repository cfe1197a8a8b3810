#pragma once
// Nodes as the decoder makes them for a device without intensity samples: the distance word
// is mm << 2 plus two flag bits, quality is 1008 + 4 x flags.
#include <QVector>
#include <initializer_list>

#include "protocol.h"

namespace testnodes {

inline uint16_t q6(double deg) { return static_cast<uint16_t>((static_cast<int>(deg * 64) << 1) | 1); }

inline node_info node(int distanceMm, double angleDeg = 0, int flags = 0, uint8_t frequency = 0)
{
    node_info n{};
    n.distance = static_cast<uint16_t>(distanceMm);
    n.raw_distance = distanceMm ? static_cast<uint16_t>((distanceMm << 2) | flags) : 0;
    n.quality = static_cast<uint16_t>(1008 + 4 * flags);
    n.angle_q6 = q6(angleDeg);
    n.raw_angle_q6 = q6(angleDeg);
    n.correction_q6 = 1;
    n.sync_flag = 2;
    n.scan_frequency = frequency;
    return n;
}

// Points at the given distances, 1 degree apart from 0 degrees.
inline QVector<node_info> revolution(std::initializer_list<int> distances)
{
    QVector<node_info> v;
    double a = 0;
    for (int d : distances) v.append(node(d, a++));
    return v;
}

}  // namespace testnodes
