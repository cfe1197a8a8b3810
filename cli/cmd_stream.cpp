// cloudwend-cli stream: serves the revolutions of a lidar live over the Foxglove WebSocket
// protocol (channels /scan and /lidar/status), until interrupted or for a while. The same
// run loop writes MCAP recordings for `record --out FILE.mcap`.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>
#include <QTranslator>
#include <csignal>
#include <cstdio>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "live_source.h"
#include "stream/mcap_writer.h"
#include "stream/scan_publisher.h"
#include "stream/stream_server.h"

namespace cli {

namespace {
// HOST:PORT, HOST an IPv4 address, "localhost" or a bracketed IPv6 address.
bool parseListen(const std::string& text, std::string* host, uint16_t* port)
{
    // The last colon splits host from port, so the colons of an IPv6 address stay in the host:
    // "[::1]:8765" gives "[::1]", then "::1" without brackets, and port 8765. A leading colon, as
    // in ":8765", means no host and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    long p = 0;
    if (!parseInt(text.substr(colon + 1), 0, 65535, &p)) return false;
    // QHostAddress reads numeric addresses only and looks up no names, so "localhost" needs its
    // own exception and other host names are refused. The outputs are written after this last
    // check; a failed parse leaves the caller's values alone.
    if (h != "localhost" && QHostAddress(QString::fromStdString(h)).isNull()) return false;
    *host = h;
    *port = static_cast<uint16_t>(p);
    return true;
}
}  // namespace

// Shared by stream and record: run.serve turns on the server, a non-empty run.mcapPath the file,
// and the publisher feeds whichever is set. Everything is set up first, then the event loop runs
// until the deadline, an interrupt or a failure calls for its end. The callbacks only note what
// went wrong and leave the loop; reporting and the final exit code come after it, once source,
// server and file have been closed in that order.
int runLive(const DeviceTarget& target, const LiveRun& run)
{
    int argc = 1;
    char name[] = "cloudwend-cli";
    char* argvq[] = {name, nullptr};
    // The application object keeps references to argc and argvq, so they have to outlive it. It
    // must exist before the timers and the event loop are used.
    QCoreApplication app(argc, argvq);
    QTranslator english;
    if (english.load(QStringLiteral(":/translations/cloudwend_en.qm"))) app.installTranslator(&english);
    const std::string prefix = std::string(run.command) + ": ";

    // The listening socket first: a port in use fails before the lidar is touched.
    cloudwend::stream::StreamServer server(cloudwend::stream::lidarChannels());
    if (run.serve) {
        // "localhost" is no numeric address and would give a null QHostAddress, so it is mapped to
        // the IPv4 loopback address by hand.
        const QHostAddress address = run.listenHost == "localhost" ? QHostAddress(QHostAddress::LocalHost)
                                                                   : QHostAddress(QString::fromStdString(run.listenHost));
        QString why;
        if (!server.listen(address, run.listenPort, &why)) {
            printError("cannot listen on " + run.listenHost + ":" + std::to_string(run.listenPort) + ": " +
                       why.toStdString());
            return kExitDevice;
        }
    }

    LiveSource source;
    std::string error;
    if (!source.open(target, &error)) {
        printError(error);
        return kExitDevice;
    }
    cloudwend::stream::LaserScanOptions options;
    options.model = target.model;
    options.clockwise = source.clockwise();
    // A separate flag tells "--zero 0" from no --zero: the first overrides the device's own
    // correction with 0, the second keeps it.
    options.correctionDeg = run.stream.hasZero ? run.stream.zeroDeg : source.zeroCorrectionDeg();
    options.frameId = run.stream.frameId;
    options.intensities = target.intensity;
    cloudwend::stream::ScanPublisher publisher(options, source.device());
    publisher.setSampleRateHz(source.sampleRateHz());

    cloudwend::mcap::Writer writer;
    if (!run.mcapPath.empty()) {
        // A full disk must end in an error message, not in SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        // The source is already open at this point, so giving up has to stop it, unlike the
        // failures further up.
        if (!writer.open(run.mcapPath, run.compression)) {
            printError(writer.error());
            source.stop();
            return kExitDevice;
        }
        publisher.setWriter(&writer);
    }
    if (run.serve) {
        publisher.setServer(&server);
        // Only the URL goes to stdout, flushed at once, so a script reading a pipe gets it while
        // the stream is running. The hint for people goes to stderr.
        std::printf("%s\n", server.url().toStdString().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "%sopen %s in a Foxglove-protocol viewer (Foxglove, Lichtblick); Ctrl+C ends\n",
                     prefix.c_str(), server.url().toStdString().c_str());
    }

    QString failure;
    std::string writeFailure;
    // The callbacks hold references to locals of this function, so the source has to be stopped
    // before the function returns.
    source.start(
        [&](const QVector<node_info>& nodes) {
            // Set again with each revolution, so a rate the source learns or changes after the
            // start is picked up.
            publisher.setSampleRateHz(source.sampleRateHz());
            // The publisher is called first, even after a failure; the second test then keeps the
            // earliest error text from being overwritten by later ones.
            if (!publisher.revolution(nodes, source.counters()) && writeFailure.empty()) {
                writeFailure = writer.error();
                app.exit(kExitDevice);
            }
        },
        [&](const QString& why) {
            failure = why;
            app.exit(kExitDevice);
        });
    quitOnInterrupt();
    QTimer deadline;
    // Zero seconds means no deadline: the timer is never started and the run lasts until
    // interrupted.
    if (run.seconds > 0) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &app, [&] { app.exit(kExitOk); });
        // The longest time the commands accept, 864000 s, makes 864000000 ms, which still fits the
        // timer's int.
        deadline.start(static_cast<int>(run.seconds * 1000));
    }
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        // The line names only the outputs in use: a stream reads like "stream: 120 revolutions, 1
        // client(s), 0 dropped", a recording shows bytes instead.
        std::string line = prefix + std::to_string(publisher.revolutions()) + " revolutions";
        if (run.serve) line += ", " + std::to_string(server.clientCount()) + " client(s), " +
                               std::to_string(server.droppedRevolutions()) + " dropped";
        if (!run.mcapPath.empty()) line += ", " + std::to_string(writer.bytesWritten()) + " bytes";
        printProgress(line);
    });
    progress.start(1000);

    int code = app.exec();
    progress.stop();
    endProgress();
    // Stopped before the server and the file are closed, as its callback publishes to both. The
    // result is kept for the very end, because the file still has to be completed if the stop
    // failed.
    const bool ended = source.stop();
    server.close();
    // Let the close frames go out.
    QTimer::singleShot(50, &app, [&] { app.quit(); });
    // A second, short run of the event loop, needed because sockets send only while events are
    // processed. Its return value is dropped, so code keeps the outcome of the first run.
    app.exec();

    if (!run.mcapPath.empty()) {
        // Closed even after a failed write. The earlier error is preferred in the message, as it
        // is nearer to the cause than whatever closing reports.
        const bool closed = writer.close();
        if (!writeFailure.empty() || !closed) {
            printError("the recording failed: " + (writeFailure.empty() ? writer.error() : writeFailure) + "; " +
                       run.mcapPath + " holds the part completed before");
            code = kExitDevice;
        } else {
            std::fprintf(stderr, "%s%llu messages, %llu bytes written to %s\n", prefix.c_str(),
                         static_cast<unsigned long long>(writer.messageCount()),
                         static_cast<unsigned long long>(writer.bytesWritten()), run.mcapPath.c_str());
        }
    }
    // Comes after the report on the file, so a lidar that fails midway yields both: a completed
    // recording and an exit code that says the run was cut short.
    if (!failure.isEmpty()) {
        printError(target.port + ": " + failure.toStdString());
        code = kExitDevice;
    } else if (code == kExitOk && publisher.revolutions() == 0) {
        // Applies only to a run that otherwise ended well; without it, a stream or recording with
        // nothing in it would pass for a success.
        printError("the device on " + target.port + " sent no complete revolution");
        code = kExitDevice;
    }
    if (!ended) {
        printError("the acquisition did not stop in time");
        std::fflush(stdout);
        std::fflush(stderr);
        // Returning would run the destructors of objects the acquisition may still be using. _Exit
        // skips them, but does not flush stdio either, hence the two calls before it.
        std::_Exit(code);
    }
    return code;
}

// Only turns the options into a LiveRun; options not given keep the values LiveRun starts with.
// Bad values are refused here, before a socket or the lidar is touched.
int cmdStream(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int done = readDeviceCommand(
        argv, {"listen", "seconds", "zero", "frame-id"}, {},
        "Usage: cloudwend-cli stream --port PORT --model NAME [--baud N] [--listen HOST:PORT] [--seconds S]\n"
        "Serves the lidar's revolutions live over the Foxglove WebSocket protocol (foxglove.websocket.v1):\n"
        "/scan as foxglove.LaserScan, /lidar/status with the device and stream counters. Prints the URL to\n"
        "open; runs until interrupted (Ctrl+C) or for S seconds.\n",
        "  --listen HOST:PORT  address to serve on (default 127.0.0.1:8765; another interface only when named)\n"
        "  --seconds S     stop after S seconds (default: run until interrupted)\n"
        "  --zero DEG      zero correction added to every angle (default: the device's own)\n"
        "  --frame-id ID   frame of reference of the scans (default lidar)\n",
        &args, &target);
    if (done >= 0) return done;
    LiveRun run;
    run.command = "stream";
    run.serve = true;
    std::string error;
    if (args.has("listen") && !parseListen(args.value("listen"), &run.listenHost, &run.listenPort)) {
        printError("--listen must be HOST:PORT, for example 127.0.0.1:8765");
        return kExitUsage;
    }
    // The number is parsed straight into run.seconds and the range tested afterwards, which is
    // harmless as a bad value returns at once. The upper limit is ten days.
    if (args.has("seconds") && (!parseDouble(args.value("seconds"), &run.seconds) || run.seconds < 0.1 || run.seconds > 864000)) {
        printError("--seconds must be a number from 0.1 to 864000");
        return kExitUsage;
    }
    // The same reader serves record's .mcap path, so --zero and --frame-id are parsed alike in
    // both commands.
    if (!readStreamOptions(args, &run.stream, &error)) {
        printError(error);
        return kExitUsage;
    }
    return runLive(target, run);
}

}  // namespace cli
