// Framed replies of the virtual lidar, raw bytes over a real pty.
#include <cstdio>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "sim_fixture.h"

namespace simtest {
namespace {

lidarsim::SimConfig k8Config()
{
    lidarsim::SimConfig c;
    c.modelCode = 13;  // K8
    c.firmware = 0x0215;
    c.hardware = 3;
    for (int i = 0; i < 16; ++i) c.serial[i] = static_cast<uint8_t>(i % 10);
    c.healthStatus = 2;
    c.healthErrorCode = 0x1234;
    c.zeroOffsetDeg = -1.25;
    c.console.correctionIndexCw = -5;  // stored correction, reported by 0x93
    c.frequencyCentiHz = 800;
    c.sampleRateCode = 2;
    return c;
}

struct ReplyCase {
    const char* what;
    uint8_t code;
    Bytes expected;
};

class FramedReplies : public SimOnPty {};

TEST_F(FramedReplies, EachRecordCarriesTheConfiguredValues)
{
    start(k8Config());
    const std::vector<ReplyCase> cases = {
        {"device info", 0x90, reply(0x04, {13, 0x15, 0x02, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5})},
        {"health with internal error", 0x92, reply(0x06, {2, 0x34, 0x12})},
        {"zero offset -1.25 deg = -5 quarter degrees", 0x93, reply(0x04, {0xFB, 0xFF, 0xFF, 0xFF})},
        {"scan frequency 8.00 Hz", 0x0D, reply(0x04, {0x20, 0x03, 0, 0})},
        {"sample-rate code", 0xD1, reply(0x04, {2})},
        {"motor direction clockwise", 0x08, reply(0x04, {0})},
        {"exposure mode normal", 0xEB, reply(0x04, {1})},
        {"voltage step", 0x02, reply(0x04, {0})},
        {"base switch", 0x3D, reply(0x04, {0})},
    };
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(exchange(c.code, c.expected.size() - 7), c.expected) << c.what;
    }
    EXPECT_EQ(sim->commandCount(0x90), 1);
    EXPECT_EQ(sim->totalCommandCount(), static_cast<int>(cases.size()));
}

TEST_F(FramedReplies, CommandsWithoutReplyChangeStateSilently)
{
    start(k8Config());
    host.command(0xC7);  // low exposure
    host.command(0xF2);
    host.command(0x00);
    EXPECT_EQ(exchange(0xEB, 1), reply(0x04, {0}));  // nothing came before the EB reply
    host.command(0xC6);
    EXPECT_EQ(exchange(0xEB, 1), reply(0x04, {1}));
    EXPECT_EQ(sim->receivedBytes(), (Bytes{0xA5, 0xC7, 0xA5, 0xF2, 0xA5, 0x00, 0xA5, 0xEB, 0xA5, 0xC6, 0xA5, 0xEB}));
}

TEST_F(FramedReplies, PayloadFormFrameIsUnderstood)
{
    start(k8Config());
    // A5 8D 00 xor: GetScanFrequency in the payload form.
    host.write({0xA5, 0x8D, 0x00, static_cast<uint8_t>(0xA5 ^ 0x8D ^ 0x00)});
    EXPECT_EQ(host.read(11, 1000), reply(0x04, {0x20, 0x03, 0, 0}));
    // A broken checksum is ignored.
    host.write({0xA5, 0x8D, 0x00, 0x00});
    EXPECT_TRUE(host.read(1, 200).empty());
}

struct StepCase {
    uint32_t start;  // Hz x 100
    std::vector<std::pair<uint8_t, uint32_t>> steps;  // command, expected new value
};

TEST_F(FramedReplies, FrequencyStepsStopAtTheLimits)
{
    const std::vector<StepCase> cases = {
        {1150, {{0x0B, 1200}, {0x09, 1200}, {0x0A, 1190}, {0x0C, 1090}, {0x09, 1100}}},
        {530, {{0x0C, 500}, {0x0A, 500}, {0x09, 510}, {0x0B, 610}}},
    };
    for (const StepCase& c : cases) {
        lidarsim::SimConfig cfg;
        cfg.frequencyCentiHz = c.start;
        cfg.minFrequencyCentiHz = 500;
        cfg.maxFrequencyCentiHz = 1200;
        start(cfg);
        for (const auto& [code, value] : c.steps) {
            const Bytes r = exchange(code, 4);
            ASSERT_EQ(r.size(), 11u);
            EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), (Bytes{0xA5, 0x5A, 4, 0, 0, 0, 4}));
            EXPECT_EQ(le32(r, 7), value) << "from " << c.start << " code " << int(code);
        }
        EXPECT_EQ(exchange(0x0D, 4), reply(0x04, {static_cast<uint8_t>(c.steps.back().second),
                                                  static_cast<uint8_t>(c.steps.back().second >> 8), 0, 0}));
        TearDown();
    }
}

struct RateCase {
    uint8_t model;
    std::vector<uint8_t> nextCodes;  // replies to successive NextSampleRate commands
};

TEST_F(FramedReplies, NextSampleRateCyclesThroughTheModelsList)
{
    const std::vector<RateCase> cases = {
        {5, {1, 2, 0}},      // K7: 4K 8K 9K
        {8, {1, 0}},         // H7Max: 4K 6K
        {13, {1, 2, 3, 0}},  // K8: 8K 16K 18K 20K
        {101, {1, 2, 3, 0}}, // VK40: 10K 16K 18K 20K
        {4, {0, 0}},         // N7: no list, always code 0
    };
    for (const RateCase& c : cases) {
        lidarsim::SimConfig cfg;
        cfg.modelCode = c.model;
        start(cfg);
        for (uint8_t expected : c.nextCodes) EXPECT_EQ(exchange(0xD0, 1), reply(0x04, {expected})) << int(c.model);
        EXPECT_EQ(exchange(0xD1, 1), reply(0x04, {c.nextCodes.back()})) << int(c.model);
        TearDown();
    }
}

TEST_F(FramedReplies, TogglesReportTheNewState)
{
    start(lidarsim::SimConfig());
    // Heartbeat (power-off protection) starts off: 0 means now on.
    EXPECT_EQ(exchange(0xD9, 1), reply(0x04, {0}));
    EXPECT_EQ(exchange(0xD9, 1), reply(0x04, {1}));
    EXPECT_EQ(exchange(0x95, 1), reply(0x04, {0}));  // exposure adjustment now on
    EXPECT_EQ(exchange(0x96, 1), reply(0x04, {101}));
    EXPECT_EQ(exchange(0x97, 1), reply(0x04, {100}));
    EXPECT_EQ(exchange(0x07, 1), reply(0x04, {1}));
    EXPECT_EQ(exchange(0x08, 1), reply(0x04, {1}));
    EXPECT_EQ(exchange(0x06, 1), reply(0x04, {0}));
    EXPECT_EQ(sim->config().motorDirection, 0);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

class Booting : public SimOnPty {};

// Like a real unit, the virtual one answers nothing while its program boots: after a
// console reset (0x40) and after GO sends a board from its bootloader to its program. The
// boot time follows the process's time scale.
TEST_F(Booting, AfterAResetAndAfterGoTheUnitAnswersOnlyOnceBooted)
{
    lidarsim::SimConfig c;
    c.bootMs = 400;
    start(c);
    auto answersDeviceInfo = [&](int timeoutMs) {
        const Bytes r = exchange(0x90, 20, timeoutMs);
        return r.size() == 27 && r[0] == 0xA5 && r[1] == 0x5A;
    };
    ASSERT_TRUE(answersDeviceInfo(1000));

    host.command(0x40);  // reset
    host.read(400, 100);  // its start-up text, if any
    EXPECT_TRUE(sim->booting());
    EXPECT_FALSE(answersDeviceInfo(150));  // sent while it boots: lost
    ::usleep(400 * 1000);
    EXPECT_FALSE(sim->booting());
    EXPECT_TRUE(answersDeviceInfo(1000));

    // GO from the bootloader: ACK, address frame 0x08000000 and its checksum, ACK.
    sim->enterBootloader(lidarsim::Board::Module, 115200);
    host.write({0x7F});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
    host.write({0x21, 0xDE});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
    host.write({0x08, 0x00, 0x00, 0x00, 0x08});
    EXPECT_EQ(host.read(1, 500), Bytes{0x79});
    ::usleep(50 * 1000);
    EXPECT_FALSE(sim->inBootloader());
    EXPECT_TRUE(sim->booting());
    EXPECT_FALSE(answersDeviceInfo(150));
    ::usleep(400 * 1000);
    EXPECT_TRUE(answersDeviceInfo(1000));
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

// A two-board unit whose module sits in its bootloader while the base holds the line: the
// base passes the module's frames (device information, health) to a bootloader, which
// answers none of them; the base's own frames still answer. Both ways into that state: a
// module without a program at power-up, and the base taking the line back from the
// module's bootloader (A5 3D between bootloader commands).
TEST_F(FramedReplies, AModuleInItsBootloaderBehindTheBaseAnswersNoDeviceInformation)
{
    char folder[] = "/tmp/lidarsim-parked-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string state = folder;
    {
        // The module's first page erased by a cut upgrade; the base has its program.
        FILE* module = std::fopen((state + "/module.bin").c_str(), "wb");
        FILE* base = std::fopen((state + "/base.bin").c_str(), "wb");
        ASSERT_TRUE(module && base);
        const std::vector<uint8_t> erased(65536, 0xFF);
        std::vector<uint8_t> program(32768, 0x22);
        // The base's program starts with its vector table: stack top 0x20002000, reset 0x080000C1.
        const uint8_t table[8] = {0x00, 0x20, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x08};
        std::copy(table, table + 8, program.begin());
        std::fwrite(erased.data(), 1, erased.size(), module);
        std::fwrite(program.data(), 1, program.size(), base);
        std::fclose(module);
        std::fclose(base);
    }
    lidarsim::SimConfig c;
    c.modelCode = 5;  // K7: a module behind a base
    c.stateDir = state;
    start(c);
    EXPECT_FALSE(sim->inBootloader());           // the base's program holds the line
    EXPECT_EQ(exchange(0x90, 20, 300), Bytes{});  // device information: passed to the module
    EXPECT_EQ(exchange(0x92, 3, 300), Bytes{});   // health likewise
    EXPECT_EQ(exchange(0x3D, 1), reply(0x04, {0}));  // the base's own frame
    sim->stop();
    host.close();
    for (const char* f : {"/module.bin", "/base.bin"}) std::remove((state + f).c_str());
    ::rmdir(folder);

    lidarsim::SimConfig fresh;
    fresh.modelCode = 5;
    start(fresh);
    EXPECT_EQ(exchange(0x90, 20).size(), 27u);  // a module with its program answers
    sim->enterBootloader(lidarsim::Board::Module, 115200);  // as the base's 0x13 puts it there
    EXPECT_TRUE(sim->inBootloader());
    EXPECT_EQ(exchange(0x3D, 1), reply(0x04, {0}));  // the base takes the line back
    EXPECT_FALSE(sim->inBootloader());
    EXPECT_EQ(exchange(0x90, 20, 300), Bytes{});
}

}  // namespace
}  // namespace simtest
