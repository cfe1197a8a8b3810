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

// Runs the params subcommands as child processes against a simulated lidar and checks three
// things: the exit code, the text on each output stream and the state the device is left in. Each
// test first calls start, which prepares the environment, the stored key and the simulator, and
// then calls run, which can find the device only after that. Results are compared with the
// simulator's own parameters, flash image and command counter as well as with the printed text.
// Exit code 2 marks a refused request, and 1 a request that could not be carried out or not in
// full.
struct CliResult {
    int code = -1;
    std::string out, err;
};

class CliParams : public ::testing::Test {
protected:
    // Call this first in a test. It returns void because ASSERT_TRUE can only be used in a
    // function without a return value.
    void start(lidarsim::BoardLayout boards, uint8_t modelCode)
    {
        // One settings home for the process: QSettings keeps the first path it saw.
        static const std::string settingsHome = testing_support::tempDir("cloudwend-cli-params-home");
        // The program started by run inherits these variables, so it opens the same settings store
        // as the test process.
        setenv("HOME", settingsHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (settingsHome + "/config").c_str(), 1);
        home = testing_support::tempDir("cloudwend-cli-params");
        {
            // The inner scope destroys the QSettings object, which writes its values out before a
            // child process can read them.
            std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
            s->setValue(firmware::kKeySetting, "00112233445566778899aabbccddeeff");
            s->setValue(firmware::kIvSetting, "0f0e0d0c0b0a09080706050403020100");
        }
        lidarsim::SimConfig c;
        c.modelCode = modelCode;
        c.console.boards = boards;
        sim = std::make_unique<lidarsim::VirtualLidar>(c);
        std::string error;
        // The simulator publishes its pseudo-terminal under this path, and the tests pass the path
        // on as --port.
        port = home + "/lidar";
        ASSERT_TRUE(sim->startPty(port, &error)) << error;
    }
    void TearDown() override
    {
        // sim is still null when start was not called or did not get as far as creating it.
        if (sim) sim->stop();
    }
    // Blocks until the program ends, then reads both streams back from files under home. The next
    // run overwrites those files, so a result must be held in the returned CliResult. The shell
    // splits args at spaces, so no value or path in it may contain one.
    CliResult run(const std::string& args)
    {
        const std::string out = home + "/stdout", err = home + "/stderr";
        const int status = std::system((std::string(CLOUDWEND_CLI) + " " + args + " >" + out + " 2>" + err).c_str());
        CliResult r;
        // The value from std::system is a wait status, not an exit code. Anything but a normal
        // exit becomes -1, which equals none of the codes the tests expect.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = testing_support::slurp(out);
        r.err = testing_support::slurp(err);
        return r;
    }
    QJsonObject json(const std::string& text)
    {
        // Text that does not parse gives an empty object, so a broken document shows up as a
        // failed comparison in the test.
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
    // Each entry pairs a request with a fragment of the message it must cause. Together they cover
    // unknown and read-only keys, values outside a range or an item list, wrong number formats and
    // a missing KEY=VALUE.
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
        // Only a fragment is searched for, so the wording around it can change without breaking
        // the test.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // A base value on a single-board model.
    CliResult r = run("params set WorkAD=5 --port " + port + " --model N7");
    // WorkAD is a base value. K7 refuses -5 for its range, while N7 refuses even the plausible 5,
    // because the model has no base.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("has no base board"), std::string::npos) << r.err;
    r = run("params dump --board base --port " + port + " --model N7");
    EXPECT_EQ(r.code, 2);
    // The counter runs from the start of the simulator, so one zero here covers the eleven table
    // entries and both N7 requests.
    EXPECT_EQ(sim->totalCommandCount(), 0);
    // A backup of another model is refused before the device is touched.
    const std::string other = home + "/other.json";
    // The file is well formed and its value is acceptable; only the model, K8 against the K7 on
    // the command line, gives a reason to refuse it.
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
    // The saved object is the reference for the rest of the test, including the full comparison at
    // the end.
    const QJsonObject saved = json(testing_support::slurp(backup));
    EXPECT_EQ(saved.value("model").toString(), "N7");
    EXPECT_EQ(saved.value("serial").toString(), "2024061200000042");
    EXPECT_FALSE(saved.contains("base"));
    EXPECT_EQ(saved.value("module").toObject().value("Flag_SN_Deal").toString(), "1");

    // One request sets two keys, one by number and one by item name. The name Open is reported
    // back as its number, 1.
    r = run("params set Flag_SN_Deal=0 Flag_GN_Deal=Open --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Flag_SN_Deal=0 ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Flag_GN_Deal=1 ok"), std::string::npos) << r.out;
    // Asks the simulator itself, so a program that printed ok without writing would fail here.
    EXPECT_EQ(sim->moduleParam("Flag_SN_Deal"), 0);

    r = run("params restore " + backup + " --dry-run --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    // The arrow goes from the value on the device to the value in the file: set left 0, the backup
    // holds 1.
    EXPECT_NE(r.out.find("module Flag_SN_Deal: 0 -> 1"), std::string::npos) << r.out;
    EXPECT_EQ(sim->moduleParam("Flag_SN_Deal"), 0);  // a dry run changes nothing

    r = run("params restore " + backup + " --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    // The two values are the two keys changed by set above; values that already match the backup
    // are not counted.
    EXPECT_NE(r.out.find("restored 2 value(s)"), std::string::npos) << r.out;
    r = run("params dump --json --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    // Compares the whole module, so a side effect on another key would show as well.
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
    // Taken before the first write. It serves twice: to find which bytes set changes and to prove
    // that restore brings them all back.
    const std::vector<uint8_t> before = sim->flashImage(lidarsim::Board::Base);

    r = run("params set WorkAD=2345 MotorDIR=Counterclockwise --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("WorkAD=2345 ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MotorDIR=1 ok"), std::string::npos) << r.out;
    const std::vector<uint8_t> after = sim->flashImage(lidarsim::Board::Base);
    // Must stop the test on a difference, because the loop below indexes both images with one
    // counter.
    ASSERT_EQ(before.size(), after.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
        if (before[i] != after[i]) changed.push_back(i - 0x7C00);
    // WorkAD goes from 2100 (0x0834) to 2345 (0x0929), so both bytes of a 16-bit value change,
    // which fits the neighbours 976 and 977 and leaves 996 for MotorDIR. The offsets count from
    // 0x7C00. A change below that address would wrap to a huge number and fail the comparison too.
    EXPECT_EQ(changed, (std::vector<size_t>{976, 977, 996}));

    r = run("params restore " + backup + " --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("base WorkAD: 2345 -> 2100"), std::string::npos) << r.out;
    r = run("params dump --board base --json --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json(r.out), savedBase);
    // Stricter than the dump above: the complete base image, not just the named values, must be
    // byte for byte as before.
    EXPECT_EQ(sim->flashImage(lidarsim::Board::Base), before);
}

// Requests refused before the device is touched: a key file that cannot be used, no key at
// all for a base value, an output path that cannot be written, restore files with values
// the catalogue refuses or with values of the wrong JSON type.
TEST_F(CliParams, KeyOutputPathAndFileValuesAreCheckedBeforeTheDevice)
{
    start(lidarsim::BoardLayout::Two, 5);
    const std::string badKey = home + "/bad-key.txt";
    FILE* f = std::fopen(badKey.c_str(), "w");
    std::fputs("not a key\n", f);
    std::fclose(f);
    const auto writeJson = [&](const std::string& name, const char* text) {
        const std::string path = home + "/" + name;
        FILE* j = std::fopen(path.c_str(), "w");
        std::fputs(text, j);
        std::fclose(j);
        return path;
    };
    const std::string badValue = writeJson(
        "bad-value.json", "{\"format\": \"cloudwend-params/1\", \"model\": \"K7\", \"module\": {\"Flag_SN_Deal\": \"7\"}}");
    // The module part is empty, so the refusal can only come from the base value.
    const std::string badBase = writeJson(
        "bad-base.json",
        "{\"format\": \"cloudwend-params/1\", \"model\": \"K7\", \"module\": {}, \"base\": {\"WorkAD\": \"-5\"}}");
    const std::string badType = writeJson(
        "bad-type.json", "{\"format\": \"cloudwend-params/1\", \"model\": \"K7\", \"module\": {\"Flag_SN_Deal\": true}}");
    struct Case {
        std::string args;
        int code;
        const char* says;
    };
    // The entries with a key file use a WorkTHR value meant to pass, so that the key file is what
    // stops them. The last two combine --from-backup with a file and with the wrong action.
    const std::vector<Case> cases = {
        {"set WorkTHR=352 --key-file " + badKey, 2, "nothing sent"},
        {"set WorkTHR=352 --key-file " + home + "/missing-key.txt", 2, "nothing sent"},
        {"backup --out " + home, 2, "is a folder"},
        {"backup --out " + home + "/no/such/folder/k7.json", 2, "does not exist"},
        {"restore " + badValue, 2, "Flag_SN_Deal"},
        {"restore " + badBase, 2, "WorkAD"},
        {"restore " + badType, 2, "neither text nor a number"},
        {"restore " + badValue + " --from-backup", 2, "no file"},
        {"dump --from-backup", 2, "belongs to restore"},
    };
    for (const Case& c : cases) {
        const CliResult r = run("params " + c.args + " --port " + port + " --model K7");
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // No key in the settings and none given: a base value is refused before the base is
    // sent into its bootloader.
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        // The scope closes the store before run, so the child process sees the key gone.
        s->remove(firmware::kKeySetting);
    }
    // The command line itself is valid here, which is why the expected code is 1 and not the 2 of
    // the table above.
    const CliResult r = run("params set WorkTHR=352 --port " + port + " --model K7");
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        // Put back at once, because the settings home is shared by all tests of this process.
        s->setValue(firmware::kKeySetting, "00112233445566778899aabbccddeeff");
    }
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("nothing sent"), std::string::npos) << r.err;
    EXPECT_EQ(sim->totalCommandCount(), 0);
}

// What a restore file holds reaches the terminal escaped; a number is taken where the
// catalogue wants one; differences that cannot be written end with exit 1 and their list,
// also when nothing at all could be written.
TEST_F(CliParams, RestoreFilesNumbersEscapesAndUnwritableDifferences)
{
    start(lidarsim::BoardLayout::One, 4);  // N7
    const auto writeJson = [&](const std::string& name, const std::string& text) {
        const std::string path = home + "/" + name;
        FILE* j = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), j);
        std::fclose(j);
        return path;
    };
    // The first restore must be a real change from 1 to 0, so the starting value is checked before
    // relying on it.
    ASSERT_EQ(sim->moduleParam("Flag_SN_Deal"), 1);
    // "Flag_SN_Deal": 0 as a JSON number.
    CliResult r = run("params restore " +
                      writeJson("number.json", "{\"format\": \"cloudwend-params/1\", \"model\": \"N7\", \"module\": "
                                               "{\"Flag_SN_Deal\": 0}}") +
                      " --port " + port + " --model N7");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("module Flag_SN_Deal: 1 -> 0"), std::string::npos) << r.out;
    EXPECT_EQ(sim->moduleParam("Flag_SN_Deal"), 0);

    // A key with an escape sequence and a read-only value that differs: nothing can be
    // written, exit 1, the key shown escaped.
    r = run("params restore " +
            writeJson("hostile.json", "{\"format\": \"cloudwend-params/1\", \"model\": \"N7\", \"module\": "
                                      "{\"\\u001b]0;owned\\u0007Key\": \"1\", \"Period\": \"98765\"}}") +
            " --port " + port + " --model N7");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find("\\x1b]0;owned\\x07Key"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("module Period"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;

    // A writable switch written, a read-only value left: exit 1 with the list.
    r = run("params restore " +
            writeJson("mixed.json", "{\"format\": \"cloudwend-params/1\", \"model\": \"N7\", \"module\": "
                                    "{\"Flag_SN_Deal\": \"1\", \"Period\": \"98765\"}}") +
            " --port " + port + " --model N7");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The first restore left this switch at 0, so the 1 in the file is a real write. It must take
    // effect although Period in the same file cannot be written.
    EXPECT_EQ(sim->moduleParam("Flag_SN_Deal"), 1);
    EXPECT_NE(r.err.find("could not be written: module Period"), std::string::npos) << r.err;
}
