// The voltage test against the virtual lidar on a pty, in scaled time. Its load ramps up
// over four load-ratio reports (60.00, 8.50, 0.15, 0.05) and its supply reads 5012 mV in
// standby, 4950 mV while the load still ramps and 4870 mV at full load. Run in the C locale
// and under a locale with a decimal comma (the viewer's C library locale comes from the
// environment): both wait for the whole ramp and report the full-load voltage.
#include <gtest/gtest.h>

#include <QStringList>
#include <string>

#include "strict_sim.h"
#include "locale_guard.h"
#include "lumirak_driver.h"
#include "service/upgrade/voltage_check.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

using namespace cloudwend;

namespace {

struct Port : VoltagePort {
    lumirak::LumirakDriver* drv = nullptr;
    QStringList lines;
    lumirak::LumirakDriver* driver() override { return drv; }
    void logLine(const QString& line) override { lines << line; }
};

lidarsim::SimConfig k7()
{
    lidarsim::SimConfig cfg;
    cfg.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName("K7"));
    return cfg;
}

VoltageResult runAgainstSim(QStringList* lines, const lidarsim::SimConfig& cfg = k7())
{
    lidarsim::VirtualLidar sim(testing_support::simConfig(cfg));
    std::string error;
    const std::string link = testing_support::tempDir("cloudwend-voltage") + "/lidar";
    EXPECT_TRUE(sim.startPty(link, &error)) << error;
    lumirak::LumirakDriver driver;
    EXPECT_EQ(driver.connect(link.c_str(), 230400), lumirak::ResultOk);
    Port port;
    port.drv = &driver;
    testing_support::setTestTimeScale(0.1);
    const VoltageResult r = runVoltageTest(port);
    lumirak::timing::setScale(1.0);
    driver.disconnect();
    sim.stop();
    *lines = port.lines;
    return r;
}

TEST(VoltageSim, WaitsForTheWholeLoadRampInAnyLocale)
{
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german ? testing_support::kGermanLocale : "C");
        std::unique_ptr<testing_support::LocaleGuard> guard;
        if (german) {
            guard = std::make_unique<testing_support::LocaleGuard>();
            ASSERT_TRUE(guard->ok()) << "the locale " << testing_support::kGermanLocale
                                     << " is missing: run scripts/setup-deps.sh";
        }
        QStringList lines;
        const VoltageResult r = runAgainstSim(&lines);
        ASSERT_TRUE(r.completed) << r.error;
        EXPECT_EQ(r.standbyMv, 5012 + kVoltageOffsetMv);
        EXPECT_EQ(r.loadMv, 4870 + kVoltageOffsetMv) << lines.join('|').toStdString();
        // Every ramp step was read as the firmware wrote it, 0.15 included (a strict lidar
        // ramps over eight reports of its own).
        const QStringList ramp = lines.filter(QStringLiteral("负载比例:"));
        if (testing_support::simStrict()) {
            EXPECT_EQ(ramp.size(), 8) << ramp.join('|').toStdString();
            continue;
        }
        EXPECT_EQ(ramp, (QStringList{"负载比例:40.1%", "负载比例:91.6%", "负载比例:99.95%", "负载比例:100%"}))
            << ramp.join('|').toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("负载电压:4870")).size(), 5) << lines.join('|').toStdString();
    }
}

// A load that ramps over twelve reports, readings that differ from one to the next, text
// paced by the line: the test waits for the whole ramp and averages each phase's readings.
TEST(VoltageSim, ALongRampAndVaryingReadings)
{
    lidarsim::SimConfig cfg = k7();
    cfg.boot.lineModel = true;
    cfg.console.texts.loadRamp = 12;
    cfg.console.texts.readingsMv = {5004, 5020, 5012, 5008, 5016, 4862, 4878, 4870, 4866, 4874};
    QStringList lines;
    const VoltageResult r = runAgainstSim(&lines, cfg);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_EQ(r.standbyMv, 5012 + kVoltageOffsetMv);
    EXPECT_EQ(r.loadMv, 4870 + kVoltageOffsetMv) << lines.join('|').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("负载比例:")).size(), 12) << lines.join('|').toStdString();
}

}  // namespace
