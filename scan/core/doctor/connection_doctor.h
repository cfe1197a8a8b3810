#pragma once
// The connection doctor: checks that say why a lidar does not connect, one function per
// check, each returning one line's verdict and, when something is wrong, the fix.
//
// All checks block for at most a few seconds (the probe tries each known baud rate for
// kProbeListenMs); run them off the GUI thread or accept the wait. They open the port
// only for the probe and close it again, and send nothing but the device-information
// request and, to a lidar that answered it, a scan start and stop (the sample layout), so
// they change nothing on the device.
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doctor/port_diagnostics.h"
#include "protocol.h"

namespace lumirak {
class ChannelDevice;
}

namespace cloudwend {
namespace doctor {

// How long the probe listens after the request at each rate.
constexpr int kProbeListenMs = 400;

enum class Verdict { Ok, Info, Warning, Failed };
// "ok", "info", "warn", "FAIL".
QString verdictText(Verdict v);

struct Check {
    QString name;    // what was checked, e.g. "port opens"
    Verdict verdict = Verdict::Info;
    QString detail;  // what was found
    QString fix;     // what to do; empty when nothing is wrong
};

struct SerialPortEntry {
    QString path;          // /dev/ttyUSB0
    QString stableName;    // /dev/serial/by-id/... or empty
    QString vendorId, productId;  // 4 hex digits or empty
    QString serialNumber;
    QString description;
};

// Serial ports present now, with their USB identity.
QVector<SerialPortEntry> listSerialPorts();
// One line per port (info), or a warning when there is none.
QVector<Check> checkSerialPorts(const QVector<SerialPortEntry>& ports);

// The port path exists (a dangling /dev/serial/by-id link counts as missing).
Check checkPortExists(const QString& port);
// The path is a character device and, when it can be opened, a terminal.
Check checkPortIsTty(const QString& port);
// The port opens for reading and writing; on EACCES says whether the user is in the
// serial group and what to run; on EBUSY names the holder.
Check checkPortOpens(const QString& port);
// The verdict of an open refused for want of permission, by the user's membership of the
// serial group: not in it, added after this login started, or in it while the node
// belongs to another group. `mode` is the node's "crw-rw---- root:dialout".
Check permissionDenied(const QString& port, const QString& mode, const port_diagnostics::GroupMembership& membership);
// No other process has the port open (found through /proc).
Check checkPortHolders(const QString& port);

// What the probe's bytes show.
struct ProbeAnalysis {
    size_t bytes = 0;
    bool hasDeviceInfo = false;
    lumirak::DeviceInfo info;
    int packetsWithoutIntensity = 0;  // scan packets whose checksum holds with 2-byte samples
    int packetsWithIntensity = 0;     // ... with 3-byte samples (intensity byte + distance word)
};
// Looks through bytes received after a device-information request for the framed reply
// (A5 5A len.. 04 + 20 bytes) and for scan packets in either sample layout.
ProbeAnalysis analyseProbeBytes(const std::vector<uint8_t>& bytes);

// Sends the device-information request on an open channel and listens for listenMs.
ProbeAnalysis probeChannel(lumirak::ChannelDevice& channel, int listenMs = kProbeListenMs);
// How long the layout probe lets a commanded lidar stream (a few revolutions at 5 Hz).
constexpr int kLayoutListenMs = 700;
// Starts the scan on an open channel, listens for listenMs and stops it again.
ProbeAnalysis probeScanLayout(lumirak::ChannelDevice& channel, int listenMs = kLayoutListenMs);

// The model the user expects, if any.
struct ModelExpectation {
    QString name;        // empty: no model given
    int baud = 0;        // the model's default baud rate; 0 when unknown
    bool intensity = false;
    bool singleChannel = false;
};
// False when the name is neither a start-up dialog model nor a catalogue name.
bool expectationFor(const QString& modelName, ModelExpectation* out);

// The "sample layout" check of a stream against the expected model: ok when it matches, a
// warning (with the entries of the model code the lidar reported that fit, and the user
// entry) when the stream has the other layout; nothing when no scan packet arrived.
std::optional<Check> checkSampleLayout(const ProbeAnalysis& stream, const ModelExpectation& model, int reportedCode = -1);

// The baud rates the model list knows, the expected model's first.
std::vector<int> probeBaudRates(const ModelExpectation& model);

struct ProbeResult {
    bool answered = false;  // a lidar identified itself, or streams as the model expects
    int baud = 0;           // the rate (or TCP port) that answered or streamed
    QString model;          // the model that answered
    lumirak::DeviceInfo info;
};

// The device-information request at each rate; one line per rate tried and a summary.
QVector<Check> probeSerial(const QString& port, const ModelExpectation& model, ProbeResult* result);

// Network lidar: the address resolves, a TCP connection is accepted, and the probe.
Check checkAddressResolves(const QString& host);
Check checkTcpConnect(const QString& host, uint16_t port);
QVector<Check> probeTcp(const QString& host, uint16_t port, const ModelExpectation& model, ProbeResult* result);

struct Request {
    QString port;   // device path, address or address:port; empty: list the ports only
    ModelExpectation model;
};
struct Report {
    QVector<Check> checks;
    ProbeResult probe;
};
// Every check that applies, in order; later checks are skipped when an earlier one makes
// them pointless (no port, no permission). Without a port: the checks on every serial
// port present, until one answers.
Report run(const Request& request);
// The checks of one port or address (without the list of ports).
Report runOnPort(const Request& request);

// One check per line: verdict, name, detail and "fix: ...".
QString formatText(const Report& report);
QString formatJson(const Report& report);

}  // namespace doctor
}  // namespace cloudwend
