// The live stream and the MCAP recordings.
//
//   stream_cpu_percent   extra CPU of `cloudwend-cli stream` with two subscribed clients over
//                        that of `cloudwend-cli scan` on the same stream (a `lidarsim` K8 at
//                        20000 samples/s), each measured over 15 s after 5 s of warm-up, in %
//                        of one core (goal <= 1)
//   stream_latency_ms    99th percentile, over the same 15 s, of the time from the last packet
//                        of a revolution (its last sample's stamp) to the revolution's Message
//                        Data frame at a client on 127.0.0.1 (goal <= 20)
//   mcap_write_mb_per_s  LaserScan messages of 2000 points written into a zstd-chunked MCAP
//                        file, message bytes per second
//
// The first two share one run. The executables are found beside this one
// (../cli/cloudwend-cli, ../sim/lidarsim) unless CLOUDWEND_CLI_BIN / LIDARSIM_BIN name them.
#include "bench.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "stream/laser_scan.h"
#include "stream/mcap_writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kWarmUpMs = 5000;
constexpr int kWindowMs = 15000;
constexpr double kSamplesPerSecond = 20000;

// The environment variable wins. Otherwise the path is resolved from the running executable's
// folder, not the working directory: /b/bench/x with ../sim/lidarsim gives /b/sim/lidarsim.
std::string beside(const char* env, const char* relative)
{
    if (const char* path = std::getenv(env)) return path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / relative).lexically_normal().string();
}

// User plus system time in clock ticks, or -1 when the process has no readable stat line.
long cpuTicks(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name in field 2 may itself hold spaces or brackets, so parsing starts after the
    // last closing one. Two characters further is field 3, where the loop's count begins; fields
    // 14 and 15 are the user and system times.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return utime + stime;
}

// Waits while still running the event loop, without which the web sockets would deliver nothing.
// The 1 ms sleep keeps the wait from occupying a core.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

// The latency subtracts message stamps from this value, so it holds only when both come from the
// same clock and epoch.
uint64_t wallNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// CPU of a running process over the window after the warm-up, in % of one core.
double cpuPercentOf(QProcess& p)
{
    spin(kWarmUpMs);
    const long t0 = cpuTicks(p.processId());
    QElapsedTimer t;
    t.start();
    spin(kWindowMs);
    const long t1 = cpuTicks(p.processId());
    // Divides by the time really elapsed, as spin() can overrun. At 100 ticks per second, 45 ticks
    // over 15 s are 3 %.
    return 100.0 * (t1 - t0) / sysconf(_SC_CLK_TCK) / (t.elapsed() / 1000.0);
}

// done means the run was attempted, ok that its figures are valid; callers report only when ok is
// set.
struct StreamRun {
    bool done = false;
    bool ok = false;
    double extraCpu = 0;
    double latencyP99Ms = 0;
};

StreamRun& streamRun()
{
    static StreamRun run;
    if (run.done) return run;
    // Set before any work, so a failed run is not repeated for the second figure.
    run.done = true;
    int argc = 1;
    char name[] = "cloudwend-bench";
    char* argv[] = {name, nullptr};
    // Declared ahead of the processes and sockets, so it is destroyed after them on every return
    // path.
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    QTemporaryDir dir;
    const QString tty = dir.path() + QStringLiteral("/ttyLIDAR");
    QProcess sim;
    sim.start(QString::fromStdString(beside("LIDARSIM_BIN", "../sim/lidarsim")),
              {QStringLiteral("--pty"), tty, QStringLiteral("--model"), QStringLiteral("K8"), QStringLiteral("--rate-code"),
               QStringLiteral("3")});
    // Allows about 250 x 20 ms = 5 s for the terminal to appear.
    for (int i = 0; i < 250 && !QFile::exists(tty); ++i) spin(20);
    if (!QFile::exists(tty)) {
        std::fprintf(stderr, "stream benchmarks: the virtual lidar made no pty\n");
        return run;
    }
    const QString cli = QString::fromStdString(beside("CLOUDWEND_CLI_BIN", "../cli/cloudwend-cli"));
    const QStringList device = {QStringLiteral("--port"), tty, QStringLiteral("--model"), QStringLiteral("K8")};

    // The reference must still be running when its ticks are read, 20 s after the start. 1000
    // revolutions last that long at anything below 50 per second.
    QProcess scan;
    scan.start(cli, QStringList{QStringLiteral("scan")} + device +
                        QStringList{QStringLiteral("--revolutions"), QStringLiteral("1000"), QStringLiteral("--out"),
                                    dir.path() + QStringLiteral("/reference.csv")});
    const double scanCpu = cpuPercentOf(scan);
    scan.kill();
    // The scan has to be gone before the stream opens the same terminal.
    scan.waitForFinished(5000);

    QProcess stream;
    // Port 0 lets the system pick a free port, so the address is known only from the first line of
    // output, awaited for about 20 s.
    stream.start(cli, QStringList{QStringLiteral("stream")} + device +
                          QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QByteArray out;
    for (int i = 0; i < 1000 && !out.contains('\n'); ++i) {
        spin(20);
        out += stream.readAllStandardOutput();
    }
    const QString url = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (!url.startsWith(QLatin1String("ws://"))) {
        std::fprintf(stderr, "stream benchmarks: cloudwend-cli stream printed no URL: %s\n",
                     stream.readAllStandardError().constData());
        return run;
    }
    std::vector<double> latencies;
    bool measuring = false;
    int revolutions = 0;
    // The caller owns the returned socket; the handlers use the raw pointer and run only while
    // events are processed. Each client subscribes once it sees an advertise message, always to
    // channel 1.
    auto client = [&](uint32_t id) {
        auto ws = std::make_unique<QWebSocket>();
        QWebSocket* raw = ws.get();
        QObject::connect(raw, &QWebSocket::textMessageReceived, [raw, id](const QString& t) {
            if (t.contains(QLatin1String("\"advertise\"")))
                raw->sendTextMessage(
                    QStringLiteral(R"({"op":"subscribe","subscriptions":[{"id":%1,"channelId":1}]})").arg(id));
        });
        QObject::connect(raw, &QWebSocket::binaryMessageReceived, [&, id](const QByteArray& b) {
            // Taken before the JSON is parsed, so this client's own decoding does not count as
            // latency.
            const uint64_t now = wallNs();
            // Client 2 only adds load. The 13 bytes skipped below are the frame's header: opcode
            // 1, subscription id 4, timestamp 8.
            if (id != 1 || !measuring || b.size() < 13) return;
            const QJsonObject scanMsg = QJsonDocument::fromJson(b.mid(13)).object();
            const QJsonObject ts = scanMsg["timestamp"].toObject();
            const double first = ts["sec"].toDouble() * 1e9 + ts["nsec"].toDouble();
            // The message stamp belongs to the first sample, so the last one is derived from the
            // sample spacing of 50 µs. With 2000 ranges it lies 1999 x 50 µs = 99.95 ms later.
            const double last = first + (scanMsg["ranges"].toArray().size() - 1) * (1e9 / kSamplesPerSecond);
            latencies.push_back((static_cast<double>(now) - last) / 1e6);
            ++revolutions;
        });
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Sec-WebSocket-Protocol", "foxglove.websocket.v1");
        raw->open(request);
        return ws;
    };
    auto a = client(1);
    auto b = client(2);
    spin(kWarmUpMs);
    measuring = true;
    const long t0 = cpuTicks(stream.processId());
    QElapsedTimer t;
    t.start();
    spin(kWindowMs);
    const long t1 = cpuTicks(stream.processId());
    // Closes the window before the shutdown, so late frames do not enter the percentile.
    measuring = false;
    const double streamCpu = 100.0 * (t1 - t0) / sysconf(_SC_CLK_TCK) / (t.elapsed() / 1000.0);
    stream.terminate();
    stream.waitForFinished(10000);
    sim.terminate();
    sim.waitForFinished(5000);
    if (latencies.empty()) {
        std::fprintf(stderr, "stream benchmarks: no LaserScan arrived\n");
        return run;
    }
    std::sort(latencies.begin(), latencies.end());
    // Nearest-rank percentile: 150 samples give ceil(148.5) = 149, hence index 148. The empty case
    // has returned above, so the index cannot go below 0.
    run.latencyP99Ms = latencies[static_cast<size_t>(std::ceil(0.99 * latencies.size())) - 1];
    // A difference of two separate measurements, so noise can make it slightly negative.
    run.extraCpu = streamCpu - scanCpu;
    run.ok = true;
    std::fprintf(stderr,
                 "stream benchmarks: scan %.2f %%, stream with two clients %.2f %% of a core; %d revolutions, "
                 "latency median %.2f ms, max %.2f ms\n",
                 scanCpu, streamCpu, revolutions, latencies[latencies.size() / 2], latencies.back());
    return run;
}

// Whichever of the two stream figures runs first pays for the shared run; the other reads the
// stored result.
bench::Register cpu("stream_cpu_percent", [] {
    const StreamRun& r = streamRun();
    if (r.ok) bench::report("stream_cpu_percent", r.extraCpu, "%");
});

bench::Register latency("stream_latency_ms", [] {
    const StreamRun& r = streamRun();
    if (r.ok) bench::report("stream_latency_ms", r.latencyP99Ms, "ms");
});

bench::Register mcapWrite("mcap_write_mb_per_s", [] {
    // A room of walls at 20000 samples/s and 10 Hz: 2000 points a revolution, with
    // intensities and a few millimetres of noise, so no two revolutions are alike.
    constexpr int kFrames = 32;
    std::vector<std::string> frames;
    // A fixed seed gives the same frames each time. The generator relies on unsigned 32-bit
    // wrap-around.
    uint32_t noise = 12345;
    for (int k = 0; k < kFrames; ++k) {
        QVector<node_info> rev(2000);
        for (int i = 0; i < rev.size(); ++i) {
            node_info& n = rev[i];
            n = node_info{};
            const double deg = i * 360.0 / rev.size();
            noise = noise * 1103515245u + 12345u;
            n.angle_q6 = static_cast<uint16_t>(static_cast<int>(deg * 64) << 1 | 1);
            // Distances stay within 1500 to 2306 mm, so doubling them for the raw field cannot
            // overflow 16 bits.
            n.distance = static_cast<uint16_t>(1500 + 800 * std::fabs(std::sin(deg * 3.14159 / 90)) + (noise >> 16) % 7);
            n.raw_distance = static_cast<uint16_t>(n.distance << 1);
            n.quality = static_cast<uint16_t>(200 + (noise >> 8) % 64);
            n.sync_flag = i == 0 ? 1 : 2;
        }
        cloudwend::stream::LaserScanOptions o;
        o.model = QStringLiteral("K8");
        o.intensities = true;
        cloudwend::stream::LaserScanFrame frame;
        cloudwend::stream::buildLaserScan(rev, o, frame);
        frames.push_back(frame.json);
    }

    // Declared before the writer, so the folder is removed only after the writer is destroyed.
    QTemporaryDir dir;
    const std::string path = (dir.path() + QStringLiteral("/bench.mcap")).toStdString();
    cloudwend::mcap::Writer w;
    if (!w.open(path, cloudwend::mcap::Compression::Zstd)) return;
    const uint16_t ch = w.addChannel(w.addSchema("foxglove.LaserScan", "jsonschema", "{}"), "/scan", "json");
    // 209,715,200 bytes of messages, counted before compression.
    const size_t total = 200u << 20;
    uint64_t time = 1700000000000000000ull;
    const auto t0 = std::chrono::steady_clock::now();
    size_t written = 0;
    while (written < total) {
        // Time advances 100 ms per message, so the quotient grows by one and steps through the 32
        // prepared frames in turn, starting at frame 0.
        const std::string& m = frames[(time / 100000000ull) % kFrames];
        w.write(ch, time, time, m.data(), m.size());
        time += 100000000ull;
        written += m.size();
    }
    // Closing is part of the timed work, so data still held back by the writer is paid for, and
    // the file size is read afterwards.
    w.close();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "mcap_write_mb_per_s: %.1f MB of messages into %.1f MB of file\n", written / 1e6,
                 w.bytesWritten() / 1e6);
    bench::report("mcap_write_mb_per_s", written / 1e6 / s, "MB/s");
});

}  // namespace
