// cloudwend-cli record: the raw bytes a lidar sends while scanning, with arrival times,
// into a ".lrec" recording (format in driver/raw_recording.h); or, for an ".mcap" file, the
// decoded revolutions as the live stream sends them (runLive in cmd_stream.cpp).
#include <csignal>
#include <cstdio>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "live_source.h"
#include "startup/device_probe.h"
#include "lidar_models.h"
#include "raw_recording.h"
#include "timing.h"

namespace cli {

namespace {
constexpr uint32_t kReplyTimeoutMs = 2000;
// Bounds each wait for data, and so how late the recording loop notices an interrupt, the end of
// its time or a silent device.
constexpr uint32_t kChunkWaitMs = 200;
constexpr int64_t kSilenceLimitMs = 3000;  // a device that stops sending ends the recording
constexpr size_t kChunkBytes = 4096;

// The handler only sets this flag, of the type a signal handler may write. The loop sees it and
// leaves by the normal path, so the lidar is stopped and the file closed.
volatile std::sig_atomic_t g_interrupted = 0;
void onInterrupt(int) { g_interrupted = 1; }
}  // namespace

// The two formats part early: .mcap returns through runLive, before any driver exists here. The
// .lrec path connects, identifies the device, opens the file, starts the measurement and then
// copies bytes undecoded. From the connection on, every way out has to disconnect the driver, and
// once the motor runs also stop the scan.
int cmdRecord(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int done = readDeviceCommand(argv, {"seconds", "out", "compression", "zero", "frame-id"}, {},
                                       "Usage: cloudwend-cli record --port PORT --model NAME [--baud N] --seconds S --out FILE.lrec|FILE.mcap\n"
                                       "Starts the measurement and records the raw bytes the lidar sends, with their arrival times.\n"
                                       "Replay a recording with: lidarsim --replay FILE.lrec [--loop] --pty PATH\n"
                                       "A FILE.mcap gets the decoded revolutions instead, as the live stream sends them\n"
                                       "(/scan as foxglove.LaserScan, /lidar/status), chunked and indexed.\n",
                                       "  --seconds S     how long to record (0.1 .. 86400)\n"
                                       "  --out FILE      the recording: .lrec (raw) or .mcap\n"
                                       "  --compression none|lz4|zstd  chunk compression of a .mcap (default zstd)\n"
                                       "  --zero DEG      .mcap: zero correction added to every angle (default: the device's own)\n"
                                       "  --frame-id ID   .mcap: frame of reference of the scans (default lidar)\n", &args, &target);
    // A negative result means "carry on"; zero or more is the exit code of a command that is
    // already finished.
    if (done >= 0) return done;
    std::string error;
    double seconds = 0;
    if (!parseDouble(args.value("seconds"), &seconds) || seconds < 0.1 || seconds > 86400) {
        printError("--seconds is required (0.1 .. 86400)");
        return kExitUsage;
    }
    const std::string out = args.value("out");
    if (out.empty()) {
        printError("--out FILE.lrec is required");
        return kExitUsage;
    }
    if (!checkOutputPath(out, &error)) {
        printError(error);
        return kExitUsage;
    }
    // The match is case-sensitive and wants at least one character before the ending: "a.mcap" is
    // decoded, while "a.MCAP" and a bare ".mcap" become raw recordings.
    const bool mcap = out.size() > 5 && out.compare(out.size() - 5, 5, ".mcap") == 0;
    if (mcap) {
        LiveRun run;
        run.command = "record";
        run.seconds = seconds;
        run.mcapPath = out;
        if (args.has("compression") && !cloudwend::mcap::parseCompression(args.value("compression"), &run.compression)) {
            printError("--compression must be none, lz4 or zstd");
            return kExitUsage;
        }
        if (!readStreamOptions(args, &run.stream, &error)) {
            printError(error);
            return kExitUsage;
        }
        return runLive(target, run);
    }
    // Refused rather than ignored, so that nobody takes a raw file for a compressed or
    // angle-corrected one.
    if (args.has("compression") || args.has("zero") || args.has("frame-id")) {
        printError("--compression, --zero and --frame-id apply to a .mcap recording only");
        return kExitUsage;
    }

    lumirak::LumirakDriver driver;
    driver.setIntensityMode(target.intensity);
    if (!connectDriver(driver, target)) return kExitDevice;
    // Single-channel lidars stream from power-up and answer nothing: just listen.
    const bool singleChannel = cloudwend::probe::applyDecodingForModel(driver, target.model);
    lumirak::DeviceInfo info;
    // With the request skipped, r counts as a success and info keeps its initial contents, so the
    // header's model code below is then not one reported by the device.
    int r = singleChannel ? ResultOk : driver.requestDeviceInfo(info, kReplyTimeoutMs);
    if (r != ResultOk) {
        printError("the device on " + target.port + " did not answer the device information request: " + resultText(r));
        driver.disconnect();
        return kExitDevice;
    }

    lumirak::RawRecordingWriter writer;
    lumirak::RawRecordingHeader header;
    header.modelCode = info.model;
    header.intensity = target.intensity;
    // A network target has no baud rate, so its number is not written as one; the header gets 0.
    header.baud = target.network ? 0 : target.number;
    // The file is opened before the motor is started: a path that cannot be written fails without
    // setting the lidar going.
    if (!writer.open(out, header, &error)) {
        printError(error);
        driver.disconnect();
        return kExitDevice;
    }

    // Start the measurement by hand: the driver's own reception thread would consume the bytes.
    driver.startMotor();
    driver.flushSerial();
    lumirak::ResponseHeader reply;
    // Preset to the expected type because a single-channel lidar sends no reply header; the check
    // below then passes for it on r alone.
    reply.type = lumirak::ReplyMeasurement;
    if (!singleChannel) {
        driver.sendCommand(lumirak::CmdScan);
        r = driver.waitResponseHeader(&reply, kReplyTimeoutMs);
    }
    // Both parts count: a timely reply of another type is as much a failed start as no reply. The
    // motor was already told to run, so this exit stops the scan as well as disconnecting.
    if (r != ResultOk || reply.type != lumirak::ReplyMeasurement) {
        printError("the device on " + target.port + " did not start measuring: " + resultText(r));
        driver.stopScanning();
        driver.disconnect();
        return kExitDevice;
    }

    // Until here Ctrl+C has its default effect and ends the process at once. From here on it only
    // ends the loop, which keeps what was recorded.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    lumirak::ChannelDevice* channel = driver.channel();
    // Two clocks run side by side: this one, in milliseconds, for the limits and the progress
    // line, and the steady clock below for the microsecond stamps stored with each chunk.
    lumirak::timing::Stopwatch clock;
    // Starting at 0 measures silence from the start of the loop, so a device that never sends a
    // byte also runs into the limit.
    int64_t lastData = 0;
    int64_t lastProgress = 0;
    const auto start = std::chrono::steady_clock::now();
    uint8_t buf[kChunkBytes];
    bool silent = false;
    // The time is tested between waits only, so a recording of 0.1 s (100 ms) on a quiet line can
    // last about one full wait of 200 ms.
    while (!g_interrupted && clock.elapsedMs() < static_cast<int64_t>(seconds * 1000)) {
        size_t avail = 0;
        const int w = channel->waitForData(1, kChunkWaitMs, &avail);
        if (w == ResultFailed) {
            printError(target.port + ": the line failed while recording");
            break;
        }
        if (w == ResultOk) {
            const size_t n = channel->readData(buf, sizeof buf);
            if (n > 0) {
                // Stamped after the read, relative to the start of the loop: one time covers the
                // whole chunk of up to 4096 bytes.
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
                writer.append(static_cast<uint64_t>(us.count()), buf, n);
                lastData = clock.elapsedMs();
            }
        } else if (clock.elapsedMs() - lastData > kSilenceLimitMs) {
            // With the last data at 5000 ms and waits of 200 ms, the test still fails at 8000
            // (exactly 3000) and ends the recording at about 8200.
            silent = true;
            break;
        }
        if (clock.elapsedMs() - lastProgress >= 1000) {
            lastProgress = clock.elapsedMs();
            char line[96];
            std::snprintf(line, sizeof line, "record: %.0f/%.0f s, %llu bytes", lastProgress / 1000.0, seconds,
                          static_cast<unsigned long long>(writer.bytesWritten()));
            printProgress(line);
        }
    }
    endProgress();
    // With the default actions back, a further Ctrl+C can end the process if stopping the lidar or
    // closing the file hangs.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    driver.stopScanning();
    driver.disconnect();
    // Closed after the lidar has been stopped, so a failed write never leaves it scanning.
    const bool written = writer.close();
    if (!written) {
        printError(out + ": the recording could not be written completely");
        return kExitDevice;
    }
    // The file stays on disk in this case too; only the exit code tells. The zero test also
    // catches a run that was interrupted or timed out before the first byte.
    if (silent || writer.bytesWritten() == 0) {
        printError("the device on " + target.port + " stopped sending data");
        return kExitDevice;
    }
    std::fprintf(stderr, "record: %llu bytes written to %s\n", static_cast<unsigned long long>(writer.bytesWritten()),
                 out.c_str());
    return kExitOk;
}

}  // namespace cli
