#pragma once
// The values exported for one point of a revolution (all angles in degrees), shared by the
// text and the workbook writers, the viewer's save action and the command-line tool.
#include "protocol.h"

namespace cloudwend {

struct ExportRow {
    float originalAngle = 0;    // (raw_angle_q6 >> 1) / 64, single precision
    float correctionValue = 0;  // (correction_q6 >> 1) / 64, signed, single precision
    double correctionAngle = 0; // (angle_q6 >> 1) / 64 + zero correction, not wrapped
    double zeroAngle = 0;       // the tool's zero correction
    double distance = 0;        // mm, as displayed
    double quality = 0;         // intensity, as displayed (workbook only)
};

// distanceMm and quality are the display pipeline's values for the point.
ExportRow exportRow(const node_info& node, double zeroCorrectionDeg, double distanceMm, double quality);

}  // namespace cloudwend
