#include "export/export_row.h"

namespace cloudwend {

namespace {
constexpr float kQ6DegreeF = 0.015625f;  // one 1/64-degree step
constexpr double kQ6Degree = 0.015625;
}  // namespace

ExportRow exportRow(const node_info& n, double zeroCorrectionDeg, double distanceMm, double quality)
{
    ExportRow r;
    r.originalAngle = static_cast<float>(n.raw_angle_q6 >> 1) * kQ6DegreeF;
    // correction_q6 is (c << 1) | 1 with c signed: an arithmetic shift brings c back.
    r.correctionValue = static_cast<float>(n.correction_q6 >> 1) * kQ6DegreeF;
    r.correctionAngle = (n.angle_q6 >> 1) * kQ6Degree + zeroCorrectionDeg;
    r.zeroAngle = zeroCorrectionDeg;
    r.distance = distanceMm;
    r.quality = quality;
    return r;
}

}  // namespace cloudwend
