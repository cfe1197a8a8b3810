/*
 * Builds one scan frame per revolution, folds the counters into a running status, and sends both
 * as JSON through publish, which serves the live stream before the recording. The result speaks
 * for the recording alone. setWriter has to come first, since it obtains the recording's channel
 * ids.
 */
#include "stream/scan_publisher.h"

#include "live/scan_pipeline.h"
#include "stream/mcap_writer.h"
#include "stream/stream_server.h"

namespace cloudwend {
namespace stream {

namespace {
constexpr uint64_t kStatusPeriodNs = 1000000000ull;
}

ScanPublisher::ScanPublisher(const LaserScanOptions& options, const LidarStatus& device)
    : options_(options), status_(device)
{
}

void ScanPublisher::setWriter(mcap::Writer* writer)
{
    writer_ = writer;
    if (!writer_) return;
    const uint16_t scanSchema = writer_->addSchema(kLaserScanSchemaName, "jsonschema", laserScanSchema());
    const uint16_t statusSchemaId = writer_->addSchema(kStatusSchemaName, "jsonschema", statusSchema());
    scanChannel_ = writer_->addChannel(scanSchema, kScanTopic, "json");
    statusChannel_ = writer_->addChannel(statusSchemaId, kStatusTopic, "json");
}

bool ScanPublisher::publish(uint32_t channel, const std::string& payload, uint64_t timeNs)
{
    if (server_) server_->publish(channel, payload, timeNs);
    if (!writer_) return true;
    // The writer hands out its own channel ids, so the stream's fixed id is mapped to the one
    // addChannel returned.
    const uint16_t id = channel == kScanChannelId ? scanChannel_ : statusChannel_;
    return writer_->write(id, timeNs, timeNs, payload.data(), payload.size());
}

bool ScanPublisher::revolution(const QVector<node_info>& nodes, const lumirak::StreamCounters& counters)
{
    if (!buildLaserScan(nodes, options_, frame_)) return true;
    ++status_.revolutions;
    const uint8_t f = lastScanFrequency(nodes.constData(), nodes.size());
    // In tenths of a hertz: 100 becomes 10.0 Hz, and 800 points then give a rate of 8000 per
    // second. Zero keeps the previous frequency.
    if (f) status_.scanFrequencyHz = f / 10.0;
    if (!rateGiven_) status_.sampleRateHz = nodes.size() * status_.scanFrequencyHz;
    status_.bytes = counters.bytes;
    status_.packets = counters.packets;
    status_.checksumFailures = counters.checksumFailures;
    status_.points = counters.points;
    if (server_) {
        status_.droppedRevolutions = server_->droppedRevolutions();
        status_.clients = server_->clientCount();
    }
    bool ok = publish(kScanChannelId, frame_.json, frame_.stampNs);
    // A stamp that jumps backwards also triggers a status; otherwise none would go out until the
    // stamps caught up again.
    if (!statusSent_ || frame_.stampNs >= lastStatusNs_ + kStatusPeriodNs || frame_.stampNs < lastStatusNs_) {
        statusSent_ = true;
        lastStatusNs_ = frame_.stampNs;
        // publish stands left of && so that the status is sent even when writing the scan failed.
        ok = publish(kStatusChannelId, statusJson(status_), frame_.stampNs) && ok;
    }
    return ok;
}

}  // namespace stream
}  // namespace cloudwend
