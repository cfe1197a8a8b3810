// libFuzzer target: the raw recording reader over arbitrary file contents, and the replay
// timing the virtual lidar derives from what it accepts.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device_core.h"
#include "raw_recording.h"

using namespace lumirak;

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("recording", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    RawRecordingHeader header;
    std::vector<RawChunk> chunks;
    std::string error;
    if (!readRawRecording(path, &header, &chunks, &error)) {
        check(!error.empty());
        return 0;
    }
    uint64_t last = 0;
    size_t bytes = 0;
    for (const RawChunk& c : chunks) {
        check(c.timeUs >= last && c.timeUs <= kMaxRecordingTimeUs);
        check(!c.bytes.empty() && c.bytes.size() <= (1u << 20));
        last = c.timeUs;
        bytes += c.bytes.size() + 12;
    }
    check(bytes + 12 == size);
    if (chunks.empty()) return 0;

    // Replay it as the virtual lidar does: every wake-up sends a bounded number of chunks.
    std::vector<lidarsim::DeviceCore::ReplayChunk> replay;
    for (const RawChunk& c : chunks) replay.push_back({c.timeUs - chunks.front().timeUs, c.bytes});
    lidarsim::DeviceCore core(lidarsim::SimConfig{});
    core.setReplay(std::move(replay), data[size - 1] & 1);
    const auto t0 = lidarsim::Clock::now();
    core.startStreaming(t0);
    for (int step = 1; step <= 8; ++step) {
        std::vector<lidarsim::Bytes> packets;
        core.producePackets(t0 + std::chrono::milliseconds(step * 700), &packets);
        check(packets.size() <= 256);
    }
    return 0;
}
