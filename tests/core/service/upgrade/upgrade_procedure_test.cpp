// The upgrade procedure's own rules: the rate a module's start-up text names, the USB
// adapter check on a node without USB attributes, the question ladders ending by count and
// by time when the port never opens, and (against the virtual lidar) a jump into a
// bootloader that goes unanswered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "lumirak_driver.h"
#include "temp_files.h"
#include "program_image.h"
#include "service/upgrade/upgrade_carry.h"
#include "service/upgrade/upgrade_procedure.h"
#include "timing.h"
#include "virtual_lidar.h"

using namespace cloudwend;

namespace {

TEST(UpgradeProcedure, StartupBaudFromText)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"[Master]:System Boot...\r\n[Master]:UART_BaudRate is 460800\r\n[Master]:System Ready!\r\n", 460800},
        {"[Master]:UART_BaudRate is 153600\r\n", 153600},  // not a standard rate, but what the module talks
        {"[Master]:UART_BaudRate is\r\n[Master]:System Ready!\r\n", 230400},
        {"[Master]:UART_BaudRate is 99999999\r\n", 230400},
        {"[Master]:UART_BaudRate is 300\r\n", 230400},
        {"", 230400},
    };
    for (const auto& c : cases) EXPECT_EQ(startupBaudFromText(c.text, 230400), c.expected) << c.text;
}

// The base's answer to 0x13 says more than the rate, and more than one of its lines holds an
// "=": the rate is the number after the last one, not the first line's.
TEST(UpgradeProcedure, TheUpgradeRateIsTheNumberAfterTheLastEqualsSign)
{
    const std::string twoKeys = "[Platform]:PassThrough=1\r\n[Platform]:Module Upgrade Mode\r\n"
                                "[Platform]:Bootloader BaudRate=230400\r\n";
    const struct {
        std::string reply;
        int baud;
        int at;  // where the matched line starts, -1 without a match
    } cases[] = {
        {twoKeys, 230400, static_cast<int>(twoKeys.find("[Platform]:Bootloader"))},
        {"[Platform]:Bootloader BaudRate=460800\r\n", 460800, 0},
        {"[Platform]:Step=2, BaudRate=921600\r\n[Platform]:Done\r\n", 921600, 0},
        {"[Platform]:BaudRate=230400\r\n[Platform]:Timeout=1000\r\n", 115200, 28},  // not a rate: 115200
        {"[Platform]:Module Upgrade Mode\r\n", 115200, -1},
        {"", 115200, -1},
    };
    for (const auto& c : cases) {
        int at = -2;
        EXPECT_EQ(upgradeBaudFromReply(c.reply, &at), c.baud) << c.reply;
        EXPECT_EQ(at, c.at) << c.reply;
    }
}

TEST(UpgradeProcedure, NodesWithoutUsbAttributesAreNotRefused)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    std::string why;
    EXPECT_FALSE(upgradeRefusedUsbPort(pty, &why)) << why;
    EXPECT_FALSE(upgradeRefusedUsbPort("/dev/null", &why)) << why;
    EXPECT_FALSE(upgradeRefusedUsbPort("/nonexistent/ttyACM9", &why)) << why;
    close(master);
}

TEST(UpgradeProcedure, TheUnitsOwnUsbBridgeRefusesTheUpgradeOfUnitsThatHaveOne)
{
    // A sysfs tree as the kernel lays it out: class/tty/NAME/device is the USB interface,
    // the USB device with idVendor/idProduct sits above it.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string sys = root.path().toStdString() + "/sys";
    const auto make = [&](const std::string& tty, const char* vendor, const char* product) {
        const std::string usb = sys + "/devices/usb1/1-" + tty;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(usb + "/1-" + tty + ":1.0")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sys + "/class/tty/" + tty)));
        std::ofstream(usb + "/idVendor") << vendor << "\n";
        std::ofstream(usb + "/idProduct") << product << "\n";
        ASSERT_EQ(::symlink((usb + "/1-" + tty + ":1.0").c_str(), (sys + "/class/tty/" + tty + "/device").c_str()), 0);
        std::ofstream(root.path().toStdString() + "/" + tty);  // the device node
    };
    make("ttyACM0", "0483", "5740");
    make("ttyUSB0", "10c4", "ea60");
    const std::string dev = root.path().toStdString() + "/";
    const struct {
        const char* model;
        const char* node;
        bool refused;
    } cases[] = {
        {"K7", "ttyACM0", true},       {"W5-NN-3", "ttyACM0", true}, {"K5-NN-3", "ttyACM0", true},
        {"H7", "ttyACM0", false},      {"N7", "ttyACM0", false},     {"Z7V", "ttyACM0", false},
        {"K7", "ttyUSB0", false},      {"W5-NN-3", "ttyUSB0", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(upgradeRefusedOnPort(c.model, dev + c.node, &why, sys), c.refused) << c.model << " " << c.node;
        if (c.refused) EXPECT_EQ(why, "USB 0483:5740");
    }
}

class AnsweringPort : public UpgradePort {
public:
    explicit AnsweringPort(bool yes) : yes_(yes) { recreateDriver(); }
    lumirak::LumirakDriver* driver() override { return driver_.get(); }
    void recreateDriver() override { driver_ = std::make_unique<lumirak::LumirakDriver>(); }
    bool ask(const QString& question) override
    {
        questions.push_back(question.toStdString());
        return yes_;
    }
    int chooseUnit(const QString& question, const std::vector<QString>& candidates) override
    {
        choices.push_back(question.toStdString());
        offered = candidates;
        return choice;
    }
    std::vector<std::string> questions, choices;
    std::vector<QString> offered;
    int choice = -1;

private:
    bool yes_;
    std::unique_ptr<lumirak::LumirakDriver> driver_;
};

// /dev/null exists but never opens as a serial line: each question ladder ends.
TEST(UpgradeProcedure, QuestionLaddersEndByCountAndByTime)
{
    const std::string dir = testing_support::tempDir("cloudwend-upgrade-ladder");
    firmware::PackageKey key;
    key.set = true;
    const std::vector<uint8_t> image = testing_support::withVectorTable(std::vector<uint8_t>(65536, 0x5A));
    std::string error;
    const std::string package = dir + "/N7-M-H01V02R40-1.lumirak";
    ASSERT_TRUE(firmware::sealPackage(image, 1, 2, 0, key, package, &error)) << error;
    const struct {
        const char* what;
        bool yes;
        int maxAttempts;
        uint32_t maxLadderMs;
        size_t questions;
    } cases[] = {
        {"Yes every time: bounded by count", true, 3, 600000, 3},
        {"No ends at once", false, 3, 600000, 1},
        {"Yes every time: bounded by time", true, 1000, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringPort port(c.yes);
        UpgradeRequest request;
        request.port = "/dev/null";
        request.model = "N7";
        request.modulePackage = package;
        request.key = key;
        request.workDir = dir;
        request.maxAttempts = c.maxAttempts;
        request.maxLadderMs = c.maxLadderMs;
        const UpgradeResult result = runUpgrade(port, request);
        EXPECT_FALSE(result.verified);
        EXPECT_FALSE(result.error.empty());
        ASSERT_EQ(port.questions.size(), c.questions);
        for (const std::string& question : port.questions) EXPECT_EQ(question, "连接雷达失败, 请检查雷达连接, 是否继续?");
    }
}

// A board that takes the console but never answers its jump into the bootloader: the run
// ends asking for a power cycle, and the console it entered has been left again (the board
// reset into its program), not kept until someone cuts the power.
TEST(UpgradeProcedure, AnUnansweredJumpLeavesTheConsole)
{
    const std::string dir = testing_support::tempDir("cloudwend-upgrade-jump");
    firmware::PackageKey key;
    key.set = true;
    std::string error;
    const std::string base = dir + "/K7-P-H01V02R40-1.lumirak";
    ASSERT_TRUE(firmware::sealPackage(testing_support::withVectorTable(std::vector<uint8_t>(32768, 0x22)), 3, 4, 0, key, base, &error)) << error;
    for (const char* model : {"K7", "N7"}) {
        const std::string module = dir + "/" + model + "-M-H01V02R40-1.lumirak";
        ASSERT_TRUE(firmware::sealPackage(testing_support::withVectorTable(std::vector<uint8_t>(65536, 0x5A)), 1, 2, 0, key, module, &error)) << error;
    }
    const struct {
        const char* what;
        const char* model;
        bool basePackage;
        uint8_t jump;
        lidarsim::Board console;  // the board whose console the jump is sent on
    } cases[] = {
        {"the base (0x3F)", "K7", true, 0x3F, lidarsim::Board::Base},
        {"the module behind the base (0x13)", "K7", false, 0x13, lidarsim::Board::Base},
        {"a single-board module (0xAA)", "N7", false, 0xAA, lidarsim::Board::Module},
    };
    lumirak::timing::setScale(0.1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lidarsim::SimConfig config;
        config.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName(c.model));
        config.console.faults.unanswered = {c.jump};
        lidarsim::VirtualLidar sim(config);
        const std::string link = dir + "/tty";
        ASSERT_TRUE(sim.startPty(link, &error)) << error;
        AnsweringPort port(true);
        UpgradeRequest request;
        request.port = link;
        request.baud = 230400;
        request.model = c.model;
        if (c.basePackage) request.basePackage = base;
        else request.modulePackage = dir + "/" + c.model + "-M-H01V02R40-1.lumirak";
        request.key = key;
        request.workDir = dir;
        request.maxAttempts = 2;
        const UpgradeResult result = runUpgrade(port, request);
        sim.stop();
        EXPECT_FALSE(result.verified);
        EXPECT_TRUE(result.powerCycleNeeded) << result.error;
        EXPECT_GE(sim.commandCount(c.jump), 2);  // the console was entered and the jump sent
        EXPECT_FALSE(sim.inConsole(c.console));
    }
    lumirak::timing::setScale(1.0);
}

// A base left erased by a cut (its program and its configuration block gone) on a port
// where two units' upgrades were cut: the base cannot tell its serial, so the user is asked
// which unit it is. The chosen unit's own block goes back into the base; nobody choosing
// stops the run with both serials named and nothing written.
TEST(UpgradeProcedure, AnUnidentifiedBaseIsCompletedAsTheUnitTheUserNames)
{
    firmware::PackageKey key;
    key.set = true;
    std::vector<uint8_t> baseImage(32768), moduleImage(65536);
    for (size_t i = 0; i < baseImage.size(); ++i) baseImage[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < moduleImage.size(); ++i) moduleImage[i] = static_cast<uint8_t>(i * 11 + 5);
    baseImage = testing_support::withVectorTable(baseImage);
    moduleImage = testing_support::withVectorTable(moduleImage);
    const std::string serials[] = {"2024061200000042", "2025113000000771"};
    lumirak::timing::setScale(0.1);
    for (int choice : {1, -1}) {
        SCOPED_TRACE(choice);
        const std::string dir = testing_support::tempDir("cloudwend-upgrade-choose");
        const std::string state = dir + "/state", link = dir + "/tty";
        std::string error;
        const std::string base = dir + "/K7-P-H01V02R40-1.lumirak", module = dir + "/K7-M-H01V02R40-1.lumirak";
        ASSERT_TRUE(firmware::sealPackage(baseImage, 3, 4, 0, key, base, &error)) << error;
        ASSERT_TRUE(firmware::sealPackage(moduleImage, 1, 2, 0, key, module, &error)) << error;
        // The module of the unit on the line (the second serial) is intact; its base is erased.
        ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
        std::vector<uint8_t> moduleFlash = testing_support::withVectorTable(std::vector<uint8_t>(65536, 0x11));
        for (size_t i = 0; i < 16; ++i) moduleFlash[0xF000 + 20 + i] = static_cast<uint8_t>(serials[1][i] - '0');
        moduleFlash[0xF848] = 0xAA;
        moduleFlash[0xF849] = 0x55;
        testing_support::writeFile(state + "/module.bin", moduleFlash);
        testing_support::writeFile(state + "/base.bin", std::vector<uint8_t>(32768, 0xFF));
        for (int u = 0; u < 2; ++u) {
            DeviceBlocks blocks;
            for (size_t i = 0; i < kBaseConfigBlockBytes; ++i) blocks.baseConfig[i] = static_cast<uint8_t>((u ? 0x90 : 0xC0) ^ i);
            for (size_t i = 0; i < kSerialBytes; ++i) blocks.serial[i] = static_cast<uint8_t>(serials[u][i] - '0');
            blocks.haveBase = blocks.haveSerial = true;
            ASSERT_TRUE(saveBackup(backupPath(dir, serials[u]), blocks, &error)) << error;
            ASSERT_TRUE(writePendingMark(dir, {serials[u], link, ""}, &error)) << error;
        }
        lidarsim::SimConfig config;
        config.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName("K7"));
        config.stateDir = state;
        for (size_t i = 0; i < 16; ++i) config.serial[i] = static_cast<uint8_t>(serials[1][i] - '0');
        lidarsim::VirtualLidar sim(config);
        ASSERT_TRUE(sim.startPty(link, &error)) << error;
        AnsweringPort port(true);
        port.choice = choice;
        UpgradeRequest request;
        request.port = link;
        request.baud = 230400;
        request.model = "K7";
        request.basePackage = base;
        request.modulePackage = module;
        request.key = key;
        request.workDir = dir;
        const UpgradeResult result = runUpgrade(port, request);
        sim.stop();
        ASSERT_EQ(port.choices.size(), 1u);
        ASSERT_EQ(port.offered.size(), 2u);
        EXPECT_EQ(port.offered[0].left(16).toStdString(), serials[0]);
        EXPECT_EQ(port.offered[1].left(16).toStdString(), serials[1]);
        std::vector<uint8_t> flash;
        ASSERT_TRUE(firmware::readWholeFile(state + "/base.bin", &flash, &error)) << error;
        if (choice < 0) {
            EXPECT_FALSE(result.verified);
            EXPECT_NE(result.error.find(serials[0]), std::string::npos) << result.error;
            EXPECT_NE(result.error.find(serials[1]), std::string::npos) << result.error;
            EXPECT_EQ(flash, std::vector<uint8_t>(32768, 0xFF));
            continue;
        }
        EXPECT_TRUE(result.verified) << result.error;
        std::vector<uint8_t> expected = baseImage;
        for (size_t i = 0; i < kBaseConfigBlockBytes; ++i) expected[kBaseConfigBlockOffset + i] = static_cast<uint8_t>(0x90 ^ i);
        EXPECT_EQ(flash, expected);
        // The chosen unit's mark and backup have served; the other unit's stay.
        const std::vector<PendingMark> left = listPendingMarks(dir);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].serial, serials[0]);
        EXPECT_TRUE(std::ifstream(backupPath(dir, serials[0])).good());
        EXPECT_FALSE(std::ifstream(backupPath(dir, serials[1])).good());
    }
    lumirak::timing::setScale(1.0);
}

}  // namespace
