// cloudwend-cli calibrate against the virtual lidar on a pty: the measured mounting rotation
// and its sign, the correction stored where the model keeps it (the calibration file for a
// host-corrected model with old firmware, the device's index otherwise) and read back by
// the next run, the model that cannot store, and the usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "temp_files.h"
#include "virtual_lidar.h"

namespace {

struct CliRun {
    int code = -1;
    std::string out, err;
};

// `prefix` goes in front of the command line ("cd DIR && LC_ALL=... ").
CliRun run(const std::string& args, const std::string& dataHome, const std::string& prefix = "")
{
    const std::string dir = testing_support::tempDir("cloudwend-calib-cli");
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const std::string cmd =
        prefix + "XDG_DATA_HOME=" + dataHome + " " + CLOUDWEND_CLI + " " + args + " >" + out + " 2>" + err;
    const int status = std::system(cmd.c_str());
    CliRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testing_support::slurp(out);
    r.err = testing_support::slurp(err);
    return r;
}

// The number after `label` in the output, NAN when missing.
double number(const std::string& out, const std::string& label)
{
    const size_t at = out.find(label);
    if (at == std::string::npos) return NAN;
    return std::atof(out.c_str() + at + label.size());
}

struct Sim {
    lidarsim::VirtualLidar sim;
    std::string port;
    explicit Sim(const lidarsim::SimConfig& cfg) : sim(cfg)
    {
        port = testing_support::tempDir("cloudwend-calib-sim") + "/lidar";
        std::string error;
        EXPECT_TRUE(sim.startPty(port, &error)) << error;
    }
};

lidarsim::SimConfig unit(const char* model, double rotationDeg, uint16_t firmware = 0x0228)
{
    lidarsim::SimConfig cfg;
    cfg.modelCode = static_cast<uint8_t>(lidarsim::modelCodeByName(model));
    cfg.zeroOffsetDeg = rotationDeg;
    cfg.firmware = firmware;
    return cfg;
}

TEST(CliCalibrate, UsageErrors)
{
    const std::string data = testing_support::tempDir("cloudwend-calib-data");
    EXPECT_EQ(run("calibrate --help", data).code, 0);
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"calibrate --port /dev/null --model K7 --save", "--measure or --set"},
        {"calibrate --port /dev/null --model K7 --set abc", "--set must be a number"},
        {"calibrate --port /dev/null --model K7 --set 400", "--set must be a number"},
        {"calibrate --model K7", "--port is required"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args, data);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
}

// Host-corrected model, firmware 1.1: the file is written in the user's data directory and
// the next connection reads it back and measures a square wall.
TEST(CliCalibrate, HostCorrectedOldFirmwareUsesTheFile)
{
    Sim s(unit("K3", -1.1, 0x0101));
    const std::string data = testing_support::tempDir("cloudwend-calib-data");
    CliRun r = run("calibrate --port " + s.port + " --model K3 --measure --save", data);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("calibration file"), std::string::npos) << r.out;
    EXPECT_NEAR(number(r.out, "correction before: "), 0.0, 1e-9);
    EXPECT_NEAR(number(r.out, "mounting rotation: "), -1.1, 0.1);
    EXPECT_NEAR(number(r.out, "correction to store: "), -1.1, 0.1);
    EXPECT_NEAR(number(r.out, "correction after: "), -1.1, 0.1);
    const std::string file = testing_support::slurp(data + "/TVX/Cloudwend/LidarAngleCalibration.ini");
    EXPECT_TRUE(std::regex_search(file, std::regex("^\\[CALIBRATION\\]\r\n2024061200000042 = -1\\.[01][0-9]{5}\r\n$")))
        << file;

    r = run("calibrate --port " + s.port + " --model K3 --measure", data);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NEAR(number(r.out, "correction before: "), -1.1, 0.1);
    EXPECT_NEAR(number(r.out, "wall deviation with the correction in force: "), 0.0, 0.1);
    EXPECT_EQ(s.sim.moduleStoredParam("AngleCorrectForRunPositive"), 0);  // the device was not touched
}

// Under a German environment the tool still prints and stores C-locale numbers: the file
// holds "1.250000" and the next run reads it back.
TEST(CliCalibrate, GermanEnvironmentKeepsCLocaleNumbers)
{
    Sim s(unit("K3", 0, 0x0101));
    const std::string data = testing_support::tempDir("cloudwend-calib-data");
    const std::string german = "LC_ALL=de_DE.UTF-8 ";
    CliRun r = run("calibrate --port " + s.port + " --model K3 --set 1.25 --save", data, german);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("correction after: +1.25 deg"), std::string::npos) << r.out;
    EXPECT_EQ(testing_support::slurp(data + "/TVX/Cloudwend/LidarAngleCalibration.ini"),
              "[CALIBRATION]\r\n2024061200000042 = 1.250000\r\n");
    r = run("calibrate --port " + s.port + " --model K3", data, german);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("correction before: +1.25 deg"), std::string::npos) << r.out;
}

// An older installation's file in the working directory is read while the data folder has
// none (and the tool says so); the save goes to the data folder with the other units.
TEST(CliCalibrate, WorkingDirectoryFileIsReadWhenTheDataFolderHasNone)
{
    Sim s(unit("K3", 0, 0x0101));
    const std::string data = testing_support::tempDir("cloudwend-calib-data");
    const std::string work = testing_support::tempDir("cloudwend-calib-work");
    const std::string old = "[CALIBRATION]\r\n2024061200000042 = 0.750000\r\nOTHER = 2.000000\r\n";
    ASSERT_TRUE(testing_support::writeFile(work + "/LidarAngleCalibration.ini", std::vector<uint8_t>(old.begin(), old.end())));
    const std::string inWork = "cd " + work + " && ";
    CliRun r = run("calibrate --port " + s.port + " --model K3", data, inWork);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NEAR(number(r.out, "correction before: "), 0.75, 1e-9) << r.out;
    EXPECT_NE(r.out.find("calibration file: " + work + "/LidarAngleCalibration.ini (the data folder has none"),
              std::string::npos)
        << r.out;

    r = run("calibrate --port " + s.port + " --model K3 --set -0.5 --save", data, inWork);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(testing_support::slurp(data + "/TVX/Cloudwend/LidarAngleCalibration.ini"),
              "[CALIBRATION]\r\n2024061200000042 = -0.500000\r\nOTHER = 2.000000\r\n");
    EXPECT_EQ(testing_support::slurp(work + "/LidarAngleCalibration.ini"), old);
    // From now on the data folder's file is the one read.
    r = run("calibrate --port " + s.port + " --model K3", data, inWork);
    EXPECT_NEAR(number(r.out, "correction before: "), -0.5, 1e-9) << r.out;
    EXPECT_EQ(r.out.find("the data folder has none"), std::string::npos) << r.out;
}

// A model that turns its own angles: the index is stepped and stored through the console,
// and the next revolution's wall is square within one quarter-degree step.
TEST(CliCalibrate, DeviceIndexStoredAndSquare)
{
    Sim s(unit("VK40", 0.6));
    const std::string data = testing_support::tempDir("cloudwend-calib-data");
    CliRun r = run("calibrate --port " + s.port + " --model VK40 --measure --save", data);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NEAR(number(r.out, "mounting rotation: "), 0.6, 0.1);
    EXPECT_NE(r.out.find("device index (clockwise): 0 -> 2"), std::string::npos) << r.out;
    EXPECT_NEAR(number(r.out, "correction after: "), 0.5, 1e-9);
    EXPECT_EQ(s.sim.moduleStoredParam("AngleCorrectForRunPositive"), 2);

    r = run("calibrate --port " + s.port + " --model VK40 --measure", data);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NEAR(number(r.out, "correction before: "), 0.5, 1e-9);
    EXPECT_LE(std::fabs(number(r.out, "wall deviation with the correction in force: ")), 0.25);
}

TEST(CliCalibrate, ModelWithoutZeroCorrectionCannotStore)
{
    lidarsim::SimConfig cfg = unit("Z7V", 0);
    cfg.streamOnStart = true;
    Sim s(cfg);
    const std::string data = testing_support::tempDir("cloudwend-calib-data");
    const CliRun r = run("calibrate --port " + s.port + " --model Z7V --set 1 --save", data);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot store a zero correction"), std::string::npos) << r.err;
}

}  // namespace
