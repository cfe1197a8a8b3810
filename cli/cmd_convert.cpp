// cloudwend-cli convert: a raw recording (.lrec) into an MCAP file with the channels of the
// live stream. The bytes go through the driver's packet decoder, as live data do, and are
// cut into revolutions by the reception thread's rule; the stamps come from the chunks'
// arrival times.
#include <sys/stat.h>

#include <QString>
#include <csignal>
#include <cstdio>

#include "cli_args.h"
#include "commands.h"
#include "lidar_models.h"
#include "live_source.h"
#include "packet_decoder.h"
#include "raw_recording.h"
#include "startup/model_selection.h"
#include "stream/mcap_writer.h"
#include "stream/scan_publisher.h"

namespace cli {

namespace {
const char* const kConvertUsage =
    "Usage: cloudwend-cli convert IN.lrec OUT.mcap [--model NAME] [--compression none|lz4|zstd] [--ccw]\n"
    "Decodes a raw recording as the live driver does and writes its revolutions as an MCAP file\n"
    "(/scan as foxglove.LaserScan, /lidar/status), chunked and indexed.\n"
    "  --model NAME    the lidar's model (default: the model code the recording holds)\n"
    "  --compression none|lz4|zstd  chunk compression (default zstd)\n"
    "  --ccw           the head turned counter-clockwise when it was recorded (default clockwise)\n"
    "  --zero DEG      zero correction added to every angle (default 0)\n"
    "  --frame-id ID   frame of reference of the scans (default lidar)\n";

// A revolution holds at most this many points (the reception thread's buffer less its
// scratch slot).
constexpr int kMaxRevolutionNodes = 3599;

// The recording's bytes in order, with the arrival time of the chunk being read; the
// decoder's clock reads that time.
class RecordingSource : public lumirak::ByteSource {
public:
    RecordingSource(const std::vector<lumirak::RawChunk>& chunks, uint64_t startNs) : chunks_(chunks), startNs_(startNs)
    {
        for (const auto& c : chunks) total_ += c.bytes.size();
    }
    int wait(size_t count, uint32_t, size_t* available) override
    {
        const size_t left = total_ - consumed_;
        if (available) *available = left >= count ? left : 0;
        return left >= count && count > 0 ? ResultOk : ResultTimeout;
    }
    size_t read(uint8_t* data, size_t length) override
    {
        size_t n = 0;
        while (n < length && chunk_ < chunks_.size()) {
            const auto& bytes = chunks_[chunk_].bytes;
            const size_t take = std::min(length - n, bytes.size() - offset_);
            std::copy(bytes.begin() + offset_, bytes.begin() + offset_ + take, data + n);
            n += take;
            offset_ += take;
            s_nowNs = startNs_ + chunks_[chunk_].timeUs * 1000;
            if (offset_ == bytes.size()) {
                ++chunk_;
                offset_ = 0;
            }
        }
        consumed_ += n;
        return n;
    }
    bool exhausted() const { return consumed_ == total_; }
    static uint64_t now() { return s_nowNs; }

private:
    const std::vector<lumirak::RawChunk>& chunks_;
    uint64_t startNs_;
    size_t total_ = 0, consumed_ = 0, chunk_ = 0, offset_ = 0;
    static uint64_t s_nowNs;
};
uint64_t RecordingSource::s_nowNs = 0;

// The decoding the viewer's start-up chooses for this model (name and reported code).
lumirak::DecodeFlags decodingFor(const std::string& model, int code, bool intensity)
{
    lumirak::DecodeFlags f;
    f.intensity = intensity;
    if (cloudwend::selection::isSingleChannel(QString::fromStdString(model))) {
        f.plainMillimetre = lumirak::models::singleChannelPlainMillimetre(model);
        f.angleCorrection = !lumirak::models::singleChannelAngleCorrectionOff(model);
        return f;
    }
    f.halfMillimetre = lumirak::models::halfMillimetreByCode(code);
    f.angleCorrection = !lumirak::models::angleCorrectionOffByCode(code);
    return f;
}
}  // namespace

int cmdConvert(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h") {
        std::fputs(kConvertUsage, argv.empty() ? stderr : stdout);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    if (argv.size() < 2 || argv[1].rfind("--", 0) == 0) {
        printError("convert needs IN.lrec and OUT.mcap");
        return kExitUsage;
    }
    const std::string in = argv[0], out = argv[1];
    Args args;
    std::string error;
    if (!parseArgs(std::vector<std::string>(argv.begin() + 2, argv.end()), {"model", "compression", "zero", "frame-id"},
                   {"ccw"}, &args, &error)) {
        printError(error);
        return kExitUsage;
    }
    if (out.size() <= 5 || out.compare(out.size() - 5, 5, ".mcap") != 0) {
        printError("the output must end in .mcap");
        return kExitUsage;
    }
    cloudwend::mcap::Compression compression = cloudwend::mcap::Compression::Zstd;
    if (args.has("compression") && !cloudwend::mcap::parseCompression(args.value("compression"), &compression)) {
        printError("--compression must be none, lz4 or zstd");
        return kExitUsage;
    }
    StreamOptionValues so;
    if (!readStreamOptions(args, &so, &error)) {
        printError(error);
        return kExitUsage;
    }
    if (!checkOutputPath(out, &error)) {
        printError(error);
        return kExitUsage;
    }

    lumirak::RawRecordingHeader header;
    std::vector<lumirak::RawChunk> chunks;
    if (!lumirak::readRawRecording(in, &header, &chunks, &error)) {
        printError(in + ": " + error);
        return kExitDevice;
    }
    std::string model = args.value("model");
    if (model.empty()) model = lumirak::models::name(header.modelCode);
    if (model == "Unknown") {
        printError(in + ": the recording names no known model; give --model NAME");
        return kExitUsage;
    }
    // The recording keeps arrival times from its start; the file's time dates its end.
    uint64_t startNs = 0;
    struct stat st {};
    const uint64_t lastUs = chunks.empty() ? 0 : chunks.back().timeUs;
    if (::stat(in.c_str(), &st) == 0) {
        const uint64_t endNs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + st.st_mtim.tv_nsec;
        if (endNs > lastUs * 1000) startNs = endNs - lastUs * 1000;
    }

    cloudwend::stream::LaserScanOptions options;
    options.model = QString::fromStdString(model);
    options.clockwise = !args.has("ccw");
    options.correctionDeg = so.zeroDeg;
    options.frameId = so.frameId;
    options.intensities = header.intensity;
    cloudwend::stream::LidarStatus device;
    device.model = model;
    device.health = "unknown";
    cloudwend::stream::ScanPublisher publisher(options, device);
    // The recording does not say which sample rate the device ran at: the stamps inside a
    // revolution take the model's first rate, the status the measured points per second.
    const uint32_t pointTime = lumirak::models::pointTimeNs(header.modelCode, 0);

    std::signal(SIGXFSZ, SIG_IGN);
    cloudwend::mcap::Writer writer;
    if (!writer.open(out, compression)) {
        printError(writer.error());
        return kExitDevice;
    }
    publisher.setWriter(&writer);

    lumirak::PacketDecoder decoder;
    decoder.setIntensityMode(header.intensity);
    if (pointTime) decoder.setTiming(pointTime, 0);
    const lumirak::DecodeFlags flags = decodingFor(model, header.modelCode, header.intensity);
    RecordingSource source(chunks, startNs);
    QVector<node_info> revolution;
    revolution.reserve(kMaxRevolutionNodes);
    bool ok = true;
    while (ok && !source.exhausted()) {
        node_info n{};
        if (decoder.readNode(source, n, 1000, flags, &RecordingSource::now) != ResultOk) break;
        if (n.sync_flag == 1) {
            // As the reception thread: a revolution counts once the next one starts, and only
            // when it began at a revolution start itself.
            if (!revolution.isEmpty() && revolution.front().sync_flag == 1)
                ok = publisher.revolution(revolution, decoder.counters());
            revolution.clear();
            revolution.append(n);
        } else if (revolution.size() < kMaxRevolutionNodes) {
            revolution.append(n);
        }
    }
    const bool closed = writer.close();
    if (!ok || !closed) {
        printError("the conversion failed: " + writer.error() + "; " + out + " holds the part completed before");
        return kExitDevice;
    }
    std::fprintf(stderr, "convert: %llu revolutions, %llu messages written to %s\n",
                 static_cast<unsigned long long>(publisher.revolutions()),
                 static_cast<unsigned long long>(writer.messageCount()), out.c_str());
    return publisher.revolutions() > 0 ? kExitOk : kExitDevice;
}

}  // namespace cli
