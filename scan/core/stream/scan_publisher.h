#pragma once
// Turns each revolution into its LaserScan once and hands it to the live-stream server
// and/or an MCAP recording, with a /lidar/status message on the first revolution and then
// once a second of revolution time. Log times are the revolutions' stamps.
//
// The server and the writer are borrowed; either may be null. One thread.
#include <QVector>
#include <cstdint>
#include <string>

#include "packet_decoder.h"
#include "protocol.h"
#include "stream/laser_scan.h"

namespace cloudwend {
namespace mcap {
class Writer;
}
namespace stream {

class StreamServer;

class ScanPublisher {
public:
    ScanPublisher(const LaserScanOptions& options, const LidarStatus& device);

    void setServer(StreamServer* server) { server_ = server; }
    // Adds the two schemas and channels to the writer (call once, before any revolution).
    void setWriter(mcap::Writer* writer);
    // The device's sample rate; without one, the status reports points per revolution
    // times the scan frequency.
    void setSampleRateHz(double hz)
    {
        status_.sampleRateHz = hz;
        rateGiven_ = hz > 0;
    }
    const LaserScanOptions& options() const { return options_; }

    // counters: the driver's decoder counters at this revolution.
    // False when the recording failed (the writer says why).
    bool revolution(const QVector<node_info>& nodes, const lumirak::StreamCounters& counters);
    // The status as it would be published now.
    const LidarStatus& status() const { return status_; }
    uint64_t revolutions() const { return status_.revolutions; }

private:
    bool publish(uint32_t channel, const std::string& payload, uint64_t timeNs);

    LaserScanOptions options_;
    LidarStatus status_;
    StreamServer* server_ = nullptr;
    mcap::Writer* writer_ = nullptr;
    uint16_t scanChannel_ = kScanChannelId, statusChannel_ = kStatusChannelId;
    LaserScanFrame frame_;
    uint64_t lastStatusNs_ = 0;
    bool statusSent_ = false;
    bool rateGiven_ = false;
};

}  // namespace stream
}  // namespace cloudwend
