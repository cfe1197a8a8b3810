// Decoder throughput against the fastest line, and the reception thread's CPU share while
// the virtual lidar streams a 20K-samples/s model through a pseudo-terminal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "lumirak_driver.h"
#include "packet_decoder.h"
#include "virtual_lidar.h"

using namespace lumirak;

namespace {

constexpr double kLineBytesPerSecond921600 = 92160.0;  // 921600 baud, 10 bits per byte

// A stream of 3-byte-sample packets of 40 samples, one revolution-start packet per 500.
std::vector<uint8_t> makeStream(size_t packets)
{
    // The reserve is an upper bound of 130 bytes a packet: a 10-byte header plus 40 samples of 3
    // bytes. Start packets carry one sample and take 13.
    std::vector<uint8_t> out;
    out.reserve(packets * (10 + 40 * 3));
    for (size_t p = 0; p < packets; ++p) {
        const bool start = p % 500 == 0;
        const uint8_t lsn = start ? 1 : 40;
        // Both angles wrap below 23000, so after the shift and the set low bit they reach at most
        // 45999 and fit 16 bits. Packet 1 gets 40 and 79, encoded as 81 and 159.
        const uint16_t fsa = static_cast<uint16_t>((((p * 40) % 23000) << 1) | 1);
        const uint16_t lsa = static_cast<uint16_t>((((p * 40 + 39) % 23000) << 1) | 1);
        const uint8_t ct = start ? 0x65 : 0x00;
        // The checksum XORs little-endian words, starting with the two header bytes AA 55 read as
        // 0x55AA. Each word emitted below must be folded in too, or the packet no longer matches
        // its own checksum.
        uint16_t cs = 0x55AA ^ fsa;
        // Kept as an index, so it stays valid when the vector grows. The two zero bytes at offsets
        // 8 and 9 are filled in once all samples are summed.
        const size_t at = out.size();
        out.insert(out.end(), {0xAA, 0x55, ct, lsn, uint8_t(fsa), uint8_t(fsa >> 8), uint8_t(lsa), uint8_t(lsa >> 8), 0, 0});
        for (int i = 0; i < lsn; ++i) {
            const uint8_t inten = static_cast<uint8_t>(i * 5);
            const uint16_t w = static_cast<uint16_t>((1000 + i * 37) << 1);
            cs ^= inten;
            cs ^= w;
            out.insert(out.end(), {inten, uint8_t(w), uint8_t(w >> 8)});
        }
        // Type and sample count enter as one word: 0x2800 for a normal packet, 0x0165 for a start
        // packet.
        cs ^= static_cast<uint16_t>(ct | (lsn << 8));
        cs ^= lsa;
        out[at + 8] = static_cast<uint8_t>(cs);
        out[at + 9] = static_cast<uint8_t>(cs >> 8);
    }
    return out;
}

// CPU time of the whole process (all threads).
double cpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bench::Register decode("decode_bytes_per_s", [] {
    // Built once, outside the timed part. 400 start packets and 199600 full ones make 25,953,200
    // bytes.
    const std::vector<uint8_t> stream = makeStream(200000);
    DecodeFlags flags;
    flags.intensity = true;
    flags.halfMillimetre = true;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        // A new decoder and source for each run, so each pass begins at the first byte with no
        // state left from the last.
        PacketDecoder d;
        d.setIntensityMode(true);
        MemorySource src(stream);
        node_info n{};
        size_t nodes = 0;
        // The clock starts after the setup. The time callback returns a constant, so no system
        // clock call is counted as decoding.
        const auto t0 = std::chrono::steady_clock::now();
        while (d.readNode(src, n, 1000, flags, [] { return uint64_t{1'000'000'000}; }) == ResultOk) ++nodes;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, stream.size() / s);
        // A pass that yields no node would still give a high byte rate, so it stops the program
        // instead.
        if (nodes == 0) std::abort();
    }
    bench::report("decode_bytes_per_s", best, "B/s");
    bench::report("decode_vs_line_rate_921600", best / kLineBytesPerSecond921600, "x");
});

// The virtual lidar streams from a forked child, so this process's CPU time over wall time
// is the cost of the driver's reception (thread + the fetching caller).
bench::Register reception("reception_cpu_percent", [] {
    lidarsim::SimConfig cfg;
    cfg.modelCode = 13;      // K8
    cfg.sampleRateCode = 3;  // 20K samples/s
    cfg.intensity = true;
    // The name is built before the fork: parent and child share one path, and the process id keeps
    // parallel benches apart.
    const std::string link = "/tmp/cloudwend-bench-lidar-" + std::to_string(getpid());
    const pid_t child = fork();
    if (child == 0) {
        lidarsim::VirtualLidar sim(cfg);
        if (!sim.startPty(link)) _exit(1);
        // The child must not return into the figure loop; it stays here until the parent's
        // SIGTERM.
        for (;;) pause();
    }
    // Waits up to 50 x 20 ms = 1 s for the link. After that the connect below decides whether the
    // run goes on.
    for (int i = 0; i < 50 && access(link.c_str(), F_OK) != 0; ++i) usleep(20000);
    LumirakDriver driver;
    driver.setIntensityMode(true);
    int revolutions = 0;
    // The wall time stays 0 unless streaming started, which is how the check at the end tells a
    // failed run.
    double wall = 0, cpu = 0;
    if (driver.connect(link.c_str(), 512000) == ResultOk) {
        DeviceInfo info;
        driver.requestDeviceInfo(info, 1000);
        driver.updateTransferTiming();
        if (driver.startScanning(false, 2000) == ResultOk) {
            std::vector<node_info> nodes(kRevolutionCapacity);
            size_t count = nodes.size();
            // One revolution is fetched before the clocks start, so the spin-up wait is not
            // measured.
            driver.fetchScan(nodes.data(), count, 3000);
            const double c0 = cpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
                count = nodes.size();
                if (driver.fetchScan(nodes.data(), count, 1000) == ResultOk) ++revolutions;
            }
            cpu = cpuSeconds() - c0;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        driver.disconnect();
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    unlink(link.c_str());
    if (wall <= 0) {
        std::fprintf(stderr, "reception_cpu_percent: the virtual lidar did not stream\n");
        return;
    }
    // For example, 0.1 s of CPU over 5 s of wall time reports 2 %.
    bench::report("reception_cpu_percent", 100.0 * cpu / wall, "%");
    bench::report("reception_revolutions_per_s", revolutions / wall, "rev/s");
});

}  // namespace
