// The boards keep their parameters where the firmware keeps them: the module's record at
// 0x0800F800 and the base's configuration block at 0x08007FC0 (flash_params.h). What the
// console stores shows in module.bin / base.bin, what the host flashes is what a restarted
// board reports and applies, and a board whose vector table cannot start stays silent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "sim_fixture.h"

namespace simtest {
namespace {

std::string makeStateDir()
{
    char path[] = "/tmp/lidarsim-flash-XXXXXX";
    const char* made = ::mkdtemp(path);
    return made ? std::string(made) + "/state" : std::string();
}

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t word(const Bytes& b, size_t at) { return le32(b, at); }

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

lidarsim::SimConfig unit(const char* model, lidarsim::BoardLayout boards, const std::string& state)
{
    lidarsim::SimConfig c;
    c.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName(model));
    c.console.boards = boards;
    c.stateDir = state;
    c.console.stateDir = state;
    c.bootMs = 20;
    return c;
}

class FlashParams : public SimOnPty {
protected:
    // A console command and the text it brings within the time.
    std::string say(uint8_t code, int quietMs = 80)
    {
        host.command(code);
        const Bytes r = host.readUntilQuiet(quietMs, 1000);
        return std::string(r.begin(), r.end());
    }
    void restartSim(const lidarsim::SimConfig& c)
    {
        host.close();
        sim->stop();
        sim.reset();
        start(c);
    }
    // The STM32 bootloader's frames, as a host sends them (8-bit checksums by XOR).
    bool boot(const Bytes& frame)
    {
        host.write(frame);
        return host.read(1, 1000) == Bytes{0x79};
    }
    bool bootAddress(uint32_t a)
    {
        const Bytes f = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        return boot({f[0], f[1], f[2], f[3], uint8_t(f[0] ^ f[1] ^ f[2] ^ f[3])});
    }
    bool bootErasePage(uint16_t page)
    {
        return boot({0x44, 0xBB}) &&
               boot({0x00, 0x00, uint8_t(page >> 8), uint8_t(page), uint8_t(0x00 ^ uint8_t(page >> 8) ^ uint8_t(page))});
    }
    bool bootWrite(uint32_t address, const Bytes& data)
    {
        if (!boot({0x31, 0xCE}) || !bootAddress(address)) return false;
        Bytes f = {uint8_t(data.size() - 1)};
        uint8_t x = f[0];
        for (uint8_t b : data) {
            f.push_back(b);
            x ^= b;
        }
        f.push_back(x);
        return boot(f);
    }
    bool bootGo()
    {
        return boot({0x21, 0xDE}) && bootAddress(0x08000000);
    }
    bool answersDeviceInfo(Bytes* payload = nullptr)
    {
        host.command(0x90);
        const Bytes r = host.read(27, 400);
        if (r.size() != 27 || r[0] != 0xA5 || r[1] != 0x5A) return false;
        if (payload) *payload = Bytes(r.begin() + 7, r.end());
        return true;
    }
};

TEST_F(FlashParams, AStoredModuleParameterLandsInTheRecordAndSurvivesARestart)
{
    const std::string state = makeStateDir();
    const lidarsim::SimConfig c = unit("N7", lidarsim::BoardLayout::One, state);
    start(c);
    ASSERT_NE(say(0xF0).find("ON"), std::string::npos);
    say(0x4A);  // ValThred 42 -> 43
    say(0xC9);  // the clockwise correction to -1 ...
    say(0xC9);  // ... and -2 quarter degrees
    say(0xC3);  // Flag_GN_Deal 0 -> 1
    const Bytes before = readAll(state + "/module.bin");
    ASSERT_EQ(before.size(), 65536u);
    EXPECT_EQ(before[0xF848], 0xFF) << "a single-board module leaves the factory without a record";
    ASSERT_NE(say(0xD5).find("Saved"), std::string::npos);

    const Bytes after = readAll(state + "/module.bin");
    ASSERT_EQ(after.size(), 65536u);
    EXPECT_EQ(after[0xF848], 0xAA);
    EXPECT_EQ(after[0xF849], 0x55);
    EXPECT_EQ(word(after, 0xF800 + 0x34), 43u);                    // ValThred
    EXPECT_EQ(after[0xF814], 0xFE);                                // -2 as int16
    EXPECT_EQ(after[0xF815], 0xFF);
    EXPECT_EQ(after[0xF808] | after[0xF809] << 8, 1);              // Flag_GN_Deal
    EXPECT_EQ(word(after, 0xF800 + 0x38), 3u);                     // SET_BaudRate as it was
    // Only the record's page changed; the key block and the program are as they were.
    for (size_t i = 0; i < 0xF800; ++i) ASSERT_EQ(after[i], before[i]) << i;

    restartSim(c);
    EXPECT_EQ(sim->moduleStoredParam("ValThred"), 43);
    EXPECT_EQ(sim->moduleStoredParam("AngleCorrectForRunPositive"), -2);
    EXPECT_EQ(sim->moduleParam("Flag_GN_Deal"), 1);
    EXPECT_FALSE(fileExists(state + "/params.json"));
}

// The flash, not --serial, names the unit; --serial seeds a fresh state folder.
TEST_F(FlashParams, DeviceInfoNamesTheSerialTheKeyBlockHolds)
{
    const std::string state = makeStateDir();
    lidarsim::SimConfig c = unit("N7", lidarsim::BoardLayout::One, state);
    for (int i = 0; i < 16; ++i) c.serial[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 3) % 10);
    start(c);
    Bytes info;
    ASSERT_TRUE(answersDeviceInfo(&info));
    EXPECT_EQ(Bytes(info.begin() + 4, info.end()), Bytes(c.serial.begin(), c.serial.end()));

    lidarsim::SimConfig other = c;
    other.serial.fill(7);
    restartSim(other);  // same state folder, another --serial
    ASSERT_TRUE(answersDeviceInfo(&info));
    EXPECT_EQ(Bytes(info.begin() + 4, info.end()), Bytes(c.serial.begin(), c.serial.end()));
}

// The host writes the base's page through its bootloader; after GO the base reads it: the
// console reports it, and the motor direction, sample rate and heartbeat follow it.
TEST_F(FlashParams, APageFlashedIntoTheBaseIsReportedAndAppliedAfterItsRestart)
{
    const std::string state = makeStateDir();
    const lidarsim::SimConfig c = unit("K7", lidarsim::BoardLayout::Two, state);
    start(c);
    const Bytes fresh = readAll(state + "/base.bin");
    ASSERT_EQ(fresh.size(), 32768u);
    EXPECT_EQ(word(fresh, 0x7FC0 + 36), 0u);  // MotorDIR as configured
    EXPECT_EQ(word(fresh, 0x7FC0 + 44), 1u);  // ScanMode: heartbeat off, as configured

    Bytes page(fresh.begin() + 0x7F00, fresh.begin() + 0x8000);
    auto put = [&](size_t offsetInBlock, uint32_t v) {
        for (int k = 0; k < 4; ++k) page[0xC0 + offsetInBlock + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(8, 777);  // DefaultSPD
    put(36, 1);   // MotorDIR counter-clockwise
    put(40, 2);   // SampFreq 9K
    put(44, 0);   // ScanMode: heartbeat on
    sim->enterBootloader(lidarsim::Board::Base, 115200);
    host.write({0x7F});
    ASSERT_EQ(host.read(1, 500), Bytes{0x79});
    ASSERT_TRUE(bootErasePage(31));
    ASSERT_TRUE(bootWrite(0x08007F00, page));
    ASSERT_TRUE(bootGo());
    for (int i = 0; i < 100 && (sim->inBootloader() || sim->booting()); ++i) ::usleep(10 * 1000);
    ASSERT_FALSE(sim->inBootloader());

    ASSERT_NE(say(0xF0).find("ON"), std::string::npos);
    const std::string dump = say(0xDA, 150);
    EXPECT_NE(dump.find("DefaultSPD=777"), std::string::npos) << dump;
    EXPECT_NE(dump.find("MotorDIR=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("SampFreq=2"), std::string::npos) << dump;
    EXPECT_EQ(exchange(0x08, 1), reply(0x04, {1}));
    EXPECT_EQ(exchange(0xD1, 1), reply(0x04, {2}));
    EXPECT_TRUE(sim->config().heartbeatProtection);
    EXPECT_EQ(sim->config().motorDirection, 1);

    // A power cycle keeps it: the page is the base's.
    restartSim(c);
    EXPECT_EQ(exchange(0x08, 1), reply(0x04, {1}));
    EXPECT_EQ(sim->config().sampleRateCode, 2);
}

// GO into a program that cannot start: nothing answers until the board is in its
// bootloader again (power cycle of an erased chip, or the bootloader entered).
TEST_F(FlashParams, GoIntoAnErasedOrStrayVectorTableLeavesASilentBoard)
{
    const struct {
        const char* what;
        bool stray;
    } cases[] = {{"erased", false}, {"stray words", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string state = makeStateDir();
        const lidarsim::SimConfig c = unit("N7", lidarsim::BoardLayout::One, state);
        start(c);
        ASSERT_TRUE(answersDeviceInfo());
        sim->enterBootloader(lidarsim::Board::Module, 115200);
        host.write({0x7F});
        ASSERT_EQ(host.read(1, 500), Bytes{0x79});
        ASSERT_TRUE(bootErasePage(0));
        if (k.stray) {
            ASSERT_TRUE(bootWrite(0x08000000, Bytes(8, 0x11)));
        }
        ASSERT_TRUE(bootGo());
        ::usleep(100 * 1000);
        EXPECT_FALSE(sim->inBootloader());
        EXPECT_FALSE(answersDeviceInfo());
        EXPECT_TRUE(say(0xF0).empty());
        host.write({0x7F});  // nor does a bootloader hear it
        EXPECT_TRUE(host.read(1, 200).empty());

        // Power cycle: an erased chip comes up in its bootloader, a stray program stays dead.
        sim->unplug();
        host.close();
        std::string error;
        ASSERT_TRUE(sim->replug(&error)) << error;
        ASSERT_TRUE(host.openPty(sim->ptyPath()));
        EXPECT_EQ(sim->inBootloader(), !k.stray);
        if (k.stray) {
            EXPECT_FALSE(answersDeviceInfo());
            sim->enterBootloader(lidarsim::Board::Module, 115200);  // BOOT0 held at reset
        }
        host.write({0x7F});
        EXPECT_EQ(host.read(1, 500), Bytes{0x79});
        host.close();
        sim->stop();
        sim.reset();
    }
}

// A state folder of an older version kept its stored parameters in params.json: the first
// start writes them into the flash, where they stay.
TEST_F(FlashParams, AnOldStateFoldersParamsFileMovesIntoTheFlash)
{
    const std::string state = makeStateDir();
    const lidarsim::SimConfig c = unit("K7", lidarsim::BoardLayout::Two, state);
    start(c);
    host.close();
    sim->stop();
    sim.reset();
    {
        std::ofstream out(state + "/params.json");
        out << "{\n  \"base.DefaultSPD\": 650,\n  \"base.ScanMode\": 1,\n  \"module.ValThred\": 77,\n"
               "  \"module.AngleCorrectForRunInversion\": -5\n}\n";
    }
    start(c);
    EXPECT_EQ(sim->moduleStoredParam("ValThred"), 77);
    EXPECT_EQ(sim->moduleStoredParam("AngleCorrectForRunInversion"), -5);
    EXPECT_FALSE(fileExists(state + "/params.json"));
    EXPECT_TRUE(fileExists(state + "/params.json.migrated"));
    const Bytes module = readAll(state + "/module.bin");
    const Bytes base = readAll(state + "/base.bin");
    EXPECT_EQ(word(module, 0xF834), 77u);
    EXPECT_EQ(module[0xF816], 0xFB);
    EXPECT_EQ(word(base, 0x7FC8), 650u);
    EXPECT_EQ(word(base, 0x7FC0 + 48), word(Bytes(c.serial.begin(), c.serial.end()), 0));  // the serial stays

    restartSim(c);  // and a later start reads the same from the flash
    EXPECT_EQ(sim->moduleStoredParam("ValThred"), 77);
    ASSERT_NE(say(0xF0).find("ON"), std::string::npos);
    EXPECT_NE(say(0xDA, 150).find("DefaultSPD=650"), std::string::npos);
}

}  // namespace
}  // namespace simtest
