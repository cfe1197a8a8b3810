// The driver against the virtual lidar, over a pseudo-terminal and over TCP.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "strict_sim.h"
#include "virtual_lidar.h"

using namespace lumirak;

namespace {

enum class Link { Pty, Tcp };

// One virtual lidar and one driver with a link prepared between them. Construction only starts the
// device's end; the test calls connect() itself, so it can set callbacks and modes first.
struct SimRig {
    lidarsim::VirtualLidar sim;
    LumirakDriver driver;
    std::string port;
    // Baud rate on the pseudo-terminal, port number on TCP: the driver takes both through the same
    // argument.
    uint32_t number = 230400;
    std::chrono::steady_clock::time_point poweredUp;  // the motor starts from rest

    // The configuration goes through simConfig first, so tests read sim.config() where they need
    // the values in force.
    SimRig(const lidarsim::SimConfig& cfg, Link link) : sim(testing_support::simConfig(cfg))
    {
        poweredUp = std::chrono::steady_clock::now();
        std::string error;
        if (link == Link::Pty) {
            // mkdtemp writes the final name over the X characters, so this must be a writable
            // array and not a pointer to a literal.
            char tmpl[] = "/tmp/cloudwend-test-XXXXXX";
            const char* dir = mkdtemp(tmpl);
            port = std::string(dir ? dir : "/tmp") + "/lidar";
            // A constructor cannot use the ASSERT macros, so a failed start is only recorded here
            // and the test runs on to its own connect check.
            EXPECT_TRUE(sim.startPty(port, &error)) << error;
        } else {
            // Port 0 lets the system pick a free port, read back below, so parallel runs do not
            // collide.
            EXPECT_TRUE(sim.startTcp(0, &error)) << error;
            port = "127.0.0.1";
            number = sim.tcpPort();
        }
    }
    ~SimRig()
    {
        // The driver lets go first; stopping the device first would look like a lost link to it.
        driver.disconnect();
        sim.stop();
        // The prefix test keeps rmdir away from the TCP address and from plain /tmp, the fallback
        // when no directory could be made.
        if (port.rfind("/tmp/cloudwend-test-", 0) == 0) rmdir(port.substr(0, port.rfind('/')).c_str());
    }
    int connect() { return driver.connect(port.c_str(), number); }
};

// Gives the test instances readable suffixes in place of index numbers.
std::string linkName(const ::testing::TestParamInfo<Link>& info) { return info.param == Link::Pty ? "Pty" : "Tcp"; }

class DriverSim : public ::testing::TestWithParam<Link> {};

}  // namespace

// Walks through the exchanges one after another on a single connection. The order matters:
// frequency steps and sample rates build on the value before them, and skipping the response
// header comes last because it stays switched on.
TEST_P(DriverSim, ExchangesReturnTheDevicesValues)
{
    lidarsim::SimConfig cfg;
    cfg.modelCode = 5;
    cfg.firmware = 0x0203;
    cfg.hardware = 7;
    cfg.healthStatus = 2;
    cfg.healthErrorCode = 0x1234;
    cfg.frequencyCentiHz = 1000;
    cfg.zeroOffsetDeg = -1.5;
    cfg.console.correctionIndexCw = -6;  // stored correction, reported by 0x93
    cfg.sampleRateCode = 1;
    SimRig rig(cfg, GetParam());
    ASSERT_EQ(rig.connect(), ResultOk);
    EXPECT_EQ(rig.driver.isNetwork(), GetParam() == Link::Tcp);

    DeviceInfo info;
    ASSERT_EQ(rig.driver.requestDeviceInfo(info, 1000), ResultOk);
    EXPECT_EQ(info.model, 5);
    // The high byte of 0x0203 is the major version, the low byte the minor.
    EXPECT_EQ(info.firmwareMajor(), 2);
    EXPECT_EQ(info.firmwareMinor(), 3);
    EXPECT_EQ(info.hardware_version, 7);
    EXPECT_EQ(rig.driver.modelCode(), 5);

    DeviceHealth health;
    ASSERT_EQ(rig.driver.requestHealth(health, 1000), ResultOk);
    EXPECT_EQ(health.status, 2);
    EXPECT_EQ(health.error_code, 0x1234);

    int32_t zero = 0;
    ASSERT_EQ(rig.driver.requestZeroOffsetAngle(zero, 1000), ResultOk);
    // -1.5 degrees times 4 is -6, the same as the stored correction index set above.
    EXPECT_EQ(zero, -6);  // quarter degrees

    uint32_t f = 0;
    ASSERT_EQ(rig.driver.requestScanFrequency(f, 1000), ResultOk);
    EXPECT_EQ(f, 1000u);
    // A motor still spinning up from the power-up takes no step.
    testing_support::waitForSpinUp(rig.sim.config(), rig.poweredUp);
    struct Step {
        bool up, fine;
        uint32_t expect;
    };
    // A coarse step is 100, or 1 Hz, and a fine one 10, or 0.1 Hz. The four steps go 1000, 1100,
    // 1110, 1100 and back to 1000, so both sizes are tried in both directions.
    for (const Step s : {Step{true, false, 1100}, Step{true, true, 1110}, Step{false, true, 1100},
                         Step{false, false, 1000}}) {
        ASSERT_EQ(rig.driver.stepScanFrequency(s.up, s.fine, f, 1000), ResultOk);
        EXPECT_EQ(f, s.expect);
    }

    // 9 is not an expected answer, so a call that succeeds without filling in the result is
    // noticed.
    uint8_t code = 9;
    ASSERT_EQ(rig.driver.requestSampleRate(code, 1000), ResultOk);
    EXPECT_EQ(code, 1);
    for (uint8_t expect : {2, 0, 1}) {  // K7 cycles 4K, 8K, 9K
        ASSERT_EQ(rig.driver.nextSampleRate(code, 1000), ResultOk);
        EXPECT_EQ(code, expect);
        // The driver's remembered code has to follow each change, not just the value handed back.
        EXPECT_EQ(rig.driver.sampleRateCode(), expect);
    }

    uint8_t state = 9;
    // The direction is read back with a separate request, so the check does not rest on the reply
    // to the set command.
    ASSERT_EQ(rig.driver.setCounterClockwise(state, 1000), ResultOk);
    ASSERT_EQ(rig.driver.requestMotorDirection(state, 1000), ResultOk);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(rig.driver.setClockwise(state, 1000), ResultOk);
    ASSERT_EQ(rig.driver.requestMotorDirection(state, 1000), ResultOk);
    EXPECT_EQ(state, 0);

    uint8_t hb1 = 9, hb2 = 9;
    ASSERT_EQ(rig.driver.toggleHeartbeat(hb1, 1000), ResultOk);
    ASSERT_EQ(rig.driver.toggleHeartbeat(hb2, 1000), ResultOk);
    // Compares only zero against non-zero: exactly one of the two replies must be zero, whichever
    // mode the device started in.
    EXPECT_NE(hb1 == 0, hb2 == 0);  // a toggle flips the device's heartbeat mode

    ASSERT_EQ(rig.driver.requestExposureMode(state, 1000), ResultOk);
    // The voltage steps are console codes: a unit that answers them only inside its console
    // needs the entry first.
    if (rig.sim.config().console.strictConsole) {
        std::string entered;
        ASSERT_EQ(rig.driver.requestConsoleText(0xF0, entered, 13, 2000), ResultOk);
    }
    for (uint8_t c : {CmdVoltageStep1, CmdVoltageStep2, CmdVoltageStep3, CmdConfigStepA, CmdConfigStepB})
        EXPECT_EQ(rig.driver.oneByteStep(c, state, 1000), ResultOk) << int(c);
    EXPECT_EQ(rig.driver.sendStepUp(), ResultOk);
    EXPECT_EQ(rig.driver.sendExposureMode(CmdExposureModeOn), ResultOk);
    // The two sends above bring back no reply to wait for, so the device gets time to take in the
    // bytes before its counters are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.sim.commandCount(CmdStepUp), 1);
    EXPECT_EQ(rig.sim.commandCount(CmdExposureModeOn), 1);

    rig.driver.setSkipResponseHeader(true);
    DeviceInfo untouched;
    // A marker value: with the header skipped the request reports success but leaves the structure
    // as it was.
    untouched.model = 77;
    EXPECT_EQ(rig.driver.requestDeviceInfo(untouched, 1000), ResultOk);
    EXPECT_EQ(untouched.model, 77);
}

TEST_P(DriverSim, SilentAndMalformedDevicesFail)
{
    lidarsim::SimConfig cfg;
    cfg.faults.silent = true;
    SimRig rig(cfg, GetParam());
    ASSERT_EQ(rig.connect(), ResultOk);
    uint32_t f = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.driver.requestScanFrequency(f, 300), ResultTimeout);
    // The 300 ms timeout has to be kept roughly; the margin up to one second allows for a busy
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));

    for (auto kind : {lidarsim::MalformedReply::WrongType, lidarsim::MalformedReply::WrongLength}) {
        lidarsim::FaultConfig faults;
        faults.malformed = kind;
        // Replaces the whole fault set on the running device, so it is no longer silent and
        // answers again, only wrongly.
        rig.sim.setFaults(faults);
        DeviceInfo info;
        // ResultFailed and not ResultTimeout: a reply did arrive but was rejected for its type or
        // length.
        EXPECT_EQ(rig.driver.requestScanFrequency(f, 300), ResultFailed);
        EXPECT_EQ(rig.driver.requestDeviceInfo(info, 300), ResultFailed);
    }
}

namespace {

// samplesPerSecond must be the rate that rateCode means for this model; the expected point count
// is worked out from it.
struct StreamCase {
    const char* name;
    uint8_t model;
    bool intensity;
    uint8_t rateCode;
    int samplesPerSecond;
};

// Checks whole revolutions against the scene: point count from rate and frequency, every
// smooth-scene point within the distance word's resolution.
void expectRevolutionsMatchScene(SimRig& rig, const StreamCase& c)
{
    rig.driver.setIntensityMode(c.intensity);
    ASSERT_EQ(rig.connect(), ResultOk);
    DeviceInfo info;
    ASSERT_EQ(rig.driver.requestDeviceInfo(info, 1000), ResultOk);
    // Distance unit and angle correction follow from the model, so these switches come after the
    // device information and before the scan starts.
    if (models::halfMillimetreByCode(c.model)) rig.driver.setHalfMillimetreDistance(true);
    if (models::angleCorrectionOffByCode(c.model)) rig.driver.setAngleCorrectionEnabled(false);
    rig.driver.updateTransferTiming();
    ASSERT_EQ(rig.driver.startScanning(false, 2000), ResultOk);

    std::vector<node_info> nodes(kRevolutionCapacity);
    const lidarsim::SimConfig& sim = rig.sim.config();
    // At 4000 samples a second and 10 turns a second, a revolution has 400 points.
    const int expected = c.samplesPerSecond / 10;  // 10 Hz
    // A motor that spins up from rest turns slower at first and says so in each revolution's
    // CT: those revolutions are the ramp's, not the scene's.
    if (sim.spinUpMs > 0) {
        bool settled = false;
        for (int i = 0; i < 40 && !settled; ++i) {
            // count goes in as the capacity of the array and comes back as the number of points,
            // so it has to be reset before each fetch.
            size_t count = nodes.size();
            // The tests run left to right: nodes[0] is looked at only after a successful fetch
            // with at least one point.
            settled = rig.driver.fetchScan(nodes.data(), count, 3000) == ResultOk && count > 0 &&
                      testing_support::atSpeed(sim, nodes[0].scan_frequency, 1000);
        }
        ASSERT_TRUE(settled) << c.name;
    }
    // For 400 points this allows 8 + 2 = 10 either way, plus the share by which the motor speed
    // itself may be off.
    const int slack = expected / 50 + 2 + static_cast<int>(std::ceil(expected * testing_support::frequencyTolerance(sim)));
    int revolutions = 0;
    for (int i = 0; i < 6; ++i) {
        size_t count = nodes.size();
        // A failed fetch is passed over here; the count of revolutions after the loop limits that
        // to two of six.
        if (rig.driver.fetchScan(nodes.data(), count, 3000) != ResultOk) continue;
        ++revolutions;
        EXPECT_NEAR(static_cast<int>(count), expected, slack) << c.name;
        int checked = 0;
        for (size_t k = 0; k < count; ++k) {
            const node_info& n = nodes[k];
            // The corrected bearing: the virtual head measures through its lens like a real one.
            const double angle = (n.angle_q6 >> 1) / 64.0;
            // Within 0.2 degree of an edge a tiny bearing error lands on another surface, so such
            // points are not compared.
            if (!rig.sim.sceneIsSmoothAt(angle, 0.2)) continue;
            const double truth = rig.sim.sceneDistanceMm(angle);
            // Right behind an edge the lens images nothing: no return for a sample or two. The
            // bearings of such a raw angle lie 6.8 to 8 degrees before it for 1 to 12 m.
            if (n.distance == 0 && !models::angleCorrectionOffByCode(c.model) &&
                !rig.sim.sceneIsSmoothAt(angle - 7.4, 0.8))
                continue;
            // The scene gives 0 where nothing reflects, and the node must then say 0 as well.
            if (truth == 0) {
                EXPECT_EQ(+n.distance, 0) << c.name << " at " << angle;
                continue;
            }
            // The corrected angle is truncated to 1/64 degree: at a grazing wall the true
            // bearing's step away is worth a few millimetres.
            const double step = 1.0 / 64;
            const double a = rig.sim.sceneDistanceMm(angle - step), b = rig.sim.sceneDistanceMm(angle + step);
            // The bounds are the lowest and highest of the three scene distances, widened by 1 mm.
            EXPECT_GE(+n.distance, std::min({a, b, truth}) - 1.0) << c.name << " at " << angle;
            EXPECT_LE(+n.distance, std::max({a, b, truth}) + 1.0) << c.name << " at " << angle;
            ++checked;
        }
        // Without this a revolution whose points were nearly all skipped would pass.
        EXPECT_GT(checked, expected / 2) << c.name;
    }
    EXPECT_GE(revolutions, 4) << c.name;
    EXPECT_EQ(rig.driver.stopScanning(), ResultOk);
}

}  // namespace

TEST_P(DriverSim, RevolutionsMatchTheScene)
{
    const StreamCase cases[] = {
        {"K7 at 4K, no intensity", 5, false, 0, 4000},
        {"K8 at 8K, half millimetre with intensity", 13, true, 0, 8000},
        {"VK36 at 10K, time of flight", 100, true, 0, 10000},
    };
    // Each case gets its own device and driver, so switches set for one model do not leak into the
    // next.
    for (const auto& c : cases) {
        lidarsim::SimConfig cfg;
        cfg.modelCode = c.model;
        cfg.intensity = c.intensity;
        cfg.sampleRateCode = c.rateCode;
        cfg.frequencyCentiHz = 1000;
        SimRig rig(cfg, GetParam());
        expectRevolutionsMatchScene(rig, c);
    }
}

TEST_P(DriverSim, UnplugMidScanReportsOnceAndNothingHangs)
{
    SimRig rig(lidarsim::SimConfig{}, GetParam());
    // Atomic because the callback may run on a driver thread while the test polls.
    std::atomic<int> errors{0};
    rig.driver.setScanErrorCallback([&] { ++errors; });
    ASSERT_EQ(rig.connect(), ResultOk);
    ASSERT_EQ(rig.driver.startScanning(false, 2000), ResultOk);
    std::vector<node_info> nodes(kRevolutionCapacity);
    size_t count = nodes.size();
    // A whole revolution first, so the unplugging hits a stream that is known to run.
    EXPECT_EQ(rig.driver.fetchScan(nodes.data(), count, 3000), ResultOk);
    rig.sim.unplug();
    // Polls for up to 3 seconds and leaves as soon as the first error is reported.
    for (int i = 0; i < 100 && errors == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(errors.load(), 1);
    EXPECT_FALSE(rig.driver.isScanning());
    // Losing the device ends the scan but not the connection state; only disconnect() clears that.
    EXPECT_TRUE(rig.driver.isConnected());
    // The loss stays the reported cause: later commands fail too, but do not replace it.
    const std::string cause = rig.driver.lastChannelError();
    EXPECT_FALSE(cause.empty());
    if (GetParam() == Link::Pty) {
        EXPECT_NE(cause.find("hang-up"), std::string::npos) << cause;
    }
    // The result is not checked, since the link is already gone; what counts is that the call
    // returns and leaves the reported cause alone.
    rig.driver.stopScanning();
    uint32_t f = 0;
    EXPECT_NE(rig.driver.requestScanFrequency(f, 300), ResultOk);
    EXPECT_EQ(rig.driver.lastChannelError(), cause);
    const auto t0 = std::chrono::steady_clock::now();
    rig.driver.disconnect();
    // Closing after a loss must not wait for a device that no longer answers.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_FALSE(rig.driver.isConnected());
}

TEST_P(DriverSim, FrequencyStepWhileScanningArrivesInTheStream)
{
    SimRig rig(lidarsim::SimConfig{}, GetParam());
    // A negative start value means that no reply has come yet.
    std::atomic<int> value{-100};
    rig.driver.StreamEvent.connect([&](int v) {
        // Negative events are passed over, so only a reported value ends the wait below.
        if (v >= 0) value = v;
    });
    ASSERT_EQ(rig.connect(), ResultOk);
    ASSERT_EQ(rig.driver.startScanning(false, 2000), ResultOk);
    // The scan started the motor from rest before its reply came.
    testing_support::waitForSpinUp(rig.sim.config(), std::chrono::steady_clock::now());
    // Has to be set before the step is sent, because the decoder passes over replies it was not
    // told to expect.
    EXPECT_FALSE(rig.driver.setReplyExpectedInStream(true));
    ASSERT_EQ(rig.driver.sendScanFrequencyStep(true, false), ResultOk);
    for (int i = 0; i < 100 && value < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 10.00 Hz plus one coarse step of 1 Hz, in hundredths.
    EXPECT_EQ(value.load(), 1100);
    EXPECT_TRUE(rig.driver.isScanning());
    // An exchange while scanning stops the reception thread.
    uint32_t f = 0;
    EXPECT_EQ(rig.driver.requestScanFrequency(f, 1000), ResultOk);
    EXPECT_EQ(f, 1100u);
    EXPECT_FALSE(rig.driver.isScanning());
}

// Runs each TEST_P above once per link, so both transports meet the same expectations.
INSTANTIATE_TEST_SUITE_P(Links, DriverSim, ::testing::Values(Link::Pty, Link::Tcp), linkName);

TEST(DriverTcp, PortZeroAndRefusedConnectionsFail)
{
    LumirakDriver driver;
    EXPECT_EQ(driver.connect("127.0.0.1", 0), ResultFailed);
    LumirakDriver other;
    EXPECT_EQ(other.connect("127.0.0.1", 1), ResultFailed);  // nothing listens on port 1
    EXPECT_FALSE(other.isConnected());
}

TEST(DriverTcp, PortAbove65535IsRefusedNotWrapped)
{
    lidarsim::VirtualLidar sim;
    std::string error;
    ASSERT_TRUE(sim.startTcp(0, &error)) << error;
    LumirakDriver driver;
    // Cut to 16 bits this number is the simulator's own open port: 40000 + 65536 = 105536 would
    // wrap to 40000 and connect. Only a range check makes it fail.
    EXPECT_EQ(driver.connect("127.0.0.1", sim.tcpPort() + 65536u), ResultFailed);
    EXPECT_FALSE(driver.isConnected());
    LumirakDriver good;
    // Shows that the simulator was accepting connections, so the refusal above came from the
    // number.
    EXPECT_EQ(good.connect("127.0.0.1", sim.tcpPort()), ResultOk);
    good.disconnect();
    sim.stop();
}
