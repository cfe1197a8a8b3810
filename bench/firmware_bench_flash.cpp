// Flashing 64 KB through the virtual bootloader with its line model at 115200 baud (8E1):
// erase, write and read-back verify, against the lower bound of the same job (wire time of
// every byte both ways plus the modelled erase and programming time). The job's fixed
// pauses (after the erase, the wait at the end) are left out and reported on their own.
#include <unistd.h>

#include <chrono>

#include "bench.h"
#include "bootloader_device.h"
#include "firmware/flash_engine.h"
#include "lumirak_driver.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace {

constexpr int kBaud = 115200;
constexpr size_t kImageBytes = 64 * 1024;

void runFlashBench()
{
    char tmpl[] = "/tmp/cloudwend-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return;
    const std::string port = std::string(dir) + "/tty";
    lidarsim::SimConfig cfg;
    cfg.boot.lineModel = true;
    lidarsim::VirtualLidar sim(cfg);
    std::string error;
    if (!sim.startPty(port, &error)) {
        std::fprintf(stderr, "flash bench: %s\n", error.c_str());
        return;
    }
    sim.enterBootloader(lidarsim::Board::Module, kBaud);
    lumirak::LumirakDriver driver;
    if (driver.connect(port.c_str(), kBaud, true) != lumirak::ResultOk) return;

    firmware::FlashJob job;
    job.action = firmware::ActionWrite;
    job.input = firmware::InputKind::Memory;
    job.data.resize(kImageBytes);
    for (size_t i = 0; i < kImageBytes; ++i) job.data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    job.startAddress = 0x08000000;
    job.endWait = false;  // the 4 s end wait is a fixed pause: reported below, not measured
    sim.resetBootStats();
    firmware::FlashReport report;
    int code = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = firmware::runFlashJob(driver, job, &code, false, nullptr, &report);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    driver.disconnect();
    const lidarsim::BootStats st = sim.bootStats(lidarsim::Board::Module);
    sim.stop();
    ::unlink(port.c_str());
    ::rmdir(dir);
    if (!ok) {
        std::fprintf(stderr, "flash bench: job failed with code %d: %s\n", code, report.error.c_str());
        return;
    }
    const double measured = elapsed - report.fixedPauseMs / 1000.0;
    const double byteSeconds = double(lidarsim::kBitsPerByte8E1) / kBaud;
    const double lowerBound = (st.bytesReceived + st.bytesSent) * byteSeconds + st.flashBusyMs / 1000.0;
    bench::report("flash_write_64k_s", measured, "s");
    bench::report("flash_vs_wire_limit", measured / lowerBound, "x");
    bench::report("flash_lower_bound_s", lowerBound, "s");
    bench::report("flash_fixed_pauses_s",
                  (firmware::kAfterEraseMs + firmware::kEndWaitMs) / 1000.0, "s (after erase + end wait, not measured)");
}

bench::Register flash("flash_write_64k_s flash_vs_wire_limit", runFlashBench);

}  // namespace
