// A module and base upgrade of a two-board unit through the virtual lidar with its line
// model (every byte its 8E1 wire time, erase and programming their datasheet times) and its
// boot time (after GO and after a reset the unit answers nothing until booted), against its
// lower bound: the wire time of every byte the two bootloaders received and sent, their
// modelled flash time and the unit's boot times. The procedure's fixed pauses and the boot
// time run scaled down alike (waits for the device, not transfer), so the figure shows what
// the bootloader traffic and waiting for the boots cost.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "bench.h"
#include "bootloader_device.h"
#include "lumirak_driver.h"
#include "timing.h"
#include "service/upgrade/upgrade_procedure.h"
#include "virtual_lidar.h"

namespace {

constexpr double kPauseScale = 0.05;

class BenchPort : public cloudwend::UpgradePort {
public:
    BenchPort() { recreateDriver(); }
    lumirak::LumirakDriver* driver() override { return d_.get(); }
    void recreateDriver() override
    {
        if (d_ && d_->isConnected()) d_->disconnect();
        d_ = std::make_unique<lumirak::LumirakDriver>();
    }
    bool ask(const QString&) override { return false; }

private:
    std::unique_ptr<lumirak::LumirakDriver> d_;
};

// The bytes of a made-up firmware image, n long; `seed` tells two images apart.
std::vector<uint8_t> firmwareImage(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 8));
    return b;
}

void runUpgradeBench()
{
    char tmpl[] = "/tmp/cloudwend-bench-upgrade-XXXXXX";
    const char* dirc = mkdtemp(tmpl);
    if (!dirc) return;
    const std::string dir = dirc;
    ::mkdir((dir + "/work").c_str(), 0700);
    firmware::PackageKey key;
    std::string error;
    firmware::parseKeyFile("2b7e151628aed2a6abf7158809cf4f3c\n000102030405060708090a0b0c0d0e0f\n", &key, &error);
    // The device's present flash: a valid module data block, a base configuration page.
    std::vector<uint8_t> module(65536, 0x11), base(32768, 0x22);
    const uint8_t serial[16] = {2, 0, 2, 4, 0, 6, 1, 2, 0, 0, 0, 0, 0, 0, 4, 2};
    std::copy(serial, serial + 16, module.begin() + 0xF000 + 20);
    module[0xF848] = 0xAA;
    module[0xF849] = 0x55;
    ::mkdir((dir + "/state").c_str(), 0700);
    std::ofstream(dir + "/state/module.bin", std::ios::binary).write(reinterpret_cast<const char*>(module.data()), 65536);
    std::ofstream(dir + "/state/base.bin", std::ios::binary).write(reinterpret_cast<const char*>(base.data()), 32768);
    firmware::sealPackage(firmwareImage(65536, 7), 1, 2, 0x01000000, key, dir + "/K7-M-H01V02R40-1.lumirak", &error);
    firmware::sealPackage(firmwareImage(32768, 3), 3, 4, 0, key, dir + "/K7-P-H01V02R40-1.lumirak", &error);

    lidarsim::SimConfig cfg;
    cfg.boot.lineModel = true;
    cfg.bootMs = 1500;  // a real unit's boot after GO and after a reset (scaled with the pauses)
    cfg.stateDir = dir + "/state";
    cfg.console.stateDir = cfg.stateDir;
    lidarsim::VirtualLidar sim(cfg);
    const std::string port = dir + "/tty";
    if (!sim.startPty(port, &error)) {
        std::fprintf(stderr, "upgrade bench: %s\n", error.c_str());
        return;
    }
    cloudwend::UpgradeRequest request;
    request.port = port;
    request.baud = 115200;
    request.model = "K7";
    request.modulePackage = dir + "/K7-M-H01V02R40-1.lumirak";
    request.basePackage = dir + "/K7-P-H01V02R40-1.lumirak";
    request.key = key;
    request.workDir = dir + "/work";
    const double oldScale = lumirak::timing::scale();
    lumirak::timing::setScale(kPauseScale);
    sim.resetBootStats();
    BenchPort ui;
    const auto t0 = std::chrono::steady_clock::now();
    const cloudwend::UpgradeResult result = cloudwend::runUpgrade(ui, request);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lumirak::timing::setScale(oldScale);
    double lower = 0;
    for (lidarsim::Board b : {lidarsim::Board::Module, lidarsim::Board::Base}) {
        const lidarsim::BootStats st = sim.bootStats(b);
        lower += (st.bytesReceived + st.bytesSent) * double(lidarsim::kBitsPerByte8E1) / 115200 + st.flashBusyMs / 1000.0;
    }
    const double boots = sim.bootTimeUs() / 1e6;
    const int bootCount = sim.bootCount();
    lower += boots;
    sim.stop();
    if (!result.verified) {
        std::fprintf(stderr, "upgrade bench: the upgrade failed: %s\n", result.error.c_str());
        return;
    }
    bench::report("upgrade_two_board_vs_wire_limit", elapsed / lower, "x");
    bench::report("upgrade_two_board_s", elapsed, "s (fixed pauses scaled by 0.05)");
    bench::report("upgrade_two_board_lower_bound_s", lower, "s");
    bench::report("upgrade_two_board_boots", bootCount, "boots of the unit's program");
    bench::report("upgrade_two_board_boot_time_s", boots, "s (1500 ms each, scaled by 0.05)");
}

bench::Register upgrade("upgrade_two_board_vs_wire_limit", runUpgradeBench, bench::Runs::OnlyWhenNamed);

}  // namespace
