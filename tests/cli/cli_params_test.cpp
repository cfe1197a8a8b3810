// cloudwend-cli params set, backup and restore as a user runs them, against the virtual
// lidar with one board (module) and with two (module behind a base with its configuration
// page), in real time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <cstdlib>
#include <string>

#include "firmware/firmware_package.h"
#include "startup/startup_settings.h"
#include "temp_files.h"
#include "virtual_lidar.h"

namespace {

struct CliResult {
    int code = -1;
    std::string out, err;
};

class CliParams : public ::testing::Test {
protected:
    void start(lidarsim::BoardLayout boards, uint8_t modelCode)
    {
        // One settings home for the process: QSettings keeps the first path it saw.
        static const std::string settingsHome = testing_support::tempDir("cloudwend-cli-params-home");
        setenv("HOME", settingsHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (settingsHome + "/config").c_str(), 1);
        home = testing_support::tempDir("cloudwend-cli-params");
        {
            std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
            s->setValue(firmware::kKeySetting, "00112233445566778899aabbccddeeff");
            s->setValue(firmware::kIvSetting, "0f0e0d0c0b0a09080706050403020100");
        }
        lidarsim::SimConfig c;
        c.modelCode = modelCode;
        c.console.boards = boards;
        sim = std::make_unique<lidarsim::VirtualLidar>(c);
        std::string error;
        port = home + "/lidar";
        ASSERT_TRUE(sim->startPty(port, &error)) << error;
    }
    void TearDown() override
    {
        if (sim) sim->stop();
    }
    CliResult run(const std::string& args)
    {
        const std::string out = home + "/stdout", err = home + "/stderr";
        const int status = std::system((std::string(CLOUDWEND_CLI) + " " + args + " >" + out + " 2>" + err).c_str());
        CliResult r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = testing_support::slurp(out);
        r.err = testing_support::slurp(err);
        return r;
    }
    QJsonObject json(const std::string& text)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }
    std::string home, port;
    std::unique_ptr<lidarsim::VirtualLidar> sim;
};

}  // namespace

TEST_F(CliParams, BadRequestsExitTwoAndSendNothing)
{
    start(lidarsim::BoardLayout::Two, 5);
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"set Frobnicate=1", "unknown key Frobnicate"},
        {"set ValThred=40", "ValThred is read-only"},
        {"set Period2=1", "Period2 is read-only"},
        {"set Flag_SN_Deal=2", "out of range 0..1"},
        {"set Flag_GN_Deal=maybe", "not one of the items"},
        {"set WorkAD=-5", "out of range"},
        {"set WorkAD=0x10", "not a decimal integer"},
        {"set SampFreq=5K", "not one of the items"},
        {"set SerialNUM=0123456789012345", "16 digits"},
        {"set Flag_SN_Deal", "is not KEY=VALUE"},
        {"set", "at least one KEY=VALUE"},
    };
    for (const Case& c : cases) {
        const CliResult r = run("params " + std::string(c.args) + " --port " + port + " --model K7");
        EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // A base value on a single-board model.
    CliResult r = run("params set WorkAD=5 --port " + port + " --model N7");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("has no base board"), std::string::npos) << r.err;
    r = run("params dump --board base --port " + port + " --model N7");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(sim->totalCommandCount(), 0);
    // A backup of another model is refused before the device is touched.
    const std::string other = home + "/other.json";
    FILE* f = std::fopen(other.c_str(), "w");
    std::fputs("{\"format\": \"cloudwend-params/1\", \"model\": \"K8\", \"module\": {\"Flag_SN_Deal\": \"0\"}}", f);
    std::fclose(f);
    r = run("params restore " + other + " --port " + port + " --model K7");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    r = run("params restore " + home + "/missing.json --port " + port + " --model K7");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(sim->totalCommandCount(), 0);
}

TEST_F(CliParams, OneBoardBackupSetRestoreDump)
{
    start(lidarsim::BoardLayout::One, 4);  // N7: the module alone, its console direct
    const std::string backup = home + "/n7.json";
    CliResult r = run("params backup --out " + backup + " --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject saved = json(testing_support::slurp(backup));
    EXPECT_EQ(saved.value("model").toString(), "N7");
    EXPECT_EQ(saved.value("serial").toString(), "2024061200000042");
    EXPECT_FALSE(saved.contains("base"));
    EXPECT_EQ(saved.value("module").toObject().value("Flag_SN_Deal").toString(), "1");

    r = run("params set Flag_SN_Deal=0 Flag_GN_Deal=Open --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Flag_SN_Deal=0 ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Flag_GN_Deal=1 ok"), std::string::npos) << r.out;
    EXPECT_EQ(sim->moduleParam("Flag_SN_Deal"), 0);

    r = run("params restore " + backup + " --dry-run --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("module Flag_SN_Deal: 0 -> 1"), std::string::npos) << r.out;
    EXPECT_EQ(sim->moduleParam("Flag_SN_Deal"), 0);  // a dry run changes nothing

    r = run("params restore " + backup + " --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("restored 2 value(s)"), std::string::npos) << r.out;
    r = run("params dump --json --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json(r.out), saved.value("module").toObject());
}

TEST_F(CliParams, TwoBoardBaseBackupSetRestoreDump)
{
    start(lidarsim::BoardLayout::Two, 5);  // K7: module behind a base
    const std::string backup = home + "/k7.json";
    CliResult r = run("params backup --out " + backup + " --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject saved = json(testing_support::slurp(backup));
    const QJsonObject savedBase = saved.value("base").toObject();
    EXPECT_EQ(savedBase.value("WorkAD").toString(), "2100");
    EXPECT_EQ(savedBase.value("SerialNUM").toString(), "2024061200000042");
    const std::vector<uint8_t> before = sim->flashImage(lidarsim::Board::Base);

    r = run("params set WorkAD=2345 MotorDIR=Counterclockwise --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("WorkAD=2345 ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MotorDIR=1 ok"), std::string::npos) << r.out;
    const std::vector<uint8_t> after = sim->flashImage(lidarsim::Board::Base);
    ASSERT_EQ(before.size(), after.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
        if (before[i] != after[i]) changed.push_back(i - 0x7C00);
    EXPECT_EQ(changed, (std::vector<size_t>{976, 977, 996}));

    r = run("params restore " + backup + " --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("base WorkAD: 2345 -> 2100"), std::string::npos) << r.out;
    r = run("params dump --board base --json --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json(r.out), savedBase);
    EXPECT_EQ(sim->flashImage(lidarsim::Board::Base), before);
}
