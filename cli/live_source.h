#pragma once
// The revolutions of a lidar as they come, for the commands that run until interrupted
// (stream, record to .mcap): connects and identifies as the viewer's start-up does, reads
// what /lidar/status reports (firmware, serial, health, direction), then runs the viewer's
// acquisition thread and hands every revolution to a callback on the caller's thread.
//
// Needs a QCoreApplication; the caller runs its event loop. One per process.
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <string>

#include "cli_device.h"
#include "packet_decoder.h"
#include "protocol.h"
#include "stream/laser_scan.h"

class MainInterfaceThread;

namespace cli {

class LiveSource {
public:
    ~LiveSource();

    // Opens the port, sets the decoding and identifies; false with *error (exit 1).
    bool open(const DeviceTarget& target, std::string* error);
    // What was learnt about the device, as /lidar/status reports it.
    const cloudwend::stream::LidarStatus& device() const { return device_; }
    bool clockwise() const { return clockwise_; }
    double zeroCorrectionDeg() const { return angleOffset_; }
    double sampleRateHz() const;

    // Starts the acquisition; every revolution goes to onRevolution, a lost connection to
    // onFailure (with the cause), both on the caller's thread.
    void start(std::function<void(const QVector<node_info>&)> onRevolution,
               std::function<void(const QString&)> onFailure);
    lumirak::StreamCounters counters() const;
    // Stops the acquisition and closes the port. False when the thread did not end in time.
    bool stop();

private:
    DeviceTarget target_;
    cloudwend::stream::LidarStatus device_;
    bool clockwise_ = true;
    double angleOffset_ = 0;
    MainInterfaceThread* thread_ = nullptr;
    bool opened_ = false;
    bool stopping_ = false;
};

// SIGINT and SIGTERM end the event loop with exit code 0 (checked every 100 ms) instead of
// killing the process, so servers close and recordings get their summary.
void quitOnInterrupt();
bool interrupted();

}  // namespace cli

namespace cli {

// --zero DEG and --frame-id ID, shared by stream, record (.mcap) and convert. Without
// --zero the device's own correction (identify) applies. False with *error (usage).
struct StreamOptionValues {
    bool hasZero = false;
    double zeroDeg = 0;
    std::string frameId = cloudwend::stream::kDefaultFrameId;
};
bool readStreamOptions(const Args& args, StreamOptionValues* out, std::string* error);
// The help lines of those options.
const char* streamOptionsHelp();

}  // namespace cli

#include "stream/mcap_format.h"

namespace cli {

// One live run: the revolutions to a stream server, an MCAP recording, or both, for
// `seconds` (0: until interrupted). Creates the application object; returns the exit code.
struct LiveRun {
    const char* command = "stream";  // prefix of its messages
    double seconds = 0;
    StreamOptionValues stream;
    bool serve = false;
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 8765;
    std::string mcapPath;            // empty: no recording
    cloudwend::mcap::Compression compression = cloudwend::mcap::Compression::Zstd;
};
int runLive(const DeviceTarget& target, const LiveRun& run);

}  // namespace cli
