// Zero calibration against the virtual lidar on a pty, in scaled time: the wall measurement
// on a unit mounted at known rotations (on and off the quarter-degree grid, both motor
// directions), storing the correction in the running direction's device index, the square
// front wall afterwards, the host-corrected models' read-back, and the bounded loops of the
// baud switch and the exposure mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <cmath>
#include <cstdio>
#include <string>

#include "strict_sim.h"
#include "service/calibration/calibration_procedures.h"
#include "startup/device_probe.h"
#include "lumirak_driver.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

using namespace cloudwend;

namespace {

constexpr double kScale = 0.1;
constexpr double kMeasureToleranceDeg = 0.1;  // the extractor's own error on the virtual room

struct Port : CalibrationPort {
    lumirak::LumirakDriver* drv = nullptr;
    QStringList questions;
    bool answer = false;
    lumirak::LumirakDriver* driver() override { return drv; }
    bool ask(const QString& text) override
    {
        questions << text;
        return answer;
    }
};

struct Rig {
    lidarsim::VirtualLidar sim;
    lumirak::LumirakDriver driver;
    Port port;
    probe::Identity id;
    QString model;

    Rig(const lidarsim::SimConfig& cfg, const QString& modelName)
        : sim(testing_support::simConfig(cfg)), model(modelName)
    {
        testing_support::setTestTimeScale(kScale);
        std::string error;
        const std::string name = testing_support::tempDir("cloudwend-zero") + "/lidar";
        EXPECT_TRUE(sim.startPty(name, &error)) << error;
        EXPECT_EQ(driver.connect(name.c_str(), 230400), lumirak::ResultOk);
        port.drv = &driver;
        probe::applyDecodingForModel(driver, model);
        probe::Expectation expect;
        expect.comboText = model;
        expect.baud = 230400;
        EXPECT_TRUE(probe::identify(driver, expect, id));
    }
    ~Rig()
    {
        driver.disconnect();
        sim.stop();
        lumirak::timing::setScale(1.0);
    }
    // The deviation (degrees) of one revolution with the host adding hostDeg.
    double measure(double hostDeg)
    {
        const std::vector<node_info> rev = takeRevolution(driver);
        EXPECT_FALSE(rev.empty());
        LineSegmentExtractor ex;
        const WallMeasurement m = measureRevolution(ex, rev.data(), static_cast<int>(rev.size()), model, hostDeg);
        EXPECT_TRUE(m.wall.found);
        return m.wall.deviationRad * 180.0 / 3.141592653589793;
    }
};

lidarsim::SimConfig unit(const char* model, double rotationDeg, bool ccw)
{
    lidarsim::SimConfig cfg;
    cfg.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName(model));
    cfg.zeroOffsetDeg = rotationDeg;
    cfg.motorDirection = ccw ? 1 : 0;
    return cfg;
}

class MountingRotation : public ::testing::TestWithParam<double> {};

// Models that turn their own angles: a time-of-flight head (VK40, single board) and a
// triangulation head whose stream carries the lens correction (K7, module behind a base).
TEST_P(MountingRotation, MeasureStoreAndSquare)
{
    const double rot = GetParam();
    for (const char* model : {"VK40", "K7"})
    for (bool ccw : {false, true}) {
        SCOPED_TRACE(std::string(model) + (ccw ? " counter-clockwise" : " clockwise"));
        Rig rig(unit(model, rot, ccw), model);
        const double deviation = rig.measure(0.0);
        EXPECT_NEAR(deviation, rot, kMeasureToleranceDeg);  // reads +z for a mounting rotation z

        const ZeroSaveResult r = saveZeroAngle(rig.port, rig.model, deviation, !ccw);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.indexBefore, 0);
        EXPECT_EQ(r.indexAfter, correctionIndex(deviation));
        const char* written = ccw ? "AngleCorrectForRunInversion" : "AngleCorrectForRunPositive";
        const char* other = ccw ? "AngleCorrectForRunPositive" : "AngleCorrectForRunInversion";
        EXPECT_EQ(rig.sim.moduleStoredParam(written), r.indexAfter);
        EXPECT_EQ(rig.sim.moduleStoredParam(other), 0);
        EXPECT_FALSE(rig.sim.passThroughOn());
        EXPECT_TRUE(rig.port.questions.isEmpty());

        // A new revolution: the device turns its angles by the stored index.
        const double after = rig.measure(0.0);
        EXPECT_LE(std::fabs(after), kCorrectionStepDeg + kMeasureToleranceDeg);
        std::printf("%s rotation %+.2f deg, %s: measured %+.3f deg, index %ld, wall afterwards %+.3f deg\n", model, rot,
                    ccw ? "ccw" : "cw", deviation, r.indexAfter, after);
        // Re-measuring a calibrated unit keeps the calibration.
        EXPECT_NEAR(r.indexAfter * kCorrectionStepDeg + rig.measure(0.0), rot, kMeasureToleranceDeg);
    }
}

INSTANTIATE_TEST_SUITE_P(Degrees, MountingRotation, ::testing::Values(-3.0, -0.75, 0.0, 0.5, 2.25, -1.1, 0.6, 2.3));

// Host-corrected model with firmware 1.2 or newer: the correction goes into the device's
// index and the start-up read-back (0x93) reports what was stored; the host adds it.
TEST(HostCorrectedZero, DeviceStoreIsReadBack)
{
    lidarsim::SimConfig cfg = unit("K3", 1.6, false);
    cfg.console.boards = lidarsim::BoardLayout::One;
    cfg.console.correctionIndexCw = 2;  // 0.5 degree already stored
    Rig rig(cfg, "K3");
    EXPECT_FLOAT_EQ(rig.id.angleOffset, 0.5f);
    const double deviation = rig.measure(rig.id.angleOffset);
    EXPECT_NEAR(deviation, 1.1, kMeasureToleranceDeg);
    const double corrected = correctedAfterMeasurement(rig.id.angleOffset, deviation * 3.141592653589793 / 180);
    const ZeroSaveResult r = saveZeroAngle(rig.port, rig.model, corrected - rig.id.angleOffset, true);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.indexBefore, 2);
    EXPECT_EQ(r.indexAfter, correctionIndex(0.5 + deviation));

    probe::Identity again;
    probe::Expectation expect;
    expect.comboText = rig.model;
    expect.baud = 230400;
    ASSERT_TRUE(probe::identify(rig.driver, expect, again));
    EXPECT_FLOAT_EQ(again.angleOffset, static_cast<float>(r.indexAfter * kCorrectionStepDeg));
    // The stream itself is not turned: the host's added correction squares the wall.
    EXPECT_LE(std::fabs(rig.measure(again.angleOffset)), kCorrectionStepDeg + kMeasureToleranceDeg);
}

// A unit whose read-back never reaches the target: the question comes after the third
// mismatch and a No ends the save as a failure; an unattended Yes is still bounded.
TEST(ZeroSaveFailures, StuckIndexIsBounded)
{
    for (bool answer : {false, true}) {
        lidarsim::SimConfig cfg = unit("VK40", 0, false);
        cfg.console.correctionIndexCw = 3600;  // at the device's limit: stepping up changes nothing
        Rig rig(cfg, "VK40");
        rig.port.answer = answer;
        const ZeroSaveResult r = saveZeroAngle(rig.port, rig.model, 1.0, true);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(rig.port.questions.isEmpty());
        EXPECT_LE(rig.port.questions.size(), kMaxZeroStepPasses);
        if (!answer) EXPECT_EQ(rig.port.questions.size(), 1);
        EXPECT_EQ(rig.sim.moduleStoredParam("AngleCorrectForRunPositive"), 3600);
    }
}

// Firmware whose step replies carry a second key=value line and name the key "AngleAdj":
// the save reads the index from the step's own line, so it stores the right correction.
TEST(ZeroSaveReplies, ASecondLineAndTheAliasKeyAreReadRight)
{
    lidarsim::SimConfig cfg = unit("VK40", 0, false);
    cfg.console.correctionIndexCw = 6;
    cfg.console.texts.extraLine = true;
    cfg.console.texts.correctionAlias = "AngleAdj";
    Rig rig(cfg, "VK40");
    const ZeroSaveResult r = saveZeroAngle(rig.port, rig.model, 1.0, true);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.indexBefore, 6);
    EXPECT_EQ(r.indexAfter, correctionIndex(6 * kCorrectionStepDeg + 1.0));
    EXPECT_EQ(rig.sim.moduleStoredParam("AngleCorrectForRunPositive"), r.indexAfter);
}

// Baud switch on a Z7V-like direct console: the switch answers the next rate, the store is
// sent at the old rate and the device talks at the new one only after the restart.
TEST(BaudSwitch, StoredRateTakesEffectAfterReset)
{
    lidarsim::SimConfig cfg = unit("VK40", 0, false);
    cfg.lineBaud = 230400;
    cfg.console.boards = lidarsim::BoardLayout::One;
    Rig rig(cfg, "VK40");
    const BaudSwitch sw = switchBaudRate(rig.port, false);
    ASSERT_TRUE(sw.ok) << sw.message.toStdString();
    EXPECT_EQ(sw.baud, 115200);  // 230400 is the last of the four rates: the switch wraps
    EXPECT_EQ(rig.sim.lineBaud(), 230400u);
    const BaudSwitch st = storeBaudRate(rig.port, sw.baud);
    EXPECT_TRUE(st.ok) << st.message.toStdString();
    EXPECT_EQ(rig.sim.lineBaud(), 115200u);
}

// A unit whose switch is in force at once (its reply still at the old rate), with text
// paced by the line and a second line in the switch's reply: the store must reach the
// module (at the new rate), and must not take the switch reply's tail for its answer.
TEST(BaudSwitch, SwitchInForceAtOnceIsStoredAtTheNewRate)
{
    lidarsim::SimConfig cfg = unit("VK40", 0, false);
    cfg.lineBaud = 230400;
    cfg.boot.lineModel = true;
    cfg.console.boards = lidarsim::BoardLayout::One;
    cfg.console.texts.baudSwitchNow = true;
    cfg.console.texts.extraLine = true;
    Rig rig(cfg, "VK40");
    const BaudSwitch sw = switchBaudRate(rig.port, false);
    ASSERT_TRUE(sw.ok) << sw.message.toStdString();
    EXPECT_EQ(sw.baud, 115200);
    EXPECT_EQ(rig.sim.lineBaud(), 115200u);
    const BaudSwitch st = storeBaudRate(rig.port, sw.baud);
    EXPECT_TRUE(st.ok) << st.message.toStdString();
    EXPECT_EQ(rig.sim.moduleStoredParam("SET_BaudRate"), 0);  // 115200 stored
    EXPECT_EQ(rig.driver.lineRate(), 115200u);
    lumirak::DeviceInfo info;
    EXPECT_EQ(rig.driver.requestDeviceInfo(info), lumirak::ResultOk);
}

TEST(BaudSwitch, ReplyParsing)
{
    const struct {
        const char* reply;
        long baud;
    } cases[] = {{"[Master]:Switch SET_BaudRate=3(230400)!\r\n", 230400},
                 {"SET_BaudRate=0(115200)", 115200},
                 {"(1)(2)", 0},
                 {"no rate", 0},
                 {"x(abc)", 0}};
    for (const auto& c : cases) EXPECT_EQ(parseBaudSwitchReply(c.reply), c.baud) << c.reply;
    long index = 0;
    EXPECT_TRUE(parseIndexReply("[Master]:AngleCorrectForRunPositive=12\r\n", &index));
    EXPECT_EQ(index, 12);
    EXPECT_TRUE(parseIndexReply("k= -3 ", &index));
    EXPECT_EQ(index, -3);
    EXPECT_FALSE(parseIndexReply("k=", &index));
    EXPECT_FALSE(parseIndexReply("no value", &index));
    // A second key=value line, before or after the step's own, and the alias key.
    const struct {
        const char* reply;
        long index;
    } lines[] = {{"[Master]:AngleCorrectForRunPositive=12\r\n[Master]:Param_Saved=0\r\n", 12},
                 {"[Master]:Param_Saved=0\r\n[Master]:AngleCorrectForRunInversion=-7\r\n", -7},
                 {"[Master]:AngleAdj=5\r\n[Master]:Param_Saved=1\r\n", 5},
                 {"[Master]:AngleAdj=4\r\n[Master]:AngleAdj=5\r\n", 5},
                 {"Speed=600\r\nMode=2\r\n", 600}};
    for (const auto& c : lines) {
        index = 0;
        EXPECT_TRUE(parseIndexReply(c.reply, &index)) << c.reply;
        EXPECT_EQ(index, c.index) << c.reply;
    }
}

TEST(CorrectionHomes, ByModelAndFirmware)
{
    const struct {
        const char* model;
        int major, minor;
        CorrectionHome home;
    } cases[] = {
        {"K7", 2, 40, CorrectionHome::DeviceIndex},  {"K5-NN-3", 1, 1, CorrectionHome::HostFile},
        {"K5-NN-3", 1, 2, CorrectionHome::HostDevice}, {"W5-NN-3", 0, 9, CorrectionHome::HostFile},
        {"K3", 1, 2, CorrectionHome::HostDevice},     {"K3", 1, 1, CorrectionHome::HostFile},
        // Not K3 boards although the names contain "K3": they turn their own angles.
        {"K30F", 2, 0, CorrectionHome::DeviceIndex}, {"VK36", 1, 1, CorrectionHome::DeviceIndex},
        {"K30", 1, 1, CorrectionHome::DeviceIndex},
        {"Z7V", 2, 0, CorrectionHome::None},         {"N7Max", 1, 0, CorrectionHome::DeviceIndex},
    };
    for (const auto& c : cases) EXPECT_EQ(correctionHome(c.model, c.major, c.minor), c.home) << c.model;
    EXPECT_TRUE(zeroSaveThroughBase("K7"));
    EXPECT_FALSE(zeroSaveThroughBase("K5-NN-3"));
    EXPECT_FALSE(zeroSaveThroughBase("N7Max"));
}

}  // namespace

namespace {

// The two firmware stages end with "Quit": both are done and the threshold moved; a device
// that never answers ends the adjustment within its bounded waits.
TEST(ThresholdAdjustment, BothStagesAndSilence)
{
    lidarsim::SimConfig cfg = unit("VK40", 0, false);
    cfg.console.boards = lidarsim::BoardLayout::One;
    cfg.thresholdStageMs = 400;
    {
        Rig rig(cfg, "K7");
        const long before = rig.sim.moduleParam("ValThred");
        const ThresholdResult r = adjustThresholds(rig.port);
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.message, QStringLiteral("调整阈值成功"));
        EXPECT_EQ(rig.sim.moduleParam("ValThred"), before);  // one stage up, one down, not stored
    }
    cfg.console.faults.mute = true;
    Rig rig(cfg, "K7");
    lumirak::timing::Stopwatch watch;
    const ThresholdResult r = adjustThresholds(rig.port);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("进入调整模式失败"));
    EXPECT_LT(watch.elapsedMs(), 30000 * testing_support::testTimeScale(kScale));  // 3 s at the usual scale
}

// Firmware that says "Enter" only some time after the stage started (the host polls for
// it) and ends its stages with "UUUU", its text paced by the line: both stages are done.
TEST(ThresholdAdjustment, LateEnterAndTheUUUUMarker)
{
    lidarsim::SimConfig cfg = unit("VK40", 0, false);
    cfg.console.boards = lidarsim::BoardLayout::One;
    cfg.boot.lineModel = true;
    cfg.thresholdStageMs = 400;
    cfg.console.texts.enterDelayMs = 120;
    cfg.console.texts.quitMarker = "UUUU";
    cfg.console.texts.answerEachFrame = true;
    Rig rig(cfg, "K7");
    const ThresholdResult r = adjustThresholds(rig.port);
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("调整阈值成功"));
}

// Exposure mode: the toggle loop ends when the device reports the requested state, steps
// answer the new value, the store succeeds.
TEST(ExposureMode, ToggleStepStore)
{
    Rig rig(unit("VK40", 0, false), "N7Max");
    bool active = false;
    ASSERT_TRUE(switchExposureMode(rig.driver, true, &active, rig.port));
    EXPECT_TRUE(active);
    uint8_t value = 0;
    ASSERT_TRUE(stepExposure(rig.driver, true, &value));
    EXPECT_EQ(value, 101);
    ASSERT_TRUE(stepExposure(rig.driver, false, &value));
    EXPECT_EQ(value, 100);
    EXPECT_TRUE(switchExposureMode(rig.driver, true, &active, rig.port));  // already on: nothing sent
    ASSERT_TRUE(switchExposureMode(rig.driver, false, &active, rig.port));
    EXPECT_FALSE(active);
    EXPECT_TRUE(storeExposure(rig.driver, rig.port));
    EXPECT_TRUE(exposureSupported("N7F"));
    EXPECT_FALSE(exposureSupported("K7"));
}

}  // namespace

namespace {

// A real motor spins up from rest at the scan start. A fast-sampling head turning slowly
// sends more points per turn than one revolution holds until it is nearly at speed: those
// turns are cut and judged not whole, and must not use up the tries.
TEST(SpinUp, AWholeRevolutionIsTakenAfterTheCutTurnsOfASpinUp)
{
    lidarsim::SimConfig cfg = unit("VK40", 0, false);
    cfg.sampleRateCode = 3;                             // 20K samples per second
    cfg.frequencyCentiHz = 700;                         // 7 Hz
    cfg.spinUpMs = static_cast<int>(3000 / kScale);     // 3 s of real time, as a small motor takes
    Rig rig(cfg, QStringLiteral("VK40"));
    const std::vector<node_info> rev = takeRevolution(rig.driver);
    ASSERT_FALSE(rev.empty()) << "no whole revolution";
    EXPECT_LT(rev.size(), lumirak::kRevolutionCapacity) << "not a cut turn";
    EXPECT_NEAR(rig.measure(0.0), 0.0, kMeasureToleranceDeg) << "the wall where it is";
}

}  // namespace
