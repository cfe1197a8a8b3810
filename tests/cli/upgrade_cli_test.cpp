// cloudwend-cli upgrade as a user runs it, against lidarsim processes keeping their flash in
// a state folder: the boards' flash afterwards equals the package images with the device's
// blocks carried in, byte for byte; bad packages are refused before anything is written;
// a lidarsim killed in the middle of an upgrade and restarted on its state is completed by
// the next run with its blocks intact.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "temp_files.h"
#include "program_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";
const std::string kScale = testing_support::timeScaleEnv("0.2");

using testing_support::readFile;
using testing_support::writeFile;

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 8));
    return b;
}

struct CliRun {
    int code = -1;
    std::string err;
};

std::string shellCommand(const std::string& dir, const std::string& args)
{
    return kScale + " HOME=" + dir + " XDG_DATA_HOME=" + dir + "/data XDG_CONFIG_HOME=" + dir + " " +
           CLOUDWEND_CLI + " " + args;
}

CliRun cli(const std::string& dir, const std::string& args)
{
    const std::string err = dir + "/stderr";
    const int status = std::system((shellCommand(dir, args) + " >/dev/null 2>" + err + " </dev/null").c_str());
    CliRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = testing_support::slurp(err);
    return r;
}

// A lidarsim process on a pty link with a state folder; its stdout is read until "ready".
struct Sim : testing_support::SimProcess {
    Sim(const std::string& model, const std::string& link, const std::string& state,
        const std::vector<std::string>& extra = {})
        : testing_support::SimProcess(LIDARSIM, withExtra({"--model", model, "--pty", link, "--state-dir", state,
                                                           "--time-scale", "0.2"},  // boots as fast as the tool waits
                                                          extra))
    {
    }
    static std::vector<std::string> withExtra(std::vector<std::string> args, const std::vector<std::string>& extra)
    {
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// The device's blocks as an earlier firmware left them.
const Bytes kSerial = {2, 0, 2, 4, 0, 6, 1, 2, 0, 0, 0, 0, 0, 0, 4, 2};

// One unit's own blocks: its serial (in the key block and what its console reports), its
// coefficients, record and base configuration block.
struct Unit {
    Bytes serial;
    uint8_t keySeed, recordSeed, baseSeed;
    std::string serialText() const
    {
        std::string s;
        for (uint8_t d : serial) s += static_cast<char>('0' + d);
        return s;
    }
};
const Unit kUnitA = {kSerial, 0xA0, 0x40, 0xC0};
const Unit kUnitB = {{2, 0, 2, 5, 1, 1, 3, 0, 0, 0, 0, 0, 0, 7, 7, 1}, 0x30, 0x60, 0x90};

Bytes keyBlock(const Unit& u = kUnitA)
{
    Bytes k;
    for (int i = 0; i < 20; ++i) k.push_back(static_cast<uint8_t>(u.keySeed + i));
    k.insert(k.end(), u.serial.begin(), u.serial.end());
    return k;
}

Bytes deviceRecord(const Unit& u = kUnitA)
{
    Bytes r(76);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(u.recordSeed + i);
    r[0x48] = 0xAA;
    r[0x49] = 0x55;
    return r;
}

Bytes baseBlock(const Unit& u = kUnitA)
{
    Bytes b(64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(u.baseSeed ^ i);
    return b;
}

void seedState(const std::string& state, bool twoBoard, const Unit& u = kUnitA)
{
    ::mkdir(state.c_str(), 0700);
    Bytes module = testing_support::withVectorTable(Bytes(65536, 0x11));
    const Bytes k = keyBlock(u);
    std::copy(k.begin(), k.end(), module.begin() + 0xF000);
    const Bytes rec = deviceRecord(u);
    if (twoBoard) std::copy(rec.begin(), rec.end(), module.begin() + 0xF800);
    writeFile(state + "/module.bin", module);
    if (twoBoard) {
        Bytes base = testing_support::withVectorTable(Bytes(32768, 0x22));
        const Bytes b = baseBlock(u);
        std::copy(b.begin(), b.end(), base.begin() + 0x7FC0);
        writeFile(state + "/base.bin", base);
    }
}

// What the module's flash must hold after an erase-all upgrade.
Bytes expectedModule(const Bytes& image, bool twoBoard, const Unit& u = kUnitA)
{
    Bytes m = image;
    const Bytes k = keyBlock(u);
    std::copy(k.begin(), k.end(), m.begin() + 0xF000);
    if (twoBoard) {
        const Bytes dev = deviceRecord(u);
        const std::pair<size_t, size_t> fields[] = {{0x14, 2}, {0x16, 2}, {0x18, 2}, {0x20, 4}, {0x2A, 2}, {0x2C, 2},
                                                    {0x2E, 2}, {0x32, 2}, {0x34, 4}, {0x38, 4}, {0x3C, 4}, {0x40, 4}};
        for (const auto& f : fields) std::copy(dev.begin() + f.first, dev.begin() + f.first + f.second, m.begin() + 0xF800 + f.first);
        m[0xF848] = 0xAA;
        m[0xF849] = 0x55;
    }
    return m;
}

// A single-board module stores its parameters once it runs the new image (0xD5): its
// firmware writes the parameter record at 0xF800, which that flow does not carry. The flash
// outside the record is the image's; the record holds what the module stored (its flag).
Bytes outsideRecord(Bytes flash)
{
    if (flash.size() >= 0xF800 + 76) std::fill(flash.begin() + 0xF800, flash.begin() + 0xF800 + 76, uint8_t(0));
    return flash;
}

bool recordStored(const Bytes& flash) { return flash.size() >= 0xF84A && flash[0xF848] == 0xAA && flash[0xF849] == 0x55; }

Bytes expectedBase(const Bytes& image, const Unit& u = kUnitA)
{
    Bytes b = image;
    const Bytes blk = baseBlock(u);
    std::copy(blk.begin(), blk.end(), b.begin() + 0x7FC0);
    return b;
}

// Flash compared byte for byte; a failure names the first offset that differs.
::testing::AssertionResult sameBytes(const Bytes& flash, const Bytes& expected)
{
    if (flash == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < flash.size() && at < expected.size() && flash[at] == expected[at]) ++at;
    char where[96];
    std::snprintf(where, sizeof where, "differs at 0x%zx (%zu and %zu bytes): 0x%02x instead of 0x%02x", at, flash.size(),
                  expected.size(), at < flash.size() ? flash[at] : 0u, at < expected.size() ? expected[at] : 0u);
    return ::testing::AssertionFailure() << where;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Only the written range is compared: flash beyond the image keeps what it had.
bool startsWith(const Bytes& flash, const Bytes& image) { return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin()); }

class UpgradeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testing_support::tempDir("cloudwend-upgrade");
        keyFile = dir + "/key.txt";
        std::ofstream(keyFile) << kKeyHex << "\n" << kIvHex << "\n";
        moduleImage = testing_support::withVectorTable(pattern(65536, 7));
        baseImage = testing_support::withVectorTable(pattern(32768, 3));
        writeFile(dir + "/m.bin", moduleImage);
        writeFile(dir + "/b.bin", baseImage);
        for (const char* model : {"K7", "N7"}) {
            seal(dir + "/m.bin", "1,2,0x01000000", std::string(model) + "-M-H01V02R40-1.lumirak");
        }
        seal(dir + "/b.bin", "3,4,0", "K7-P-H01V02R40-1.lumirak");
    }
    void seal(const std::string& image, const std::string& words, const std::string& name)
    {
        const CliRun r = cli(dir, "package seal --image " + image + " --words " + words + " --out " + dir + "/" + name +
                                   " --key-file " + keyFile);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    std::string upgradeArgs(const std::string& model, const std::string& link, bool module, bool base)
    {
        std::string a = "upgrade --port " + link + " --model " + model + " --key-file " + keyFile + " --yes";
        if (module) a += " --module " + dir + "/" + model + "-M-H01V02R40-1.lumirak";
        if (base) a += " --base " + dir + "/K7-P-H01V02R40-1.lumirak";
        return a;
    }
    // The upgrade in the background, its stderr in `log`; the pid is the tool's own (exec),
    // so a SIGKILL to it is the tool being killed, not a shell.
    pid_t startUpgrade(const std::string& args, const std::string& log)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string cmd = "exec env " + shellCommand(dir, args) + " >/dev/null 2>" + log + " </dev/null";
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static bool waitForLine(const std::string& log, const std::string& line, size_t nth, int seconds = 60)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (occurrences(testing_support::slurp(log), line) < nth) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits for the tool; one still running after `seconds` is killed.
    static void reap(pid_t pid, int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string workDir() const { return dir + "/data/TVX/Cloudwend/upgrade"; }
    std::string backupOf(const Unit& u) const { return workDir() + "/upgrade-backup-" + u.serialText() + ".bin"; }
    std::string markOf(const Unit& u) const { return workDir() + "/upgrade-pending-" + u.serialText() + ".txt"; }
    static bool exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    static unsigned modeOf(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    }

    // The device scans after the upgrade (and answers at all).
    void expectScans(const std::string& link, const std::string& model)
    {
        const CliRun r = cli(dir, "scan --port " + link + " --model " + model + " --revolutions 1 --out " + dir + "/scan.txt");
        EXPECT_EQ(r.code, 0) << r.err;
    }

    std::string dir, keyFile;
    Bytes moduleImage, baseImage;
};

TEST_F(UpgradeCli, TwoBoardModuleAndBaseCarryTheDeviceBlocks)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, true);
    const Bytes packageBefore = readFile(dir + "/K7-M-H01V02R40-1.lumirak");
    {
        Sim sim("K7", link, state);
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(startsWith(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
        EXPECT_TRUE(startsWith(readFile(state + "/base.bin"), expectedBase(baseImage)));
        EXPECT_EQ(readFile(dir + "/K7-M-H01V02R40-1.lumirak"), packageBefore);  // the package stays as it was
        EXPECT_FALSE(std::ifstream(dir + "/data/TVX/Cloudwend/upgrade/upgrade-backup-2024061200000042.bin").good());
        expectScans(link, "K7");
        // A second run leaves the base alone: it already holds the package's image.
        const CliRun again = cli(dir, upgradeArgs("K7", link, true, true));
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_NE(again.err.find("not flashed again"), std::string::npos) << again.err;
        EXPECT_TRUE(startsWith(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
    }
    // After a power cycle the unit starts normally and scans.
    Sim restarted("K7", link, state);
    expectScans(link, "K7");
}

// The base names another rate for the module's bootloader, after a line of its own with an
// "=": the module is flashed at that rate, 8E1, as the base said.
TEST_F(UpgradeCli, TheModuleIsFlashedAtTheRateTheBaseNames)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, true);
    Sim sim("K7", link, state, {"--base-upgrade-rate", "230400", "--strict-line"});
    const CliRun r = cli(dir, upgradeArgs("K7", link, true, false));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("upgrade baudrate[58]: 230400"), std::string::npos) << r.err;
    EXPECT_TRUE(startsWith(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
}

TEST_F(UpgradeCli, SingleBoardCarriesOnlyTheKeyBlock)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, false);
    Sim sim("N7", link, state);
    const CliRun r = cli(dir, upgradeArgs("N7", link, true, false));
    ASSERT_EQ(r.code, 0) << r.err;
    const Bytes flash = readFile(state + "/module.bin");
    EXPECT_EQ(outsideRecord(flash), outsideRecord(expectedModule(moduleImage, false)));
    EXPECT_TRUE(recordStored(flash));
    expectScans(link, "N7");
}

// A write NACKed in the middle of the module's image goes through the module ladder (the
// base takes the line back, its console passes it to the module's bootloader again) and
// still ends with the right image and the device's blocks carried, read before the first
// write.
TEST_F(UpgradeCli, ModuleWriteNackStillEndsWithTheRightImage)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, true);
    // Refused again when the job retries the block itself: the job fails.
    Sim sim("K7", link, state, {"--boot-fault", "nack-write=100,2"});
    const CliRun r = cli(dir, upgradeArgs("K7", link, true, false));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(startsWith(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
    const size_t ladder = r.err.find("exit master:"), retry = r.err.find("Module Retry");
    ASSERT_NE(ladder, std::string::npos) << r.err;
    ASSERT_NE(retry, std::string::npos) << r.err;
    EXPECT_LT(ladder, retry);
    EXPECT_EQ(occurrences(r.err, "正在获取配置"), 1u) << r.err;  // the block is not read again from erased flash
    expectScans(link, "K7");
}

// Refusals happen before anything is written: the flash files stay byte for byte.
TEST_F(UpgradeCli, RefusedBeforeAnythingIsFlashed)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, true);
    Bytes broken = readFile(dir + "/K7-M-H01V02R40-1.lumirak");
    broken[100] ^= 0x01;
    writeFile(dir + "/K7-M-H01V02R40-2.lumirak", broken);
    const Bytes module = readFile(state + "/module.bin"), base = readFile(state + "/base.bin");
    Sim sim("K7", link, state);
    struct Case {
        std::string args, expected;
    };
    const std::string k = " --key-file " + keyFile + " --yes";
    const std::vector<Case> cases = {
        {"upgrade --port " + link + " --model K7 --module " + dir + "/K7-M-H01V02R40-2.lumirak --base " + dir +
             "/K7-P-H01V02R40-1.lumirak" + k,
         "checksum"},
        {"upgrade --port " + link + " --model K7 --module " + dir + "/N7-M-H01V02R40-1.lumirak" + k, "is for N7"},
        // A base package (no erase-all) named as the module's: the module takes short images
        // without erase-all, so the part in its name refuses it.
        {"upgrade --port " + link + " --model K7 --module " + dir + "/K7-P-H01V02R40-1.lumirak" + k, "is not a module package"},
        {"upgrade --port " + link + " --model N7 --base " + dir + "/K7-P-H01V02R40-1.lumirak" + k, "no base"},
        {"upgrade --port " + link + " --model N7 --module " + dir + "/N7-M-H01V02R40-1.lumirak" + k, "reports the model K7"},
        {"upgrade --port 127.0.0.1 --model K7 --module " + dir + "/K7-M-H01V02R40-1.lumirak" + k, "network"},
        {"upgrade --port " + dir + "/nothing --model K7 --module " + dir + "/K7-M-H01V02R40-1.lumirak" + k, "not present"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = cli(dir, c.args);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(state + "/module.bin"), module);
    EXPECT_EQ(readFile(state + "/base.bin"), base);
}

// A single-board package that is broken or too small is refused before the module's
// bootloader is entered: its flash stays byte for byte.
TEST_F(UpgradeCli, SingleBoardBadPackageRefusedBeforeAnythingIsFlashed)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, false);
    Bytes broken = readFile(dir + "/N7-M-H01V02R40-1.lumirak");
    broken[broken.size() / 2] ^= 0x40;
    writeFile(dir + "/N7-M-H01V02R40-2.lumirak", broken);
    writeFile(dir + "/small.bin", pattern(65520, 9));
    seal(dir + "/small.bin", "1,2,0x01000000", "N7-M-H01V02R40-3.lumirak");
    const Bytes module = readFile(state + "/module.bin");
    Sim sim("N7", link, state);
    const struct {
        const char* package;
        const char* expected;
    } cases[] = {{"N7-M-H01V02R40-2.lumirak", "checksum"}, {"N7-M-H01V02R40-3.lumirak", "Firmware size is error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        const CliRun r = cli(dir, "upgrade --port " + link + " --model N7 --key-file " + keyFile + " --yes --module " +
                                      dir + "/" + c.package);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Jump To Bootloader"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(state + "/module.bin"), module);
    expectScans(link, "N7");
}

// Writes that keep failing end the run, bounded, with the instruction to power-cycle the
// unit. The base goes first: when it fails, the module is not touched. Powered up again
// without the fault, the next run completes both boards with the device's blocks intact.
TEST_F(UpgradeCli, FailingWritesEndWithAPowerCycleAndTheNextRunCompletes)
{
    const std::string link = dir + "/tty";
    const struct {
        const char* what;
        bool base;
        const char* expected;
    } cases[] = {
        {"the base's writes fail", true, "二级雷达升级失败， 请快速给雷达断电上电, 然后继续"},
        {"the module's writes fail after the ladder", false, "请重新给雷达断电上电， 然后再继续操作"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string state = dir + "/fail" + std::to_string(++index);
        seedState(state, true);
        const Bytes module = readFile(state + "/module.bin");
        {
            Sim sim("K7", link, state, {"--boot-fault", "nack-write=60,1000000"});
            const CliRun r = cli(dir, upgradeArgs("K7", link, true, c.base));
            EXPECT_NE(r.code, 0);
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("power the lidar off and on"), std::string::npos) << r.err;
            if (c.base) {
                EXPECT_EQ(r.err.find("开始更新固件"), std::string::npos) << r.err;  // the module step never ran
                EXPECT_EQ(readFile(state + "/module.bin"), module);
            } else {
                EXPECT_EQ(occurrences(r.err, "Module Retry"), 1u) << r.err;  // one ladder, then a person is needed
            }
        }
        Sim sim("K7", link, state);
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(startsWith(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
        EXPECT_TRUE(startsWith(readFile(state + "/base.bin"), expectedBase(baseImage)));
    }
}

// The lidar loses power at ten points of a module and base upgrade (picked by the progress
// lines of the run: before, during and right after each board's jobs); started again on its
// state, the next upgrade completes and the carried blocks are intact.
TEST_F(UpgradeCli, PowerCutAtTenPointsIsCompletedByTheNextRun)
{
    const std::string link = dir + "/tty";
    struct Point {
        const char* line;  // the run's progress line
        size_t nth;        // its occurrence
        int delayMs;       // then the power goes
    };
    const Point points[] = {
        {"Memory read", 1, 0},     {"Erasing flash", 1, 0},   {"Write to memory", 1, 2},
        {"Write to memory", 1, 40}, {"Write to memory", 2, 0}, {"开始更新固件", 1, 0},
        {"Memory read", 2, 0},     {"Erasing flash", 2, 0},   {"Write to memory", 3, 5},
        {"Write to memory", 3, 60},
    };
    int completed = 0;  // runs that found an unfinished upgrade (a board in its bootloader or an erased block)
    int index = 0;
    for (const Point& p : points) {
        SCOPED_TRACE("cut at " + std::string(p.line) + " #" + std::to_string(p.nth) + " + " + std::to_string(p.delayMs) + " ms");
        const std::string state = dir + "/cut" + std::to_string(++index);
        const std::string log = dir + "/cut" + std::to_string(index) + ".log";
        seedState(state, true);
        {
            Sim sim("K7", link, state);
            const pid_t upgrade = fork();
            if (upgrade == 0) {
                const std::string cmd = shellCommand(dir, upgradeArgs("K7", link, true, true)) + " >/dev/null 2>" + log + " </dev/null";
                execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (occurrences(testing_support::slurp(log), p.line) < p.nth && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(p.delayMs));
            sim.kill9();  // the power goes
            int status = 0;
            waitpid(upgrade, &status, 0);
        }
        Sim sim("K7", link, state);  // power back on
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(startsWith(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
        EXPECT_TRUE(startsWith(readFile(state + "/base.bin"), expectedBase(baseImage)));
        if (r.err.find("unfinished upgrade") != std::string::npos) ++completed;
    }
    EXPECT_GT(completed, 0);
}

// A package longer than its board's flash, its checksum and name valid, is refused before
// the board is touched: a refused job sends nothing, the flash stays byte for byte (the
// module's key block and record included) and the unit still scans.
TEST_F(UpgradeCli, OversizedPackagesAreRefusedBeforeAnyErase)
{
    writeFile(dir + "/big.bin", pattern(128 * 1024, 5));
    writeFile(dir + "/bigbase.bin", pattern(36 * 1024, 6));
    for (const char* model : {"K7", "N7"}) seal(dir + "/big.bin", "1,2,0x01000000", std::string(model) + "-M-H01V02R40-5.lumirak");
    seal(dir + "/bigbase.bin", "3,4,0", "K7-P-H01V02R40-5.lumirak");
    const struct {
        const char* model;
        const char* option;
        const char* package;
        const char* expected;
    } cases[] = {
        {"K7", "--module", "K7-M-H01V02R40-5.lumirak", "Firmware size is error"},
        {"N7", "--module", "N7-M-H01V02R40-5.lumirak", "Firmware size is error"},
        {"K7", "--base", "K7-P-H01V02R40-5.lumirak", "larger than the base's flash"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        const bool twoBoard = std::string(c.model) == "K7";
        const std::string state = dir + "/big" + std::to_string(++index), link = dir + "/tty";
        seedState(state, twoBoard);
        const Bytes module = readFile(state + "/module.bin");
        const Bytes base = twoBoard ? readFile(state + "/base.bin") : Bytes();
        Sim sim(c.model, link, state);
        const CliRun r = cli(dir, "upgrade --port " + link + " --model " + c.model + " --key-file " + keyFile + " --yes " +
                                      c.option + " " + dir + "/" + c.package);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Jump To Bootloader"), std::string::npos) << r.err;
        EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), module));
        if (twoBoard) {
            EXPECT_TRUE(sameBytes(readFile(state + "/base.bin"), base));
        }
        expectScans(link, c.model);
    }
}

// The tool (not the unit) is killed during the module stage of a two-board upgrade, as
// Ctrl-C, a crash or a pulled cable would stop it: the unit keeps running with its module
// in its bootloader behind the base. The rerun completes it the two-board way: the record
// comes back from the backup with the key block, the rerun exits 0, and the backup and the
// mark go only then.
TEST_F(UpgradeCli, ToolKilledDuringTheModuleStageIsCompletedWithTheRecord)
{
    const std::string link = dir + "/tty";
    const struct {
        const char* line;
        size_t nth;
        int delayMs;
        bool moduleLeftInBootloader;  // the module's program was erased by then
        // The bytes and flash operations take their line time: the tool no longer waits a
        // fixed time around the writes, so without it the module's write, its first page
        // and GO are done before a kill timed from the write's line lands.
        bool lineTime;
    } points[] = {
        {"正在获取配置", 1, 0, false, false},
        {"Erasing flash", 2, 5, true, false},
        {"Write to memory", 3, 10, true, true},
        {"Write to memory", 3, 300, true, true},
        {"Write to memory", 4, 50, true, true},  // after the first page's erase frame: in its writes
    };
    int index = 0;
    for (const auto& p : points) {
        SCOPED_TRACE("tool killed at " + std::string(p.line) + " #" + std::to_string(p.nth) + " + " +
                     std::to_string(p.delayMs) + " ms");
        const std::string state = dir + "/kill" + std::to_string(++index), log = state + ".log";
        seedState(state, true);
        Sim sim("K7", link, state, p.lineTime ? std::vector<std::string>{"--line-model"} : std::vector<std::string>{});
        const pid_t tool = startUpgrade(upgradeArgs("K7", link, true, true), log);
        ASSERT_TRUE(waitForLine(log, p.line, p.nth)) << testing_support::slurp(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(p.delayMs));
        kill(tool, SIGKILL);
        waitpid(tool, nullptr, 0);
        if (p.moduleLeftInBootloader) {
            EXPECT_TRUE(exists(backupOf(kUnitA)));
            EXPECT_TRUE(exists(markOf(kUnitA)));
        }
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
        ASSERT_EQ(r.code, 0) << r.err;
        if (p.moduleLeftInBootloader) {
            EXPECT_NE(r.err.find("the module answers its bootloader"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
        EXPECT_TRUE(sameBytes(readFile(state + "/base.bin"), expectedBase(baseImage)));
        EXPECT_FALSE(exists(backupOf(kUnitA)));
        EXPECT_FALSE(exists(markOf(kUnitA)));
        expectScans(link, "K7");
    }
}

// The tool stopped between the parts of a bootloader frame (a write's command and address
// sent, its data not): the bootloader waits for the rest and takes the next run's init byte
// as data. Where an upgrade is unfinished on this port, the next run ends that frame and
// completes the upgrade with the module's key block.
TEST_F(UpgradeCli, ABootloaderLeftMidFrameIsTakenBackByTheNextRun)
{
    const std::string state = dir + "/state", link = dir + "/tty";
    seedState(state, false);
    Bytes module = readFile(state + "/module.bin");
    std::fill(module.begin(), module.begin() + 1024, 0xFF);  // the first page erased: it powers up in its bootloader
    writeFile(state + "/module.bin", module);
    // What the cut run left in the work folder: its mark for this port.
    std::string folder;
    for (const char* part : {"/data", "/TVX", "/Cloudwend", "/upgrade"}) ::mkdir((folder += part, dir + folder).c_str(), 0700);
    std::ofstream(markOf(kUnitA)) << "serial=" << kUnitA.serialText() << "\nport=" << link << "\n";
    Sim sim("N7", link, state);
    {
        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        const uint8_t init = 0x7F;
        ASSERT_EQ(::write(fd, &init, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint8_t frame[] = {0x31, 0xCE, 0x08, 0x00, 0x04, 0x00, 0x0C};  // write at 0x08000400, address checksum 0x0C
        ASSERT_EQ(::write(fd, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(fd);
    }
    const CliRun r = cli(dir, upgradeArgs("N7", link, true, false));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the module answers its bootloader"), std::string::npos) << r.err;
    const Bytes flash = readFile(state + "/module.bin");
    EXPECT_TRUE(sameBytes(outsideRecord(flash), outsideRecord(expectedModule(moduleImage, false))));
    EXPECT_TRUE(recordStored(flash));
    EXPECT_FALSE(exists(markOf(kUnitA)));
}

// Two units upgraded from one account, both cut by a power loss while their bases were
// being written: each has its own mark and backup (private: folder 0700, files 0600). One
// unit's completed upgrade leaves the other's alone, and each is completed with its own
// blocks. Nothing personalised is left in the work folder.
TEST_F(UpgradeCli, TwoUnitsBothCutAreCompletedWithTheirOwnBlocks)
{
    const Unit units[] = {kUnitA, kUnitB};
    for (const Unit& u : units) {
        const std::string state = dir + "/unit" + u.serialText();
        seedState(state, true, u);
        const std::string link = dir + "/tty" + u.serialText();
        {
            // Line time: the base's pages take their erase time and its image its transfer
            // time, so a cut 100 ms after the erase line lands after the erase frame and
            // before the last page is written again (the tool no longer pauses there).
            Sim sim("K7", link, state, {"--serial", u.serialText(), "--line-model"});
            const pid_t tool = startUpgrade(upgradeArgs("K7", link, true, true), state + ".log");
            ASSERT_TRUE(waitForLine(state + ".log", "Erasing memory", 1)) << testing_support::slurp(state + ".log");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sim.kill9();
            reap(tool, 30);
        }
        const Bytes base = readFile(state + "/base.bin");
        ASSERT_TRUE(std::all_of(base.begin() + 0x7FC0, base.begin() + 0x8000, [](uint8_t b) { return b == 0xFF; }))
            << "the cut missed the window in which the base's block is erased";
        EXPECT_TRUE(exists(backupOf(u)));
        EXPECT_TRUE(exists(markOf(u)));
    }
    EXPECT_EQ(modeOf(workDir()), 0700u);
    for (const Unit& u : units) {
        EXPECT_EQ(modeOf(backupOf(u)), 0600u);
        EXPECT_EQ(modeOf(markOf(u)), 0600u);
    }
    // B first: its completion must not touch A's mark or backup.
    for (const Unit& u : {kUnitB, kUnitA}) {
        SCOPED_TRACE(u.serialText());
        const std::string state = dir + "/unit" + u.serialText(), link = dir + "/tty" + u.serialText();
        Sim sim("K7", link, state, {"--serial", u.serialText()});
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("the base answers its bootloader"), std::string::npos) << r.err;
        EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), expectedModule(moduleImage, true, u)));
        EXPECT_TRUE(sameBytes(readFile(state + "/base.bin"), expectedBase(baseImage, u)));
        EXPECT_FALSE(exists(backupOf(u)));
        EXPECT_FALSE(exists(markOf(u)));
        if (u.serialText() == kUnitB.serialText()) {
            EXPECT_TRUE(exists(backupOf(kUnitA)));
            EXPECT_TRUE(exists(markOf(kUnitA)));
        }
        expectScans(link, "K7");
    }
    DIR* d = opendir(workDir().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find("personalised"), std::string::npos) << e->d_name;
    closedir(d);
}

// Two units cut on the same port (swapped on one adapter): the base in its bootloader cannot
// tell its serial and both marks fit. The tool names both and stops; --yes does not choose;
// nothing is written.
TEST_F(UpgradeCli, AUnitThatCannotBeIdentifiedIsNamedAndNothingIsWritten)
{
    const std::string link = dir + "/tty";
    for (const Unit& u : {kUnitA, kUnitB}) {
        const std::string state = dir + "/unit" + u.serialText();
        seedState(state, true, u);
        Sim sim("K7", link, state, {"--serial", u.serialText()});
        const pid_t tool = startUpgrade(upgradeArgs("K7", link, true, true), state + ".log");
        ASSERT_TRUE(waitForLine(state + ".log", "Erasing memory", 1)) << testing_support::slurp(state + ".log");
        sim.kill9();
        reap(tool, 30);
    }
    const std::string state = dir + "/unit" + kUnitB.serialText();
    const Bytes module = readFile(state + "/module.bin"), base = readFile(state + "/base.bin");
    Sim sim("K7", link, state, {"--serial", kUnitB.serialText()});
    const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot be identified"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kUnitA.serialText()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kUnitB.serialText()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--yes does not choose"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
    EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), module));
    EXPECT_TRUE(sameBytes(readFile(state + "/base.bin"), base));
    EXPECT_TRUE(exists(backupOf(kUnitA)));
    EXPECT_TRUE(exists(backupOf(kUnitB)));
}

// Random cuts: the lidar's power or the tool is killed at 20 moments of a two-board upgrade
// drawn from a fixed seed. A moment is a point in the run's progress (its n-th line on
// stderr, n uniform over the lines of an uncut run, so most cuts fall inside the flash jobs,
// which make most of the lines) and a delay of up to 150 ms after it. The rerun completes
// every one: module and base flash byte for byte with the carried blocks, exit 0, and the
// backup and the mark gone afterwards.
TEST_F(UpgradeCli, RandomCutsOfTheLidarOrTheToolAreAllRecovered)
{
    const std::string link = dir + "/tty";
    size_t runLines = 0;
    {
        const std::string state = dir + "/uncut", log = state + ".log";
        seedState(state, true);
        Sim sim("K7", link, state);
        const pid_t pid = startUpgrade(upgradeArgs("K7", link, true, true), log);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing_support::slurp(log);
        runLines = occurrences(testing_support::slurp(log), "\n");
        ASSERT_GT(runLines, 100u);
    }
    std::mt19937 rng(24);
    std::uniform_int_distribution<size_t> line(1, runLines - 2);
    std::uniform_int_distribution<int> delayMs(0, 150);
    std::bernoulli_distribution cutTheTool(0.5);
    int recovered = 0, toolCuts = 0, fromBootloader = 0;
    for (int i = 0; i < 20; ++i) {
        const size_t atLine = line(rng);
        const int delay = delayMs(rng);
        const bool tool = cutTheTool(rng);
        const std::string state = dir + "/random" + std::to_string(i), log = state + ".log";
        seedState(state, true);
        auto sim = std::make_unique<Sim>("K7", link, state);
        const pid_t pid = startUpgrade(upgradeArgs("K7", link, true, true), log);
        const bool reached = waitForLine(log, "\n", atLine);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const std::string lastLine = [&] {
            const std::string text = testing_support::slurp(log);
            const size_t end = text.find_last_not_of('\n');
            if (end == std::string::npos) return std::string();
            const size_t begin = text.find_last_of('\n', end);
            return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
        }();
        const std::string what = std::string(tool ? "tool" : "lidar") + " killed at line " + std::to_string(atLine) + " + " +
                                 std::to_string(delay) + " ms (after \"" + lastLine + "\")";
        SCOPED_TRACE(what);
        EXPECT_TRUE(reached);
        if (tool) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        } else {
            sim->kill9();
            reap(pid, 30);
            sim = std::make_unique<Sim>("K7", link, state);  // power back on
        }
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, true));
        const ::testing::AssertionResult module = sameBytes(readFile(state + "/module.bin"), expectedModule(moduleImage, true));
        const ::testing::AssertionResult base = sameBytes(readFile(state + "/base.bin"), expectedBase(baseImage));
        const bool leftovers = exists(backupOf(kUnitA)) || exists(markOf(kUnitA));
        toolCuts += tool;
        fromBootloader += r.err.find("answers its bootloader") != std::string::npos;
        std::printf("cut %2d: %s: rerun exit %d%s\n", i + 1, what.c_str(), r.code,
                    r.err.find("answers its bootloader") != std::string::npos ? ", a board was in its bootloader" : "");
        if (r.code == 0 && module && base && !leftovers) ++recovered;
        else
            ADD_FAILURE() << what << ": exit " << r.code << "; module " << (module ? "ok" : module.message())
                          << "; base " << (base ? "ok" : base.message()) << (leftovers ? "; backup or mark left" : "")
                          << "\n" << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    }
    std::printf("random cuts: %d of 20 recovered (%d of the tool, %d of the lidar; %d reruns found a board in its "
                "bootloader)\n",
                recovered, toolCuts, 20 - toolCuts, fromBootloader);
    EXPECT_EQ(recovered, 20);
}

// Module packages without erase-all carry nothing and may be of any size from one flash
// page on: the pages they reach are written, the others (the unit's key block and record
// among them) stay as they were. One that reaches the blocks' pages keeps the unit's blocks
// there, as erase-all carries them, and the log says so. Shorter than a page is refused
// before anything is written.
TEST_F(UpgradeCli, ModulePackagesWithoutEraseAllFitAnySize)
{
    const struct {
        const char* model;
        size_t imageBytes;
        bool accepted;
        bool reachesBlocks;
    } cases[] = {
        {"N7", 1024, true, false}, {"N7", 4096, true, false},   {"K7", 4096, true, false},
        {"K7", 32768, true, false}, {"K7", 65536, true, true},  {"N7", 65536, true, true},
        {"N7", 1008, false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        const bool twoBoard = std::string(c.model) == "K7";
        SCOPED_TRACE(std::string(c.model) + " image of " + std::to_string(c.imageBytes) + " bytes");
        const std::string sub = dir + "/small" + std::to_string(++index), state = sub + "/state", link = dir + "/tty";
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        const Bytes image = testing_support::withVectorTable(pattern(c.imageBytes, static_cast<uint8_t>(40 + index)));
        writeFile(sub + "/image.bin", image);
        const std::string package = sub + "/" + c.model + "-M-H01V02R40-1.lumirak";
        const CliRun sealed = cli(dir, "package seal --image " + sub + "/image.bin --words 1,2,0 --out " + package +
                                           " --key-file " + keyFile);
        ASSERT_EQ(sealed.code, 0) << sealed.err;
        seedState(state, twoBoard);
        const Bytes before = readFile(state + "/module.bin");
        Sim sim(c.model, link, state);
        const CliRun r = cli(dir, "upgrade --port " + link + " --model " + c.model + " --key-file " + keyFile +
                                      " --yes --module " + package);
        if (!c.accepted) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("Firmware size is error"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Jump To Bootloader"), std::string::npos) << r.err;
            EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), before));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        Bytes expected = before;
        if (c.reachesBlocks) {
            expected = expectedModule(image, twoBoard);
            EXPECT_NE(r.err.find("the unit's own blocks are kept there"), std::string::npos) << r.err;
        } else {
            std::copy(image.begin(), image.end(), expected.begin());
            EXPECT_EQ(r.err.find("kept there"), std::string::npos) << r.err;
        }
        Bytes after = readFile(state + "/module.bin");
        if (!twoBoard) {
            // A single-board unit is stored (0xD5) before its reset: its firmware writes its
            // parameter record at 0xF800, flagged 0x55AA; the rest is as flashed.
            ASSERT_EQ(after.size(), expected.size());
            EXPECT_EQ(after[0xF848], 0xAA);
            EXPECT_EQ(after[0xF849], 0x55);
            std::copy(expected.begin() + 0xF800, expected.begin() + 0xF84C, after.begin() + 0xF800);
        }
        EXPECT_TRUE(sameBytes(after, expected));
        expectScans(link, c.model);
    }
}

// An erase-all module upgrade of a two-board unit whose record was never marked filled in
// (no 0x55AA) and of which no backup exists: with serial digits in the key block, the block
// is carried as read and the new record gets the flag; a key block without serial digits
// is refused before anything is erased.
TEST_F(UpgradeCli, ARecordWithoutItsFlagIsCarriedWhenTheKeyBlockNamesASerial)
{
    const std::string link = dir + "/tty";
    const struct {
        const char* what;
        bool serialDigits;
    } cases[] = {{"serial digits in the key block", true}, {"no serial in the key block", false}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string state = dir + "/flag" + std::to_string(++index);
        seedState(state, true);
        Bytes module = readFile(state + "/module.bin");
        module[0xF848] = 0x00;
        module[0xF849] = 0x00;
        if (!c.serialDigits) module[0xF000 + 20 + 7] = 0x41;
        writeFile(state + "/module.bin", module);
        ASSERT_FALSE(exists(backupOf(kUnitA)));
        Sim sim("K7", link, state);
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, false));
        if (c.serialDigits) {
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.err.find("lacks its valid flag"), std::string::npos) << r.err;
            EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
            expectScans(link, "K7");
        } else {
            EXPECT_NE(r.code, 0);
            EXPECT_NE(r.err.find("no serial digits"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
            EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), module));
        }
    }
}

// A two-board unit loses power while its module's image is being written: powered up again,
// the module has no program and sits in its bootloader behind the base, which passes the
// device-information frames to it, and nothing answers them. The rerun finds the unit by
// its unfinished upgrade on this port, the base takes the line back and its console passes
// it to the module's bootloader (0x13); the record and key block come back from the backup.
TEST_F(UpgradeCli, AModuleCutBehindItsBaseIsCompletedThroughTheBase)
{
    const struct {
        const char* what;
        bool withBase;  // the base package too: flashed (or found current) before the module
    } cases[] = {{"module package only", false}, {"module and base packages", true}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string state = dir + "/silent" + std::to_string(++index), link = dir + "/tty", log = state + ".log";
        seedState(state, true);
        const Bytes base = readFile(state + "/base.bin");
        {
            // Line time: the image's transfer takes long enough for a cut inside it.
            Sim sim("K7", link, state, {"--line-model"});
            const pid_t tool = startUpgrade(upgradeArgs("K7", link, true, c.withBase), log);
            ASSERT_TRUE(waitForLine(log, "开始更新固件", 1, 120)) << testing_support::slurp(log);
            ASSERT_TRUE(waitForLine(log, "Erasing flash", c.withBase ? 2 : 1, 120)) << testing_support::slurp(log);
            ASSERT_TRUE(waitForLine(log, "Write to memory", c.withBase ? 3 : 1, 120)) << testing_support::slurp(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sim.kill9();  // the power goes
            reap(tool, 60);
        }
        const Bytes cut = readFile(state + "/module.bin");
        ASSERT_TRUE(std::all_of(cut.begin(), cut.begin() + 4, [](uint8_t b) { return b == 0xFF; }))
            << "the cut missed the module's writes";
        ASSERT_TRUE(exists(backupOf(kUnitA)));
        ASSERT_TRUE(exists(markOf(kUnitA)));
        Sim sim("K7", link, state);  // power back on
        const CliRun info = cli(dir, "info --port " + link + " --model K7");
        EXPECT_NE(info.code, 0) << "the device information was answered by a module without a program\n" << info.err;
        const CliRun r = cli(dir, upgradeArgs("K7", link, true, c.withBase));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("the device information is not answered"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("upgrade baudrate["), std::string::npos) << r.err;  // the base's 0x13 answer
        EXPECT_EQ(r.err.find("power the lidar off and on"), std::string::npos) << r.err;
        EXPECT_TRUE(sameBytes(readFile(state + "/module.bin"), expectedModule(moduleImage, true)));
        EXPECT_TRUE(sameBytes(readFile(state + "/base.bin"), c.withBase ? expectedBase(baseImage) : base));
        EXPECT_FALSE(exists(backupOf(kUnitA)));
        EXPECT_FALSE(exists(markOf(kUnitA)));
        expectScans(link, "K7");
    }
}

// The voltage test against the virtual lidar's readings (5012 mV in standby, 4870 mV once
// its load has ramped up), its firmware error and a load ramp that never finishes; every
// ending leaves a device that scans.
TEST_F(UpgradeCli, VoltageTest)
{
    struct Case {
        std::vector<std::string> faults;
        int code;
        std::string out;  // in the JSON line
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 0, "{\"standby_mv\": 5262, \"load_mv\": 5120, \"completed\": true}", ""},
        {{"--cmd-error", "0x39"}, 1, "\"completed\": false", "GlintPad_Cmd Error"},
        {{"--cmd-error", "0x18"}, 1, "\"standby_mv\": 5262, \"load_mv\": null", "did not ramp up"},
        {{"--console-mute"}, 1, "\"completed\": false", "console did not answer"},
    };
    const std::string link = dir + "/tty";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.empty() ? std::string("no fault") : c.faults[0]);
        Sim sim("K7", link, dir + "/vstate", c.faults);
        const std::string out = dir + "/vout";
        const int status = std::system((shellCommand(dir, "voltage --port " + link + " --model K7 --json") + " >" + out +
                                        " 2>" + dir + "/verr </dev/null").c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
        EXPECT_NE(testing_support::slurp(out).find(c.out), std::string::npos) << testing_support::slurp(out);
        EXPECT_NE(testing_support::slurp(dir + "/verr").find(c.err), std::string::npos) << testing_support::slurp(dir + "/verr");
        if (c.faults.empty() || c.faults[0] != "--console-mute") expectScans(link, "K7");
    }
}

}  // namespace
