#pragma once
// One revolution as a foxglove.LaserScan (JSON encoding), and the /lidar/status object:
// what the live stream sends and the MCAP recordings hold, built once per revolution.
//
// Angles: counter-clockwise from the lidar's front seen from above (live/scan_bearing.h),
// after the display's zero correction. One bin per point of the revolution, the bins evenly
// spaced over the turn with bin floor(N/2) at bearing 0; every point goes to the bin nearest
// its measured bearing (the nearer return wins when two share one); a bin without a return
// holds 0. Ranges in metres.
#include <QString>
#include <QVector>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"
#include "stream/json_text.h"

namespace cloudwend {
namespace stream {

// The topics, schema names and channel ids both the server and the recordings use.
constexpr const char* kScanTopic = "/scan";
constexpr const char* kStatusTopic = "/lidar/status";
constexpr const char* kLaserScanSchemaName = "foxglove.LaserScan";
constexpr const char* kStatusSchemaName = "cloudwend.LidarStatus";
constexpr uint32_t kScanChannelId = 1;
constexpr uint32_t kStatusChannelId = 2;
constexpr const char* kDefaultFrameId = "lidar";

// JSON Schemas (draft 2020-12 documents) of the two channels.
const std::string& laserScanSchema();
const std::string& statusSchema();

struct LaserScanOptions {
    QString model;              // decides distance and intensity rules as in the display
    bool clockwise = true;      // the head's direction of rotation
    double correctionDeg = 0;   // the display's zero correction
    std::string frameId = kDefaultFrameId;
    bool intensities = false;   // the stream carries intensity bytes
};

struct LaserScanFrame {
    uint64_t stampNs = 0;       // stamp of the revolution's first point
    int bins = 0;
    double startAngle = 0, endAngle = 0;
    std::vector<float> ranges;        // metres
    std::vector<float> intensities;   // empty without intensities
    std::string json;                 // the message as sent
};

// False (out untouched) for an empty revolution.
bool buildLaserScan(const QVector<node_info>& revolution, const LaserScanOptions& options, LaserScanFrame& out);

// What /lidar/status reports.
struct LidarStatus {
    std::string model;
    std::string firmware;       // "major.minor"
    int hardware = 0;
    std::string serial;
    double scanFrequencyHz = 0; // from the revolution-start packets
    double sampleRateHz = 0;
    std::string health;         // "good", "warning", "error" or "unknown"
    int healthCode = -1;
    uint64_t bytes = 0, packets = 0, checksumFailures = 0, points = 0;  // the driver's counters
    uint64_t revolutions = 0;
    uint64_t droppedRevolutions = 0;  // revolutions dropped for slow clients, all clients together
    int clients = 0;
};
std::string statusJson(const LidarStatus& status);

}  // namespace stream
}  // namespace cloudwend
