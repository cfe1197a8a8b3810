// The upgrade against virtual units that behave like real ones: a unit sold under a name the
// start-up refines from its code (N7Max reports 4), a package for another hardware version,
// a unit that takes its time to boot after GO and a reset, and the single-board store
// before that reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "strict_sim.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "service/upgrade/upgrade_procedure.h"
#include "temp_files.h"
#include "program_image.h"
#include "timing.h"
#include "virtual_lidar.h"

using namespace cloudwend;

namespace {

constexpr double kScale = 0.1;

class YesPort : public UpgradePort {
public:
    YesPort() { recreateDriver(); }
    lumirak::LumirakDriver* driver() override { return driver_.get(); }
    void recreateDriver() override { driver_ = std::make_unique<lumirak::LumirakDriver>(); }
    bool ask(const QString&) override { return true; }
    void logLine(const QString& line) override { lines.push_back(line.toStdString()); }
    bool saw(const std::string& part) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<std::string> lines;

private:
    std::unique_ptr<lumirak::LumirakDriver> driver_;
};

struct Unit {
    std::string dir = testing_support::tempDir("cloudwend-upgrade-units");
    firmware::PackageKey key;
    std::unique_ptr<lidarsim::VirtualLidar> sim;

    explicit Unit(lidarsim::SimConfig config)
    {
        testing_support::setTestTimeScale(kScale);
        key.set = true;
        config.stateDir = dir + "/state";
        config.console.stateDir = config.stateDir;
        sim = std::make_unique<lidarsim::VirtualLidar>(testing_support::simConfig(config));
        std::string error;
        EXPECT_TRUE(sim->startPty(dir + "/tty", &error)) << error;
    }
    ~Unit()
    {
        sim->stop();
        lumirak::timing::setScale(1.0);
    }
    // A module package without erase-all (nothing carried), named for `model`.
    std::string modulePackage(const std::string& model, const char* version = "H01V02R40")
    {
        const std::string path = dir + "/" + model + "-M-" + version + "-1.lumirak";
        std::string error;
        std::vector<uint8_t> image(65536);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
        image = testing_support::withVectorTable(image);
        EXPECT_TRUE(firmware::sealPackage(image, 1, 2, 0, key, path, &error)) << error;
        return path;
    }
    UpgradeResult upgrade(YesPort& port, const std::string& model, const std::string& package)
    {
        UpgradeRequest r;
        r.port = dir + "/tty";
        r.baud = 115200;
        r.model = model;
        r.modulePackage = package;
        r.key = key;
        r.workDir = dir;
        r.maxAttempts = 2;
        return runUpgrade(port, r);
    }
};

lidarsim::SimConfig singleBoard(uint8_t code)
{
    lidarsim::SimConfig c;
    c.modelCode = code;
    c.console.boards = lidarsim::BoardLayout::One;
    return c;
}

}  // namespace

// Names the start-up refines from a code are the units' names too: a code-4 unit upgraded
// as N7Max or N7F is not refused, and a refusal names the names that fit.
TEST(UpgradeUnits, TheChosenNameIsCheckedAgainstTheCodesItCanReport)
{
    for (const char* model : {"N7Max", "N7F"}) {
        SCOPED_TRACE(model);
        Unit unit(singleBoard(lumirak::ModelN7));
        YesPort port;
        const UpgradeResult r = unit.upgrade(port, model, unit.modulePackage(model));
        EXPECT_FALSE(r.refused) << r.error;
        EXPECT_TRUE(r.verified) << r.error;
    }
    Unit unit(singleBoard(lumirak::ModelN7));
    YesPort port;
    const UpgradeResult r = unit.upgrade(port, "N5", unit.modulePackage("N5"));
    EXPECT_TRUE(r.refused);
    EXPECT_NE(r.error.find("reports the model N7"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("it fits N7, N7F, N7Max"), std::string::npos) << r.error;
}

// The package name's hardware version is checked against the device's before anything is
// written: a package for an older hardware is refused.
TEST(UpgradeUnits, APackageForAnOlderHardwareIsRefused)
{
    lidarsim::SimConfig config = singleBoard(lumirak::ModelN7);
    config.hardware = 2;
    Unit unit(config);
    const std::vector<uint8_t> before = unit.sim->flashImage(lidarsim::Board::Module);
    YesPort port;
    const UpgradeResult r = unit.upgrade(port, "N7", unit.modulePackage("N7", "H01V02R40"));
    EXPECT_TRUE(r.refused);
    EXPECT_NE(r.error.find("hardware version 1"), std::string::npos) << r.error;
    EXPECT_EQ(unit.sim->flashImage(lidarsim::Board::Module), before);
    YesPort again;
    const UpgradeResult fits = unit.upgrade(again, "N7", unit.modulePackage("N7", "H02V02R40"));
    EXPECT_TRUE(fits.verified) << fits.error;
}

// A single-board unit that takes its boot time after GO and after a reset: the upgrade
// waits for it (polled, not a fixed pause), stores the module (0xD5) before the reset and
// is verified.
TEST(UpgradeUnits, ASingleBoardUnitThatBootsSlowlyIsStoredBeforeItsResetAndVerified)
{
    lidarsim::SimConfig config = singleBoard(lumirak::ModelN7);
    config.bootMs = 3000;
    Unit unit(config);
    YesPort port;
    const UpgradeResult r = unit.upgrade(port, "N7", unit.modulePackage("N7"));
    EXPECT_TRUE(r.verified) << r.error;
    EXPECT_TRUE(port.saw("the board answers after")) << "no wait for the program after GO";
    // After the jump (0xAA) and the flash: the store, then the reset.
    const std::vector<lidarsim::LoggedCommand> log = unit.sim->commandLog();
    const auto jump = std::find_if(log.begin(), log.end(), [](const lidarsim::LoggedCommand& c) { return c.code == 0xAA; });
    ASSERT_NE(jump, log.end());
    const auto store = std::find_if(jump, log.end(), [](const lidarsim::LoggedCommand& c) { return c.code == 0xD5; });
    ASSERT_NE(store, log.end()) << "the module was not stored after its upgrade";
    EXPECT_NE(std::find_if(store, log.end(), [](const lidarsim::LoggedCommand& c) { return c.code == 0x40; }), log.end())
        << "no reset after the store";
}
